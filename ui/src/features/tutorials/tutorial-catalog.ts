// The tutorial files become the runtime catalog: resolved icons, step preparations that run the
// declarative actions and the named handlers, and targets found in the page when they are needed.
import { SystemIcons } from 'ostrelan-ui/icons';
import type { AuthorTutorialRecord, AuthorTutorialStepRecord } from '../../authoring/author-types';
import { getAuthorTutorialRecords } from '../../authoring/tutorial-records';
import type { Tutorial, TutorialHostFacade, TutorialStep } from './tutorial-types';

/** The tour target ids elements carry in `data-tour`. */
export const TUTORIAL_TOUR_TARGETS = Object.freeze([
  'navigator',
  'navigator-workspaces',
  'navigator-favorites',
  'file-browser',
  'preview-module',
  'module-panel-left',
  'module-panel-right',
  'module-tab-bar-left',
  'module-tab-bar-right',
  'center-tab-group',
  'pathbar-new',
  'pathbar-view-mode',
  'pathbar-sort-filter',
  'pathbar-view-config',
  'pathbar-search',
  'panel-toggles',
  'left-panel-footer-settings',
  'saved-view-strip',
  'details-add-property',
  'tour-file-row',
  'markdown-editor',
  'file-note-module',
] as const);

export type TutorialTourTargetId = (typeof TUTORIAL_TOUR_TARGETS)[number];

/** The order of the compiled-in tutorial files. */
export const TUTORIAL_FILE_ORDER = Object.freeze(['welcome', 'workspaces']);

const ICONS: Record<string, string> = {
  navigator: SystemIcons.navigator,
  workspace: SystemIcons.workspace,
  previewModule: SystemIcons.previewModule,
};

export function resolveTutorialIcon(key: string): string {
  return ICONS[key] ?? SystemIcons.navigator;
}

function hiddenByStyle(el: Element): boolean {
  for (let node: Element | null = el; node; node = node.parentElement) {
    if (node instanceof HTMLElement && (node.hidden || node.inert)) return true;
    const style = typeof getComputedStyle === 'function' ? getComputedStyle(node) : null;
    if (style && (style.display === 'none' || style.visibility === 'hidden' || style.visibility === 'collapse')) return true;
  }
  return false;
}

function hasBox(el: Element): boolean {
  const rects = el.getClientRects();
  for (let i = 0; i < rects.length; i++) if (rects[i].width > 0 && rects[i].height > 0) return true;
  return false;
}

/** The first visible element carrying the target id, or null. */
export function resolveTourTarget(id: string, root: ParentNode = document): HTMLElement | null {
  const escaped = typeof CSS !== 'undefined' && CSS.escape ? CSS.escape(id) : id.replace(/["\\]/g, '\\$&');
  for (const el of Array.from(root.querySelectorAll<HTMLElement>(`[data-tour="${escaped}"]`))) {
    if (!hiddenByStyle(el) && hasBox(el)) return el;
  }
  return null;
}

/**
 * Targets that may be missing from a default window, with the element that stands in for them. The path
 * bar's custom zone starts empty, so its view-mode control exists only once the user adds it; until
 * then the view configuration button, whose panel holds the view modes, is where the view changes.
 */
const TOUR_TARGET_STAND_INS: Readonly<Record<string, string>> = Object.freeze({ 'pathbar-view-mode': 'pathbar-view-config' });

/** The target's element, or the element standing in for it when the window has none. */
export function resolveTourTargetOrStandIn(id: string, root: ParentNode = document): HTMLElement | null {
  const standIn = TOUR_TARGET_STAND_INS[id];
  return resolveTourTarget(id, root) ?? (standIn ? resolveTourTarget(standIn, root) : null);
}

export type TutorialHandler = (host: TutorialHostFacade) => Promise<void> | void;

function stepFrom(record: AuthorTutorialStepRecord, handlers: Readonly<Record<string, TutorialHandler>>): TutorialStep {
  const handler = record.handler ? handlers[record.handler] : undefined;
  const actions = record.beforeActions ?? [];
  const step: TutorialStep = {
    id: record.id,
    surface: record.surface,
    title: record.title,
    description: record.description,
    placement: record.placement,
  };
  if (actions.length > 0 || handler) {
    step.before = async (host) => {
      for (const a of actions) {
        if (a.type === 'revealModule') host.revealModule(a.moduleType, { position: a.position });
        else if (a.type === 'navigateTo') host.navigateTo(a.path);
      }
      if (handler) await handler(host);
    };
  }
  const action = record.actionHandler ? handlers[record.actionHandler] : undefined;
  if (action) step.action = action;
  if (record.primaryLabel) step.primaryLabel = record.primaryLabel;
  if (record.tourTargetId) {
    const id = record.tourTargetId;
    step.targetId = id;
    step.target = () => resolveTourTargetOrStandIn(id);
  }
  // A file cannot hold a payload filter: an advance that names one is left out (the step takes Next).
  const advance = record.advance as (AuthorTutorialStepRecord['advance'] & { when?: unknown }) | undefined;
  if (advance && advance.when === undefined) step.advance = { on: advance.on, event: advance.event };
  return step;
}

/** The runtime catalog of the given tutorial records (the compiled-in files by default). */
export function loadTutorialCatalog(
  handlers: Readonly<Record<string, TutorialHandler>>,
  records: AuthorTutorialRecord[] = getAuthorTutorialRecords(),
): Tutorial[] {
  return records.map((r) => {
    const t: Tutorial = {
      id: r.id,
      title: r.title,
      description: r.description,
      icon: resolveTutorialIcon(r.icon),
      trigger: r.trigger,
      steps: r.steps.map((s) => stepFrom(s, handlers)),
    };
    if (r.nextTutorialId) {
      t.nextTutorialId = r.nextTutorialId;
      if (r.nextTutorialLabel) t.nextTutorialLabel = r.nextTutorialLabel;
    }
    return t;
  });
}

// The main window's side of element picking for the content-author window (development builds): on
// the arm event the user points at elements, a click sends the picked element's description, Escape
// gives up, and the disarm event stops.
import { errorText } from '$framework/errors';
import { emit, listen } from '$framework';
import {
  AUTHOR_EVENTS,
  type AuthorHelpSpotRecord,
  type AuthorSelectionArmPayload,
  type AuthorSelectionPickPayload,
  type AuthorSourceLoc,
  type AuthorTutorialRecord,
} from './author-types';
import { getAuthorTutorialRecords } from './tutorial-records';

const tables = import.meta.glob<{ default: { spots?: AuthorHelpSpotRecord[] } }>('./help-spots.json', { eager: true });

function compiledHelpSpots(): AuthorHelpSpotRecord[] {
  return Object.values(tables)[0]?.default.spots ?? [];
}

/** The element's source location annotation ("file:line:column" in `data-source-loc`), if the build adds one. */
function sourceLocOf(el: Element): AuthorSourceLoc | null {
  const raw = el.getAttribute('data-source-loc');
  const m = raw ? /^(.*):(\d+):(\d+)$/.exec(raw) : null;
  return m ? { file: m[1], line: Number(m[2]), column: Number(m[3]) } : null;
}

export interface PickSources {
  helpSpots: readonly AuthorHelpSpotRecord[];
  tutorials: readonly AuthorTutorialRecord[];
}

export function buildSelectionPickPayload(el: Element, arm: AuthorSelectionArmPayload, sources: PickSources): AuthorSelectionPickPayload {
  const helpId = el.closest('[data-help-id]')?.getAttribute('data-help-id') ?? null;
  const tour = el.closest('[data-tour]')?.getAttribute('data-tour') ?? null;
  const sourceLoc = sourceLocOf(el);
  let hostFileHint: string | null = sourceLoc?.file ?? null;
  if (!hostFileHint && helpId) hostFileHint = sources.helpSpots.find((s) => s.id === helpId)?.hostFile || null;
  if (!hostFileHint && tour) {
    for (const t of sources.tutorials) {
      const step = t.steps.find((s) => s.tourTargetId === tour && s.hostFile);
      if (step) {
        hostFileHint = step.hostFile!;
        break;
      }
    }
  }
  return {
    sessionId: arm.sessionId,
    mode: arm.mode,
    dataHelpId: helpId,
    helpId,
    dataTour: tour,
    tourTargetId: tour,
    tagName: el.tagName.toLowerCase(),
    ariaLabel: el.getAttribute('aria-label'),
    className: el.getAttribute('class') ?? '',
    textPreview: (el.textContent ?? '').trim().replace(/\s+/g, ' ').slice(0, 80),
    sourceLoc,
    hostFileHint,
  };
}

export interface PickerDeps {
  emit?: (event: string, payload: unknown) => Promise<void> | void;
  listen?: <T>(event: string, handler: (payload: T) => void) => Promise<() => void>;
  sources?: () => PickSources;
  doc?: Document;
}

/** Installs the picker; the answer removes it. */
export function installAuthorSelectionPicker(deps: PickerDeps = {}): () => void {
  const send = deps.emit ?? ((e, p) => emit(e, p));
  const on = deps.listen ?? (async (e, h) => listen(e, (ev) => h(ev.payload as never)));
  const sources = deps.sources ?? (() => ({ helpSpots: compiledHelpSpots(), tutorials: getAuthorTutorialRecords() }));
  const doc = deps.doc ?? document;
  let armed: AuthorSelectionArmPayload | null = null;
  let outline: HTMLDivElement | null = null;
  const subs: Array<() => void> = [];
  let removed = false;

  const show = (el: Element | null) => {
    if (!outline) return;
    if (!el || el === outline) {
      outline.style.display = 'none';
      return;
    }
    const r = el.getBoundingClientRect();
    Object.assign(outline.style, {
      display: 'block',
      left: `${r.left}px`,
      top: `${r.top}px`,
      width: `${r.width}px`,
      height: `${r.height}px`,
    });
  };
  const target = (e: Event) => (e.target instanceof Element && e.target !== outline ? e.target : null);
  const onMove = (e: PointerEvent) => show(target(e));
  const onClick = (e: MouseEvent) => {
    if (!armed) return;
    e.preventDefault();
    e.stopPropagation();
    const el = target(e);
    const arm = armed;
    stop();
    if (!el) {
      void send(AUTHOR_EVENTS.pickFailed, { sessionId: arm.sessionId, message: 'Nothing to pick at that point.' });
      return;
    }
    try {
      void send(AUTHOR_EVENTS.picked, buildSelectionPickPayload(el, arm, sources()));
    } catch (err) {
      void send(AUTHOR_EVENTS.pickFailed, { sessionId: arm.sessionId, message: errorText(err) });
    }
  };
  const swallow = (e: Event) => {
    if (!armed) return;
    e.preventDefault();
    e.stopPropagation();
  };
  const onKey = (e: KeyboardEvent) => {
    if (!armed || e.key !== 'Escape') return;
    e.preventDefault();
    e.stopPropagation();
    stop();
    void send(AUTHOR_EVENTS.cancel, {});
  };

  function start(arm: AuthorSelectionArmPayload) {
    stop();
    armed = arm;
    outline = doc.createElement('div');
    outline.setAttribute('data-author-pick-outline', '');
    Object.assign(outline.style, {
      position: 'fixed',
      zIndex: '2147483647',
      pointerEvents: 'none',
      display: 'none',
      outline: '2px solid var(--color-accent, #3b82f6)',
      background: 'color-mix(in srgb, var(--color-accent, #3b82f6) 12%, transparent)',
    });
    doc.body.appendChild(outline);
    doc.documentElement.setAttribute('data-author-picking', arm.mode);
    doc.addEventListener('pointermove', onMove, true);
    doc.addEventListener('click', onClick, true);
    doc.addEventListener('pointerdown', swallow, true);
    doc.addEventListener('mousedown', swallow, true);
    doc.addEventListener('keydown', onKey, true);
  }

  function stop() {
    armed = null;
    outline?.remove();
    outline = null;
    doc.documentElement.removeAttribute('data-author-picking');
    doc.removeEventListener('pointermove', onMove, true);
    doc.removeEventListener('click', onClick, true);
    doc.removeEventListener('pointerdown', swallow, true);
    doc.removeEventListener('mousedown', swallow, true);
    doc.removeEventListener('keydown', onKey, true);
  }

  void Promise.all([
    on<AuthorSelectionArmPayload>(AUTHOR_EVENTS.arm, (p) => {
      if (p && typeof p.sessionId === 'string' && (p.mode === 'help' || p.mode === 'tutorial')) start(p);
    }),
    on<unknown>(AUTHOR_EVENTS.disarm, () => stop()),
  ]).then((uns) => {
    if (removed) uns.forEach((u) => u());
    else subs.push(...uns);
  });

  return () => {
    removed = true;
    stop();
    for (const u of subs.splice(0)) u();
  };
}

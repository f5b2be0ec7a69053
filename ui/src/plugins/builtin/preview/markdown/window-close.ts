// Before the main window closes, every Markdown document and file note writes what it holds and every preview
// session finalises (an explicit-save editor with unsaved text refuses). When something cannot be
// finished the window stays open: documents whose autosave is paused are listed in the close summary,
// which lets the user retry them, go to the first one, or quit without saving them.
import { getModalManager } from 'ostrelan-ui';
import { registerCloseFinalizer } from '$app_core/window/close-guard';
import { notifyError } from '$app_core/shell/notify';
import { getCore } from '$app_core/core/core.svelte';
import type { CoreCenterLayoutManager } from '$features/explorer/center/core-center.svelte';
import { isPageTabModuleType } from '$features/explorer/center/center-layout/center-persistence.logic';
import { previewSessionRegistry } from '$plugins/host/preview/session-registry';
import { markdownDocumentRegistry, type AutosaveBlockedDocument, type MarkdownDocumentRegistry } from './markdown-document.svelte';
import { fileNoteDocumentRegistry } from '../file-note/file-note-document.svelte';
import AutosaveCloseSummaryModal from './AutosaveCloseSummaryModal.svelte';

export const CLOSE_BLOCKED_TITLE = 'Close blocked';
export const CLOSE_BLOCKED_TEXT =
  'A plugin panel, tab, or file editor could not finalize its unresolved work. Return to Korvel and resolve it before closing.';
export const CLOSE_SUMMARY_TITLE = 'Some documents could not be saved';

export type CloseSummaryAnswer = 'discard' | 'return' | 'retry' | 'resolve';

export type AutosaveDocumentRegistry = Pick<
  MarkdownDocumentRegistry,
  'finalizeAll' | 'blockedDocuments' | 'retryAll' | 'discardAllPending'
>;

export interface CloseDocumentsDeps {
  docs: AutosaveDocumentRegistry;
  sessions: Pick<typeof previewSessionRegistry, 'finalizeAll'>;
  /** Nothing paused to list: the plain alert. */
  alert: (title: string, text: string) => void;
  /** The close summary; any answer other than the four counts as "return". */
  summary: (documents: AutosaveBlockedDocument[]) => Promise<CloseSummaryAnswer | undefined>;
  /** Brings the document at `path` to the front. */
  reveal: (path: string) => void | Promise<void>;
}

/** Asks in the close summary dialog; closing it any other way answers "return". */
export async function promptCloseSummary(documents: AutosaveBlockedDocument[]): Promise<CloseSummaryAnswer | undefined> {
  return getModalManager().open<CloseSummaryAnswer>(AutosaveCloseSummaryModal, { documents }, { closeOnBackdrop: false });
}

/** Switches to the first file tab showing `path`; with none open, opens one. */
export async function revealDocumentTab(path: string): Promise<void> {
  const controller = (getCore().center as unknown as CoreCenterLayoutManager).controller;
  const tab = controller.center.tabsArray.find((t) => {
    const m = t.moduleInstance;
    return !!m && isPageTabModuleType(m.type) && (m.state as { subjectPath?: unknown } | null)?.subjectPath === path;
  });
  if (tab) controller.switchToTab(tab.id);
  else await controller.openModule('page-tab', { subjectPath: path }, { skipReplacement: true });
}

/** Several registries answering as one: Markdown files first, then file notes. */
export function combinedDocumentRegistry(registries: AutosaveDocumentRegistry[]): AutosaveDocumentRegistry {
  const every = async (run: (r: AutosaveDocumentRegistry) => Promise<boolean>) => (await Promise.all(registries.map(run))).every(Boolean);
  return {
    finalizeAll: () => every((r) => r.finalizeAll()),
    blockedDocuments: () => registries.flatMap((r) => r.blockedDocuments()),
    retryAll: () => every((r) => r.retryAll()),
    discardAllPending: () => {
      for (const r of registries) r.discardAllPending();
    },
  };
}

const defaultDeps: CloseDocumentsDeps = {
  docs: combinedDocumentRegistry([markdownDocumentRegistry, fileNoteDocumentRegistry]),
  sessions: previewSessionRegistry,
  alert: (t, d) => notifyError(t, d, 10000),
  summary: promptCloseSummary,
  reveal: revealDocumentTab,
};

async function finalizeEverything(deps: CloseDocumentsDeps): Promise<boolean> {
  const [a, b] = await Promise.all([deps.docs.finalizeAll(), deps.sessions.finalizeAll()]);
  return a && b;
}

/** True when the window may close. */
export async function finalizeDocumentsForClose(overrides: Partial<CloseDocumentsDeps> = {}): Promise<boolean> {
  const deps = { ...defaultDeps, ...overrides };
  if (await finalizeEverything(deps)) return true;
  for (;;) {
    const blocked = deps.docs.blockedDocuments();
    if (blocked.length === 0) {
      deps.alert(CLOSE_BLOCKED_TITLE, CLOSE_BLOCKED_TEXT);
      return false;
    }
    const answer = await deps.summary(blocked);
    if (answer === 'retry') {
      if ((await deps.docs.retryAll()) && (await finalizeEverything(deps))) return true;
      continue;
    }
    if (answer === 'discard') {
      deps.docs.discardAllPending();
      return true;
    }
    if (answer === 'resolve') {
      try {
        await deps.reveal(blocked[0].path);
      } catch (err) {
        console.error('Could not show the blocked document', err);
      }
    }
    return false;
  }
}

/** Installs the document finaliser of the window close; returns the function that removes it. */
export function setupMarkdownAutosaveWindowClose(): () => void {
  return registerCloseFinalizer('the open documents', () => finalizeDocumentsForClose());
}

// Before the main window closes, every Markdown document writes what it holds and every preview
// session finalises (an explicit-save editor with unsaved text refuses). When something cannot be
// finished the window stays open and says which documents are blocked.
import { registerCloseFinalizer } from '$app_core/window/close-guard';
import { notifyError } from '$app_core/shell/notify';
import { previewSessionRegistry } from '$plugins/host/preview/session-registry';
import { markdownDocumentRegistry, type MarkdownDocumentRegistry } from './markdown-document.svelte';

export const CLOSE_BLOCKED_TITLE = 'Close blocked';
export const CLOSE_BLOCKED_TEXT =
  'A plugin panel, tab, or file editor could not finalize its unresolved work. Return to Korvel and resolve it before closing.';
export const CLOSE_SUMMARY_TITLE = 'Some documents could not be saved';

export async function finalizeDocumentsForClose(
  docs: Pick<MarkdownDocumentRegistry, 'finalizeAll' | 'blockedDocuments'> = markdownDocumentRegistry,
  sessions: Pick<typeof previewSessionRegistry, 'finalizeAll'> = previewSessionRegistry,
  report: (title: string, text: string) => void = (t, d) => notifyError(t, d, 10000),
): Promise<boolean> {
  const [a, b] = await Promise.all([docs.finalizeAll(), sessions.finalizeAll()]);
  if (a && b) return true;
  const blocked = docs.blockedDocuments();
  if (blocked.length === 0) report(CLOSE_BLOCKED_TITLE, CLOSE_BLOCKED_TEXT);
  else report(CLOSE_SUMMARY_TITLE, `Korvel is staying open so these edits are not lost. ${blocked.map((d) => `${d.label}: ${d.message}`).join(' ')}`);
  return false;
}

/** Installs the document finaliser of the window close; returns the function that removes it. */
export function setupMarkdownAutosaveWindowClose(): () => void {
  return registerCloseFinalizer('the open documents', () => finalizeDocumentsForClose());
}

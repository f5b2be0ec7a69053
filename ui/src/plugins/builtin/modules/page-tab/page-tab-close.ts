// When a page tab may be replaced by another subject, and what closing one must finish first: the
// Page body's document (the Markdown file itself, or the member's note) and the File mode preview
// session of the subject's path.
import { previewSessionRegistry } from '$plugins/host/preview/session-registry';
import { markdownDocumentRegistry } from '$plugins/builtin/preview/markdown/markdown-document.svelte';
import { fileNoteDocumentRegistry, isMarkdownWorkspaceFilePath } from '$plugins/builtin/preview/file-note';
import { isPageTabState } from '$app_core/modules/page-tab-state';

/** The few facts the close rules read of a body document. */
export interface PageBodyDocument {
  readonly isDirty: boolean;
  readonly saving: boolean;
  readonly autosavePauseReason?: string | null;
  finalize(): Promise<boolean> | boolean;
}

export interface PageTabCloseDeps {
  /** The open document of a Markdown file, if any (never creates one). */
  markdownDocument(path: string): PageBodyDocument | undefined;
  /** The open note document of a member, if any (never creates one). */
  noteDocument(subjectPath: string, workspaceRootPath: string): PageBodyDocument | undefined;
  sessions: Pick<typeof previewSessionRegistry, 'isReplaceableForPath' | 'finalizePath' | 'isDirtyForPath'>;
}

const windowDeps: PageTabCloseDeps = {
  markdownDocument: (path) => markdownDocumentRegistry.get(path),
  noteDocument: (subject, root) => fileNoteDocumentRegistry.get(subject, root),
  sessions: previewSessionRegistry,
};

function subjectOf(state: unknown): { path: string; root: string } | null {
  if (!isPageTabState(state)) return null;
  const root = typeof state.workspaceRootPath === 'string' ? state.workspaceRootPath : '';
  return { path: state.subjectPath, root };
}

function bodyDocument(deps: PageTabCloseDeps, path: string, root: string): PageBodyDocument | undefined {
  return isMarkdownWorkspaceFilePath(path) ? deps.markdownDocument(path) : deps.noteDocument(path, root);
}

/** Whether another subject may take this tab's place: nothing unsaved, saving or paused. */
export function isPageTabReplaceable(state: unknown, deps: PageTabCloseDeps = windowDeps): boolean {
  const s = subjectOf(state);
  if (!s) return true;
  if (!s.root) return deps.sessions.isReplaceableForPath(s.path);
  const doc = bodyDocument(deps, s.path, s.root);
  if (doc && (doc.isDirty || doc.saving || !!doc.autosavePauseReason)) return false;
  return deps.sessions.isReplaceableForPath(s.path);
}

/** Finishes the tab's work before it closes; false keeps it open. */
export async function confirmClosePageTab(state: unknown, deps: PageTabCloseDeps = windowDeps): Promise<boolean> {
  const s = subjectOf(state);
  if (!s) return true;
  if (s.root) {
    const doc = bodyDocument(deps, s.path, s.root);
    if (doc && !(await doc.finalize())) return false;
  }
  return deps.sessions.finalizePath(s.path);
}

/** The body document or the preview session holds unsaved work. */
export function isPageTabDirty(state: unknown, deps: PageTabCloseDeps = windowDeps): boolean {
  const s = subjectOf(state);
  if (!s) return false;
  return (!!s.root && bodyDocument(deps, s.path, s.root)?.isDirty === true) || deps.sessions.isDirtyForPath(s.path);
}

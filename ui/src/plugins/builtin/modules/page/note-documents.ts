// The note documents the Page edits for members that are not Markdown files.
import type { AutosavePauseReason } from '../../preview/autosave/autosave-coordinator.svelte';
import type { MarkdownEditorHandle } from '../../preview/markdown/markdown-document.svelte';

const MARKDOWN_EXTENSIONS = new Set(['md', 'markdown', 'mdc', 'mdown', 'mkd']);

export function isMarkdownWorkspaceFilePath(path: string): boolean {
  const dot = path.lastIndexOf('.');
  if (dot < 0 || dot === path.length - 1) return false;
  return MARKDOWN_EXTENSIONS.has(path.slice(dot + 1).toLowerCase());
}

interface NoteDocument {
  content: string;
  loading: boolean;
  loadError: string | null;
  isDirty: boolean;
  saving: boolean;
  saveError: string | null;
  autosavePauseReason: AutosavePauseReason | null;
  isTooLarge: boolean;
  label: string;
  setContent(t: string): void;
  save(): Promise<boolean>;
  finalize(): Promise<boolean>;
  retryAutosave(): Promise<boolean>;
  reloadFromStorage(): Promise<void>;
  overwriteConflict(): Promise<boolean>;
  discardPending(): void;
  registerEditor(h: MarkdownEditorHandle): void;
  unregisterEditor(h: MarkdownEditorHandle): void;
}

const unavailable: NoteDocument = {
  content: '',
  loading: false,
  loadError: 'File notes are not available.',
  isDirty: false,
  saving: false,
  saveError: null,
  autosavePauseReason: null,
  isTooLarge: false,
  label: '',
  setContent() {},
  save: async () => true,
  finalize: async () => true,
  retryAutosave: async () => true,
  reloadFromStorage: async () => {},
  overwriteConflict: async () => false,
  discardPending() {},
  registerEditor() {},
  unregisterEditor() {},
};

export const fileNoteDocumentRegistry = {
  getStore(_file: { path: string }, _workspaceRootPath: string): NoteDocument {
    return unavailable;
  },
};

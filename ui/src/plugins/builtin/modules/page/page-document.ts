// The document a Page's body edits: the file itself for a Markdown workspace file (the Markdown
// document registry), else the member's note (the file note document registry). Both registries keep
// their documents for the session; the surface only picks one and adapts it to one shape.
import type { PluginFileEntry } from '$plugins/host/types';
import type { PreviewToolbarEditorState } from '$plugins/host/preview/session-registry';
import type { AutosavePauseReason } from '../../preview/autosave/autosave-coordinator.svelte';
import {
  MAX_EDITABLE_MARKDOWN_SIZE,
  markdownDocumentRegistry,
  type MarkdownEditorHandle,
} from '../../preview/markdown/markdown-document.svelte';
import { fileNoteDocumentRegistry, isMarkdownWorkspaceFilePath } from '../../preview/file-note';

export interface PageBodyDocument {
  readonly kind: 'markdown' | 'note';
  readonly content: string;
  readonly loading: boolean;
  readonly loadError: string | null;
  readonly isDirty: boolean;
  readonly saving: boolean;
  readonly saveError: string | null;
  readonly autosavePauseReason: AutosavePauseReason | null;
  readonly isTooLarge: boolean;
  readonly label: string;
  readonly editor: PreviewToolbarEditorState;
  setContent(text: string): void;
  save(): Promise<boolean>;
  finalize(): Promise<boolean>;
  retryAutosave(): Promise<boolean>;
  reload(): Promise<unknown>;
  overwriteConflict(): Promise<boolean>;
  recreateMissingFile?(): Promise<boolean>;
  discardPending?(): void;
  registerEditor(handle: MarkdownEditorHandle): void;
  unregisterEditor(handle: MarkdownEditorHandle): void;
}

/** Whether a Page's body is the file itself (a Markdown file; folders never are). */
export function isMarkdownPageFile(file: { path: string; is_dir?: boolean }): boolean {
  return !file.is_dir && isMarkdownWorkspaceFilePath(file.path);
}

const editorState = (doc: {
  isDirty: boolean;
  saving: boolean;
  save(): Promise<boolean>;
  finalize(): Promise<boolean>;
}): PreviewToolbarEditorState => ({
  isDirty: doc.isDirty,
  autosave: true,
  saving: doc.saving,
  onSave: () => doc.save(),
  onFinalize: () => doc.finalize(),
});

/** The body document of a file shown on a Page; null for a note without a workspace. */
export function pageBodyDocument(file: PluginFileEntry, workspacePath: string): PageBodyDocument | null {
  if (isMarkdownPageFile(file)) {
    const doc = markdownDocumentRegistry.getStore(file);
    return {
      kind: 'markdown',
      get content() {
        return doc.content;
      },
      get loading() {
        return doc.loading;
      },
      get loadError() {
        return doc.loadError;
      },
      get isDirty() {
        return doc.isDirty;
      },
      get saving() {
        return doc.saving;
      },
      get saveError() {
        return doc.saveError;
      },
      get autosavePauseReason() {
        return doc.autosavePauseReason;
      },
      get isTooLarge() {
        return typeof file.size === 'number' && file.size > MAX_EDITABLE_MARKDOWN_SIZE;
      },
      get label() {
        return doc.label;
      },
      get editor() {
        return editorState(doc);
      },
      setContent: (t) => doc.setContent(t),
      save: () => doc.save(),
      finalize: () => doc.finalize(),
      retryAutosave: () => doc.retryAutosave(),
      reload: () => doc.reloadFromDisk(),
      overwriteConflict: () => doc.overwriteConflict(),
      recreateMissingFile: () => doc.recreateMissingFile(),
      discardPending: () => doc.discardPending(),
      registerEditor: (h) => doc.registerEditor(h),
      unregisterEditor: (h) => doc.unregisterEditor(h),
    };
  }
  if (!workspacePath) return null;
  const note = fileNoteDocumentRegistry.getStore(file, workspacePath);
  return {
    kind: 'note',
    get content() {
      return note.content;
    },
    get loading() {
      return note.loading;
    },
    get loadError() {
      return note.loadError;
    },
    get isDirty() {
      return note.isDirty;
    },
    get saving() {
      return note.saving;
    },
    get saveError() {
      return note.saveError;
    },
    get autosavePauseReason() {
      return note.autosavePauseReason;
    },
    get isTooLarge() {
      return note.isTooLarge;
    },
    get label() {
      return note.label;
    },
    get editor() {
      return editorState(note);
    },
    setContent: (t) => note.setContent(t),
    save: () => note.save(),
    finalize: () => note.finalize(),
    retryAutosave: () => note.retryAutosave(),
    reload: () => note.reloadFromStorage(),
    overwriteConflict: () => note.overwriteConflict(),
    discardPending: () => note.discardPending(),
    registerEditor: (h) => note.registerEditor(h),
    unregisterEditor: (h) => note.unregisterEditor(h),
  };
}

// The document model of file notes (the Page body of every workspace member that is not Markdown).
export {
  FILE_NOTE_CONFLICT_MESSAGE,
  FILE_NOTE_SAVED_EVENT,
  FILE_NOTE_UNAVAILABLE_MESSAGE,
  FileNoteDocumentController,
  FileNoteDocumentRegistry,
  MARKDOWN_WORKSPACE_FILE_EXTENSIONS,
  MAX_EDITABLE_MARKDOWN_SIZE,
  fileNoteDocumentRegistry,
  isMarkdownWorkspaceFilePath,
  syntheticFileEntry,
  type VendrixEditorEmbedderHandle,
} from './file-note-document.svelte';
export type { AutosaveBlockedDocument } from '../markdown/markdown-document.svelte';

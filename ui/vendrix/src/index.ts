// The block Markdown editor: its document model, inline content, editing commands, block kinds and
// read-only renderers, and the embeddable editor shell.
export * from './model/types';
export { parseMarkdownDocument } from './model/parse';
export { applyInlineSecondPass, applyInlineSecondPassToBlockIndices } from './model/inline-pass';
export { serializeEditorBlock, serializeMarkdownDocument } from './model/serialize';
export { reconcileBlockIds, tryRemapBlockIdAfterReparse, identityText } from './model/identity';
export {
  ReparseCoordinator,
  tryIncrementalReparse,
  findEditorBlockIdAtSourceOffset,
  documentSelectionFromSourceOffset,
  normalizeEmptyDocument,
} from './model/reparse';
export { applyEditorTransaction, buildStructuralReplaceOps, resolveBlockSourceOwner } from './model/writeback';
export * as editorCommands from './model/commands';
export * from './inline-specs/parse';
export * from './inline-specs/serialize';
export * from './inline-specs/edit';
export { MarkdownEditor, HistoryStore, historyKeyAction } from './state/controller';
export * from './block-specs/registry';
export * from './block-specs/commands';
export { default as BlockView } from './block-specs/render/BlockView.svelte';
export { default as InlineView } from './block-specs/render/InlineView.svelte';
export type { EditorHost } from './block-specs/render/display';
export { default as VendrixEditor } from './edit-shell/VendrixEditor.svelte';
export { default as InlineSurface } from './editable-tree/InlineSurface.svelte';
export * from './edit-shell/options';
export { caretStops, nextCaretStop, type CaretStop } from './state/caret-stops';
export type { DocumentSelection } from './state/controller';
export {
  applyBlockTreeDrop,
  applyColumnLayoutIntent,
  planBlockTreeDrop,
  planColumnLayout,
  normalizeRatios,
  resizeLanePair,
  setColumnRatiosById,
  type ColumnLayoutIntent,
  type TreeDrop,
  type DropScope,
} from './model/layout';
export { resolveDrop, type RowBox, type ScopeBox, type ResolvedDrop } from './drag/geometry';
export { blockDragManager } from './drag/manager';
export { bareUrl, slashTrigger, wikiLinkTrigger, iconTrigger, selectionFormats, imagePatchOf } from './chrome/triggers';

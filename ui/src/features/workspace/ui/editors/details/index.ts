// The details editors: self-contained cells of the Details view that write through the pane's
// workspace manager, and their shells.
export { default as TextEditor } from './TextEditor.svelte';
export { default as UrlEditor } from './UrlEditor.svelte';
export { default as NumberEditor } from './NumberEditor.svelte';
export { default as BooleanEditor } from './BooleanEditor.svelte';
export { default as RatingEditor } from './RatingEditor.svelte';
export { default as TimeEditor } from './TimeEditor.svelte';
export { default as DateEditor } from './DateEditor.svelte';
export { default as SelectEditor } from './SelectEditor.svelte';
export { default as StatusEditor } from './StatusEditor.svelte';
export { default as MultiSelectEditor } from './MultiSelectEditor.svelte';
export { default as RelationEditor } from './RelationEditor.svelte';
export { default as DetailsInlineCell } from './DetailsInlineCell.svelte';
export { default as DetailsPopoverCell } from './DetailsPopoverCell.svelte';
export { default as DetailsCellBaseline } from './DetailsCellBaseline.svelte';
export { default as DetailsPropertyEditor } from './DetailsPropertyEditor.svelte';
export * from './details-editor';
export * from './editable-types';

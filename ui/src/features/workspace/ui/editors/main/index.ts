// The main editors: controlled inputs that receive a value and report a change; their host decides
// what to write.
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
export { RELATION_PICKER_WIDTH_PX } from '../shared/relation-list-panel.logic';
export type { StoredDateRange } from '../shared/date-entry.logic';

// `ostrelan-ui/data`: the data table and its cell editors, with everything of the headless part.
export * from './index';
export { default as DataTable } from './DataTable.svelte';
export { default as CellEditor } from './cells/CellEditor.svelte';
export { default as TextCell } from './cells/TextCell.svelte';
export { default as BooleanCell } from './cells/BooleanCell.svelte';
export { default as RatingCell } from './cells/RatingCell.svelte';
export { default as SelectCell } from './cells/SelectCell.svelte';
export { default as DateCell } from './cells/DateCell.svelte';
export { default as UrlCell } from './cells/UrlCell.svelte';
export { default as RelationCell } from './cells/RelationCell.svelte';
export { default as OptionPill } from './cells/OptionPill.svelte';

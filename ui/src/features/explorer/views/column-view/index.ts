// The Columns view and its browse rules.
export { default as ColumnView } from './ColumnView.svelte';
export { activePathForColumn, buildColumnPaths, resolveColumnBrowsePath, selectionFallsOutsideColumn } from './column-view.logic';

// Data components of the kit, headless part: the virtual list and the table state (in the kit's main
// index). The rendered table and its cell editors are `ostrelan-ui/data` (components.ts).
export * from './virtual-list.logic';
export * from './virtual-list.svelte';
export * from './data-table.logic';
export * from './table.svelte';
export * from './cells/cells.logic';
export { setExternalUrlOpener, openExternalUrl, type ExternalUrlOpener } from './cells/open-url';

// The editors of a property's configuration: options, relation direction, rollup and number format.
export { default as OptionListPanel } from './OptionListPanel.svelte';
export { default as PropertyOptionRow } from './PropertyOptionRow.svelte';
export { default as PropertyOptionChip } from './PropertyOptionChip.svelte';
export { default as PropertyOptionEditorBody } from './PropertyOptionEditorBody.svelte';
export { default as PropertyOptionEditorPopover } from './PropertyOptionEditorPopover.svelte';
export { default as PropertyOptionsEditor } from './PropertyOptionsEditor.svelte';
export * from './option-list.logic';
export { keepSpaceInField, containNonFieldKeys } from './keys';
export type { ConfigEditorManager } from './manager';

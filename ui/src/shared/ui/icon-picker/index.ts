export * from './icon-data';
export * from './markdown-inline-icon-picker.svelte';
export { default as IconPicker } from './IconPicker.svelte';
export { default as IconGrid } from './IconGrid.svelte';
export { default as IconPickerTrigger } from './IconPickerTrigger.svelte';
export { default as MarkdownInlineIconPickerHost } from './MarkdownInlineIconPickerHost.svelte';

export * from './types';
export * from './context-menu.svelte';
export * from './combobox.svelte';
export * from './placement';
export { default as ContextMenuOverlay } from './ContextMenuOverlay.svelte';
export { default as OverlayListItem } from './OverlayListItem.svelte';
export * from './combobox-model';
export { default as ComboboxOverlay } from './ComboboxOverlay.svelte';

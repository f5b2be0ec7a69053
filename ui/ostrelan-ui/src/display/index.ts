export * from './types';
export * from './json-tree';
export { default as Badge } from './Badge.svelte';
export { default as CollapsibleSection } from './CollapsibleSection.svelte';
export { default as EmptyState } from './EmptyState.svelte';
export { default as JsonTree } from './JsonTree.svelte';
export { default as Kbd } from './Kbd.svelte';
export { default as ProgressBar } from './ProgressBar.svelte';
export { default as Skeleton } from './Skeleton.svelte';

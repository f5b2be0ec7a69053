export * from './types';
export * from './registry.svelte';
export * from './kit';
export { default as Icon } from './Icon.svelte';

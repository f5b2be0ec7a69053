export * from './tokens';
export * from './types';
export * from './manager.svelte';
export * from './builtin';

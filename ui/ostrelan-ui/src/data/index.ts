// Data components of the kit: the headless virtual list (and, beside it, the table state).
export * from './virtual-list.logic';
export * from './virtual-list.svelte';

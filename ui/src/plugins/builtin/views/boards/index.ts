// The Boards view and the pieces its registration and the configuration panels use.
export { default as BoardsView } from './BoardsView.svelte';
export * from './boards.logic';
export * from './boards-options';

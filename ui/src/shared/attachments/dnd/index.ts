export { getDndManager, DndManager, type DndItemData, type DndListConfig } from './dnd-manager.svelte';
export { dndList, dndItem, buildDndListConfig, type DndListOptions, type DndItemOptions } from './dnd-attachments';
export { default as DndGhost } from './DndGhost.svelte';
export { default as DndIndicator } from './DndIndicator.svelte';
export * from './dnd.logic';

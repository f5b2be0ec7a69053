// Questions views and other parts ask the drag-and-drop service about their own elements.
import { dragDropService } from './drag-drop-service.svelte';
import type { DragFileEntry } from './drag-drop-service.svelte';

export function isFolderDropTarget(entry: { path: string }): boolean {
  const t = dragDropService.hoveredTarget;
  return !!t && t.type === 'folder' && t.path === entry.path;
}

export function isPaneDropTarget(pane: { id: string }): boolean {
  const t = dragDropService.hoveredTarget;
  return !!t && t.type === 'pane-background' && t.paneId === pane.id;
}

export function canDropOnFolder(entry: DragFileEntry, pane: { id: string }): boolean {
  if (!entry.is_dir || entry.name === '..') return false;
  return dragDropService.canDropOn({ type: 'folder', path: entry.path, paneId: pane.id });
}

export function isNavigatorDropTarget(path: string): boolean {
  const t = dragDropService.hoveredTarget;
  return !!t && t.type === 'navigator' && t.path === path;
}

export function isTabDropTarget(tabId: string): boolean {
  const t = dragDropService.hoveredTarget;
  return !!t && t.type === 'tab' && t.tabId === tabId;
}

export function isBreadcrumbDropTarget(path: string): boolean {
  const t = dragDropService.hoveredTarget;
  return !!t && t.type === 'breadcrumb' && t.path === path;
}

/**
 * The look of a valid drop destination (a faint accent fill and a 1 px inset accent outline). The
 * service puts it on the hovered destination itself; views may use it for their own marks.
 */
export { DROP_HIGHLIGHT_CLASS as fileDropHighlightClass } from './drag-drop-service.svelte';

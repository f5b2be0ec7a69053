// Items of a view become drag sources with `{@attach fileDraggable({ file, pane })}`: a press that
// travels 5 px hands the selection to the drag-and-drop service; a shorter one stays a click.
import type { Attachment } from 'svelte/attachments';
import { dragDropService, type DragDropService, type DragFileEntry } from './drag-drop-service.svelte';
import { DRAG_THRESHOLD, pressedOnInteractive } from './drop-target.logic';

/** What the attachment uses of a pane (an `ExplorerPane`). */
export interface DraggablePane {
  id: string;
  selectedPaths: ReadonlySet<string>;
  sortedFiles: readonly DragFileEntry[];
  select(paths: Iterable<string>, focus?: string | null): void;
  fileSystem?: { isPending?: boolean; isLoading?: boolean };
}

export interface FileDraggableOptions {
  file: DragFileEntry;
  pane: DraggablePane;
  /** The view's own ordered entries, when it shows another list than the pane's. */
  view?: { sortedFiles?: readonly DragFileEntry[] };
  disabled?: boolean;
  service?: DragDropService;
}

/** The selected entries of the view, in the order of the selected paths. */
export function selectedEntriesInOrder(selected: Iterable<string>, files: readonly DragFileEntry[]): DragFileEntry[] {
  const byPath = new Map(files.map((f) => [f.path, f]));
  const out: DragFileEntry[] = [];
  for (const p of selected) {
    const f = byPath.get(p);
    if (f) out.push(f);
  }
  return out;
}

/** Follows one press on `item`; after 5 px the selection (or the item alone) becomes the drag. */
function trackPress(
  event: PointerEvent,
  item: HTMLElement,
  file: DragFileEntry,
  pane: DraggablePane,
  service: DragDropService,
  viewFiles?: readonly DragFileEntry[],
): void {
  if (event.button !== 0 || file.name === '..') return;
  if (pane.fileSystem?.isPending || pane.fileSystem?.isLoading) return;
  if (pressedOnInteractive(event.target as Element | null, item)) return;
  const startX = event.clientX;
  const startY = event.clientY;
  const wasSelected = pane.selectedPaths.has(file.path);
  // A press that may become a drag selects no text on its way.
  const noSelect = (e: Event) => e.preventDefault();
  const stop = () => {
    document.removeEventListener('pointermove', onMove, true);
    document.removeEventListener('pointerup', stop, true);
    document.removeEventListener('selectstart', noSelect, true);
  };
  const onMove = (move: PointerEvent) => {
    if (Math.hypot(move.clientX - startX, move.clientY - startY) < DRAG_THRESHOLD) return;
    stop();
    if (!wasSelected) pane.select([file.path], file.path);
    const entries = selectedEntriesInOrder(wasSelected ? pane.selectedPaths : [file.path], viewFiles ?? pane.sortedFiles);
    if (entries.length === 0) return;
    // The press point is where the drag began; the service's own threshold counts from there too.
    const pressed = { button: 0, clientX: startX, clientY: startY, altKey: move.altKey, ctrlKey: move.ctrlKey } as PointerEvent;
    if (service.prepareFileDrag(pane.id, entries, item, pressed, file)) {
      // The service sees this move at once, so the ghost appears without waiting for the next one.
      window.dispatchEvent(
        new PointerEvent('pointermove', { clientX: move.clientX, clientY: move.clientY, ctrlKey: move.ctrlKey, altKey: move.altKey }),
      );
    }
  };
  document.addEventListener('pointermove', onMove, true);
  document.addEventListener('pointerup', stop, true);
  document.addEventListener('selectstart', noSelect, true);
}

/** Makes one view item a drag source. */
export function fileDraggable(options: FileDraggableOptions): Attachment<HTMLElement> {
  return (item) => {
    item.setAttribute('data-file-draggable', '');
    const onDown = (event: PointerEvent) => {
      if (options.disabled) return;
      trackPress(event, item, options.file, options.pane, options.service ?? dragDropService, options.view?.sortedFiles);
    };
    item.addEventListener('pointerdown', onDown);
    return () => {
      item.removeEventListener('pointerdown', onDown);
      item.removeAttribute('data-file-draggable');
    };
  };
}

/** The item elements of a listing that need no attachment of their own: rows marked with their path. */
export const FILE_ITEM_SELECTOR = '[data-testid="file-row"][data-path], [data-file-item][data-path]';

/**
 * Makes every item of a listing area a drag source: a press on an element marked with its path (see
 * `FILE_ITEM_SELECTOR`) inside the area, whose entry the pane lists, starts the same drag as
 * `fileDraggable`. Items with an attachment of their own are left to it.
 */
export function fileDragArea(options: { pane: DraggablePane; disabled?: boolean; service?: DragDropService }): Attachment<HTMLElement> {
  return (area) => {
    const onDown = (event: PointerEvent) => {
      if (options.disabled) return;
      const item = (event.target as Element | null)?.closest<HTMLElement>(FILE_ITEM_SELECTOR);
      if (!item || !area.contains(item) || item.closest('[data-file-draggable]')) return;
      const path = item.getAttribute('data-path');
      const file = options.pane.sortedFiles.find((f) => f.path === path);
      if (!file) return;
      trackPress(event, item, file, options.pane, options.service ?? dragDropService);
    };
    area.addEventListener('pointerdown', onDown);
    return () => area.removeEventListener('pointerdown', onDown);
  };
}

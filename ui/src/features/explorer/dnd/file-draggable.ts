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

export function fileDraggable(options: FileDraggableOptions): Attachment<HTMLElement> {
  return (item) => {
    const service = options.service ?? dragDropService;
    item.setAttribute('data-file-draggable', '');
    let start: { x: number; y: number } | null = null;
    let wasSelected = false;

    // A press that may become a drag selects no text on its way.
    const noSelect = (e: Event) => e.preventDefault();
    const stop = () => {
      start = null;
      document.removeEventListener('pointermove', onMove, true);
      document.removeEventListener('pointerup', onUp, true);
      document.removeEventListener('selectstart', noSelect, true);
    };
    const onUp = () => stop();
    const onMove = (event: PointerEvent) => {
      if (!start) return;
      if (Math.hypot(event.clientX - start.x, event.clientY - start.y) < DRAG_THRESHOLD) return;
      const { pane, file, view } = options;
      stop();
      if (!wasSelected) pane.select([file.path], file.path);
      const files = view?.sortedFiles ?? pane.sortedFiles;
      const entries = selectedEntriesInOrder(wasSelected ? pane.selectedPaths : [file.path], files);
      if (entries.length === 0) return;
      // The press point is where the drag began; the service's own threshold counts from there too.
      const synthetic = { button: 0, clientX: startX, clientY: startY, altKey: event.altKey, ctrlKey: event.ctrlKey } as PointerEvent;
      if (service.prepareFileDrag(pane.id, entries, item, synthetic, file)) {
        // Let the service see this move at once so the ghost appears without waiting for the next one.
        window.dispatchEvent(new PointerEvent('pointermove', { clientX: event.clientX, clientY: event.clientY, ctrlKey: event.ctrlKey, altKey: event.altKey, bubbles: false }));
      }
    };
    let startX = 0;
    let startY = 0;
    const onDown = (event: PointerEvent) => {
      const { file, pane, disabled } = options;
      if (event.button !== 0 || disabled || file.name === '..') return;
      if (pane.fileSystem?.isPending || pane.fileSystem?.isLoading) return;
      if (pressedOnInteractive(event.target as Element | null, item)) return;
      start = { x: event.clientX, y: event.clientY };
      startX = event.clientX;
      startY = event.clientY;
      wasSelected = pane.selectedPaths.has(file.path);
      document.addEventListener('pointermove', onMove, true);
      document.addEventListener('pointerup', onUp, true);
      document.addEventListener('selectstart', noSelect, true);
    };
    item.addEventListener('pointerdown', onDown);
    return () => {
      stop();
      item.removeEventListener('pointerdown', onDown);
      item.removeAttribute('data-file-draggable');
    };
  };
}

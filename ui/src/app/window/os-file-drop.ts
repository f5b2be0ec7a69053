// Files dropped onto the window from other programs. The native window delivers them as paths with
// the events below; unclaimed drops are copied into the folder of the active explorer pane. Items of
// the drop that are no local files (an image's address dragged out of a browser) come as `uris`.
import { invoke, listen } from '$framework';

export const OS_DRAG_ENTER_EVENT = 'korvel://drag-enter';
export const OS_DRAG_OVER_EVENT = 'korvel://drag-over';
export const OS_DRAG_LEAVE_EVENT = 'korvel://drag-leave';
export const OS_DRAG_DROP_EVENT = 'korvel://drag-drop';

export interface OsDragPayload {
  paths?: string[];
  /** The dropped addresses that are no local files, as they came. */
  uris?: string[];
  position?: { x: number; y: number };
}

export interface DropTarget {
  /** The folder the dropped files go into. */
  destDir: string;
  /** Shows the folder again once the copy has finished. */
  reload(): void | Promise<void>;
}

export interface OsFileDropOptions {
  /** Turns the window's drop highlight on or off. */
  setHighlight(on: boolean): void;
  /** The active explorer pane's folder, or null when no explorer pane is active. */
  resolveTarget(): DropTarget | null;
  /** Drags the application started itself are claimed by its own drag-and-drop handling. */
  claims?(phase: 'enter' | 'over' | 'leave' | 'drop', payload: OsDragPayload): boolean;
  /** A drop without local files but with addresses (the page imports the images among them). */
  dropAddresses?(uris: readonly string[]): void;
}

export async function handleOsDrop(paths: readonly string[], options: OsFileDropOptions): Promise<void> {
  if (paths.length === 0) return;
  const target = options.resolveTarget();
  if (!target) return;
  try {
    await invoke('copy_files_cmd', { sources: [...paths], destDir: target.destDir, conflictResolution: 'rename' });
    await target.reload();
  } catch (err) {
    console.warn('Dropped files were not copied', err);
  }
}

/** Subscribes to the four drag events; resolves to the function that unsubscribes them all. */
export async function subscribeOsFileDrops(options: OsFileDropOptions): Promise<() => void> {
  const claimed = (phase: 'enter' | 'over' | 'leave' | 'drop', p: OsDragPayload) => options.claims?.(phase, p) ?? false;
  const uns = await Promise.all([
    listen<OsDragPayload>(OS_DRAG_ENTER_EVENT, (e) => {
      if (!claimed('enter', e.payload ?? {})) options.setHighlight(true);
    }),
    listen<OsDragPayload>(OS_DRAG_OVER_EVENT, (e) => {
      if (!claimed('over', e.payload ?? {})) options.setHighlight(true);
    }),
    listen<OsDragPayload>(OS_DRAG_LEAVE_EVENT, (e) => {
      if (!claimed('leave', e.payload ?? {})) options.setHighlight(false);
    }),
    listen<OsDragPayload>(OS_DRAG_DROP_EVENT, (e) => {
      options.setHighlight(false);
      const payload = e.payload ?? {};
      if (claimed('drop', payload)) return;
      const paths = Array.isArray(payload.paths) ? payload.paths : [];
      const uris = Array.isArray(payload.uris) ? payload.uris.filter((u): u is string => typeof u === 'string') : [];
      if (paths.length === 0 && uris.length > 0) options.dropAddresses?.(uris);
      else void handleOsDrop(paths, options);
    }),
  ]);
  return () => {
    for (const un of uns) un();
  };
}

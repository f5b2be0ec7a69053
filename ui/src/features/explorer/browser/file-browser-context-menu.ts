// The context menu of a listing row and of the listing's empty area: the command rows the command
// manager builds for the pane and the targets, projected onto the user's context-menu layout.
import type { MenuItem } from 'ostrelan-ui';
import type { CommandPane, FileEntry as CommandFileEntry } from '$app_core/commands/types';
import type { FileEntry } from '$app_core/directory-runtime/types';

export interface ContextMenuCommands {
  buildContextMenu(
    pane: CommandPane | null | undefined,
    targetFile: CommandFileEntry | null,
    selectedFiles: CommandFileEntry[],
  ): MenuItem[];
  orderContextMenuItems(items: MenuItem[]): MenuItem[];
}

export interface ContextMenuPane {
  readonly id: string;
  readonly sortedFiles: readonly FileEntry[];
  readonly selectedPaths: ReadonlySet<string>;
}

/** The entries a right-click on `entry` acts on: the selection when the entry is part of a larger one. */
export function contextMenuTargets(pane: ContextMenuPane, entry: FileEntry): FileEntry[] {
  if (pane.selectedPaths.size > 1 && pane.selectedPaths.has(entry.path)) {
    const byPath = new Map(pane.sortedFiles.map((f) => [f.path, f]));
    return [...pane.selectedPaths].map((p) => byPath.get(p)).filter((f): f is FileEntry => !!f);
  }
  return [entry];
}

/** The screen point a menu was opened at. */
export interface ContextMenuPoint {
  x: number;
  y: number;
}

/** Rows the explorer adds to (or swaps in) the command rows: the file operations' submenus. */
export type ContextMenuHostRows = (
  items: MenuItem[],
  pane: ContextMenuPane,
  entry: FileEntry,
  targets: FileEntry[],
  at?: ContextMenuPoint,
) => MenuItem[];
let hostRows: ContextMenuHostRows | null = null;
export function setContextMenuHostRows(rows: ContextMenuHostRows | null): void {
  hostRows = rows;
}

/** Rows that need an answer of the native side before the menu opens (the applications of "Open in…"). */
export type ContextMenuAsyncRows = (
  items: MenuItem[],
  pane: ContextMenuPane,
  entry: FileEntry,
  targets: FileEntry[],
) => Promise<MenuItem[]>;
let asyncRows: ContextMenuAsyncRows | null = null;
export function setContextMenuAsyncRows(rows: ContextMenuAsyncRows | null): void {
  asyncRows = rows;
}

function commandRows(
  commands: ContextMenuCommands,
  pane: ContextMenuPane,
  entry: FileEntry,
  targets: FileEntry[],
  at?: ContextMenuPoint,
): MenuItem[] {
  const items = commands.buildContextMenu(pane as unknown as CommandPane, entry as CommandFileEntry, targets as CommandFileEntry[]);
  return hostRows ? hostRows(items, pane, entry, targets, at) : items;
}

function finishedMenu(commands: ContextMenuCommands, items: MenuItem[], targets: FileEntry[]): MenuItem[] {
  const ordered = commands.orderContextMenuItems(items);
  const one = targets.length === 1 ? targets[0] : null;
  return ordered.map((item) =>
    item.type === 'action' && item.id === 'core.file.rename' ? { ...item, label: one?.is_dir ? 'Rename Folder' : 'Rename File' } : item,
  );
}

/** The menu of a row; `at` (the point it opens at) brings the rows that open something there. */
export function buildFileContextMenu(
  commands: ContextMenuCommands,
  pane: ContextMenuPane | null,
  entry: FileEntry,
  targets: FileEntry[],
  at?: ContextMenuPoint,
): MenuItem[] {
  if (!pane) return [];
  return finishedMenu(commands, commandRows(commands, pane, entry, targets, at), targets);
}

/** The whole menu of a row, with the rows that wait for the native side; a failure there leaves them out. */
export async function resolveFileContextMenu(
  commands: ContextMenuCommands,
  pane: ContextMenuPane | null,
  entry: FileEntry,
  targets: FileEntry[],
  at?: ContextMenuPoint,
): Promise<MenuItem[]> {
  if (!pane) return [];
  let items = commandRows(commands, pane, entry, targets, at);
  if (asyncRows) {
    const base = items;
    items = await asyncRows(base, pane, entry, targets).catch(() => base);
  }
  return finishedMenu(commands, items, targets);
}

/** The synthetic entry of the shown folder, for the menu of the empty area. */
export function folderEntry(path: string): FileEntry {
  const segments = path.split(/[\\/]/).filter((s) => s !== '');
  return {
    name: segments[segments.length - 1] ?? path,
    path,
    is_dir: true,
    is_file: false,
    is_workspace: false,
    size: 0,
    exif_data: null,
    category: 'folder',
  };
}

/** The window's report of the mouse's back (button 8) and forward (button 9) buttons. */
export const MOUSE_NAVIGATE_EVENT = 'korvel://mouse-navigate';

/** Mouse back/forward over a browser's list: one handler set for the whole window, first claim wins. */
export interface FileBrowserGlobalHandlers {
  /** True when the event's target is inside this browser's list panel. */
  owns(target: EventTarget | null): boolean;
  back(): void;
  forward(): void;
}

const registered: FileBrowserGlobalHandlers[] = [];
let installed = false;

function onPointerButton(event: MouseEvent): void {
  if (event.button !== 3 && event.button !== 4) return;
  const owner = registered.find((h) => h.owns(event.target));
  if (!owner) return;
  event.preventDefault();
  event.stopPropagation();
  if (event.type === 'mousedown') {
    if (event.button === 3) owner.back();
    else owner.forward();
  }
}

export function registerFileBrowserGlobalListeners(handlers: FileBrowserGlobalHandlers): () => void {
  registered.push(handlers);
  if (!installed && typeof window !== 'undefined') {
    for (const type of ['mousedown', 'mouseup', 'auxclick'] as const) window.addEventListener(type, onPointerButton, true);
    installed = true;
  }
  return () => {
    const i = registered.indexOf(handlers);
    if (i >= 0) registered.splice(i, 1);
    if (registered.length === 0 && installed) {
      for (const type of ['mousedown', 'mouseup', 'auxclick'] as const) window.removeEventListener(type, onPointerButton, true);
      installed = false;
    }
  };
}

/** The next index in a thumbnails grid for an arrow key; -1 with no items. */
export function resolveGridArrowNavigationIndex(
  currentIndex: number,
  itemCount: number,
  columnCount: number,
  direction: 'ArrowUp' | 'ArrowDown' | 'ArrowLeft' | 'ArrowRight',
): number {
  const count = Number.isFinite(itemCount) ? Math.max(0, Math.floor(itemCount)) : 0;
  if (count === 0) return -1;
  const cols = Number.isFinite(columnCount) ? Math.max(1, Math.floor(columnCount)) : 1;
  if (currentIndex < 0 || currentIndex > count - 1) return direction === 'ArrowUp' || direction === 'ArrowLeft' ? count - 1 : 0;
  const step = direction === 'ArrowUp' ? -cols : direction === 'ArrowDown' ? cols : direction === 'ArrowLeft' ? -1 : 1;
  return Math.min(count - 1, Math.max(0, currentIndex + step));
}

export function symlinkTooltipText(entry: { symlink_target?: string | null; symlink_broken?: boolean }): string {
  const target = (entry.symlink_target ?? '').trim();
  if (!target) return entry.symlink_broken ? 'Broken link' : 'Link';
  return entry.symlink_broken ? `Broken link: ${target}` : `Link to: ${target}`;
}

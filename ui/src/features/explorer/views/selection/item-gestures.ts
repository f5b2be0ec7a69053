// The item gestures every file view shares: what a click, a modified click, a slow second click, a
// double click, a right click and a click on empty space do to the selection. Views translate their
// events into these calls; the view manager (or, in tests, a bare SelectionService) is the selection.
import type { FileEntry } from '$app_core/directory-runtime/types';

/** What the gestures need of the selection: the view manager's selection members. */
export interface GestureSelection {
  selectedFile: FileEntry | null;
  isPathSelected(path: string): boolean;
  applyFileSelectionClick(files: readonly FileEntry[], file: FileEntry, toggle: boolean, range: boolean): void;
  selectSingle(file: FileEntry | null): void;
  clearSelection(): void;
}

export interface ItemGestureHost {
  readonly selection: GestureSelection;
  /** Starts editing the entry's name in place (the view manager's `startEdit` for the name column). */
  startRename(file: FileEntry, element: HTMLElement | null): void;
  /** True while the entry's name is being edited. */
  isRenaming?(path: string): boolean;
  /** Milliseconds; `performance.now()` by default. */
  now?(): number;
}

/**
 * Where a click landed. In tiles (Grid, Masonry, Columns) and on the name cell of a Details row a
 * click on a selected item leaves the selection alone; elsewhere on a Details row (and on a Gallery
 * tile) it is an ordinary selection click.
 */
export type ItemClickSurface = 'tile' | 'details-name' | 'details-row' | 'gallery-tile';

export interface ItemClickModifiers {
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
  /** The click count of the event (2 and more while a multi-click goes on). */
  detail?: number;
}

/** What a click did, for the view (and for tests). */
export type ItemClickOutcome = 'selected' | 'rename' | 'remembered' | 'ignored';

/** A second click between these two delays on a selected item starts a rename. */
export const SLOW_CLICK_MIN_MS = 500;
export const SLOW_CLICK_MAX_MS = 1000;

export class ItemGestures {
  readonly #host: ItemGestureHost;
  #lastClickAt: number | null = null;
  #lastClickPath: string | null = null;

  constructor(host: ItemGestureHost) {
    this.#host = host;
  }

  #now(): number {
    return this.#host.now ? this.#host.now() : performance.now();
  }

  #remember(path: string): void {
    this.#lastClickAt = this.#now();
    this.#lastClickPath = path;
  }

  /**
   * A primary click on an entry. `files` is the view's display order (a Columns view passes its
   * column's list); `element` is the clicked item, handed to the rename editor.
   */
  click(
    files: readonly FileEntry[],
    file: FileEntry,
    surface: ItemClickSurface,
    event: ItemClickModifiers = {},
    element: HTMLElement | null = null,
  ): ItemClickOutcome {
    if (!file.path) return 'ignored';
    const toggle = !!(event.ctrlKey || event.metaKey);
    const range = !!event.shiftKey;
    const selected = this.#host.selection.isPathSelected(file.path);
    const keepsSelection = surface === 'tile' || surface === 'details-name';
    if (selected && keepsSelection) return this.#slowClick(file, event.detail ?? 1, element);
    if (!selected) this.#remember(file.path);
    this.#host.selection.applyFileSelectionClick(files, file, toggle, range);
    return 'selected';
  }

  /** The slow-second-click rule for a click on an item that is already selected. */
  #slowClick(file: FileEntry, clickCount: number, element: HTMLElement | null): ItemClickOutcome {
    const now = this.#now();
    if (file.name === '..') return 'ignored';
    if (clickCount > 1) {
      this.#lastClickAt = now;
      return 'remembered';
    }
    const last = this.#lastClickAt;
    const sameItem = this.#lastClickPath === file.path;
    const editing = this.#host.isRenaming?.(file.path) ?? false;
    if (!editing && sameItem && last !== null && now - last >= SLOW_CLICK_MIN_MS && now - last <= SLOW_CLICK_MAX_MS) {
      this.#lastClickAt = null;
      this.#host.startRename(file, element);
      return 'rename';
    }
    this.#remember(file.path);
    return 'remembered';
  }

  /** A double click: remembered, so the click right after it does not start a rename. */
  doubleClick(file: FileEntry): void {
    this.#lastClickAt = this.#now();
    if (file.path) this.#lastClickPath = file.path;
  }

  /**
   * A right click on an entry, before the file context menu opens: an unselected entry is selected
   * alone, a selected one becomes the focused entry and the selection stays.
   */
  contextMenu(file: FileEntry): void {
    const selection = this.#host.selection;
    if (file.path && selection.isPathSelected(file.path)) selection.selectedFile = file;
    else selection.selectSingle(file);
  }

  /** A click on empty space of the view clears the selection. */
  emptyClick(): void {
    this.#host.selection.clearSelection();
  }
}

/**
 * Up and Down in a list view: with nothing selected Down goes to the first entry and Up to the last;
 * else one step from the current entry, clamped. -1 when the list is empty.
 */
export function resolveListArrowNavigationIndex(currentIndex: number, itemCount: number, direction: 'ArrowUp' | 'ArrowDown'): number {
  const count = Number.isFinite(itemCount) ? Math.max(0, Math.floor(itemCount)) : 0;
  if (count === 0) return -1;
  if (currentIndex < 0 || currentIndex > count - 1) return direction === 'ArrowDown' ? 0 : count - 1;
  return Math.min(count - 1, Math.max(0, currentIndex + (direction === 'ArrowDown' ? 1 : -1)));
}

export type ListJumpKey = 'Home' | 'End' | 'PageUp' | 'PageDown';
export const LIST_JUMP_KEYS: ReadonlySet<string> = new Set<ListJumpKey>(['Home', 'End', 'PageUp', 'PageDown']);

/**
 * Home, End, Page Up and Page Down in a file view: the first or the last entry, or `pageSize` entries
 * (the items one screen shows) up or down from the current one, clamped. With nothing selected Page
 * Down goes to the first entry and Page Up to the last, as Down and Up do. -1 when the list is empty.
 */
export function resolveListJumpIndex(currentIndex: number, itemCount: number, pageSize: number, key: ListJumpKey): number {
  const count = Number.isFinite(itemCount) ? Math.max(0, Math.floor(itemCount)) : 0;
  if (count === 0) return -1;
  if (key === 'Home') return 0;
  if (key === 'End') return count - 1;
  if (currentIndex < 0 || currentIndex > count - 1) return key === 'PageDown' ? 0 : count - 1;
  const page = Number.isFinite(pageSize) ? Math.max(1, Math.floor(pageSize)) : 1;
  return Math.min(count - 1, Math.max(0, currentIndex + (key === 'PageDown' ? page : -page)));
}

/**
 * The keyboard's current entry: the focused entry when it is in the list and selected, else the first
 * selected entry of the list; -1 when nothing is selected.
 */
export function currentSelectionIndex(
  selection: Pick<GestureSelection, 'selectedFile' | 'isPathSelected'>,
  files: readonly FileEntry[],
): number {
  const focused = selection.selectedFile?.path;
  if (focused && selection.isPathSelected(focused)) {
    const i = files.findIndex((f) => f.path === focused);
    if (i >= 0) return i;
  }
  return files.findIndex((f) => !!f.path && selection.isPathSelected(f.path));
}

/** Up or Down in a list view: selects the next entry alone and returns it (null when none). */
export function moveSelectionByArrow(
  selection: GestureSelection,
  files: readonly FileEntry[],
  direction: 'ArrowUp' | 'ArrowDown',
): FileEntry | null {
  const next = resolveListArrowNavigationIndex(currentSelectionIndex(selection, files), files.length, direction);
  if (next < 0) return null;
  selection.selectSingle(files[next]);
  return files[next];
}

// The Gallery view's pure rules: the filmstrip side and its geometry, the strip's items with their
// offsets along its axis, the window of items drawn for a scroll position, centring a tile, the wheel
// delta the strip scrolls by, the arrow-key step and the entry that must be focused.
import type { FileEntry } from '$app_core/directory-runtime/types';
import { THUMBNAIL_CAPTION_LINE_PX, THUMBNAIL_CAPTION_MAX_LINES, THUMBNAIL_NAME_ROW_PX } from '../captions/captions.logic';

export type FilmstripSide = 'top' | 'bottom' | 'left' | 'right';

export const FILMSTRIP_SIDES: readonly FilmstripSide[] = ['top', 'bottom', 'left', 'right'];
export const DEFAULT_FILMSTRIP_SIDE: FilmstripSide = 'bottom';

/** Padding around the thumbnail inside a tile, on each side. */
export const FILMSTRIP_TILE_PADDING = 8;
/** Width a tile has beyond its thumbnail and padding. */
export const FILMSTRIP_TILE_EXTRA = 12;
/** Space between tiles without borders; with borders a 1 px divider separates them. */
export const FILMSTRIP_TILE_GAP = 8;
export const FILMSTRIP_DIVIDER = 1;
/** A group bar's extent along the strip. */
export const FILMSTRIP_GROUP_BAR = 36;
/** The captions of a fixed-height surface: the name row and the caption lines. */
export const FILMSTRIP_NAME_ROW = THUMBNAIL_NAME_ROW_PX;
export const FILMSTRIP_CAPTION_LINE = THUMBNAIL_CAPTION_LINE_PX;
export const FILMSTRIP_CAPTION_MAX_LINES = THUMBNAIL_CAPTION_MAX_LINES;
/** Space between the thumbnail and the captions. */
export const FILMSTRIP_CAPTION_GAP = 4;

/** A stored side outside the list reads as "bottom". */
export function normalizeFilmstripSide(value: unknown): FilmstripSide {
  return FILMSTRIP_SIDES.includes(value as FilmstripSide) ? (value as FilmstripSide) : DEFAULT_FILMSTRIP_SIDE;
}

/** Left and right strips are vertical (one tile wide); top and bottom strips are horizontal. */
export function isVerticalStrip(side: FilmstripSide): boolean {
  return side === 'left' || side === 'right';
}

/** How stage and strip are arranged: the flex direction and whether the strip comes first. */
export function galleryArrangement(side: FilmstripSide): { direction: 'row' | 'column'; stripFirst: boolean } {
  return { direction: isVerticalStrip(side) ? 'row' : 'column', stripFirst: side === 'top' || side === 'left' };
}

export interface FilmstripTileSize {
  width: number;
  height: number;
}

/** A tile: the thumbnail square with its padding, then the name row and the caption slots. */
export function filmstripTileSize(itemSize: number, options: { nameVisible: boolean; captionSlots: number }): FilmstripTileSize {
  const s = Math.max(0, Math.round(Number.isFinite(itemSize) ? itemSize : 0));
  const slots = Math.max(0, Math.min(FILMSTRIP_CAPTION_MAX_LINES, Math.floor(options.captionSlots)));
  const captions = (options.nameVisible ? FILMSTRIP_NAME_ROW : 0) + slots * FILMSTRIP_CAPTION_LINE;
  return {
    width: s + 2 * FILMSTRIP_TILE_PADDING + FILMSTRIP_TILE_EXTRA,
    height: s + 2 * FILMSTRIP_TILE_PADDING + (captions > 0 ? FILMSTRIP_CAPTION_GAP + captions : 0),
  };
}

/** The group a strip shows, as the view manager cuts the list. */
export interface FilmstripGroup {
  id: string;
  label: string;
  files: readonly FileEntry[];
  color?: string;
  presentation?: 'option-chip' | 'plain';
}

export type FilmstripItem =
  | { kind: 'bar'; group: FilmstripGroup; collapsed: boolean; offset: number; size: number; runEnd: number }
  | { kind: 'tile'; entry: FileEntry; groupId: string; first: boolean; offset: number; size: number };

export interface FilmstripLayout {
  items: FilmstripItem[];
  /** Length of the whole strip along its axis. */
  length: number;
}

/**
 * The strip's items in order with their offsets along the axis. `groups` is null when grouping is
 * off; a collapsed group contributes only its bar. Tiles are `tileExtent` long; neighbouring tiles
 * are `gap` apart (the divider with borders on), none before the first tile of a run.
 */
export function layoutFilmstrip(
  files: readonly FileEntry[],
  groups: readonly FilmstripGroup[] | null,
  isCollapsed: (id: string) => boolean,
  tileExtent: number,
  gap: number,
): FilmstripLayout {
  const items: FilmstripItem[] = [];
  let offset = 0;
  const run = (entries: readonly FileEntry[], groupId: string) => {
    entries.forEach((entry, i) => {
      if (i > 0) offset += gap;
      items.push({ kind: 'tile', entry, groupId, first: i === 0, offset, size: tileExtent });
      offset += tileExtent;
    });
  };
  if (!groups) run(files, '__all__');
  else
    for (const group of groups) {
      const collapsed = isCollapsed(group.id);
      const bar: Extract<FilmstripItem, { kind: 'bar' }> = {
        kind: 'bar',
        group,
        collapsed,
        offset,
        size: FILMSTRIP_GROUP_BAR,
        runEnd: offset + FILMSTRIP_GROUP_BAR,
      };
      items.push(bar);
      offset += FILMSTRIP_GROUP_BAR;
      if (!collapsed)
        run(
          group.files.filter((f) => f.name !== '..'),
          group.id,
        );
      bar.runEnd = offset;
    }
  return { items, length: offset };
}

/** The first item whose end lies after `offset` (items are in offset order). */
function firstEndingAfter(items: readonly FilmstripItem[], offset: number): number {
  let lo = 0;
  let hi = items.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (items[mid].offset + items[mid].size <= offset) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * The items drawn for a scroll position: those within one strip length of the visible part on
 * either side. Answers [start, end) indexes; an empty strip or viewport gives an empty range.
 */
export function visibleFilmstripRange(
  items: readonly FilmstripItem[],
  scrollOffset: number,
  viewportLength: number,
): { start: number; end: number } {
  if (items.length === 0 || !(viewportLength > 0)) return { start: 0, end: 0 };
  const from = scrollOffset - viewportLength;
  const to = scrollOffset + 2 * viewportLength;
  const start = firstEndingAfter(items, from);
  let end = start;
  while (end < items.length && items[end].offset < to) end++;
  return { start, end };
}

/**
 * The bar of the group whose run holds the scroll offset stays at the start of the visible part
 * until the run's end pushes it away. Answers the index of that bar (or -1) and where it is drawn.
 */
export function stickyFilmstripBar(items: readonly FilmstripItem[], scrollOffset: number): { index: number; offset: number } {
  let index = -1;
  for (let i = 0; i < items.length; i++) {
    const it = items[i];
    if (it.kind !== 'bar') continue;
    if (it.offset > scrollOffset) break;
    index = i;
  }
  if (index < 0) return { index: -1, offset: 0 };
  const bar = items[index] as Extract<FilmstripItem, { kind: 'bar' }>;
  return { index, offset: Math.max(bar.offset, Math.min(scrollOffset, bar.runEnd - bar.size)) };
}

/** The scroll offset that centres an item on the strip's axis, within the scrollable range. */
export function centeredScrollOffset(itemOffset: number, itemSize: number, viewportLength: number, contentLength: number): number {
  const max = Math.max(0, contentLength - viewportLength);
  return Math.min(max, Math.max(0, Math.round(itemOffset + itemSize / 2 - viewportLength / 2)));
}

/** A wheel over the strip scrolls by the vertical delta when it is at least the horizontal one. */
export function dominantWheelDelta(deltaX: number, deltaY: number): number {
  return Math.abs(deltaY) >= Math.abs(deltaX) ? deltaY : deltaX;
}

/** Right and Down step forward, Left and Up back; other keys do not move. */
export function galleryArrowStep(key: string): -1 | 0 | 1 {
  if (key === 'ArrowRight' || key === 'ArrowDown') return 1;
  if (key === 'ArrowLeft' || key === 'ArrowUp') return -1;
  return 0;
}

/** The entry an arrow moves to: clamped at the ends, the first entry when none is focused; -1 when empty. */
export function galleryArrowIndex(currentIndex: number, count: number, step: -1 | 0 | 1): number {
  if (count <= 0) return -1;
  if (currentIndex < 0 || currentIndex >= count) return 0;
  return Math.min(count - 1, Math.max(0, currentIndex + step));
}

/** The strip lists the sorted files without the ".." entry. */
export function filmstripFiles(sorted: readonly FileEntry[]): FileEntry[] {
  return sorted.filter((f) => f.name !== '..');
}

/**
 * While the strip has entries something is focused: with no focused entry, or one missing from the
 * list, the first entry is to be selected alone. Answers that entry, or null when nothing must change.
 */
export function galleryFocusFallback(list: readonly FileEntry[], focusedPath: string | null): FileEntry | null {
  if (list.length === 0) return null;
  if (focusedPath && list.some((f) => f.path === focusedPath)) return null;
  return list[0];
}

/** The collapsed group that holds the focused entry (to be expanded), or null. */
export function collapsedGroupOfFocus(
  groups: readonly FilmstripGroup[] | null,
  focusedPath: string | null,
  isCollapsed: (id: string) => boolean,
): string | null {
  if (!groups || !focusedPath) return null;
  for (const g of groups) if (isCollapsed(g.id) && g.files.some((f) => f.path === focusedPath)) return g.id;
  return null;
}

/** Rating groups ("rating_<n>", and "__none__" labelled "No Rating") show that many stars; others null. */
export function ratingGroupStars(id: string, label: string): number | null {
  if (id === '__none__') return label === 'No Rating' ? 0 : null;
  if (!id.startsWith('rating_')) return null;
  const n = Number(id.slice('rating_'.length));
  return Number.isFinite(n) ? Math.max(0, Math.min(5, Math.round(n))) : 0;
}

/**
 * A plain click on the one selected tile keeps it: deselecting it would only make the strip focus
 * its first entry and the stage jump away from the file the user clicked.
 */
export function galleryClickKeepsSelection(
  modifiers: { ctrlKey?: boolean; metaKey?: boolean; shiftKey?: boolean },
  selectedPaths: readonly string[],
  path: string,
): boolean {
  if (modifiers.ctrlKey || modifiers.metaKey || modifiers.shiftKey) return false;
  return selectedPaths.length === 1 && selectedPaths[0] === path;
}

/** The strip's walking order: the groups' entries in group order (collapsed ones too), else the list. */
export function filmstripWalkOrder(list: readonly FileEntry[], groups: readonly FilmstripGroup[] | null): FileEntry[] {
  if (!groups) return [...list];
  const seen = new Set<string>();
  const out: FileEntry[] = [];
  for (const g of groups)
    for (const f of g.files)
      if (f.name !== '..' && !seen.has(f.path)) {
        seen.add(f.path);
        out.push(f);
      }
  return out;
}

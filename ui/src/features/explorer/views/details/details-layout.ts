// Geometry of the Details table: row heights, the column tracks shared by header and rows, the sticky
// positions of frozen columns, and the item list of a grouped table with its offsets.
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { VirtualGeometry } from 'ostrelan-ui';

export const ROW_HEIGHT = 42;
export const COMPACT_ROW_HEIGHT = 32;
export const HEADER_HEIGHT = 36;
export const GROUP_HEADER_HEIGHT = 32;
export const GROUP_GAP = 8;
/** Rows drawn beyond each edge of the viewport. */
export const DETAILS_OVERSCAN = 1;

export interface DetailsLayoutColumn {
  id: string;
  width: number;
  frozen: boolean;
}

export interface DetailsColumnPlacement {
  id: string;
  width: number;
  /** Sticky left offset of a frozen column, else null. */
  left: number | null;
  zIndex: number | null;
  lastFrozen: boolean;
}

export interface DetailsLayout {
  rowHeight: number;
  iconSize: number;
  iconSlot: number;
  gridTemplateColumns: string;
  totalWidth: number;
  columns: DetailsColumnPlacement[];
  frozenCount: number;
}

/** Rebuilt whenever the row density or the visible columns change. */
export function buildDetailsLayout(visible: readonly DetailsLayoutColumn[], compactRows: boolean): DetailsLayout {
  const rowHeight = compactRows ? COMPACT_ROW_HEIGHT : ROW_HEIGHT;
  let frozenCount = 0;
  while (frozenCount < visible.length && visible[frozenCount].frozen) frozenCount++;
  let left = 0;
  const columns = visible.map((c, i) => {
    const frozen = i < frozenCount;
    const placement: DetailsColumnPlacement = {
      id: c.id,
      width: c.width,
      left: frozen ? left : null,
      zIndex: frozen ? 10 + frozenCount - i : null,
      lastFrozen: frozen && i === frozenCount - 1,
    };
    if (frozen) left += c.width;
    return placement;
  });
  return {
    rowHeight,
    iconSize: compactRows ? 18 : 20,
    iconSlot: rowHeight <= 32 ? 18 : 20,
    gridTemplateColumns: visible.map((c) => `${c.width}px`).join(' '),
    totalWidth: visible.reduce((s, c) => s + c.width, 0),
    columns,
    frozenCount,
  };
}

/**
 * Where the header's "Add property" button sits: after the last column, or, when that lies beyond the
 * visible width (a long row of columns, or only the vertical scrollbar's width too far), at the right
 * edge of what is visible, so the whole button stays on screen and clear of the scrollbar.
 * `viewWidth` is the part of the scroller's client width the pointer reaches (without the vertical
 * scrollbar, also an overlay one: `verticalScrollbarOverlap`); 0 before it is measured.
 */
/** What an overlay scrollbar (one that takes no room) covers of the rows at the scroller's edge, where it takes the pointer. */
export const OVERLAY_SCROLLBAR_HIT_WIDTH = 24;

/**
 * How much of the scroller's client width, at its right edge, the vertical scrollbar takes from the
 * pointer: nothing without a vertical scrollbar or when the scrollbar has room of its own (the client
 * width leaves it out then); an overlay scrollbar's width when it lies over the rows.
 */
export function verticalScrollbarOverlap(
  el: Pick<HTMLElement, 'scrollHeight' | 'clientHeight' | 'offsetWidth' | 'clientWidth' | 'clientLeft'>,
): number {
  if (el.scrollHeight <= el.clientHeight) return 0;
  return el.offsetWidth - el.clientWidth - 2 * el.clientLeft >= 1 ? 0 : OVERLAY_SCROLLBAR_HIT_WIDTH;
}

export function addPropertyButtonLeft(totalWidth: number, scrollLeft: number, viewWidth: number, buttonWidth: number): number {
  if (viewWidth <= 0) return totalWidth;
  return Math.max(0, Math.min(totalWidth, scrollLeft + viewWidth - buttonWidth));
}

// --- grouped items ------------------------------------------------------------------------------------

export interface DetailsGroup {
  id: string;
  label: string;
  files: readonly FileEntry[];
  presentation?: string;
  color?: string;
  icon?: string;
}

export type DetailsItem =
  | { kind: 'header'; group: DetailsGroup; groupIndex: number; offset: number; size: number; headerIndex: number }
  | {
      kind: 'row';
      entry: FileEntry;
      indexInGroup: number;
      lastInGroup: boolean;
      groupId: string;
      groupColor?: string;
      offset: number;
      size: number;
      headerIndex: number;
    };

export interface DetailsItemList {
  items: DetailsItem[];
  offsets: Float64Array;
  total: number;
}

/** Header items (32 px, 8 px more above every group but the first), then the rows of expanded groups. */
export function buildGroupedItems(
  groups: readonly DetailsGroup[],
  isCollapsed: (id: string) => boolean,
  rowHeightOf: (entry: FileEntry) => number,
): DetailsItemList {
  const items: DetailsItem[] = [];
  let offset = 0;
  groups.forEach((group, groupIndex) => {
    const size = GROUP_HEADER_HEIGHT + (groupIndex > 0 ? GROUP_GAP : 0);
    const headerIndex = items.length;
    items.push({ kind: 'header', group, groupIndex, offset, size, headerIndex });
    offset += size;
    if (isCollapsed(group.id)) return;
    group.files.forEach((entry, i) => {
      const h = rowHeightOf(entry);
      items.push({
        kind: 'row',
        entry,
        indexInGroup: i,
        lastInGroup: i === group.files.length - 1,
        groupId: group.id,
        groupColor: group.color,
        offset,
        size: h,
        headerIndex,
      });
      offset += h;
    });
  });
  const offsets = new Float64Array(items.length + 1);
  items.forEach((it, i) => (offsets[i] = it.offset));
  offsets[items.length] = offset;
  return { items, offsets, total: offset };
}

/** Flat rows: every row the row height, or its measured height when wrapped columns are shown. */
export function buildFlatItems(files: readonly FileEntry[], rowHeightOf: (entry: FileEntry) => number): DetailsItemList {
  const offsets = new Float64Array(files.length + 1);
  const items: DetailsItem[] = new Array(files.length);
  let offset = 0;
  for (let i = 0; i < files.length; i++) {
    const h = rowHeightOf(files[i]);
    items[i] = {
      kind: 'row',
      entry: files[i],
      indexInGroup: i,
      lastInGroup: i === files.length - 1,
      groupId: '__all__',
      offset,
      size: h,
      headerIndex: -1,
    };
    offsets[i] = offset;
    offset += h;
  }
  offsets[files.length] = offset;
  return { items, offsets, total: offset };
}

/** The item whose span holds `offset` (binary search); clamped to the list. */
export function itemIndexAtOffset(offsets: Float64Array, offset: number): number {
  const count = offsets.length - 1;
  if (count <= 0) return 0;
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The geometry the virtual list reads, over an item list. */
export function itemGeometry(list: DetailsItemList, revision: number): VirtualGeometry {
  return {
    revision,
    getItemSize: (i) => list.offsets[i + 1] - list.offsets[i],
    getItemOffset: (i) => list.offsets[i],
    getIndexAtOffset: (o) => itemIndexAtOffset(list.offsets, o),
    getTotalSize: () => list.total,
  };
}

/** The group header to pin under the column header: the active one once the list has scrolled past its top. */
export function pinnedHeaderIndex(list: DetailsItemList, scrollOffset: number): number | null {
  if (list.items.length === 0) return null;
  const at = list.items[itemIndexAtOffset(list.offsets, scrollOffset)];
  const headerIndex = at.kind === 'header' ? at.headerIndex : at.headerIndex;
  if (headerIndex < 0) return null;
  const header = list.items[headerIndex];
  return scrollOffset > header.offset ? headerIndex : null;
}

/** Rounded corners of a selected row: a run of selected rows reads as one block. */
export function selectionCorners(prevSelected: boolean, selected: boolean, nextSelected: boolean): { top: boolean; bottom: boolean } {
  if (!selected) return { top: false, bottom: false };
  return { top: !prevSelected, bottom: !nextSelected };
}

/** What sits at the top of the viewport, to find again after a group toggles: a row by path, a header by group id. */
export type TopItemAnchor = { kind: 'row'; path: string; groupId: string } | { kind: 'header'; groupId: string };

export function topItemAnchor(list: DetailsItemList, scrollOffset: number): TopItemAnchor | null {
  if (list.items.length === 0) return null;
  const it = list.items[itemIndexAtOffset(list.offsets, scrollOffset)];
  return it.kind === 'row' ? { kind: 'row', path: it.entry.path, groupId: it.groupId } : { kind: 'header', groupId: it.group.id };
}

/** The new offset of an anchored item: the item itself, else the header of the group that held the row, else 0. */
export function anchorOffset(list: DetailsItemList, anchor: TopItemAnchor): number {
  let headerOffset: number | null = null;
  for (const it of list.items) {
    if (anchor.kind === 'row' && it.kind === 'row' && it.entry.path === anchor.path && it.groupId === anchor.groupId) return it.offset;
    if (it.kind === 'header' && it.group.id === anchor.groupId) {
      if (anchor.kind === 'header') return it.offset;
      headerOffset ??= it.offset;
    }
  }
  return headerOffset ?? 0;
}

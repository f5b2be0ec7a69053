// Range maths of the headless virtual list: which items of a long list a scrolling container must draw,
// and where. No DOM, no reactivity; the reactive wrapper is virtual-list.svelte.ts.

/** One item to draw: its index, its offset from the top of the content and its height, in pixels. */
export interface VirtualItem {
  index: number;
  start: number;
  size: number;
}

/** An outside source of item sizes (a view that lays out its own rows, groups, tiles). */
export interface VirtualGeometry {
  /** Changes whenever any size changes. */
  readonly revision: number;
  getItemSize(index: number): number;
  getItemOffset(index: number): number;
  getIndexAtOffset(offset: number): number;
  getTotalSize(): number;
}

/** An outside scroll position and height; with it the list neither listens to scrolling nor measures. */
export interface VirtualViewport {
  readonly offset: number;
  readonly size: number;
  readonly revision: number;
  scrollToOffset?(offset: number): void;
}

export type ItemHeight = number | ((index: number) => number);
export type ScrollAlign = 'start' | 'center' | 'end' | 'auto';

export const DEFAULT_OVERSCAN = 5;

/** A height that can be laid out: finite and not negative, else 0. */
function sane(h: number): number {
  return Number.isFinite(h) && h > 0 ? h : 0;
}

/**
 * Running sums of the item heights: entry i is the start of item i, entry `count` the total height.
 * Double precision, so fractional heights add up without drift.
 */
export function buildOffsetTable(count: number, height: (index: number) => number): Float64Array {
  const n = Math.max(0, Math.floor(count));
  const table = new Float64Array(n + 1);
  let sum = 0;
  for (let i = 0; i < n; i += 1) {
    table[i] = sum;
    sum += sane(height(i));
  }
  table[n] = sum;
  return table;
}

/**
 * The item under `offset`: the one whose start is at most the offset and whose end lies beyond it. An
 * offset past the end gives the last item, one before the start the first.
 */
export function indexAtOffset(table: Float64Array, offset: number): number {
  const count = table.length - 1;
  if (count <= 0) return 0;
  let lo = 0;
  let hi = count - 1;
  // Largest i with table[i] <= offset; zero-height items before it are skipped that way.
  while (lo < hi) {
    const mid = (lo + hi + 1) >>> 1;
    if (table[mid] <= offset) lo = mid;
    else hi = mid - 1;
  }
  return Math.min(Math.max(lo, 0), count - 1);
}

/** What the range of one moment is computed from. */
export interface RangeInput {
  count: number;
  itemHeight: ItemHeight;
  overscan: number;
  geometry?: VirtualGeometry | null;
  /** The offset table, for variable heights without geometry. */
  table?: Float64Array | null;
  offset: number;
  height: number;
}

/** First and last index to draw (inclusive), or null when nothing is to be drawn. */
export function visibleRange(input: RangeInput): { first: number; last: number } | null {
  const count = Math.max(0, Math.floor(input.count));
  if (count === 0 || !(input.height > 0)) return null;
  const overscan = Math.max(0, Math.floor(input.overscan));
  const offset = Number.isFinite(input.offset) ? input.offset : 0;
  let first: number;
  let last: number;
  if (input.geometry) {
    first = input.geometry.getIndexAtOffset(offset) - overscan;
    last = input.geometry.getIndexAtOffset(offset + input.height) + overscan;
  } else if (typeof input.itemHeight === 'number') {
    const h = sane(input.itemHeight);
    if (h === 0) return null;
    first = Math.floor(offset / h) - overscan;
    last = Math.ceil((offset + input.height) / h) + overscan;
  } else {
    const table = input.table ?? buildOffsetTable(count, input.itemHeight);
    first = indexAtOffset(table, offset) - overscan;
    last = indexAtOffset(table, offset + input.height) + overscan;
  }
  first = Math.max(0, first);
  last = Math.min(count - 1, last);
  if (last < first) return null;
  return { first, last };
}

/** Start and size of one item under the given sizing. */
export function itemBox(
  index: number,
  itemHeight: ItemHeight,
  table: Float64Array | null | undefined,
  geometry: VirtualGeometry | null | undefined,
): { start: number; size: number } {
  if (geometry) return { start: geometry.getItemOffset(index), size: geometry.getItemSize(index) };
  if (typeof itemHeight === 'number') {
    const h = sane(itemHeight);
    return { start: index * h, size: h };
  }
  if (table && index + 1 < table.length) return { start: table[index], size: table[index + 1] - table[index] };
  return { start: 0, size: sane(itemHeight(index)) };
}

/** Height of the whole content: 0 without items. */
export function totalSize(
  count: number,
  itemHeight: ItemHeight,
  table: Float64Array | null | undefined,
  geometry: VirtualGeometry | null | undefined,
): number {
  if (!(count > 0)) return 0;
  if (geometry) return geometry.getTotalSize();
  if (typeof itemHeight === 'number') return Math.floor(count) * sane(itemHeight);
  return table ? table[table.length - 1] : 0;
}

/**
 * Where to scroll so that the item at offset `o` with size `s` shows as asked in a viewport at `v`
 * with height `H`; null when no scrolling is needed ("auto" on an item already in view).
 */
export function scrollTarget(align: ScrollAlign, o: number, s: number, v: number, H: number): number | null {
  let target: number;
  switch (align) {
    case 'start':
      target = o;
      break;
    case 'center':
      target = o - H / 2 + s / 2;
      break;
    case 'end':
      target = o - H + s;
      break;
    default:
      if (o < v) target = o;
      else if (o + s > v + H) target = o - H + s;
      else return null;
  }
  return Math.max(0, target);
}

/**
 * Remembers the last range so that an unchanged one hands back the very same item list: rows already
 * drawn are not drawn again, and scrolling inside the overscan allocates nothing.
 */
export class VirtualRangeCache {
  private first = -1;
  private last = -1;
  private table: Float64Array | null | undefined = undefined;
  private geometry: VirtualGeometry | null | undefined = undefined;
  private revision: number | undefined = undefined;
  private height: ItemHeight | undefined = undefined;
  private items: VirtualItem[] = [];

  compute(input: RangeInput): VirtualItem[] {
    const range = visibleRange(input);
    const first = range ? range.first : -1;
    const last = range ? range.last : -1;
    const geometry = input.geometry ?? null;
    const revision = geometry ? geometry.revision : undefined;
    const fixed = typeof input.itemHeight === 'number' ? input.itemHeight : undefined;
    if (
      first === this.first &&
      last === this.last &&
      (input.table ?? null) === (this.table ?? null) &&
      geometry === (this.geometry ?? null) &&
      revision === this.revision &&
      fixed === (typeof this.height === 'number' ? this.height : undefined)
    ) {
      return this.items;
    }
    const items: VirtualItem[] = [];
    if (range) {
      for (let i = first; i <= last; i += 1) {
        const box = itemBox(i, input.itemHeight, input.table, geometry);
        items.push({ index: i, start: box.start, size: box.size });
      }
    }
    this.first = first;
    this.last = last;
    this.table = input.table ?? null;
    this.geometry = geometry;
    this.revision = revision;
    this.height = input.itemHeight;
    this.items = items;
    return items;
  }
}

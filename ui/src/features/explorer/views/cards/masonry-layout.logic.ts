// Masonry geometry: cards of their thumbnails' aspect ratios packed into equal-width columns (each
// card into the shortest column), the cards to draw around the viewport, arrow-key moves between
// cards and sections, and the bounded cache of reported aspect ratios. All arithmetic, no measuring.
import { gridCellWidthPx } from './grid-layout.logic';

export const MASONRY_GAP = 4;
export const MASONRY_MIN_RATIO = 1 / 3;
export const MASONRY_MAX_RATIO = 3;
export const MASONRY_WINDOW_MARGIN = 600;
export const MASONRY_RATIO_CACHE_LIMIT = 2000;
export const MASONRY_INLINE_PADDING = 8;

export interface MasonryPlacement {
  /** Index of the card in its section's item list. */
  index: number;
  column: number;
  x: number;
  y: number;
  width: number;
  height: number;
}

export interface MasonryLayout {
  placements: MasonryPlacement[];
  columnCount: number;
  columnWidth: number;
  height: number;
}

/** Width over height, clamped to 1/3 … 3; a missing, non-finite or non-positive ratio counts as 1. */
export function clampMasonryRatio(ratio: number | null | undefined): number {
  if (typeof ratio !== 'number' || !Number.isFinite(ratio) || ratio <= 0) return 1;
  return Math.min(MASONRY_MAX_RATIO, Math.max(MASONRY_MIN_RATIO, ratio));
}

/** The target column width: the Grid track with card chrome, no caption and a square frame. */
export const masonryTargetColumnWidth = (itemSize: number) => gridCellWidthPx(itemSize, true, 0, 'square');

/** Lays out one section: `ratios[i]` is the aspect ratio of its i-th item. */
export function layoutMasonryItems(
  ratios: readonly (number | null | undefined)[],
  viewWidth: number,
  itemSize: number,
  gap = MASONRY_GAP,
): MasonryLayout {
  const w = Math.max(1, (Number.isFinite(viewWidth) ? viewWidth : 0) - 2 * MASONRY_INLINE_PADDING);
  const target = masonryTargetColumnWidth(itemSize);
  const n = Math.max(1, Math.floor((w + gap) / (target + gap)));
  const c = Math.max(1, (w - gap * (n - 1)) / n);
  const heights = new Array<number>(n).fill(0);
  const placements: MasonryPlacement[] = new Array(ratios.length);
  for (let i = 0; i < ratios.length; i++) {
    let col = 0;
    for (let j = 1; j < n; j++) if (heights[j] < heights[col]) col = j;
    const h = c / clampMasonryRatio(ratios[i]);
    placements[i] = { index: i, column: col, x: col * (c + gap), y: heights[col], width: c, height: h };
    heights[col] += h + gap;
  }
  const tallest = Math.max(...heights);
  return { placements, columnCount: n, columnWidth: c, height: ratios.length === 0 ? 0 : tallest - gap };
}

/**
 * The placements meeting the band from `margin` above to `margin` below the viewport, relative to
 * the section's offset in the scroll content; the placement at `alwaysIndex` is always kept.
 */
export function visibleMasonryPlacements(
  placements: readonly MasonryPlacement[],
  sectionOffset: number,
  scrollTop: number,
  viewportHeight: number,
  alwaysIndex: number | null = null,
  margin = MASONRY_WINDOW_MARGIN,
): MasonryPlacement[] {
  const top = scrollTop - sectionOffset - margin;
  const bottom = scrollTop - sectionOffset + viewportHeight + margin;
  const out: MasonryPlacement[] = [];
  for (const p of placements) if ((p.y + p.height >= top && p.y <= bottom) || p.index === alwaysIndex) out.push(p);
  return out;
}

export type MasonryArrowKey = 'ArrowUp' | 'ArrowDown' | 'ArrowLeft' | 'ArrowRight';

export interface MasonryNavSection {
  placements: readonly MasonryPlacement[];
  /** Collapsed sections are skipped. */
  collapsed?: boolean;
}

export interface MasonryNavTarget {
  section: number;
  index: number;
}

const centre = (p: MasonryPlacement) => p.y + p.height / 2;

function inColumn(placements: readonly MasonryPlacement[], column: number): MasonryPlacement[] {
  return placements.filter((p) => p.column === column);
}

/**
 * The card an arrow key moves to. `focused` is the focused card (section and index in it), or null.
 * Null when there is nowhere to go (no cards at all).
 */
export function resolveMasonryArrowNavigationIndex(
  sections: readonly MasonryNavSection[],
  focused: MasonryNavTarget | null,
  key: MasonryArrowKey,
): MasonryNavTarget | null {
  const open = (i: number) => !!sections[i] && !sections[i].collapsed && sections[i].placements.length > 0;
  const sectionIndex = focused && sections[focused.section] ? focused.section : sections.findIndex((_, i) => open(i));
  if (sectionIndex < 0) return null;
  const section = sections[sectionIndex];
  const current = focused && focused.section === sectionIndex ? section.placements.find((p) => p.index === focused.index) : undefined;
  if (!current) {
    if (section.placements.length > 0) return { section: sectionIndex, index: section.placements[0].index };
    const first = sections.findIndex((_, i) => open(i));
    return first >= 0 ? { section: first, index: sections[first].placements[0].index } : null;
  }
  const stay = { section: sectionIndex, index: current.index };
  if (key === 'ArrowLeft' || key === 'ArrowRight') {
    const column = current.column + (key === 'ArrowLeft' ? -1 : 1);
    const candidates = inColumn(section.placements, column);
    if (candidates.length === 0) return stay;
    const c = centre(current);
    let best = candidates[0];
    for (const p of candidates) {
      const d = Math.abs(centre(p) - c);
      const bd = Math.abs(centre(best) - c);
      if (d < bd || (d === bd && p.index < best.index)) best = p;
    }
    return { section: sectionIndex, index: best.index };
  }
  const down = key === 'ArrowDown';
  const column = inColumn(section.placements, current.column);
  const next = down
    ? column.filter((p) => p.y > current.y).sort((a, b) => a.y - b.y)[0]
    : column.filter((p) => p.y < current.y).sort((a, b) => b.y - a.y)[0];
  if (next) return { section: sectionIndex, index: next.index };
  // Into the previous or next open section: same column, else its last or first card.
  for (let s = sectionIndex + (down ? 1 : -1); s >= 0 && s < sections.length; s += down ? 1 : -1) {
    if (!open(s)) continue;
    const list = sections[s].placements;
    const same = inColumn(list, current.column).sort((a, b) => a.y - b.y);
    if (same.length > 0) return { section: s, index: (down ? same[0] : same[same.length - 1]).index };
    return { section: s, index: (down ? list[0] : list[list.length - 1]).index };
  }
  return stay;
}

/** Aspect ratios reported by thumbnails, by path and modified time; the oldest go first past the limit. */
export class MasonryRatioCache {
  readonly #map = new Map<string, number>();
  readonly #limit: number;

  constructor(limit = MASONRY_RATIO_CACHE_LIMIT) {
    this.#limit = limit;
  }

  static key(path: string, modified: number | null | undefined): string {
    return `${path}\0${modified ?? ''}`;
  }

  get(key: string): number | undefined {
    return this.#map.get(key);
  }

  get size(): number {
    return this.#map.size;
  }

  /** True when the stored ratio changed. */
  set(key: string, ratio: number): boolean {
    const r = clampMasonryRatio(ratio);
    const had = this.#map.get(key);
    if (had === r) return false;
    this.#map.delete(key);
    this.#map.set(key, r);
    while (this.#map.size > this.#limit) {
      const oldest = this.#map.keys().next().value as string;
      this.#map.delete(oldest);
    }
    return true;
  }
}

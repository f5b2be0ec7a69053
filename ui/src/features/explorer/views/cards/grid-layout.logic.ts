// Grid geometry: the tile track width from the item size, the preview frame and the caption height;
// the column count of a container; entries cut into rows; estimated and measured row heights, their
// offsets and the rows to draw for a scroll position.
import type { FileEntry } from '$app_core/directory-runtime/types';

export type CardPreview = 'thumbnail' | 'note' | 'none';
export type ThumbnailOrientation = 'landscape' | 'square' | 'portrait';

/** Preview height over width of each frame (16:9, 1:1, 6:9). */
export const ORIENTATION_RATIOS: Readonly<Record<ThumbnailOrientation, number>> = Object.freeze({
  landscape: 9 / 16,
  square: 1,
  portrait: 1.5,
});
export const ORIENTATION_ASPECT_CSS: Readonly<Record<ThumbnailOrientation, string>> = Object.freeze({
  landscape: '16 / 9',
  square: '1 / 1',
  portrait: '6 / 9',
});

export const GRID_SIZE_CEILING = 92;
export const GRID_GAP_CARDS = 12;
export const GRID_GAP_PLAIN = 4;
export const GRID_INLINE_ALLOWANCE_CARDS = 100;
export const GRID_INLINE_ALLOWANCE_PLAIN = 32;
export const GRID_CONTENT_PADDING = 8;
export const GRID_OVERSCAN_ROWS = 2;
export const GRID_MIN_ROW_HEIGHT = 40;
export const GRID_CAPTION_NAME_PX = 24;
export const GRID_CAPTION_LINE_PX = 20;
export const GRID_CAPTION_PADDING_PX = 12;

const PREVIEWS: readonly CardPreview[] = ['thumbnail', 'note', 'none'];
const ORIENTATIONS: readonly ThumbnailOrientation[] = ['landscape', 'square', 'portrait'];

/** A stored preview value; anything outside `allowed` reads as "thumbnail". */
export function readCardPreview(value: unknown, allowed: readonly CardPreview[] = PREVIEWS): CardPreview {
  return allowed.includes(value as CardPreview) ? (value as CardPreview) : 'thumbnail';
}

/** A stored orientation; anything else reads as "square". */
export function readOrientation(value: unknown): ThumbnailOrientation {
  return ORIENTATIONS.includes(value as ThumbnailOrientation) ? (value as ThumbnailOrientation) : 'square';
}

export const gridGap = (cardChrome: boolean) => (cardChrome ? GRID_GAP_CARDS : GRID_GAP_PLAIN);

/**
 * The tile track width. Sizes below the ceiling scale the whole large tile down; sizes above it grow
 * from it. With a preview, the caption height widens the track so the frame keeps room for it.
 */
export function gridCellWidthPx(
  itemSize: number,
  cardChrome: boolean,
  captionHeight: number,
  orientation: ThumbnailOrientation,
  previewOn = true,
): number {
  const s = Number.isFinite(itemSize) ? itemSize : GRID_SIZE_CEILING;
  const k = Math.min(1, Math.max(0, s) / GRID_SIZE_CEILING);
  const g = s < GRID_SIZE_CEILING ? GRID_SIZE_CEILING : s;
  const base = (g + (cardChrome ? GRID_INLINE_ALLOWANCE_CARDS : GRID_INLINE_ALLOWANCE_PLAIN)) * k;
  if (previewOn && captionHeight > 0) return Math.ceil(base + (captionHeight / ORIENTATION_RATIOS[orientation]) * k);
  return Math.ceil(base);
}

/** Card chrome: auto-filled tracks of at least the track width sharing the spare width; else exact tracks. */
export function gridTemplateColumnsCss(trackWidth: number, cardChrome: boolean): string {
  return cardChrome ? `repeat(auto-fill, minmax(min(${trackWidth}px, 100%), 1fr))` : `repeat(auto-fill, ${trackWidth}px)`;
}

/** The caption height estimate: the name row, 20 px per caption line (halved when compact), padding. */
export function estimateGridCardMetaHeight(nameVisible: boolean, captionLines: number, compact: boolean): number {
  const lines = compact ? Math.ceil(captionLines / 2) : captionLines;
  return Math.ceil((nameVisible ? GRID_CAPTION_NAME_PX : 0) + GRID_CAPTION_LINE_PX * lines + GRID_CAPTION_PADDING_PX);
}

/** Columns that fit the container (its content padding removed); at least one. */
export function gridVirtualColumnCount(containerWidth: number, trackWidth: number, gap: number): number {
  const w = Number.isFinite(containerWidth) ? containerWidth : 0;
  return Math.max(1, Math.floor((w - 2 * GRID_CONTENT_PADDING + gap) / (trackWidth + gap)));
}

export interface GridRow {
  key: string;
  entries: FileEntry[];
  /** Index of the row's first entry in the list. */
  start: number;
}

/** The entries in rows of `columns`, in order; a row's key is its entries' paths joined by NUL. */
export function chunkGridVirtualRows(entries: readonly FileEntry[], columns: number): GridRow[] {
  const n = Math.max(1, Math.floor(columns));
  const rows: GridRow[] = [];
  for (let i = 0; i < entries.length; i += n) {
    const part = entries.slice(i, i + n);
    rows.push({ key: part.map((e) => e.path).join('\0'), entries: part, start: i });
  }
  return rows;
}

/** A row's estimate: the frame height (with a preview) or the caption height, at least 40, plus the gap. */
export function estimateGridVirtualRowHeight(
  trackWidth: number,
  orientation: ThumbnailOrientation,
  preview: CardPreview,
  captionHeight: number,
  gap: number,
): number {
  const body = preview === 'none' ? captionHeight : trackWidth * ORIENTATION_RATIOS[orientation];
  return Math.max(GRID_MIN_ROW_HEIGHT, body) + gap;
}

/** A measured row: its height rounded up (at least 1) plus the gap. */
export const measuredRowHeight = (height: number, gap: number) => Math.max(1, Math.ceil(height)) + gap;

/** Everything that drops the measured heights when it changes. */
export function gridLayoutKey(parts: {
  path: string;
  columns: number;
  trackWidth: number;
  gap: number;
  preview: CardPreview;
  orientation: ThumbnailOrientation;
  compact: boolean;
  columnIds: readonly string[];
}): string {
  return [
    parts.path,
    parts.columns,
    parts.trackWidth,
    parts.gap,
    parts.preview,
    parts.orientation,
    parts.compact ? 1 : 0,
    parts.columnIds.join(','),
  ].join('|');
}

/** Row tops from the content padding, and the total height (padding below included). */
export function rowOffsets(heights: readonly number[]): { tops: number[]; total: number } {
  const tops = new Array<number>(heights.length);
  let y = GRID_CONTENT_PADDING;
  for (let i = 0; i < heights.length; i++) {
    tops[i] = y;
    y += heights[i];
  }
  return { tops, total: y + GRID_CONTENT_PADDING };
}

/** The rows meeting the viewport, plus `overscan` above and below: [first, end). */
export function visibleRowRange(
  tops: readonly number[],
  heights: readonly number[],
  scrollTop: number,
  viewportHeight: number,
  overscan = GRID_OVERSCAN_ROWS,
): { first: number; end: number } {
  const n = tops.length;
  if (n === 0) return { first: 0, end: 0 };
  // First row whose bottom is below the scroll offset.
  let lo = 0;
  let hi = n - 1;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (tops[mid] + heights[mid] <= scrollTop) lo = mid + 1;
    else hi = mid;
  }
  let end = lo;
  const bottom = scrollTop + Math.max(0, viewportHeight);
  while (end < n && tops[end] < bottom) end++;
  end = Math.max(end, lo + 1);
  return { first: Math.max(0, lo - overscan), end: Math.min(n, end + overscan) };
}

/** The edge of a type icon in a tile of display size e (128 when none). */
export function thumbnailTileIconPx(displaySize: number): number {
  const e = displaySize > 0 && Number.isFinite(displaySize) ? displaySize : 128;
  return Math.round(Math.min(Math.max(0.78 * e, 24), e - 8));
}

/** The folder thumbnail's fanned mosaic is drawn at this scale of the tile. */
export const FOLDER_MOSAIC_PREVIEW_SCALE = 0.7;

/** The up-arrow of ".." in a preview band. */
export const parentArrowPx = (itemSize: number) => Math.min(28, 0.4 * itemSize);

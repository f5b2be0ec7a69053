// Geometry of the month and week grids: rows of seven day columns whose cards all share one height
// (the pitch), so only the cards near the viewport are drawn however many items a day holds.
export const CALENDAR_DAY_MIN_HEIGHT_PX = 96;

/** One day column of a row: its day key, header label and whether it is dimmed (another month). */
export interface CalendarDayCell {
  dayKey: number;
  label: string;
  dimmed?: boolean;
}
/** The day column's padding, top and bottom. */
export const CALENDAR_DAY_PADDING_PX = 4;
/** The day label row and the gap below it. */
export const CALENDAR_DAY_HEAD_PX = 24;
export const CALENDAR_CARD_GAP_PX = 4;
/** Cards drawn beyond the viewport, above and below. */
export const CALENDAR_CARD_OVERSCAN = 4;
/** The drawn range moves in blocks of this many cards, so scrolling mounts cards every few frames, not in every one. */
export const CALENDAR_CARD_BLOCK = 1;

/** A row's height: its fullest day's cards, at least the day's minimum height. */
export function calendarRowHeightPx(maxCount: number, pitch: number): number {
  const n = Math.max(0, Math.floor(maxCount));
  return Math.max(CALENDAR_DAY_MIN_HEIGHT_PX, 2 * CALENDAR_DAY_PADDING_PX + CALENDAR_DAY_HEAD_PX + n * pitch);
}

/** The tops of rows of the given heights and their total height. */
export function calendarRowTops(heights: readonly number[]): { tops: number[]; total: number } {
  const tops: number[] = [];
  let y = 0;
  for (const h of heights) {
    tops.push(y);
    y += h;
  }
  return { tops, total: y };
}

/**
 * The cards [start, end) of a day whose row starts at `rowTop` that meet the viewport
 * [viewTop, viewBottom) (all in the grid's own coordinates), widened by the overscan.
 */
export function visibleCardRange(
  rowTop: number,
  count: number,
  pitch: number,
  viewTop: number,
  viewBottom: number,
  overscan = CALENDAR_CARD_OVERSCAN,
): [number, number] {
  if (count <= 0 || pitch <= 0) return [0, 0];
  const itemsTop = rowTop + CALENDAR_DAY_PADDING_PX + CALENDAR_DAY_HEAD_PX;
  const first = Math.floor((viewTop - itemsTop) / pitch) - overscan;
  const last = Math.ceil((viewBottom - itemsTop) / pitch) + overscan;
  const start = Math.max(0, Math.min(count, Math.floor(first / CALENDAR_CARD_BLOCK) * CALENDAR_CARD_BLOCK));
  const end = Math.max(start, Math.min(count, Math.ceil(last / CALENDAR_CARD_BLOCK) * CALENDAR_CARD_BLOCK));
  return [start, end];
}

/** The card pitch estimated before a card is measured: the caption's lines, the border and the gap. */
export function estimateCalendarCardPitch(
  nameVisible: boolean,
  captionLines: number,
  compact: boolean,
  metaHeight: (n: boolean, l: number, c: boolean) => number,
): number {
  return Math.ceil(metaHeight(nameVisible, captionLines, compact) + 2 + CALENDAR_CARD_GAP_PX);
}

/** One resize observer for every card of a grid: reports each card's natural height. */
export interface CalendarCardMeasurer {
  observe(tile: Element): () => void;
}

export function createCalendarCardMeasurer(onHeight: (height: number) => void): CalendarCardMeasurer {
  if (typeof ResizeObserver === 'undefined') return { observe: () => () => {} };
  const observer = new ResizeObserver((records) => {
    let tallest = 0;
    for (const r of records) tallest = Math.max(tallest, r.borderBoxSize?.[0]?.blockSize ?? r.contentRect.height);
    if (tallest > 0) onHeight(tallest);
  });
  return {
    observe(tile) {
      observer.observe(tile);
      return () => observer.unobserve(tile);
    },
  };
}

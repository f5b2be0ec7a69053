// Windowed layout of a long document's top-level segments: only the segments near the viewport are
// built; each run of the others is one spacer of their height, so that the scroll height and the
// scroll position stay right.
//
// Positions are in the column's content coordinates (0 = the top of the first segment). A segment's
// height is the one measured while it was shown, else the estimate (the mean of the measured ones).

/** Documents with more top-level segments than this are windowed; shorter ones render every segment. */
export const WINDOW_THRESHOLD = 300;
/** The height taken for a segment before any segment was measured. */
export const DEFAULT_SEGMENT_HEIGHT = 28;

export interface SegmentHeights {
  /** Measured heights by segment index (undefined: never measured). */
  heights: ReadonlyArray<number | undefined>;
  /** The height of a never-measured segment. */
  estimate: number;
}

/** The mean of the measured heights, or `fallback` when none is measured. */
export function estimateHeight(measured: Iterable<number>, fallback = DEFAULT_SEGMENT_HEIGHT): number {
  let sum = 0;
  let n = 0;
  for (const h of measured) {
    if (!(h > 0)) continue;
    sum += h;
    n++;
  }
  return n ? sum / n : fallback;
}

/** offsets[i] is the top of segment i; offsets[count] the total height. */
export function segmentOffsets({ heights, estimate }: SegmentHeights): Float64Array {
  const out = new Float64Array(heights.length + 1);
  for (let i = 0; i < heights.length; i++) out[i + 1] = out[i] + (heights[i] ?? estimate);
  return out;
}

/** The index of the segment that holds position y (clamped to the first and last segment); -1 if none. */
export function segmentAt(offsets: Float64Array, y: number): number {
  const count = offsets.length - 1;
  if (count <= 0) return -1;
  let lo = 0;
  let hi = count - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (offsets[mid] <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** The first and last segment meeting [top, bottom], widened by `margin` on both sides. */
export function rangeFor(offsets: Float64Array, top: number, bottom: number, margin: number): [number, number] {
  const count = offsets.length - 1;
  if (count <= 0) return [0, -1];
  const first = segmentAt(offsets, Math.max(0, top - margin));
  // A segment that ends exactly at the band's top does not meet it.
  let last = segmentAt(offsets, Math.max(top, bottom) + margin);
  if (last < first) last = first;
  return [first, last];
}

export interface WindowPlan {
  /** 1 for a segment that is not displayed. */
  hidden: Uint8Array;
  /** For the first segment of each hidden run: the height of the whole run (its spacer); else 0. */
  spacer: Float64Array;
}

/**
 * The segments in `range`, every index in `keep` with its neighbours (`around` on each side), shown;
 * the rest hidden, each hidden run with one spacer of its height.
 */
export function planWindow(offsets: Float64Array, range: [number, number], keep: Iterable<number>, around = 1): WindowPlan {
  const count = offsets.length - 1;
  const hidden = new Uint8Array(Math.max(0, count)).fill(1);
  const show = (a: number, b: number) => {
    for (let i = Math.max(0, a); i <= Math.min(count - 1, b); i++) hidden[i] = 0;
  };
  show(range[0], range[1]);
  for (const k of keep) if (k >= 0 && k < count) show(k - around, k + around);
  const spacer = new Float64Array(Math.max(0, count));
  for (let i = 0; i < count;) {
    if (!hidden[i]) {
      i++;
      continue;
    }
    let j = i;
    while (j < count && hidden[j]) j++;
    spacer[i] = offsets[j] - offsets[i];
    i = j;
  }
  return { hidden, spacer };
}

/** Whether two plans display the same segments with spacers equal to the pixel. */
export function samePlan(a: WindowPlan | null, b: WindowPlan | null): boolean {
  if (!a || !b) return a === b;
  if (a.hidden.length !== b.hidden.length) return false;
  for (let i = 0; i < a.hidden.length; i++) {
    if (a.hidden[i] !== b.hidden[i]) return false;
    if (Math.round(a.spacer[i]) !== Math.round(b.spacer[i])) return false;
  }
  return true;
}

/**
 * The scroll correction that keeps an anchor segment where it was on screen: `before` and `after` are
 * its top relative to the viewport before and after a change of the window or of the measurements.
 * Below half a pixel nothing is corrected.
 */
export function anchorCorrection(before: number, after: number): number {
  const d = after - before;
  return Math.abs(d) < 0.5 ? 0 : d;
}

/** The first segment whose box reaches below `top`, among the shown ones (for the anchor); -1 if none. */
export function anchorIndex(offsets: Float64Array, hidden: Uint8Array, top: number): number {
  const count = offsets.length - 1;
  for (let i = Math.max(0, segmentAt(offsets, top)); i < count; i++) if (!hidden[i] && offsets[i + 1] > top) return i;
  return -1;
}

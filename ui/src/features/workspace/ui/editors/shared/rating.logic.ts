// What a star rating writes: the star count, or absent for 0 ("no rating").

export const MAX_STARS = 5;

/** Stars clamped to 0..5 and rounded; anything not finite counts as 0. */
export function normalizeStars(stars: unknown): number {
  return typeof stars === 'number' && Number.isFinite(stars) ? Math.max(0, Math.min(MAX_STARS, Math.round(stars))) : 0;
}

/** The cell value a rating writes: {valueNumber: stars}, or the empty value (absent) for 0. */
export function ratingCellValue(stars: number): { valueNumber?: number } {
  const n = normalizeStars(stars);
  return n === 0 ? {} : { valueNumber: n };
}

/** The keys the star control answers itself (they go no further than the control). */
export const RATING_KEYS: ReadonlySet<string> = new Set(['ArrowRight', 'ArrowUp', 'ArrowLeft', 'ArrowDown', 'Home', 'End']);

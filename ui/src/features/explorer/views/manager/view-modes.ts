// View modes: the pixel ticks of the sized views, presets to ticks, and when a switch re-seeds the
// column layout.

export type ItemSizePreset = 'xs' | 'sm' | 'md' | 'lg';

export const DETAILS_VIEW_MODE = 'details';

/** Grid, Masonry and Gallery share one factory column layout and may hide the name column. */
export const THUMBNAIL_FAMILY_MODES: ReadonlySet<string> = new Set(['thumbnails', 'masonry', 'gallery']);

/** Small, medium and large ticks in pixels per sized view mode. */
export const VIEW_MODE_ITEM_SIZE_TICKS: Readonly<Record<string, readonly [number, number, number]>> = Object.freeze({
  thumbnails: [56, 68, 92],
  gallery: [56, 68, 92],
  masonry: [72, 92, 120],
  boards: [200, 267, 333],
});

export function isThumbnailFamilyMode(mode: string): boolean {
  return THUMBNAIL_FAMILY_MODES.has(mode);
}

/** "sm" is the small tick, "md" the medium one, every other preset the large one. */
export function presetTickIndex(preset: unknown): 0 | 1 | 2 {
  return preset === 'sm' ? 0 : preset === 'md' ? 1 : 2;
}

/** The pixels of a preset in a mode, or undefined when the mode has no ticks. */
export function presetPixelsForViewMode(mode: string, preset: unknown): number | undefined {
  const ticks = VIEW_MODE_ITEM_SIZE_TICKS[mode];
  return ticks ? ticks[presetTickIndex(preset)] : undefined;
}

/** A switch re-seeds the unsaved column layout when it enters Details or the thumbnail family from elsewhere. */
export function shouldApplyUnsavedViewModeColumnFactory(previous: string, next: string): boolean {
  if (previous === next) return false;
  if (isThumbnailFamilyMode(previous) && isThumbnailFamilyMode(next)) return false;
  return next === DETAILS_VIEW_MODE || isThumbnailFamilyMode(next);
}

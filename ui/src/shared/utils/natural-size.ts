/**
 * Hands a loaded thumbnail picture's natural size to the tile's listeners, in the order given; a
 * picture without a size (not decoded) reports nothing.
 */
export function reportNaturalSize(event: Event, ...listeners: Array<((width: number, height: number) => void) | undefined>): void {
  const img = event.currentTarget as HTMLImageElement;
  if (img.naturalWidth > 0 && img.naturalHeight > 0) for (const listener of listeners) listener?.(img.naturalWidth, img.naturalHeight);
}

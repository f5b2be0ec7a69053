// When a pane keeps stale rows, shows its loading overlay or its empty state, and when a listing that
// was loaded already is used again.

export const LISTING_LOADING_CHROME_DELAY_MS = 100;

export function isListingSettled(loaded: boolean | undefined, isLoading: boolean): boolean {
  if (loaded === false) return false;
  return !isLoading;
}

export function shouldKeepStaleListing(settled: boolean, loadError: string | null | undefined): boolean {
  return !settled && !loadError;
}

export function shouldShowEmptyFolder(
  isPending: boolean,
  loadError: string | null,
  visibleCount: number,
  isSearchLoading = false,
): boolean {
  if (isSearchLoading || isPending || loadError) return false;
  return visibleCount === 0;
}

export function shouldShowLoadingChromeImmediately(staleRowCount: number): boolean {
  return staleRowCount === 0;
}

/**
 * A loaded listing is used again unless the load is forced or it failed. A failed load (an error, or
 * a folder that could not be read) is tried again by the next load, so a folder whose permissions were
 * mended or that came back opens when the user goes there again.
 */
export function shouldReuseLoadedListing(loaded: boolean, force: boolean, loadError: string | null, folderUnavailable: boolean): boolean {
  if (!loaded || force) return false;
  if (folderUnavailable) return false;
  return !loadError;
}

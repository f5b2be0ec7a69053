// What the Navigator shows before it is first drawn: the favourites, the drives and cloud folders, the
// saved network shares and the layouts. The Navigator waits for them (up to a bound), so that its dock
// fills in one frame with its sections complete instead of section by section as each list arrives.
import { core } from '$app_core/core/core.svelte';
import { getNetworkBookmarks } from '$features/network/network-bookmarks.svelte';
import type { FavoritesManager } from './favorites-manager.svelte';
import { getLocationsStore } from './locations.svelte';

/** How long the first drawing waits for the lists at most: a slow drive list leaves its section to fill in later. */
export const NAVIGATOR_LISTS_WAIT_MS = 1000;

export function navigatorListsLoaded(waitMs = NAVIGATOR_LISTS_WAIT_MS): Promise<void> {
  const bookmarks = getNetworkBookmarks();
  bookmarks.init();
  const lists = Promise.all([
    (core.favorites as unknown as FavoritesManager).ready?.(),
    getLocationsStore().loadedOnce(),
    bookmarks.ready(),
    core.layouts.ready(),
  ]).then(
    () => {},
    () => {},
  );
  let timer: ReturnType<typeof setTimeout> | undefined;
  const bound = new Promise<void>((resolve) => (timer = setTimeout(resolve, waitMs)));
  return Promise.race([lists, bound]).finally(() => clearTimeout(timer));
}

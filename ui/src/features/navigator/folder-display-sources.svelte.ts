// The window's live sources of folder display identity (drives, cloud folders, favourites, known
// workspaces, system folders), read by the Navigator, the explorer tabs, the path bar and the listings.
import { core } from '$app_core/core/core.svelte';
import type { FavoritesManager } from './favorites-manager.svelte';
import { getLocationsStore } from './locations.svelte';
import type { FolderDisplayIdentitySources } from './folder-display-identity.logic';

let requested = false;

/** Reads the sources (reactive where they are state); asks for the drive and cloud lists once. */
export function folderDisplaySources(): FolderDisplayIdentitySources {
  const store = getLocationsStore();
  if (!requested) {
    requested = true;
    queueMicrotask(() => void store.reload().catch(() => {}));
  }
  const favorites = core.favorites as unknown as FavoritesManager | undefined;
  return {
    drives: store.drives,
    cloudLocations: store.cloudLocations,
    favorites: favorites?.items ?? [],
    knownWorkspaces: core.state?.knownCollections ?? [],
    systemPaths: core.systemPaths,
  };
}

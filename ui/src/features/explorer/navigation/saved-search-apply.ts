// Applying a saved search from the Navigator: the explorer pane the active group would reuse moves
// to the search's folder first (for a "This folder" search made there), then the search panel takes
// over a copy of the stored query.
import type { SavedSearchTarget } from '../search/manager/saved-searches.svelte';
import type { SearchQuery } from '../search/services/search-query';

export interface SavedSearchApplyHost {
  /** The explorer pane that the active tab group would reuse, if any. */
  pane(): { navigation: { currentPath: string; navigateTo(path: string): Promise<unknown> | unknown } } | null | undefined;
  openPanel(folder: string | null, query: SearchQuery): void;
}

export function savedSearchTarget(host: SavedSearchApplyHost): SavedSearchTarget {
  let folder: string | null = host.pane()?.navigation.currentPath || null;
  return {
    navigateTo: async (path: string) => {
      const pane = host.pane();
      folder = path;
      if (pane) await pane.navigation.navigateTo(path);
    },
    openSearch: () => {},
    replaceQuery: (q) => host.openPanel(q.scope.kind === 'home' ? null : folder, q),
  };
}

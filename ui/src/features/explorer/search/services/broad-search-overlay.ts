// A search panel's hold on the pane that shows its hits: the pane's view lists the hits in place of
// the folder while the search is active there, and a broad search (the home scope or a recursive one,
// whose hits come from many folders) swaps the pane's columns for the factory file columns of its
// view mode, not saved, until the search ends and the pane's own column layout is loaded again.
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { ViewSearchSource } from '../../views/manager/view-manager.svelte';

export interface BroadSearchOverlayPane {
  readonly view: { readonly viewMode: string };
  readonly columns: {
    readonly isBroadSearchOverlayActive: boolean;
    enterBroadSearchOverlay(mode: string): void;
    exitBroadSearchOverlay(): void;
  };
  /** Loads the pane's own column layout again (after the overlay). */
  reloadColumnLayout?(): void;
}

export interface SearchPaneTarget extends BroadSearchOverlayPane {
  search: ViewSearchSource | null;
}

/** What a pane needs of the search that shows its hits there. */
export interface PaneSearchSourceOf {
  readonly isActiveInPane: boolean;
  readonly hitEntries: readonly FileEntry[];
  readonly useBroadMetadata: boolean;
}

/** Enters or leaves the broad-search column overlay so it matches `broad`. */
export function syncBroadSearchColumnOverlay(pane: BroadSearchOverlayPane, broad: boolean): void {
  const on = pane.columns.isBroadSearchOverlayActive;
  if (broad && !on) pane.columns.enterBroadSearchOverlay(pane.view.viewMode);
  else if (!broad && on) {
    pane.columns.exitBroadSearchOverlay();
    pane.reloadColumnLayout?.();
  }
}

/** Whether the overlay belongs on while `search` runs in the pane. */
export function wantsBroadSearchOverlay(search: PaneSearchSourceOf): boolean {
  return search.isActiveInPane && search.useBroadMetadata;
}

/**
 * Makes the pane show the search's hits (read live from the search) while it is active; the returned
 * function lets go again: the pane shows its folder and its own columns.
 */
export function attachSearchToPane(pane: SearchPaneTarget, search: PaneSearchSourceOf, basePath: () => string): () => void {
  const source: ViewSearchSource = {
    get isActiveInPane() {
      return search.isActiveInPane;
    },
    get hitEntries() {
      return search.hitEntries;
    },
    get basePath() {
      return basePath();
    },
  };
  pane.search = source;
  return () => {
    if (pane.search === source) pane.search = null;
    syncBroadSearchColumnOverlay(pane, false);
  };
}

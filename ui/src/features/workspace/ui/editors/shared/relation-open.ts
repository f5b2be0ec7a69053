// Where a relation target or a target folder opens: a folder in a folder tab, a file in a page tab.
import { getCore } from '$app_core/core/core.svelte';

export interface RelationNavigator {
  openFolderTab(path: string): unknown;
  openFileTab(path: string): unknown;
}

export const windowRelationNavigator: RelationNavigator = {
  openFolderTab: (path) => getCore().openFolderTab(path),
  openFileTab: (path) => getCore().openFileTab(path),
};

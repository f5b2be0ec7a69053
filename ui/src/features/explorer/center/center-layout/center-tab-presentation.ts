// Title and icon of a centre tab (shown by the tab bar and used as its drag label).

import type { ModuleRegistry } from '$app_core/modules/module-registry.svelte';
import type { CustomColor } from '$app_core/state/custom-color';
import {
  cloudLocationTabBadge,
  resolveFolderDisplayIdentity,
  type FolderDisplayIdentitySources,
} from '$features/navigator/folder-display-identity.logic';
import type { TabContext } from '../tab-context';

export interface CenterTabPresentation {
  label: string;
  title: string;
  icon: string;
  /** A folder's own colour (a Workspace Folder's or a favourite's icon colour). */
  iconColor?: CustomColor | null;
  /** The cloud provider a folder tab lies in, when its icon does not already say so. */
  badge?: { icon: string; label: string };
}

export const FOLDER_ICON = 'mdi:folder';
export const PUZZLE_ICON = 'mdi:puzzle-outline';

export function presentCenterTab(
  tab: TabContext | undefined,
  registry: Pick<ModuleRegistry, 'getModuleByType'>,
  sources?: FolderDisplayIdentitySources,
): CenterTabPresentation {
  if (!tab) return { label: 'Tab', title: 'Tab', icon: PUZZLE_ICON };
  if (tab.moduleInstance) {
    const { type, state } = tab.moduleInstance;
    const provider = registry.getModuleByType(type);
    const label = provider?.getTabTitle?.(state) || provider?.name || type;
    const icon = provider?.getTabIcon?.(state) || provider?.icon || PUZZLE_ICON;
    return { label, title: tab.moduleInstance.title || label, icon };
  }
  if (tab.pane) {
    const path = tab.pane.navigation.currentPath;
    if (!path || !sources) {
      const label = tab.pane.displayName || (path ? path : 'New Tab');
      return { label, title: path || label, icon: FOLDER_ICON };
    }
    const identity = resolveFolderDisplayIdentity(path, sources, { isRoot: isRootPath(path) });
    const badge = cloudLocationTabBadge(path, identity.icon, sources.cloudLocations);
    return { label: identity.label, title: path, icon: identity.icon, iconColor: identity.iconColor, ...(badge ? { badge } : {}) };
  }
  return { label: 'Tab', title: 'Tab', icon: PUZZLE_ICON };
}

/** A root of the file system or of a mount (a drive's own folder is a root). */
function isRootPath(path: string): boolean {
  return path === '/' || /^[A-Za-z]:[\\/]?$/.test(path);
}

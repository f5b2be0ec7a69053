// Title and icon of a centre tab (shown by the tab bar and used as its drag label).

import type { ModuleRegistry } from '$app_core/modules/module-registry.svelte';
import type { TabContext } from '../tab-context';

export interface CenterTabPresentation {
  label: string;
  title: string;
  icon: string;
}

export const FOLDER_ICON = 'mdi:folder';
export const PUZZLE_ICON = 'mdi:puzzle-outline';

export function presentCenterTab(tab: TabContext | undefined, registry: Pick<ModuleRegistry, 'getModuleByType'>): CenterTabPresentation {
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
    const label = tab.pane.displayName || (path ? path : 'New Tab');
    return { label, title: path || label, icon: FOLDER_ICON };
  }
  return { label: 'Tab', title: 'Tab', icon: PUZZLE_ICON };
}

// The Navigator's tab-bar menu: one switch per section.
import type { MenuItem } from 'ostrelan-ui';
import { core } from '$app_core/core/core.svelte';
import { resolveNavigatorSectionVisibility, type NavigatorSectionKey } from './navigator.logic';

const SECTIONS: Array<[NavigatorSectionKey, string, string]> = [
  ['favorites', 'Show Favorites', 'mdi:folder-star-outline'],
  ['drives', 'Show Locations', 'mdi:harddisk'],
  ['collections', 'Show Workspaces', 'mdi:bookshelf'],
  ['layouts', 'Show Layouts', 'mdi:view-dashboard-outline'],
  ['savedSearches', 'Show Saved searches', 'mdi:magnify'],
];

export function buildNavigatorTabBarMenuItems(): MenuItem[] {
  const visible = resolveNavigatorSectionVisibility(core.state.navigatorSectionVisibility);
  const hasSearches = (core.state.savedSearches ?? []).length > 0;
  return SECTIONS.filter(([key]) => key !== 'savedSearches' || hasSearches).map(([key, label, icon]) => ({
    type: 'boolean' as const,
    id: `navigator-show-${key}`,
    label,
    icon,
    value: visible[key],
    preventClose: true,
    onchange: (next: boolean) => {
      if (visible[key] === next) return;
      void core.state.setNavigatorSectionVisibility({ ...visible, [key]: next }).catch(() => {});
    },
  }));
}

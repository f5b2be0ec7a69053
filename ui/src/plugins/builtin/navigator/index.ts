// The Navigator as a built-in module: the left dock's sidebar of favourites and locations.
import type { KorvelPlugin, ModuleProvider } from '$plugins/host/types';
import NavigatorModule from './NavigatorModule.svelte';

// The menu is built from the sections' state when the tab bar asks; loaded with the Navigator.
let menuBuilder: (() => unknown[]) | null = null;
void import('$features/navigator/navigator-menu').then((m) => (menuBuilder = m.buildNavigatorTabBarMenuItems)).catch(() => {});
function navigatorMenuItems(): unknown[] {
  return menuBuilder ? menuBuilder() : [];
}

export const NAVIGATOR_MODULE_ID = 'korvel.module.navigator';

export function navigatorModuleProvider(): ModuleProvider {
  return {
    type: 'module',
    id: NAVIGATOR_MODULE_ID,
    name: 'Navigator',
    icon: 'mdi:compass-outline',
    defaultPosition: 'left',
    allowedPositions: ['left', 'right', 'bottom'],
    allowMultiple: false,
    component: NavigatorModule,
    getTabBarMenuItems: () => navigatorMenuItems(),
  };
}

export function navigatorPlugin(): KorvelPlugin {
  return { id: NAVIGATOR_MODULE_ID, name: 'Navigator', version: '1.0.0', providers: [navigatorModuleProvider()] };
}

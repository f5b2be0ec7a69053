// Menu rows of the centre: the tab context menu, and the provider rows shared by the tab bar's
// chevron menu and the empty group's split button.

import type { MenuItem } from 'ostrelan-ui';
import type { ModuleMenuItem, ModuleProvider, ModuleRegistry } from '$app_core/modules/module-registry.svelte';
import type { CenterController } from '../center-controller';
import type { TabContext } from '../tab-context';
import type { CenterSplitDirection, CenterTabGroupNode } from './center-layout.logic';
import { PAGE_TAB_MODULE_TYPE } from './center-persistence.logic';

/** Every provider allowed in the centre except the page tab, as menu rows "{prefix}{providerId}". */
export function newTabProviderItems(
  registry: Pick<ModuleRegistry, 'getModulesForPosition'>,
  idPrefix: string,
  open: (provider: ModuleProvider) => void,
): MenuItem[] {
  return registry
    .getModulesForPosition('center')
    .filter((p) => p.id !== PAGE_TAB_MODULE_TYPE)
    .map((provider) => ({ id: `${idPrefix}${provider.id}`, label: provider.name, icon: provider.icon, action: () => open(provider) }));
}

/** Closes tabs one by one in the given order, stopping at the first that stays open (a refusal). */
export async function closeTabsInOrder(
  controller: Pick<CenterController, 'requestCloseTab' | 'center'>,
  ids: readonly string[],
): Promise<void> {
  for (const id of ids) {
    await controller.requestCloseTab(id);
    if (controller.center.tabs.has(id)) return;
  }
}

export interface CenterTabMenuDeps {
  controller: CenterController;
  registry: Pick<ModuleRegistry, 'getModuleByType' | 'allowsMultiple'>;
  canPlaceInDock(type: string, position: 'left' | 'right' | 'bottom'): boolean;
}

const DIRECTIONS: Array<[CenterSplitDirection, string]> = [
  ['left', 'Left'],
  ['right', 'Right'],
  ['above', 'Above'],
  ['below', 'Below'],
];

const DOCKS = [
  ['left', 'Left Dock', 'move-to-left'],
  ['right', 'Right Dock', 'move-to-right'],
  ['bottom', 'Bottom Dock', 'move-to-bottom'],
] as const;

/** The context menu of one tab of a group's bar. */
export function buildCenterTabMenu(tab: TabContext, group: CenterTabGroupNode, deps: CenterTabMenuDeps): MenuItem[] {
  const c = deps.controller;
  const items: MenuItem[] = [];
  const instance = tab.moduleInstance;
  const provider = instance ? deps.registry.getModuleByType(instance.type) : undefined;
  const own = (instance && provider?.getTabBarMenuItems ? provider.getTabBarMenuItems(instance, undefined) : []) as ModuleMenuItem[];
  for (const item of own)
    items.push({ id: item.id, label: item.label ?? item.id, icon: item.icon, disabled: item.disabled, action: item.action });
  if (own.length > 0) items.push({ type: 'separator' });
  items.push({
    id: 'duplicate',
    label: 'Duplicate Tab',
    disabled: !!instance && !deps.registry.allowsMultiple(instance.type),
    action: () => void c.duplicateTab(tab.id),
  });
  if (c.canPinTab(tab.id)) {
    items.push({ id: tab.pinned ? 'unpin' : 'pin', label: tab.pinned ? 'Unpin Tab' : 'Pin Tab', action: () => c.togglePinTab(tab.id) });
  }
  if (group.tabIds.length > 1) {
    items.push({
      type: 'submenu',
      id: 'move-to-new-group',
      label: 'Move to New Group',
      items: DIRECTIONS.map(([direction, label]) => ({
        id: `move-to-new-group-${direction}`,
        label,
        disabled: !c.center.canSplitGroup(group.id, direction),
        action: () => void c.moveCenterTabToNewGroup(tab.id, group.id, direction),
      })),
    });
  }
  if (instance) {
    const docks = DOCKS.filter(([position]) => deps.canPlaceInDock(instance.type, position));
    if (docks.length > 0) {
      items.push({
        type: 'submenu',
        id: 'move-to-panel',
        label: 'Move to Dock',
        items: docks.map(([position, label, id]) => ({ id, label, action: () => void c.moveCenterModuleToPanel(tab.id, position) })),
      });
    }
  }
  const index = group.tabIds.indexOf(tab.id);
  items.push({ type: 'separator' });
  items.push({ id: 'close', label: 'Close Tab', shortcut: 'Ctrl+W', action: () => void c.requestCloseTab(tab.id) });
  items.push({
    id: 'close-others',
    label: 'Close Other Tabs',
    disabled: group.tabIds.length <= 1,
    action: () =>
      void closeTabsInOrder(
        c,
        group.tabIds.filter((id) => id !== tab.id),
      ),
  });
  items.push({
    id: 'close-right',
    label: 'Close Tabs to Right',
    disabled: index === group.tabIds.length - 1,
    action: () => void closeTabsInOrder(c, group.tabIds.slice(index + 1).reverse()),
  });
  return items;
}

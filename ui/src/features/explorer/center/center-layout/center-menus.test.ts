import { describe, expect, it } from 'vitest';
import type { MenuItem } from 'ostrelan-ui';
import { ModuleRegistry } from '$plugins/host/module-registry.svelte';
import type { ModuleProvider } from '$plugins/host/types';
import { CenterController, type CenterControllerHost } from '../center-controller';
import { placeholderTabFactory } from '../placeholder-tab.svelte';
import { buildCenterTabMenu, closeTabsInOrder, newTabProviderItems } from './center-menus';
import { sequentialIds } from './test-tabs';

const provider = (p: Partial<ModuleProvider> & { id: string; name: string }): ModuleProvider => ({
  type: 'module',
  icon: 'mdi:puzzle-outline',
  defaultPosition: 'center',
  ...p,
});

function setup(refuse: Set<string> = new Set()) {
  const registry = new ModuleRegistry();
  registry.register(provider({ id: 'korvel.module.help', name: 'Help', allowedPositions: ['center'], allowMultiple: false }));
  registry.register(
    provider({ id: 'korvel.module.terminal', name: 'Terminal', allowedPositions: ['center', 'bottom'], allowMultiple: true }),
  );
  registry.register(
    provider({
      id: 'korvel.module.page-tab',
      name: 'Page',
      allowedPositions: ['center'],
      finalizeCenterTab: async (i) => !refuse.has((i as { id: string }).id),
    }),
  );
  const host = {
    registry,
    docks: { findModule: () => undefined, isPanelHosted: () => false },
    tabs: placeholderTabFactory,
    scheduleSave: () => {},
    scheduleActiveIdentitySave: () => {},
    requestLayoutSettled: () => {},
    newTabBehavior: () => undefined,
    defaultNewTabDir: () => '/d',
    homePath: () => '/h',
    loadSystemPaths: async () => {},
    defaultPaneRecord: () => ({}),
    endModuleInstance: () => {},
    log: () => {},
    requestFrame: () => 0,
    cancelFrame: () => {},
  } as unknown as CenterControllerHost;
  const controller = new CenterController(host, { newId: sequentialIds('id') });
  const deps = {
    controller,
    registry,
    canPlaceInDock: (type: string, position: string) => registry.canPlaceInPosition(type, position as 'bottom'),
  };
  return { controller, registry, deps };
}

const ids = (items: MenuItem[]): unknown[] =>
  items.map((i) => ('id' in i ? (i.type === 'submenu' ? [i.id, ids(i.items)] : i.disabled ? `${i.id}(off)` : i.id) : '—'));

describe('the tab context menu', () => {
  it('an explorer tab alone in its group: duplicate, pin, close; no moves', async () => {
    const { controller, deps } = setup();
    const tab = await controller.createTab('/a');
    expect(ids(buildCenterTabMenu(tab, controller.center.activeGroup, deps))).toEqual([
      'duplicate',
      'pin',
      '—',
      'close',
      'close-others(off)',
      'close-right(off)',
    ]);
  });

  it('a narrow group disables the left and right moves; a singleton module cannot be duplicated', async () => {
    const { controller, deps } = setup();
    await controller.createTab('/a');
    const help = controller.createModuleTab('korvel.module.help');
    controller.center.setGroupMeasuredSize(controller.center.activeGroup.id, { width: 400, height: 900 });
    const items = buildCenterTabMenu(help, controller.center.activeGroup, deps);
    expect(ids(items)).toEqual([
      'duplicate(off)',
      [
        'move-to-new-group',
        ['move-to-new-group-left(off)', 'move-to-new-group-right(off)', 'move-to-new-group-above', 'move-to-new-group-below'],
      ],
      '—',
      'close',
      'close-others',
      'close-right(off)',
    ]);
    const term = controller.createModuleTab('korvel.module.terminal');
    expect(ids(buildCenterTabMenu(term, controller.center.activeGroup, deps))).toContainEqual(['move-to-panel', ['move-to-bottom']]);
  });

  it('"Close Other Tabs" stops at a page tab whose finaliser refuses; the tabs after it stay open', async () => {
    const refuse = new Set<string>();
    const { controller } = setup(refuse);
    const a = await controller.createTab('/a');
    const b = await controller.createTab('/b');
    const page = controller.createModuleTab('korvel.module.page-tab', { subjectPath: '/p' });
    const c = await controller.createTab('/c');
    refuse.add(page.moduleInstance!.id);
    await closeTabsInOrder(controller, [b.id, page.id, c.id]);
    expect(controller.center.tabsArray.map((t) => t.id)).toEqual([a.id, page.id, c.id]);
  });

  it('the new-tab menu lists the centre providers except the page tab', () => {
    const { registry } = setup();
    expect(ids(newTabProviderItems(registry, 'new-tab-g-', () => {}))).toEqual([
      'new-tab-g-korvel.module.help',
      'new-tab-g-korvel.module.terminal',
    ]);
  });
});

import { describe, expect, it } from 'vitest';
import { ModuleManager, type ModuleManagerHost } from './module-manager.svelte';
import { ModuleRegistry } from '$plugins/host/module-registry.svelte';
import {
  createDefaultDockLayout,
  expandedGroupShares,
  resizeGroupPair,
  toDockArrangementDocument,
  clampDockSize,
} from './dock-arrangement.logic';
import type { ModuleProvider } from '$plugins/host/types';

const provider = (p: Partial<ModuleProvider> & { id: string; name: string }): ModuleProvider => ({
  type: 'module',
  icon: 'mdi:puzzle-outline',
  defaultPosition: 'left',
  ...p,
});

interface Harness {
  manager: ModuleManager;
  host: ModuleManagerHost;
  registry: ModuleRegistry;
  writes: string[];
  recoveries: Array<[string, string | undefined]>;
  settled: Array<[string, string[]]>;
  ended: string[];
  backups: number;
}

function harness(stored: string | null | (() => Promise<string | null>), options: { backupFails?: boolean } = {}): Harness {
  const registry = new ModuleRegistry();
  registry.register(provider({ id: 'korvel.module.navigator', name: 'Navigator', allowedPositions: ['left', 'right'] }));
  registry.register(provider({ id: 'korvel.module.preview', name: 'Preview', allowedPositions: ['left', 'right', 'bottom'] }));
  registry.register(provider({ id: 'korvel.module.page', name: 'Page' }));
  registry.register(
    provider({
      id: 'korvel.module.terminal',
      name: 'Terminal',
      allowedPositions: ['left', 'right', 'bottom', 'center'],
      defaultPosition: 'bottom',
      allowMultiple: true,
      getDefaultState: () => ({ shell: 'sh' }),
    }),
  );
  registry.register(provider({ id: 'korvel.module.workspace-list', name: 'Workspaces' }));
  registry.register(provider({ id: 'korvel.module.property-browser', name: 'Properties' }));
  let n = 0;
  const h = { writes: [], recoveries: [], settled: [], ended: [], backups: 0, registry } as unknown as Harness;
  h.host = {
    registry,
    storageReady: async () => {},
    loadArrangement: typeof stored === 'function' ? stored : async () => stored,
    saveArrangement: async (json) => {
      h.writes.push(json);
    },
    backupStore: async () => {
      if (options.backupFails) throw 'disk full';
      h.backups += 1;
      return '/home/state/app-layout-recovery-1.db';
    },
    reportArrangementRecovery: (error, path) => h.recoveries.push([error, path]),
    requestLayoutSettled: (reason, ids) => h.settled.push([reason, ids]),
    endModuleInstance: (instance) => h.ended.push(instance.id),
    log: () => {},
  };
  h.manager = new ModuleManager(h.host, () => `${(n += 1)}0000000-aaaa-4bbb-8ccc-dddddddddddd`);
  return h;
}

async function loaded(stored: string | null = null) {
  const h = harness(stored);
  h.manager.init();
  await h.manager.ready();
  return h;
}

const ids = (h: Harness, position: 'left' | 'right' | 'bottom') =>
  h.manager
    .getPanel(position)
    .groups.map((g) => `${g.id}:${g.modules.map((m) => (m.id === g.activeModuleId ? `*${m.id}` : m.id)).join(',')}`);

function version8(): string {
  const doc = toDockArrangementDocument(createDefaultDockLayout()) as unknown as Record<string, any>;
  doc.version = 8;
  const left = doc.config.panels.left.groups[0];
  left.modules = [
    { id: 'tags-1', type: 'korvel.module.tags' },
    { id: 'nav-default', type: 'navigator' },
    { id: 'workspace-list-default', type: 'workspace-list' },
  ];
  left.activeModuleId = 'tags-1';
  doc.moduleStates = { 'tags-1': { open: true }, 'nav-default': { x: 1 } };
  return JSON.stringify(doc);
}

describe('loading the arrangement', () => {
  it('a first start shows the default arrangement and writes nothing until the first change', async () => {
    const h = await loaded(null);
    expect(h.manager.isLoaded).toBe(true);
    expect(ids(h, 'left')).toEqual(['default-left:*nav-default,workspace-list-default,property-browser-default']);
    expect(ids(h, 'right')).toEqual(['inspector-default:*preview-default,page-default']);
    expect(h.manager.bottomPanel).toMatchObject({ collapsed: true, size: 200, groups: [{ id: 'default-bottom', modules: [] }] });
    await h.manager.flush();
    expect(h.writes).toEqual([]);
    h.manager.togglePanel('left');
    await h.manager.flush();
    expect(h.writes).toHaveLength(1);
  });

  it('a version 8 document loses its tags module, gains the property browser and is written back', async () => {
    const h = await loaded(version8());
    expect(ids(h, 'left')).toEqual(['default-left:*nav-default,workspace-list-default,property-browser-default']);
    await h.manager.flush();
    expect(h.writes).toHaveLength(1);
    const written = JSON.parse(h.writes[0]);
    expect(written.version).toBe(9);
    expect(written.moduleStates).toEqual({ 'nav-default': { x: 1 } });
    expect(Object.keys(written.config.panels)).toEqual(['left', 'right', 'bottom']);
    expect(Object.keys(written.config.panels.left)).toEqual(['position', 'arrangement', 'groups', 'size', 'collapsed']);
  });

  it('a version 9 document is adopted unchanged and not written', async () => {
    const layout = createDefaultDockLayout();
    layout.panels.right.collapsed = true;
    layout.moduleStates = { kept: [1, 2] };
    const h = await loaded(JSON.stringify(toDockArrangementDocument(layout)));
    expect(h.manager.rightPanel.collapsed).toBe(true);
    expect(h.manager.toSnapshot().moduleStates).toEqual({ kept: [1, 2] });
    await h.manager.flush();
    expect(h.writes).toEqual([]);
  });

  it.each([
    ['an older version', JSON.stringify({ version: 7, config: {} }), 'Unsupported panel layout version 7; expected 8 or 9'],
    ['a newer version', JSON.stringify({ version: 10, config: {} }), 'Unsupported panel layout version 10; expected 8 or 9'],
    [
      'a missing dock',
      JSON.stringify({ version: 9, config: { panels: { left: { groups: [] }, right: { groups: [] } } } }),
      'Invalid current panel layout snapshot',
    ],
    [
      'a dock with broken groups',
      JSON.stringify({ version: 9, config: { panels: { left: { groups: 3 }, right: { groups: [] }, bottom: { groups: [] } } } }),
      'Invalid current panel layout snapshot',
    ],
    ['text that is not JSON', '{oops', undefined],
  ])('%s: backs up app.db, shows the default arrangement and tells the user', async (_name, text, message) => {
    const h = await loaded(text);
    expect(h.manager.isLoaded).toBe(true);
    expect(ids(h, 'left')).toEqual(['default-left:*nav-default,workspace-list-default,property-browser-default']);
    expect(h.backups).toBe(1);
    expect(h.recoveries).toHaveLength(1);
    if (message) expect(h.recoveries[0][0]).toBe(message);
    expect(h.recoveries[0][1]).toBe('/home/state/app-layout-recovery-1.db');
    await h.manager.flush();
    expect(h.writes).toEqual([]);
    h.manager.togglePanel('right');
    await h.manager.flush();
    expect(h.writes).toHaveLength(1);
  });

  it('an unreadable arrangement whose backup fails is never overwritten in this window', async () => {
    const h = harness(() => Promise.reject('Failed to load Dock Arrangement: disk I/O error'), { backupFails: true });
    h.manager.init();
    await h.manager.ready();
    expect(h.recoveries).toEqual([['Failed to load Dock Arrangement: disk I/O error', undefined]]);
    h.manager.togglePanel('right');
    await h.manager.flush();
    expect(h.writes).toEqual([]);
    expect(h.manager.rightPanel.collapsed).toBe(true);
  });

  it('writes run one after another and a failed one does not stop the next', async () => {
    const h = await loaded(null);
    const order: string[] = [];
    let calls = 0;
    h.host.saveArrangement = async (json) => {
      const k = (calls += 1);
      order.push(`start${k}`);
      await new Promise((r) => setTimeout(r, 5 - k));
      order.push(`end${k}`);
      if (k === 1) throw 'locked';
      h.writes.push(json);
    };
    h.manager.setPanelSize('left', 300);
    h.manager.setPanelSize('left', 310);
    await h.manager.flush();
    expect(order).toEqual(['start1', 'end1', 'start2', 'end2']);
    expect(JSON.parse(h.writes[0]).config.panels.left.size).toBe(310);
  });
});

describe('instance operations', () => {
  it('addModule creates an id from the type, activates it and expands the dock', async () => {
    const h = await loaded();
    const instance = h.manager.addModule('bottom', 'terminal');
    expect(instance).toEqual({ id: 'terminal-10000000', type: 'terminal', state: { shell: 'sh' } });
    expect(ids(h, 'bottom')).toEqual(['default-bottom:*terminal-10000000']);
    expect(h.manager.bottomPanel.collapsed).toBe(false);
    expect(h.settled.at(-1)).toEqual(['panel-structure', ['bottom']]);
  });

  it('splitting a group of weight 1 gives two groups of 0.5 and "split-v" on the left', async () => {
    const h = await loaded();
    expect(h.manager.moveModuleToNewGroup('workspace-list-default', 'left', 'default-left', 'after')).toBe(true);
    expect(h.manager.leftPanel.arrangement).toBe('split-v');
    expect(h.manager.leftPanel.groups.map((g) => g.size)).toEqual([0.5, 0.5]);
    expect(ids(h, 'left')).toEqual(['default-left:*nav-default,property-browser-default', 'group-10000000:*workspace-list-default']);
  });

  it('removing the last instance of a group in a two-group dock removes the group and returns to tabs', async () => {
    const h = await loaded();
    h.manager.moveModuleToNewGroup('workspace-list-default', 'left', 'default-left', 'before');
    expect(h.manager.removeModule('workspace-list-default')).toBe(true);
    expect(ids(h, 'left')).toEqual(['default-left:*nav-default,property-browser-default']);
    expect(h.manager.leftPanel.arrangement).toBe('tabs');
  });

  it('extracting the active instance activates the one now at its index, else the last', async () => {
    const h = await loaded();
    h.manager.setActiveModule('left', 'workspace-list-default');
    const extracted = h.manager.extractModule('workspace-list-default');
    expect(extracted).toMatchObject({ position: 'left', groupId: 'default-left', index: 1 });
    expect(ids(h, 'left')).toEqual(['default-left:nav-default,*property-browser-default']);
    h.manager.extractModule('property-browser-default');
    expect(ids(h, 'left')).toEqual(['default-left:*nav-default']);
    expect(h.manager.extractModule('zz')).toBeUndefined();
  });

  it('moving a module to a dock its provider does not allow leaves it where it was', async () => {
    const h = await loaded();
    const before = h.manager.layout;
    expect(h.manager.moveModule('nav-default', 'bottom')).toBe(false);
    expect(h.manager.layout).toBe(before);
    expect(h.manager.moveModule('preview-default', 'left', 'default-left', 0)).toBe(true);
    expect(ids(h, 'left')[0]).toBe('default-left:*preview-default,nav-default,workspace-list-default,property-browser-default');
    expect(ids(h, 'right')).toEqual(['inspector-default:*page-default']);
  });

  it('adoptModule keeps id and state, creates a named group and refuses an instance already docked', async () => {
    const h = await loaded();
    const instance = { id: 'term-1', type: 'korvel.module.terminal', state: { sessions: [3] } };
    expect(h.manager.adoptModule(instance, 'right', { groupId: 'new-group', index: 9 })).toBe(true);
    expect(h.manager.findModule('term-1')).toMatchObject({ position: 'right', groupId: 'new-group', index: 0, instance });
    expect(h.manager.adoptModule(instance, 'left')).toBe(false);
    expect(h.manager.adoptModule({ id: 'x', type: 'unknown' }, 'left')).toBe(false);
  });

  it('adoptModuleInNewGroup refuses a collapsed, empty or missing target', async () => {
    const h = await loaded();
    const t = { id: 'term-2', type: 'terminal' };
    expect(h.manager.adoptModuleInNewGroup(t, 'bottom', 'default-bottom', 'after')).toBe(false);
    expect(h.manager.adoptModuleInNewGroup(t, 'right', 'zz', 'after')).toBe(false);
    h.manager.toggleGroupCollapsed('right', 'inspector-default');
    expect(h.manager.adoptModuleInNewGroup(t, 'right', 'inspector-default', 'after')).toBe(false);
    h.manager.setGroupCollapsed('right', 'inspector-default', false);
    expect(h.manager.adoptModuleInNewGroup(t, 'right', 'inspector-default', 'before')).toBe(true);
    expect(ids(h, 'right')[0]).toBe('group-10000000:*term-2');
  });

  it("a group's only module cannot split its own group", async () => {
    const h = await loaded();
    h.manager.addModule('bottom', 'terminal');
    expect(h.manager.moveModuleToNewGroup('terminal-10000000', 'bottom', 'default-bottom', 'after')).toBe(false);
  });

  it('removeModule ends terminals for good and drops their stored state', async () => {
    const h = await loaded();
    const t = h.manager.addModule('bottom', 'korvel.module.terminal');
    expect(h.manager.removeModule(t.id)).toBe(true);
    expect(h.ended).toEqual([t.id]);
    expect(h.manager.removeModule('zz')).toBe(false);
  });

  it('requestRemoveModule keeps an instance whose finaliser refuses or throws', async () => {
    const h = await loaded();
    let answer: boolean | Error = false;
    h.registry.register(
      provider({
        id: 'korvel.module.editor',
        name: 'Editor',
        finalizeCenterTab: async () => {
          if (answer instanceof Error) throw answer;
          return answer;
        },
      }),
    );
    const e = h.manager.addModule('left', 'editor');
    expect(await h.manager.requestRemoveModule(e.id)).toBe(false);
    answer = new Error('boom');
    expect(await h.manager.requestRemoveModule(e.id)).toBe(false);
    answer = true;
    expect(await h.manager.requestRemoveModule(e.id)).toBe(true);
  });

  it('revealModule finds the default navigator by its full id and creates what is missing', async () => {
    const h = await loaded();
    h.manager.setPanelCollapsed('left', true);
    expect(h.manager.revealModule('korvel.module.navigator')?.id).toBe('nav-default');
    expect(h.manager.leftPanel.collapsed).toBe(false);
    expect(h.manager.findModulesByType('navigator')).toHaveLength(1);
    expect(h.manager.revealModule('terminal', { createIfMissing: false })).toBeUndefined();
    expect(h.manager.revealModule('terminal')?.id).toBe('terminal-10000000');
    expect(h.manager.findModule('terminal-10000000')?.position).toBe('bottom');
    expect(h.manager.revealModule('nothing')).toBeUndefined();
  });

  it('revealModule with focus off finds or adds the module without bringing it forward', async () => {
    const h = await loaded();
    h.manager.setPanelCollapsed('left', true);
    const group = () => h.manager.leftPanel.groups[0];
    expect(h.manager.revealModule('workspace-list', { focus: false })?.id).toBe('workspace-list-default');
    expect([h.manager.leftPanel.collapsed, group().activeModuleId]).toEqual([true, 'nav-default']);
    const terminal = h.manager.revealModule('terminal', { focus: false })!;
    expect(h.manager.findModule(terminal.id)?.position).toBe('bottom');
    expect(h.manager.bottomPanel.collapsed).toBe(true);
    expect(h.manager.revealModule('workspace-list')?.id).toBe('workspace-list-default');
    expect([h.manager.leftPanel.collapsed, group().activeModuleId]).toEqual([false, 'workspace-list-default']);
  });
});

describe('dock geometry helpers', () => {
  it('shares expanded weights and keeps neighbours at 0.2 or more', () => {
    const shares = expandedGroupShares([
      { id: 'a', modules: [], size: 1 },
      { id: 'b', modules: [] },
      { id: 'c', modules: [], collapsed: true, size: 5 },
    ]);
    expect([...shares]).toEqual([
      ['a', 0.5],
      ['b', 0.5],
    ]);
    const [a, b] = resizeGroupPair(0.5, 0.5, 0.2);
    expect([a, b].map((v) => v.toFixed(3))).toEqual(['0.700', '0.300']);
    expect(resizeGroupPair(0.5, 0.5, 0.9).map((v) => v.toFixed(3))).toEqual(['0.800', '0.200']);
    expect(resizeGroupPair(0.5, 0.5, -0.9).map((v) => v.toFixed(3))).toEqual(['0.200', '0.800']);
  });

  it.each([
    ['bottom', 700, 600],
    ['bottom', 50, 100],
    ['left', 120, 200],
    ['right', 5000, 5000],
  ] as const)('clampDockSize(%s, %d) = %d', (position, size, expected) => {
    expect(clampDockSize(position, size)).toBe(expected);
  });
});

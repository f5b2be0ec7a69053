import { describe, expect, it } from 'vitest';
import { CenterController, type CenterControllerHost } from './center-controller';
import { placeholderTabFactory, PlaceholderTab } from './placeholder-tab.svelte';
import { ModuleRegistry } from '$plugins/host/module-registry.svelte';
import { ModuleManager } from '$app_core/modules/module-manager.svelte';
import type { CenterSplitTreeNode } from './center-layout/center-layout.logic';
import { sequentialIds } from './center-layout/test-tabs';
import type { ModuleProvider } from '$plugins/host/types';

const provider = (p: Partial<ModuleProvider> & { id: string; name: string }): ModuleProvider => ({
  type: 'module',
  icon: 'mdi:puzzle-outline',
  defaultPosition: 'left',
  ...p,
});

function show(node: CenterSplitTreeNode): string {
  if (node.kind === 'group') return `${node.id}[${node.tabIds.map((t) => (t === node.activeTabId ? `*${t}` : t)).join(',')}]`;
  return `${node.direction[0]}${node.ratio}(${show(node.first)}|${show(node.second)})`;
}

interface Harness {
  controller: CenterController;
  docks: ModuleManager;
  registry: ModuleRegistry;
  saves: number;
  focusSaves: number;
  settled: Array<[string, string[]]>;
  ended: string[];
  frames: Array<() => void>;
  config: { newTabBehavior?: string; defaultNewTabDir?: string; home?: string };
  finalize: boolean | 'throw';
  logged: string[];
}

async function harness(): Promise<Harness> {
  const registry = new ModuleRegistry();
  const h = {
    registry,
    saves: 0,
    focusSaves: 0,
    settled: [],
    ended: [],
    frames: [],
    logged: [],
    config: { home: '/home/me' },
    finalize: true,
  } as unknown as Harness;
  registry.register(
    provider({
      id: 'korvel.module.terminal',
      name: 'Terminal',
      allowedPositions: ['left', 'right', 'bottom', 'center'],
      allowMultiple: true,
    }),
  );
  registry.register(provider({ id: 'korvel.module.help', name: 'Help', allowedPositions: ['center'], allowMultiple: false }));
  registry.register(provider({ id: 'korvel.module.navigator', name: 'Navigator', allowedPositions: ['left'] }));
  registry.register(
    provider({
      id: 'korvel.module.page-tab',
      name: 'Page',
      allowedPositions: ['center'],
      allowMultiple: true,
      canReplaceCenterTab: () => true,
      finalizeCenterTab: async () => {
        if (h.finalize === 'throw') throw new Error('boom');
        return h.finalize;
      },
    }),
  );
  h.docks = new ModuleManager({
    registry,
    storageReady: async () => {},
    loadArrangement: async () => null,
    saveArrangement: async () => {},
    backupStore: async () => '',
    reportArrangementRecovery: () => {},
    requestLayoutSettled: () => {},
    endModuleInstance: () => {},
    log: () => {},
  });
  await h.docks.ready();
  const host: CenterControllerHost = {
    registry,
    docks: h.docks,
    tabs: placeholderTabFactory,
    scheduleSave: () => void (h.saves += 1),
    scheduleActiveIdentitySave: () => void (h.focusSaves += 1),
    requestLayoutSettled: (reason, ids) => void h.settled.push([reason, ids]),
    newTabBehavior: () => h.config.newTabBehavior,
    defaultNewTabDir: () => h.config.defaultNewTabDir,
    homePath: () => h.config.home,
    loadSystemPaths: async () => {},
    defaultPaneRecord: () => ({ viewMode: 'details', sortMode: 'name', sortOrder: 'asc' }),
    endModuleInstance: (instance) => void h.ended.push(instance.id),
    log: (message) => void h.logged.push(message),
    requestFrame: (cb) => h.frames.push(cb),
    cancelFrame: (handle) => void (h.frames[handle - 1] = () => {}),
  };
  h.controller = new CenterController(host, { newId: sequentialIds('id') });
  return h;
}

const runFrames = (h: Harness) => h.frames.splice(0).forEach((f) => f());
const paths = (h: Harness) => h.controller.center.tabsArray.map((t) => t.pane?.navigation.currentPath ?? t.moduleInstance?.type);

describe('creating tabs', () => {
  it('a new tab starts at the explicit path, else the default directory, else home', async () => {
    const h = await harness();
    await h.controller.createTab('/explicit');
    h.config.defaultNewTabDir = '  /data ';
    await h.controller.createTab();
    h.config.defaultNewTabDir = '';
    await h.controller.createTab();
    h.config.home = undefined;
    await h.controller.createTab();
    await Promise.resolve();
    expect(paths(h)).toEqual(['/explicit', '/data', '/home/me', '/']);
  });

  it('with "duplicate", a new tab opens at the folder of the explorer that was active before, in any group', async () => {
    const h = await harness();
    h.config.newTabBehavior = 'duplicate';
    h.config.defaultNewTabDir = '/data';
    const first = await h.controller.createTab('/projects');
    await Promise.resolve();
    h.controller.center.splitGroup(h.controller.center.activeGroupId, 'other', 'right');
    h.controller.switchToTab(first.id);
    await h.controller.createTab(undefined, 'other');
    h.controller.createModuleTab('korvel.module.terminal');
    await h.controller.createTab();
    await Promise.resolve();
    expect(paths(h)).toEqual(['/projects', '/projects', 'korvel.module.terminal', '/data']);
  });

  it('a presented explorer is activated on the next frame, a hidden one at once', async () => {
    const h = await harness();
    const a = (await h.controller.createTab('/a')) as PlaceholderTab;
    runFrames(h);
    expect(a.directoryHost.active).toBe(true);
    const b = (await h.controller.createTab('/b')) as PlaceholderTab;
    expect(a.directoryHost.active).toBe(false);
    expect(b.directoryHost.active).toBe(false);
    runFrames(h);
    expect(b.directoryHost.active).toBe(true);
    // Shown and hidden again before the frame: the queued work is cancelled.
    h.controller.switchToTab(a.id);
    h.controller.switchToTab(b.id);
    runFrames(h);
    expect(a.directoryHost.active).toBe(false);
  });
});

describe('saving', () => {
  it('structural changes save the whole centre, focus changes only the focus', async () => {
    const h = await harness();
    const a = await h.controller.createTab('/a');
    const b = await h.controller.createTab('/b');
    const saves = h.saves;
    h.controller.switchToTab(a.id);
    h.controller.switchToTab(a.id);
    expect([h.saves, h.focusSaves]).toEqual([saves, 1]);
    h.controller.moveTab(b.id, 0);
    h.controller.pinTab(a.id);
    expect(h.saves).toBe(saves + 2);
  });

  it('drag previews never save; the commit saves once and a cancel not at all', async () => {
    const h = await harness();
    const c = h.controller;
    const a = await c.createTab('/a');
    const b = await c.createTab('/b');
    c.center.splitGroup(c.center.activeGroupId, 'right-group', 'right');
    const other = await c.createTab('/c');
    const saves = h.saves;
    for (let i = 0; i < 50; i += 1) {
      c.previewMoveTab(a.id, 'right-group', i % 2);
      c.previewReorderTab(a.id, (i + 1) % 2);
    }
    expect(h.saves).toBe(saves);
    expect(c.cancelCenterTabLiveReorder()).toBe(true);
    expect(h.saves).toBe(saves);
    expect(c.center.groupForTab(a.id)?.id).not.toBe('right-group');
    c.previewMoveTab(b.id, 'right-group', 0);
    c.previewMoveTab(a.id, 'right-group', 0);
    expect(c.commitCenterTabLiveReorder()).toBe(true);
    expect(h.saves).toBe(saves + 1);
    expect(show(c.center.root)).toBe(`right-group[*${a.id},${b.id},${other.id}]`);
  });
});

describe('closing', () => {
  it('a refused finaliser keeps the tab and focuses it; an accepted one closes it', async () => {
    const h = await harness();
    const page = h.controller.createModuleTab('korvel.module.page-tab', { subjectPath: '/x' });
    await h.controller.createTab('/a');
    h.finalize = false;
    expect(await h.controller.requestCloseTab(page.id)).toBe(false);
    expect(h.controller.center.activeTab?.id).toBe(page.id);
    h.finalize = 'throw';
    expect(await h.controller.requestCloseTab(page.id)).toBe(false);
    h.finalize = true;
    expect(await h.controller.requestCloseTab(page.id)).toBe(true);
    expect(h.controller.center.tabs.has(page.id)).toBe(false);
  });

  it('closing a terminal tab ends its sessions; moving it to the dock keeps them', async () => {
    const h = await harness();
    const t1 = h.controller.createModuleTab('korvel.module.terminal');
    const t2 = h.controller.createModuleTab('korvel.module.terminal');
    expect(await h.controller.requestCloseTab(t1.id)).toBe(true);
    expect(h.ended).toEqual([t1.moduleInstance!.id]);
    expect(h.controller.moveCenterModuleToPanel(t2.id, 'bottom')).toBe(true);
    expect(h.ended).toHaveLength(1);
    expect(h.docks.findModule(t2.moduleInstance!.id)?.position).toBe('bottom');
    expect(h.controller.center.tabs.has(t2.id)).toBe(false);
  });
});

describe('pinning and duplicating', () => {
  it('duplicating a pinned explorer tab yields an unpinned copy to its right at the same folder', async () => {
    const h = await harness();
    const a = await h.controller.createTab('/a');
    await Promise.resolve();
    await h.controller.createTab('/b');
    h.controller.pinTab(a.id);
    expect(a.pinnedLocation).toBe('/a');
    const copy = await h.controller.duplicateTab(a.id);
    expect(copy?.pinned).toBe(false);
    expect(copy?.pane?.navigation.currentPath).toBe('/a');
    expect(copy?.pane?.id).not.toBe(a.pane?.id);
    expect(h.controller.center.activeGroup.tabIds.indexOf(copy!.id)).toBe(1);
    expect(h.controller.center.activeTab).toBe(copy);
  });

  it('duplicating a module tab whose provider allows one instance does nothing; module tabs pin only when replaceable', async () => {
    const h = await harness();
    const help = h.controller.createModuleTab('korvel.module.help');
    expect(await h.controller.duplicateTab(help.id)).toBeUndefined();
    expect(h.controller.canPinTab(help.id)).toBe(false);
    const page = h.controller.createModuleTab('korvel.module.page-tab', { subjectPath: '/p' });
    expect(h.controller.canPinTab(page.id)).toBe(true);
    const term = h.controller.createModuleTab('korvel.module.terminal', { cwd: '/' });
    const copy = await h.controller.duplicateTab(term.id);
    expect(copy?.moduleInstance?.id).not.toBe(term.moduleInstance?.id);
    expect(copy?.moduleInstance?.state).toEqual({ cwd: '/' });
    expect(copy?.moduleInstance?.state).not.toBe(term.moduleInstance?.state);
  });

  it('pinning a tab without a folder records no location; returning then does nothing', async () => {
    const h = await harness();
    const tab = placeholderTabFactory.createExplorerTab();
    h.controller.addTab(tab);
    h.controller.pinTab(tab.id);
    expect(tab.pinned).toBe(true);
    expect(tab.pinnedLocation).toBeUndefined();
    await h.controller.returnToPinnedLocation(tab.id);
    expect(tab.pane?.navigation.currentPath).toBe('');
  });
});

describe('dock and centre', () => {
  it('a module moved from the dock keeps its instance id and state', async () => {
    const h = await harness();
    const instance = h.docks.addModule('bottom', 'korvel.module.terminal', { state: { sessions: [7] } });
    const group = h.controller.center.activeGroupId;
    expect(h.controller.movePanelModuleToCenter(instance.id, group)).toBe(true);
    expect(h.controller.center.activeTab?.moduleInstance).toEqual(instance);
    expect(h.docks.isPanelHosted(instance.id)).toBe(false);
    expect(h.settled.at(-1)).toEqual(['center-structure', [group]]);
  });

  it('when the centre refuses the module it is back in the same dock group at the same index', async () => {
    const h = await harness();
    h.docks.addModule('bottom', 'korvel.module.terminal');
    const instance = h.docks.addModule('bottom', 'korvel.module.terminal', { index: 0 });
    const before = h.docks.bottomPanel;
    expect(() => h.controller.movePanelModuleToCenter(instance.id, 'no-such-group')).toThrow('Unknown center tab group: no-such-group');
    expect(h.docks.findModule(instance.id)).toMatchObject({ position: 'bottom', groupId: 'default-bottom', index: 0 });
    expect(h.docks.bottomPanel).toEqual(before);
  });

  it('a module not allowed in the centre stays in the dock', async () => {
    const h = await harness();
    expect(h.controller.movePanelModuleToCenter('nav-default', h.controller.center.activeGroupId)).toBe(false);
    expect(h.docks.isPanelHosted('nav-default')).toBe(true);
  });
});

describe('openers', () => {
  it('opening help twice yields one help tab', async () => {
    const h = await harness();
    const first = await h.controller.openModule('help', { slug: 'a' });
    const second = await h.controller.openModule('korvel.module.help', { slug: 'b' });
    expect(second).toBe(first);
    expect(h.controller.center.tabsArray).toHaveLength(1);
  });

  it('a clean unpinned page tab in the target group is replaced; a pinned one is not', async () => {
    const h = await harness();
    const page = await h.controller.openModule('korvel.module.page-tab', { subjectPath: '/one' });
    const again = await h.controller.openModule('korvel.module.page-tab', { subjectPath: '/two' });
    expect(again).toBe(page);
    expect(page.moduleInstance?.state).toEqual({ subjectPath: '/two' });
    h.controller.pinTab(page.id);
    const third = await h.controller.openModule('korvel.module.page-tab', { subjectPath: '/three' });
    expect(third).not.toBe(page);
    h.controller.unpinTab(page.id);
    h.controller.switchToTab(page.id);
    h.finalize = false;
    const outcomes: string[] = [];
    const fourth = await h.controller.openModule(
      'korvel.module.page-tab',
      { subjectPath: '/four' },
      { onOutcome: (o) => outcomes.push(o) },
    );
    expect(fourth).not.toBe(page);
    expect(outcomes).toEqual(['created']);
  });

  it('a finaliser or identity hook that throws is reported and the open goes on', async () => {
    const h = await harness();
    const page = await h.controller.openModule('korvel.module.page-tab', { subjectPath: '/one' });
    h.finalize = 'throw';
    const outcomes: string[] = [];
    const next = await h.controller.openModule('korvel.module.page-tab', { subjectPath: '/two' }, { onOutcome: (o) => outcomes.push(o) });
    expect(next).not.toBe(page);
    expect(page.moduleInstance?.state).toEqual({ subjectPath: '/one' });
    expect(outcomes).toEqual(['created']);

    const help = await h.controller.openModule('korvel.module.help', {});
    const again = await h.controller.openModule(
      'korvel.module.help',
      {},
      {
        onIdentityHit: () => {
          throw new Error('stale state');
        },
        onOutcome: (o) => outcomes.push(o),
      },
    );
    expect(again).toBe(help);
    expect(h.controller.center.activeTab).toBe(help);
    expect(outcomes.at(-1)).toBe('focused');
    expect(h.logged).toEqual([
      'Module finalizer failed for "korvel.module.page-tab"',
      'Updating the open tab of "korvel.module.help" failed',
    ]);
  });

  it('a provider without identity or allowMultiple=false creates a tab each time', async () => {
    const h = await harness();
    await h.controller.openModule('korvel.module.terminal', {});
    await h.controller.openModule('korvel.module.terminal', {});
    expect(h.controller.center.tabsArray).toHaveLength(2);
  });

  it('a folder shown in two groups focuses the one in the active group; "new-tab" always creates', async () => {
    const h = await harness();
    const c = h.controller;
    const left = await c.createTab('/shared');
    c.center.splitGroup(c.center.activeGroupId, 'g2', 'right');
    const right = await c.createTab('/shared/');
    await Promise.resolve();
    c.activateCenterGroup(c.center.groupForTab(left.id)!.id);
    expect(await c.openFolderTab('/shared')).toBe(left);
    c.activateCenterGroup('g2');
    expect(await c.openExternalLocation('/shared')).toBe(right);
    const fresh = await c.openExternalLocation('/shared', { disposition: 'new-tab' });
    expect(fresh).not.toBe(right);
    expect(c.center.tabsArray).toHaveLength(3);
  });

  it('an external location with only pinned explorers in the active group creates a tab', async () => {
    const h = await harness();
    const a = await h.controller.createTab('/a');
    await Promise.resolve();
    h.controller.pinTab(a.id);
    const opened = await h.controller.openExternalLocation('/elsewhere');
    expect(opened).not.toBe(a);
    expect(a.pane?.navigation.currentPath).toBe('/a');
    const reuse = await h.controller.openExternalLocation('/third');
    expect(reuse).toBe(opened);
    expect(opened.pane?.navigation.currentPath).toBe('/third');
  });
});

describe('replacement and the fresh centre', () => {
  it('the fresh centre is one explorer tab at the default folder with the configured pane defaults', async () => {
    const h = await harness();
    const snapshot = await h.controller.createDefaultCenter();
    expect(snapshot.tabs[0]).toMatchObject({
      kind: 'explorer',
      pane: { path: '/home/me', historyStack: ['/home/me'], historyIndex: 0, viewMode: 'details', selectedPaths: [] },
    });
  });

  it('a replacement refused because a module is in a dock leaves the centre unchanged', async () => {
    const h = await harness();
    await h.controller.createTab('/a');
    const root = h.controller.center.root;
    const docked = h.docks.addModule('bottom', 'korvel.module.terminal');
    const snapshot = await h.controller.createDefaultCenter();
    snapshot.tabs.push({ kind: 'module', id: 'tx', pinned: false, module: { id: docked.id, type: 'korvel.module.terminal' } });
    (snapshot.root as unknown as { tabIds: string[] }).tabIds.push('tx');
    expect(await h.controller.replaceCenterTree(snapshot)).toBe(false);
    expect(h.controller.center.root).toBe(root);
  });

  it('saves are suppressed while a replacement commits', async () => {
    const h = await harness();
    await h.controller.createTab('/a');
    const saves = h.saves;
    let during = false;
    const ok = await h.controller.replaceCenterTree(await h.controller.createDefaultCenter(), {
      afterCommit: () => {
        during = h.controller.isCommittingReplacement;
        h.controller.switchToTab(h.controller.center.tabsArray[0].id);
      },
    });
    expect(ok).toBe(true);
    expect(during).toBe(true);
    expect(h.saves).toBe(saves);
    expect(h.controller.isCommittingReplacement).toBe(false);
  });
});

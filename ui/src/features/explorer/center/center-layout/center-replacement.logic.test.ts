import { describe, expect, it } from 'vitest';
import { CenterLayoutManager } from './center-layout.svelte';
import { hydrateWithConcurrency, replaceCenterTree, type CenterReplacementHost } from './center-replacement.logic';
import type { CenterLayoutSnapshotV1, CenterTabSnapshot } from './center-persistence.logic';
import type { TabContext } from '../tab-context';
import { explorerTab, moduleTab, sequentialIds, type FakeTab } from './test-tabs';

describe('hydrateWithConcurrency', () => {
  it('keeps at most three in flight, claims items in order and records each outcome in place', async () => {
    let inFlight = 0;
    let peak = 0;
    const started: number[] = [];
    const results = await hydrateWithConcurrency([0, 1, 2, 3, 4, 5, 6], async (n) => {
      started.push(n);
      inFlight += 1;
      peak = Math.max(peak, inFlight);
      await new Promise((r) => setTimeout(r, n % 3));
      inFlight -= 1;
      if (n === 4) throw new Error('four');
      return n * 10;
    });
    expect(peak).toBe(3);
    expect(started).toEqual([0, 1, 2, 3, 4, 5, 6]);
    expect(results.map((r) => (r.status === 'fulfilled' ? r.value : `x:${(r.reason as Error).message}`))).toEqual([
      0,
      10,
      20,
      30,
      'x:four',
      50,
      60,
    ]);
  });

  it.each([
    [0, 1],
    [2.9, 2],
    [NaN, 1],
  ])('a concurrency of %d runs %d at a time', async (concurrency, expected) => {
    let inFlight = 0;
    let peak = 0;
    await hydrateWithConcurrency(
      [1, 2, 3, 4],
      async () => {
        peak = Math.max(peak, (inFlight += 1));
        await Promise.resolve();
        inFlight -= 1;
      },
      concurrency,
    );
    expect(peak).toBe(expected);
  });

  it('handles no items', async () => {
    expect(await hydrateWithConcurrency([], () => 1)).toEqual([]);
  });
});

interface Harness {
  host: CenterReplacementHost;
  center: CenterLayoutManager;
  built: FakeTab[];
  logs: string[];
  ended: string[];
  suppressed: boolean[];
  replaced: TabContext[][];
  panelHosted: Set<string>;
  failBuild?: string;
  refuse?: 'false' | 'throw';
}

function harness(): Harness {
  const ids = sequentialIds('s');
  const center = new CenterLayoutManager(sequentialIds('c'));
  const h: Harness = {
    center,
    built: [],
    logs: [],
    ended: [],
    suppressed: [],
    replaced: [],
    panelHosted: new Set(),
    host: undefined as unknown as CenterReplacementHost,
  };
  h.host = {
    center,
    createStagedManager: () => new CenterLayoutManager(ids),
    buildTab(record: CenterTabSnapshot) {
      if (record.id === h.failBuild) throw new Error(`cannot build ${record.id}`);
      const tab =
        record.kind === 'module'
          ? moduleTab(record.id, record.module.type, record.module.state, record.module.id)
          : explorerTab(record.id, record.pane.path);
      h.built.push(tab);
      return tab;
    },
    isPanelHosted: (id) => h.panelHosted.has(id),
    finalizerFor: (tab) =>
      tab.moduleInstance?.type === 'korvel.module.page-tab'
        ? async () => {
            if (h.refuse === 'throw') throw new Error('boom');
            return h.refuse !== 'false';
          }
        : undefined,
    setSaveSuppressed: (s) => h.suppressed.push(s),
    endModuleInstance: (tab) => h.ended.push(tab.moduleInstance!.id),
    afterReplace: (tabs) => h.replaced.push([...tabs]),
    log: (message) => h.logs.push(message),
  };
  return h;
}

/** Current centre: one group with an explorer, a terminal (instance "term-1") and a page tab. */
function fill(h: Harness) {
  const tabs = [
    explorerTab('old-e'),
    moduleTab('old-t', 'korvel.module.terminal', undefined, 'term-1'),
    moduleTab('old-p', 'korvel.module.page-tab'),
  ];
  for (const tab of tabs) h.center.addTab(tab);
  return tabs;
}

function incoming(extra: CenterTabSnapshot[] = []): CenterLayoutSnapshotV1 {
  const tabs: CenterTabSnapshot[] = [{ kind: 'explorer', id: 'n1', pinned: false, pane: { id: 'p1', path: '/new' } }, ...extra];
  return {
    version: 1,
    root: { kind: 'group', id: 'ng', tabIds: tabs.map((t) => t.id), activeTabId: 'n1' },
    activeGroupId: 'ng',
    tabs,
  };
}

const ids = (center: CenterLayoutManager) => center.tabsArray.map((t) => t.id);

describe('replaceCenterTree', () => {
  it('swaps the centre, destroys the former tabs and ends instances that did not carry over', async () => {
    const h = harness();
    const old = fill(h);
    const order: string[] = [];
    const ok = await replaceCenterTree(h.host, incoming(), {
      beforeCommit: () => void order.push(`before:${ids(h.center).join()}`),
      afterCommit: () => void order.push(`after:${ids(h.center).join()}`),
    });
    expect(ok).toBe(true);
    expect(order).toEqual(['before:old-e,old-t,old-p', 'after:n1']);
    expect(h.center.activeGroupId).toBe('ng');
    expect(old.every((t) => t.events.includes('destroy'))).toBe(true);
    expect(h.ended).toEqual(['term-1']);
    expect(h.suppressed).toEqual([true, false]);
    expect(h.built[0].events).toEqual(['init']);
    expect(h.replaced[0].map((t) => t.id)).toEqual(['n1']);
  });

  it('a terminal carried over by instance id keeps its sessions', async () => {
    const h = harness();
    fill(h);
    const ok = await replaceCenterTree(
      h.host,
      incoming([{ kind: 'module', id: 'n2', pinned: false, module: { id: 'term-1', type: 'korvel.module.terminal' } }]),
    );
    expect(ok).toBe(true);
    expect(h.ended).toEqual([]);
  });

  it.each([
    ['a tab that cannot be built', (h: Harness) => (h.failBuild = 'n2'), 'Could not prepare Layout center replacement'],
    ['an instance already in a dock', (h: Harness) => h.panelHosted.add('m2'), 'Could not prepare Layout center replacement'],
    ['a refusing finaliser', (h: Harness) => (h.refuse = 'false'), undefined],
    ['a throwing finaliser', (h: Harness) => (h.refuse = 'throw'), 'Module finalizer failed for "korvel.module.page-tab"'],
  ])('%s keeps the current centre and destroys what was prepared', async (_name, arrange, logged) => {
    const h = harness();
    const old = fill(h);
    const rootBefore = h.center.root;
    arrange(h);
    const extra: CenterTabSnapshot[] = [
      { kind: 'explorer', id: 'n2', pinned: false, pane: { id: 'p2', path: '/b' } },
      { kind: 'module', id: 'n3', pinned: false, module: { id: 'm2', type: 'korvel.module.browser' } },
    ];
    expect(await replaceCenterTree(h.host, incoming(extra))).toBe(false);
    expect(h.center.root).toBe(rootBefore);
    expect(ids(h.center)).toEqual(['old-e', 'old-t', 'old-p']);
    expect(old.some((t) => t.events.includes('destroy'))).toBe(false);
    expect(h.built.every((t) => t.events.includes('destroy'))).toBe(true);
    if (logged) expect(h.logs).toContain(logged);
    expect(h.ended).toEqual([]);
  });

  it('an invalid snapshot is refused during preparation', async () => {
    const h = harness();
    fill(h);
    const bad = incoming();
    bad.tabs.push({ kind: 'explorer', id: 'stray', pinned: false, pane: { id: 'x', path: '/' } });
    expect(await replaceCenterTree(h.host, bad)).toBe(false);
    expect(h.logs).toEqual(['Could not prepare Layout center replacement']);
  });

  it('a failing beforeCommit destroys the prepared tabs and raises its error', async () => {
    const h = harness();
    fill(h);
    await expect(replaceCenterTree(h.host, incoming(), { beforeCommit: () => Promise.reject(new Error('flush failed')) })).rejects.toThrow(
      'flush failed',
    );
    expect(ids(h.center)).toEqual(['old-e', 'old-t', 'old-p']);
    expect(h.built[0].events).toContain('destroy');
    expect(h.suppressed).toEqual([]);
  });

  it('a failing afterCommit rolls back to the former tree and tabs', async () => {
    const h = harness();
    const old = fill(h);
    h.center.activateTab('old-e');
    const before = h.center.toSnapshot();
    await expect(
      replaceCenterTree(h.host, incoming(), {
        afterCommit: () => {
          throw new Error('commit failed');
        },
      }),
    ).rejects.toThrow('commit failed');
    expect(h.center.toSnapshot()).toEqual(before);
    expect(h.center.tabsArray).toEqual(old);
    expect(h.center.activeTab?.id).toBe('old-e');
    expect(old.some((t) => t.events.includes('destroy'))).toBe(false);
    expect(h.built[0].events).toContain('destroy');
    expect(h.suppressed).toEqual([true, false]);
    expect(h.ended).toEqual([]);
  });
});

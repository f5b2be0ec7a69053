import { afterEach, describe, expect, it, vi } from 'vitest';
import { LayoutManager, type LayoutCommitRecord, type LayoutHost, type LayoutRowRecord } from './layout-manager.svelte';
import type { CenterLayoutSnapshotV1 } from '../center-layout/center-persistence.logic';
import { createLayoutCenterSnapshot, duplicateLayoutCenterSnapshot, resolveNewLayoutStartPath } from './layout-snapshot.logic';
import { parseLayoutColorJson } from './layout-color.logic';

/** A centre with one group `g-<tag>` holding one explorer tab `t-<tag>` at `path`. */
function centre(tag: string, path = `/${tag}`): CenterLayoutSnapshotV1 {
  return {
    version: 1,
    root: { kind: 'group', id: `g-${tag}`, tabIds: [`t-${tag}`], activeTabId: `t-${tag}` },
    activeGroupId: `g-${tag}`,
    tabs: [{ kind: 'explorer', id: `t-${tag}`, pinned: false, pane: { id: `p-${tag}`, path } }],
  };
}

/** The app.db side: rows and the active id, with the commit rules of the native command. */
class FakeStore {
  rows = new Map<string, LayoutRowRecord>();
  active: string | null = null;
  commits: LayoutCommitRecord[] = [];
  failNext: string | undefined;
  failing: string | undefined;
  backups = 0;

  add(id: string, name: string, snapshotJson: string, createdAt: number, colorJson: string | null = null) {
    this.rows.set(id, { id, name, icon: null, colorJson, createdAtUnixMs: createdAt, updatedAtUnixMs: createdAt, snapshotJson });
  }

  commit(c: LayoutCommitRecord) {
    this.commits.push(JSON.parse(JSON.stringify(c)));
    if (this.failing) throw new Error(this.failing);
    if (this.failNext) {
      const message = this.failNext;
      this.failNext = undefined;
      throw new Error(message);
    }
    if (c.deleteId && c.deleteId === this.active) throw new Error('Cannot delete the active Layout');
    if (c.upsert) this.rows.set(c.upsert.id, c.upsert);
    if (c.deleteId) this.rows.delete(c.deleteId);
    if (c.activeLayoutId) this.active = c.activeLayoutId;
  }
}

interface Harness {
  store: FakeStore;
  host: LayoutHost;
  manager: LayoutManager;
  current: CenterLayoutSnapshotV1 | undefined;
  refuse: Set<string>;
  replaced: string[];
  errors: unknown[];
  recoveries: string[][];
  defaults: number;
}

function harness(store = new FakeStore()): Harness {
  let id = 0;
  let clock = 1000;
  const h = { store, current: undefined, refuse: new Set(), replaced: [], errors: [], recoveries: [], defaults: 0 } as unknown as Harness;
  h.host = {
    storageReady: async () => {},
    loadCatalog: async () => ({
      activeLayoutId: store.active,
      layouts: [...store.rows.values()]
        .sort((a, b) => a.createdAtUnixMs - b.createdAtUnixMs || (a.id < b.id ? -1 : 1))
        .map(({ snapshotJson: _s, ...identity }) => identity),
    }),
    loadSnapshot: async (layoutId) => store.rows.get(layoutId)?.snapshotJson ?? null,
    commit: async (c) => store.commit(c),
    captureCenter: () => h.current!,
    createDefaultCenter: () => centre(`default${(h.defaults += 1)}`),
    async replaceCenter(snapshot, hooks) {
      h.replaced.push(snapshot.activeGroupId);
      if (h.refuse.has(snapshot.activeGroupId)) return false;
      await hooks?.beforeCommit?.();
      const before = h.current;
      h.current = snapshot;
      try {
        await hooks?.afterCommit?.();
      } catch (error) {
        h.current = before;
        throw error;
      }
      return true;
    },
    activeGroupId: () => h.current!.activeGroupId,
    activeTabId: () => {
      const root = h.current!.root;
      return root.kind === 'group' ? root.activeTabId : undefined;
    },
    backupStore: async () => `/home/state/app-layout-recovery-${(store.backups += 1)}.db`,
    reportPersistenceError: (e) => h.errors.push(e),
    reportRestoreRecovery: (...names) => h.recoveries.push(names),
  };
  h.manager = new LayoutManager(h.host, { now: () => (clock += 1), newId: () => `id${(id += 1)}` });
  return h;
}

const names = (h: Harness) => h.manager.layouts.map((l) => l.name);
const json = (s: CenterLayoutSnapshotV1) => JSON.stringify(s);

afterEach(() => {
  vi.useRealTimers();
});

describe('catalog load', () => {
  it('first start: stores one active "Default" Layout before the centre is restored', async () => {
    const h = harness();
    await h.manager.ready();
    expect(names(h)).toEqual(['Default']);
    expect(h.store.commits).toHaveLength(1);
    expect(h.store.commits[0].activeLayoutId).toBe(h.manager.activeLayoutId);
    expect(JSON.parse(h.store.commits[0].upsert!.snapshotJson)).toEqual(centre('default1'));
    expect(await h.manager.restoreActive()).toBe(true);
    expect(h.current).toEqual(centre('default1'));
  });

  it('makes names unique, keeps an unknown active id out and writes nothing', async () => {
    const store = new FakeStore();
    store.add('a', 'Work', json(centre('a')), 1);
    store.add('b', 'work ', json(centre('b')), 2);
    store.add('c', ' ', json(centre('c')), 3);
    store.active = 'gone';
    const h = harness(store);
    await h.manager.ready();
    expect(names(h)).toEqual(['Work', 'work 2', 'Layout']);
    expect(h.manager.activeLayoutId).toBe('a');
    expect(store.commits).toEqual([]);
  });

  it('a malformed colour reads as no colour instead of failing the load', async () => {
    const store = new FakeStore();
    store.add('a', 'Work', json(centre('a')), 1, '{not json');
    store.add('b', 'Play', json(centre('b')), 2, '{"kind":"theme","token":"purple"}');
    store.add('c', 'Rest', json(centre('c')), 3, '"violet"');
    store.active = 'a';
    const h = harness(store);
    await h.manager.ready();
    expect(h.manager.layouts.map((l) => l.color)).toEqual([undefined, { kind: 'theme', token: 'purple' }, undefined]);
  });
});

describe('restoreActive', () => {
  function threeLayouts(activeSnapshot: string) {
    const store = new FakeStore();
    store.add('a', 'Work', activeSnapshot, 1);
    store.add('b', 'Broken', '{"version":1}', 2);
    store.add('c', 'Play', json(centre('c')), 3);
    store.active = 'a';
    return store;
  }

  it('opens the active Layout and attaches its snapshot', async () => {
    const h = harness(threeLayouts(json(centre('a'))));
    expect(await h.manager.restoreActive()).toBe(true);
    expect(h.current?.activeGroupId).toBe('g-a');
    expect(h.manager.activeLayout?.snapshot).toEqual(centre('a'));
    expect(h.store.backups).toBe(0);
  });

  it('reads the active snapshot as the catalog loads, before the restore asks, and only once', async () => {
    const h = harness(threeLayouts(json(centre('a'))));
    const reads: string[] = [];
    const load = h.host.loadSnapshot;
    h.host.loadSnapshot = (id) => {
      reads.push(id);
      return load(id);
    };
    await h.manager.ready();
    expect(reads).toEqual(['a']);
    expect(await h.manager.restoreActive()).toBe(true);
    expect(reads).toEqual(['a']);
    expect(h.current).toEqual(centre('a'));
  });

  it.each([
    ['refused by the centre', json(centre('a')), true],
    ['not JSON', '{{{', false],
    ['of the wrong shape', '{"version":1,"root":{},"tabs":[]}', false],
    ['invalid as a tree', json({ ...centre('a'), tabs: [] }), false],
  ])('an active snapshot %s falls back to the next usable Layout after a backup', async (_name, text, refused) => {
    const h = harness(threeLayouts(text));
    h.refuse.add('g-a');
    expect(await h.manager.restoreActive()).toBe(true);
    expect(h.replaced).toEqual(refused ? ['g-a', 'g-c'] : ['g-c']);
    expect(h.manager.activeLayoutId).toBe('c');
    expect(h.store.active).toBe('c');
    expect(h.recoveries).toEqual([['Work', 'Play', '/home/state/app-layout-recovery-1.db']]);
    expect(h.store.rows.get('a')!.snapshotJson).toBe(text);
    expect(names(h)).toEqual(['Work', 'Broken', 'Play']);
  });

  it('with every Layout refused, opens a fresh "Default 2" when "Default" is taken', async () => {
    const store = new FakeStore();
    store.add('a', 'Default', json(centre('a')), 1);
    store.add('b', 'Other', json(centre('b')), 2);
    store.active = 'a';
    const h = harness(store);
    h.refuse.add('g-a').add('g-b');
    expect(await h.manager.restoreActive()).toBe(true);
    expect(names(h)).toEqual(['Default', 'Other', 'Default 2']);
    expect(h.manager.activeLayout?.name).toBe('Default 2');
    expect(store.active).toBe(h.manager.activeLayoutId);
    expect(h.recoveries).toEqual([['Default', 'Default 2', '/home/state/app-layout-recovery-1.db']]);
  });

  it('fails when even the fresh Layout is refused', async () => {
    const store = new FakeStore();
    store.add('a', 'Work', json(centre('a')), 1);
    store.active = 'a';
    const h = harness(store);
    h.refuse.add('g-a').add('g-default1');
    await expect(h.manager.restoreActive()).rejects.toThrow('Could not restore Layout "Work" or a fresh recovery Layout');
  });

  it('a failed fallback commit puts the catalog and centre back and rejects', async () => {
    const h = harness(threeLayouts(json(centre('a'))));
    h.refuse.add('g-a');
    h.store.failNext = 'disk full';
    await expect(h.manager.restoreActive()).rejects.toThrow('disk full');
    expect(h.manager.activeLayoutId).toBe('a');
    expect(h.current).toBeUndefined();
    expect(h.manager.hasPendingSaveError).toBe(true);
  });

  it('a failed backup rejects the restore', async () => {
    const h = harness(threeLayouts('{{{'));
    h.host.backupStore = () => Promise.reject(new Error('no space'));
    await expect(h.manager.restoreActive()).rejects.toThrow('no space');
  });
});

describe('saving', () => {
  async function restored() {
    const store = new FakeStore();
    store.add('a', 'Work', json(centre('a')), 1);
    store.add('b', 'Play', json(centre('b')), 2);
    store.active = 'a';
    const h = harness(store);
    await h.manager.restoreActive();
    return h;
  }

  it('ignores saves before the restore', async () => {
    const h = harness();
    await h.manager.ready();
    h.manager.scheduleSave();
    h.manager.scheduleActiveIdentitySave();
    await h.manager.flush();
    expect(h.store.commits).toHaveLength(1);
  });

  it('a whole-centre save is immediate and canonical', async () => {
    const h = await restored();
    const live = centre('a', '/moved');
    (live.tabs[0] as { pane: Record<string, unknown> }).pane.columnConfig = [{ id: 'name' }];
    h.current = live;
    h.manager.scheduleSave();
    await h.manager.flush();
    const stored = JSON.parse(h.store.rows.get('a')!.snapshotJson);
    expect(stored.tabs[0].pane).toEqual({ id: 'p-a', path: '/moved' });
    expect(h.store.commits.every((c) => c.upsert?.id === 'a' && c.activeLayoutId === undefined)).toBe(true);
  });

  it('ten focus changes within 150 ms give one commit that patches the stored focus', async () => {
    vi.useFakeTimers();
    const h = await restored();
    const two: CenterLayoutSnapshotV1 = {
      version: 1,
      root: { kind: 'group', id: 'g-a', tabIds: ['t-a', 't-2'], activeTabId: 't-a' },
      activeGroupId: 'g-a',
      tabs: [...centre('a').tabs, { kind: 'explorer', id: 't-2', pinned: false, pane: { id: 'p-2', path: '/2' } }],
    };
    h.current = two;
    h.manager.scheduleSave();
    await vi.advanceTimersByTimeAsync(0);
    const before = h.store.commits.length;
    h.current = { ...two, root: { ...two.root, activeTabId: 't-2' } as CenterLayoutSnapshotV1['root'] };
    for (let i = 0; i < 10; i += 1) {
      h.manager.scheduleActiveIdentitySave();
      await vi.advanceTimersByTimeAsync(10);
    }
    expect(h.store.commits.length).toBe(before);
    await vi.advanceTimersByTimeAsync(150);
    expect(h.store.commits.length).toBe(before + 1);
    expect(JSON.parse(h.store.rows.get('a')!.snapshotJson).root.activeTabId).toBe('t-2');
  });

  it('a failed background save is reported; Discard makes the next flush write nothing', async () => {
    const h = await restored();
    h.store.failing = 'locked';
    h.current = centre('a', '/unsaved');
    h.manager.scheduleSave();
    await vi.waitFor(() => expect(h.errors).toHaveLength(1));
    expect(h.manager.hasPendingSaveError).toBe(true);
    // While saving fails, a switch fails at its flush and the centre stays.
    await expect(h.manager.switchTo('b')).rejects.toThrow('locked');
    expect(h.current).toEqual(centre('a', '/unsaved'));
    h.store.failing = undefined;
    h.manager.discardPendingChanges();
    expect(h.manager.hasPendingSaveError).toBe(false);
    expect(h.manager.activeLayout?.snapshot).toEqual(centre('a'));
    const count = h.store.commits.length;
    await h.manager.flush();
    expect(h.store.commits.length).toBe(count);
    expect(h.current).toEqual(centre('a', '/unsaved'));
  });
});

describe('catalog changes', () => {
  async function restored() {
    const store = new FakeStore();
    store.add('a', 'Work', json(centre('a')), 1);
    store.add('b', 'Plan', json(centre('b')), 2);
    store.active = 'a';
    const h = harness(store);
    await h.manager.restoreActive();
    return h;
  }

  it('create saves the outgoing centre first, then opens and stores the new Layout', async () => {
    const h = await restored();
    h.current = centre('a', '/last');
    const layout = await h.manager.create('  Review ');
    expect(layout.name).toBe('Review');
    expect(JSON.parse(h.store.rows.get('a')!.snapshotJson).tabs[0].pane.path).toBe('/last');
    expect(h.store.active).toBe(layout.id);
    expect(names(h)).toEqual(['Work', 'Plan', 'Review']);
    expect(h.manager.get('a')?.snapshot).toBeUndefined();
  });

  it.each([
    ['  Plan ', 'A Layout named "Plan" already exists'],
    ['plan', 'A Layout named "plan" already exists'],
    ['   ', 'Layout name is required'],
  ])('create(%j) fails with %s', async (name, message) => {
    const h = await restored();
    await expect(h.manager.create(name)).rejects.toThrow(message);
  });

  it('a refused replacement cancels create', async () => {
    const h = await restored();
    h.refuse.add('g-default1');
    await expect(h.manager.create('New')).rejects.toThrow('Layout switch cancelled');
    expect(names(h)).toEqual(['Work', 'Plan']);
  });

  it('duplicate of the active Layout saves it first and shares no id with it', async () => {
    const h = await restored();
    h.current = centre('a', '/fresh');
    const copy = await h.manager.duplicate('a', 'Work copy');
    expect(names(h)).toEqual(['Work', 'Work copy', 'Plan']);
    const original = JSON.stringify(JSON.parse(h.store.rows.get('a')!.snapshotJson));
    const dup = h.store.rows.get(copy.id)!.snapshotJson;
    for (const id of ['g-a', 't-a', 'p-a']) {
      expect(original).toContain(`"${id}"`);
      expect(dup).not.toContain(`"${id}"`);
    }
    expect(JSON.parse(dup).tabs[0].pane.path).toBe('/fresh');
    await expect(h.manager.duplicate('zz', 'X')).rejects.toThrow('Layout is no longer available');
  });

  it('switchTo opens another Layout; a failed commit puts everything back', async () => {
    const h = await restored();
    expect(await h.manager.switchTo('a')).toBe(true);
    expect(await h.manager.switchTo('zz')).toBe(false);
    expect(await h.manager.switchTo('b')).toBe(true);
    expect(h.current?.activeGroupId).toBe('g-b');
    expect(h.store.active).toBe('b');
    h.store.commits = [];
    h.store.failNext = undefined;
    const commit = h.host.commit;
    h.host.commit = async (c) => {
      if (c.activeLayoutId) throw new Error('refused');
      return commit(c);
    };
    await expect(h.manager.switchTo('a')).rejects.toThrow('refused');
    expect(h.manager.activeLayoutId).toBe('b');
    expect(h.current?.activeGroupId).toBe('g-b');
  });

  it('updateIdentity of a non-active Layout writes its stored snapshot back with the new identity', async () => {
    const h = await restored();
    expect(await h.manager.updateIdentity('b', { name: ' Plans ', icon: 'mdi:star', color: { kind: 'theme', token: 'red' } })).toBe(true);
    const row = h.store.rows.get('b')!;
    expect(row).toMatchObject({ name: 'Plans', icon: 'mdi:star', colorJson: '{"kind":"theme","token":"red"}' });
    expect(JSON.parse(row.snapshotJson)).toEqual(centre('b'));
    expect(h.manager.get('b')?.snapshot).toBeUndefined();
    await h.manager.updateIdentity('b', { icon: '', color: null });
    expect(h.store.rows.get('b')).toMatchObject({ icon: null, colorJson: null });
    expect(await h.manager.updateIdentity('zz', { name: 'x' })).toBe(false);
    await expect(h.manager.updateIdentity('b', { name: 'work' })).rejects.toThrow('A Layout named "work" already exists');
  });

  it('delete refuses the active and the only Layout and writes nothing then', async () => {
    const h = await restored();
    const count = h.store.commits.length;
    expect(await h.manager.delete('a')).toBe(false);
    expect(await h.manager.delete('zz')).toBe(false);
    expect(h.store.commits.length).toBe(count);
    expect(await h.manager.delete('b')).toBe(true);
    expect(h.store.rows.has('b')).toBe(false);
    expect(await h.manager.delete('a')).toBe(false);
  });
});

describe('two main windows of one process', () => {
  // The main window and a further one over the one app.db; the further window's own entry is a map
  // keyed by its label, as session.json keeps it.
  function further(store: FakeStore, entries: Map<string, CenterLayoutSnapshotV1>, label: string): Harness {
    const h = harness(store);
    h.host.saveWindowCenter = async (snapshot) => {
      entries.set(label, snapshot);
    };
    return h;
  }

  it("a further window's saves never replace the main window's centre, and a restart brings the main one back", async () => {
    const store = new FakeStore();
    store.add('a', 'Work', json(centre('a')), 1);
    store.add('b', 'Play', json(centre('b')), 2);
    store.active = 'a';
    const entries = new Map<string, CenterLayoutSnapshotV1>();
    const main = harness(store);
    const other = further(store, entries, 'window-1');
    await main.manager.restoreActive();
    await other.manager.restoreActive();
    expect(other.current).toEqual(centre('a')); // it starts from the active Layout

    main.current = centre('main-tabs');
    main.manager.scheduleSave();
    await main.manager.flush();
    other.current = centre('other-tabs');
    other.manager.scheduleSave();
    vi.useFakeTimers();
    other.manager.scheduleActiveIdentitySave();
    vi.advanceTimersByTime(200);
    vi.useRealTimers();
    await other.manager.flush();
    expect(JSON.parse(store.rows.get('a')!.snapshotJson)).toEqual(centre('main-tabs'));
    expect(entries.get('window-1')).toEqual(centre('other-tabs'));

    // Renaming the active Layout from the further window keeps the main window's centre in its row;
    // duplicating it there copies what that window shows.
    await other.manager.updateIdentity('a', { name: 'Work 1' });
    expect(store.rows.get('a')!.name).toBe('Work 1');
    expect(JSON.parse(store.rows.get('a')!.snapshotJson)).toEqual(centre('main-tabs'));
    const copy = await other.manager.duplicate('a', 'Copy');
    expect(JSON.parse(store.rows.get(copy.id)!.snapshotJson).tabs[0].pane.path).toBe('/other-tabs');
    expect(JSON.parse(store.rows.get('a')!.snapshotJson)).toEqual(centre('main-tabs'));

    // A restart: the main window shows what it saved.
    store.active = 'a';
    const restarted = harness(store);
    await restarted.manager.restoreActive();
    expect(restarted.current).toEqual(centre('main-tabs'));
  });
});

describe('snapshot conversions', () => {
  it('the canonical form drops pane columns and page-tab fold state', () => {
    const live: CenterLayoutSnapshotV1 = {
      version: 1,
      root: { kind: 'group', id: 'g', tabIds: ['e', 'p'], activeTabId: 'p' },
      activeGroupId: 'g',
      tabs: [
        { kind: 'explorer', id: 'e', pinned: false, pane: { id: 'pe', path: '/', columnConfig: [1] } },
        {
          kind: 'module',
          id: 'p',
          pinned: false,
          module: {
            id: 'm',
            type: 'korvel.module.page-tab',
            state: { subjectPath: '/a', metadataSectionCollapsed: true, pagePropertiesCollapsed: false },
          },
        },
      ],
    };
    const canonical = createLayoutCenterSnapshot(live);
    expect(canonical.tabs[0]).toEqual({ kind: 'explorer', id: 'e', pinned: false, pane: { id: 'pe', path: '/' } });
    expect(canonical.tabs[1]).toMatchObject({ module: { state: { subjectPath: '/a' } } });
    expect(live.tabs[0]).toHaveProperty('pane.columnConfig');
  });

  it('a duplicate maps tab ids consistently and keeps branches', () => {
    let n = 0;
    const source: CenterLayoutSnapshotV1 = {
      version: 1,
      root: {
        kind: 'branch',
        direction: 'vertical',
        ratio: 0.3,
        first: { kind: 'group', id: 'g1', tabIds: ['a', 'b'], activeTabId: 'b' },
        second: { kind: 'group', id: 'g2', tabIds: [] },
      },
      activeGroupId: 'g2',
      tabs: [
        { kind: 'explorer', id: 'a', pinned: true, pinnedLocation: '/x', pane: { id: 'pa', path: '/x' } },
        { kind: 'module', id: 'b', pinned: false, module: { id: 'mb', type: 'terminal' } },
      ],
    };
    const dup = duplicateLayoutCenterSnapshot(source, () => `n${(n += 1)}`);
    expect(dup.root).toEqual({
      kind: 'branch',
      direction: 'vertical',
      ratio: 0.3,
      first: { kind: 'group', id: 'n1', tabIds: ['n2', 'n3'], activeTabId: 'n3' },
      second: { kind: 'group', id: 'n4', tabIds: [] },
    });
    expect(dup.activeGroupId).toBe('n4');
    expect(dup.tabs.map((t) => t.id)).toEqual(['n2', 'n3']);
    expect(dup.tabs[0]).toMatchObject({ pinned: true, pinnedLocation: '/x', pane: { id: 'n5', path: '/x' } });
    expect(dup.tabs[1]).toMatchObject({ module: { id: 'n6', type: 'terminal' } });
  });

  it.each([
    ['  /data ', '/home/me', '/data'],
    ['   ', '/home/me', '/home/me'],
    ['   ', undefined, '/'],
  ])('resolveNewLayoutStartPath(%j, %j) = %s', (dir, home, expected) => {
    expect(resolveNewLayoutStartPath(dir, home)).toBe(expected);
  });

  it.each([
    ['"purple"', { kind: 'theme', token: 'purple' }],
    ['{"r":1,"g":2,"b":3}', { kind: 'rgb', r: 1, g: 2, b: 3 }],
    ['{"r":256,"g":0,"b":0}', undefined],
    ['42', undefined],
    ['not json', undefined],
    [null, undefined],
  ])('parseLayoutColorJson(%j)', (text, expected) => {
    expect(parseLayoutColorJson(text)).toEqual(expected);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { DirectoryRuntimeHost } from '$app_core/directory-runtime/directory-runtime-host';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { ExplorerPane } from './explorer-pane.svelte';

const dir = (path: string): FileEntry => ({ name: path.split('/').pop()!, path, is_dir: true, is_file: false, size: 0 });
const file = (path: string): FileEntry => ({ name: path.split('/').pop()!, path, is_dir: false, is_file: true, size: 1 });

/** Opens answer when released, in any order the test chooses. */
function slowNative(listing: Record<string, FileEntry[]>) {
  const pending: { path: string; resolve: () => void }[] = [];
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const deps = {
    async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
      calls.push({ cmd, args });
      if (process.env.DBG) console.log("invoke", cmd, args.path);
      const path = String(args.path);
      if (cmd === 'open_directory_cmd') {
        await new Promise<void>((resolve) => pending.push({ path, resolve }));
        return { path, entries: listing[path] ?? [], revision: null, folderUnavailable: !(path in listing) } as T;
      }
      if (cmd === 'read_directory_recursive_cmd') {
        await new Promise<void>((resolve) => pending.push({ path: `rec:${path}`, resolve }));
        return (listing[path] ?? []) as T;
      }
      if (cmd === 'read_directory') throw new Error('No such file or directory');
      return null as T;
    },
    listen: async () => () => {},
    notifyError: () => {},
  };
  const answer = async (path: string) => {
    let i = pending.findIndex((p) => p.path === path);
    for (let k = 0; i < 0 && k < 50; k++) {
      await new Promise((r) => setTimeout(r, 0));
      i = pending.findIndex((p) => p.path === path);
    }
    if (i < 0) throw new Error(`no open of ${path} is waiting`);
    pending.splice(i, 1)[0].resolve();
    for (let k = 0; k < 5; k++) await Promise.resolve();
    await new Promise((r) => setTimeout(r, 0));
  };
  return { deps, answer, calls };
}

function makePane(native: ReturnType<typeof slowNative>, showHidden = false) {
  const host = new DirectoryRuntimeHost(native.deps);
  const events: string[] = [];
  const pane = new ExplorerPane({
    host,
    showHiddenFiles: () => showHidden,
    hiddenFileGlobs: () => ['.DS_Store'],
    navigationChanged: (path) => events.push(path),
    invoke: native.deps.invoke,
  });
  pane.tabId = 'tab';
  return { pane, host, events };
}

describe('ExplorerPane navigation', () => {
  it('a newer navigation supersedes an older one that answers later', async () => {
    const n = slowNative({ '/a': [file('/a/one')], '/b': [file('/b/two')] });
    const { pane, events } = makePane(n);
    const first = pane.navigation.navigateTo('/a');
    const second = pane.navigation.navigateTo('/b/');
    await n.answer('/b');
    await n.answer('/a');
    expect(await second).toBe(true);
    expect(await first).toBe(false);
    expect(pane.navigation.currentPath).toBe('/b');
    expect(pane.navigation.history).toEqual(['/a', '/b']);
    expect(pane.fileSystem.files.map((f) => f.name)).toEqual(['two']);
    // The event follows the frame with the rows.
    await vi.waitFor(() => expect(events).toEqual(['/b']));
  });

  it('history: back twice then a new folder drops the forward entries; up stops at the root', async () => {
    const n = slowNative({ '/': [], '/a': [], '/a/b': [], '/a/b/c': [], '/x': [] });
    const { pane } = makePane(n);
    const nav = pane.navigation;
    const go = async (p: Promise<boolean>, path: string) => {
      await n.answer(path);
      return p;
    };
    await go(nav.navigateTo('/a'), '/a');
    await go(nav.navigateTo('/a/b'), '/a/b');
    await go(nav.navigateTo('/a/b/c'), '/a/b/c');
    await go(nav.back(), '/a/b');
    await go(nav.back(), '/a');
    expect([nav.currentPath, nav.canBack, nav.canForward]).toEqual(['/a', false, true]);
    await go(nav.navigateTo('/x'), '/x');
    expect(nav.history).toEqual(['/a', '/x']);
    await go(nav.up(), '/');
    expect([nav.currentPath, nav.canUp]).toEqual(['/', false]);
    expect(await nav.up()).toBe(false);
  });

  it('lists visible entries folders first and says why a folder cannot be read', async () => {
    const n = slowNative({ '/p': [file('/p/b.txt'), file('/p/.hidden'), dir('/p/zdir'), file('/p/a10'), file('/p/a9'), file('/p/.DS_Store')] });
    const { pane } = makePane(n);
    const p = pane.navigation.navigateTo('/p');
    await n.answer('/p');
    await p;
    expect(pane.sortedFiles.map((f) => f.name)).toEqual(['zdir', 'a10', 'a9', 'b.txt']);
    const gone = pane.navigation.navigateTo('/gone');
    expect(pane.fileSystem.isPending).toBe(true);
    await n.answer('/gone');
    await gone;
    await new Promise((r) => setTimeout(r, 0));
    expect(pane.fileSystem.loadError).toBe('This folder is currently unavailable');
    expect(pane.fileSystem.unavailableReason).toBe('No such file or directory');
    expect(pane.fileSystem.files).toEqual([]);
    expect(pane.navigation.canBack).toBe(true);
  });

  it('drops a recursive answer for a folder that is no longer the latest request', async () => {
    const n = slowNative({ '/a': [file('/a/old')], '/b': [file('/b/new')] });
    const { pane } = makePane(n);
    const a = pane.fileSystem.loadDirectoryRecursive('/a');
    const b = pane.fileSystem.loadDirectoryRecursive('/b');
    await n.answer('rec:/b');
    await n.answer('rec:/a');
    await Promise.all([a, b]);
    expect(pane.fileSystem.recursiveLoadedPath).toBe('/b');
    expect(pane.fileSystem.recursiveFiles.map((f) => f.name)).toEqual(['new']);
    expect(pane.fileSystem.isRecursiveLoading).toBe(false);
  });
});

describe('ExplorerPane column layout', () => {
  function columnPanes(stored: Record<string, unknown>) {
    const n = slowNative({ '/a': [file('/a/one')], '/b': [] });
    const host = new DirectoryRuntimeHost(n.deps);
    const writes: Array<[string, unknown]> = [];
    const announced: unknown[] = [];
    const panes: ExplorerPane[] = [];
    const store = {
      get: async (path: string) => (stored[path] as { columns: unknown[] }) ?? null,
      set: async (path: string, bundle: unknown) => void writes.push([path, JSON.parse(JSON.stringify(bundle))]),
    };
    const make = () => {
      const pane = new ExplorerPane({
        host,
        showHiddenFiles: () => false,
        hiddenFileGlobs: () => [],
        invoke: n.deps.invoke,
        columnLayout: store,
        columnLayoutChanged: (payload) => {
          announced.push(payload);
          // What the core does with the event: every other pane on the folder takes it silently.
          for (const other of panes)
            if (other.id !== payload.sourcePaneId && other.navigation.currentPath === payload.browsedPath)
              other.columns.restoreLayoutBundle({ columns: payload.columnConfig, calculationRowVisible: payload.calculationRowVisible }, { silent: true });
        },
      });
      pane.tabId = `tab-${panes.length}`;
      panes.push(pane);
      return pane;
    };
    return { n, make, writes, announced };
  }

  it('a folder binds its stored layout, changes are stored for it and reach the other pane on it without an echo', async () => {
    const { n, make, writes, announced } = columnPanes({ '/a': { columns: [{ id: 'size', order: 0, width: 95 }, { id: 'name', order: 1 }], calculationRowVisible: false } });
    const p1 = make();
    const p2 = make();
    const nav1 = p1.navigation.navigateTo('/a');
    const nav2 = p2.navigation.navigateTo('/a');
    await n.answer('/a');
    await Promise.all([nav1, nav2]);
    expect(p1.columns.visibleColumns.map((c) => c.id)).toEqual(['size', 'name']);
    expect(writes).toEqual([]); // binding is silent
    p1.columns.moveVisibleColumn('name', 0);
    expect(writes.map(([p]) => p)).toEqual(['/a']);
    expect(p2.columns.visibleColumns.map((c) => c.id)).toEqual(['name', 'size']);
    expect(announced).toHaveLength(1);
    expect(announced[0]).toMatchObject({ browsedPath: '/a', savedViewsCount: 0, sourcePaneId: p1.id });

    // A folder without a stored layout gets the defaults; a pending width change stays with the folder it was made in.
    p1.columns.setColumnWidth('name', 400);
    const away = p1.navigation.navigateTo('/b');
    await n.answer('/b');
    await away;
    expect(writes.map(([p]) => p)).toEqual(['/a', '/a']);
    expect((writes[1][1] as { columns: Array<{ id: string; width: number }> }).columns.find((c) => c.id === 'name')?.width).toBe(400);
    expect(p1.columns.visibleColumns.map((c) => c.id)).toEqual(['name', 'type', 'modified', 'size']);
  });

  /** A pane on '/a' whose stored column layout is still being read: `reads[0]` answers that read. */
  async function paneReadingItsLayout() {
    const n = slowNative({ '/a': [file('/a/one')] });
    const reads: Array<(bundle: unknown) => void> = [];
    const writes: unknown[] = [];
    const pane = new ExplorerPane({
      host: new DirectoryRuntimeHost(n.deps),
      showHiddenFiles: () => false,
      hiddenFileGlobs: () => [],
      invoke: n.deps.invoke,
      columnLayout: {
        get: () => new Promise((resolve) => reads.push(resolve as (bundle: unknown) => void)) as never,
        set: async (_path, bundle) => void writes.push(JSON.parse(JSON.stringify(bundle))),
      },
    });
    pane.tabId = 'tab';
    const nav = pane.navigation.navigateTo('/a');
    await n.answer('/a');
    await nav;
    return { pane, reads, writes };
  }

  it('a column change made while the stored layout is still being read is not undone by its arrival', async () => {
    const { pane, reads, writes } = await paneReadingItsLayout();
    expect(reads).toHaveLength(1);
    pane.columns.moveVisibleColumn('size', 0);
    reads[0]({ columns: [{ id: 'name', order: 0, width: 300 }, { id: 'size', order: 1 }], calculationRowVisible: false });
    await new Promise((r) => setTimeout(r, 0));
    expect(pane.columns.visibleColumns.map((c) => c.id)).toEqual(['size', 'name', 'type', 'modified']);
    expect(writes).toHaveLength(1);
  });

  it('a column call that changes nothing while the stored layout is read lets the stored layout in', async () => {
    const { pane, reads } = await paneReadingItsLayout();
    pane.columns.setCalculationRowVisible(pane.columns.calculationRowVisible);
    pane.columns.setColumnVisible('no-such-column', true);
    reads[0]({ columns: [{ id: 'name', order: 0, width: 300 }, { id: 'size', order: 1 }], calculationRowVisible: false });
    await new Promise((r) => setTimeout(r, 0));
    expect(pane.columns.visibleColumns.map((c) => c.id)).toEqual(['name', 'size']);
  });
});

describe('ExplorerPane saved views of the browsed folder', () => {
  const DEFAULTS = {
    viewMode: 'details',
    sortCriteria: [{ property: 'name', order: 'asc' as const }],
    filterGroup: { logic: 'and' as const, children: [] },
    groupBy: null,
    groupDirection: 'asc' as const,
    collapsedGroups: [],
    filterScope: 'current' as const,
    showFiles: true,
  };
  const nameFilter = { logic: 'and', children: [{ type: 'condition', id: 'c1', property: 'name', operator: 'contains', value: 'a' }] };

  function boundPane(views: Record<string, Record<string, unknown>[]>, remembered: Record<string, string> = {}) {
    const n = slowNative({ '/a': [file('/a/x')], '/b': [file('/b/y'), dir('/b/sub')], '/b/sub': [file('/b/sub/deep')] });
    const stored: Record<string, Record<string, unknown>[]> = JSON.parse(JSON.stringify(views));
    const layouts: Array<[string, unknown]> = [];
    const lastPaths: string[] = [];
    const store = {
      listForScope: async (scope: string) => JSON.parse(JSON.stringify(stored[scope] ?? [])),
      saveView: async (scope: string, view: Record<string, unknown>) => {
        const list = (stored[scope] ??= []);
        const i = list.findIndex((v) => v.id === view.id);
        if (i >= 0) list[i] = JSON.parse(JSON.stringify(view));
        else list.push(JSON.parse(JSON.stringify(view)));
        return view;
      },
      deleteView: async (scope: string, id: string) => void (stored[scope] = (stored[scope] ?? []).filter((v) => v.id !== id)),
      reorderViews: async () => {},
    };
    const pane = new ExplorerPane({
      host: new DirectoryRuntimeHost(n.deps),
      showHiddenFiles: () => false,
      hiddenFileGlobs: () => [],
      invoke: n.deps.invoke,
      savedViews: () => store as never,
      defaultDirectoryViewState: () => JSON.parse(JSON.stringify(DEFAULTS)),
      lastActiveSavedView: (_pane, scope) => remembered[scope] ?? null,
      recordLastExplorerPath: (path) => lastPaths.push(path),
      columnLayout: { get: async () => null, set: async (path, bundle) => void layouts.push([path, bundle]) },
    });
    pane.tabId = 'tab';
    const go = async (path: string) => {
      const run = pane.navigation.navigateTo(path);
      await n.answer(path);
      return run;
    };
    return { pane, go, stored, layouts, lastPaths, n };
  }
  const sortOf = (pane: ExplorerPane) => pane.view.toSnapshotFields().sortCriteria;

  it('sorting, grouping and filters stay with their folder: a folder without views shows the defaults, one with views its view', async () => {
    const { pane, go, lastPaths } = boundPane({
      '/b': [{ id: 'v1', name: 'By size', sortCriteria: [], sortBy: 'size', groupByProperty: 'kind', filterGroup: { logic: 'or', conditions: [] } }],
    });
    await go('/a');
    pane.view.sort.criteria = [{ property: 'modified', order: 'desc' }];
    pane.view.filter.filterGroup = nameFilter;
    pane.view.group.restore('kind', 'desc', []);
    expect(pane.isDirectoryExplicitDirty).toBe(true);

    await go('/b');
    expect(pane.activeSavedViewId).toBe('v1');
    expect(sortOf(pane)).toEqual([{ property: 'size', order: 'asc' }]);
    expect([pane.view.group.groupBy, pane.view.group.direction, pane.view.filterActive]).toEqual(['kind', 'asc', false]);
    expect(pane.isDirectoryExplicitDirty).toBe(false);

    await go('/a');
    expect(pane.activeSavedViewId).toBeNull();
    expect(sortOf(pane)).toEqual([{ property: 'name', order: 'asc' }]);
    expect([pane.view.group.groupBy, pane.view.filterActive]).toEqual([null, false]);
    expect(pane.toSnapshot().activeSavedViewsByScope).toEqual({ '/b': 'v1', '/a': null });
    await vi.waitFor(() => expect(lastPaths).toEqual(['/a', '/b', '/a']));
  });

  it.each([
    ['the pane’s own choice for the folder', { '/b': 'v1' }, 'v2', 'v2'],
    ['the session’s choice when the pane has none', { '/b': 'v2' }, null, 'v2'],
    ['the first view when the remembered one is gone', { '/b': 'gone' }, null, 'v1'],
  ])('a folder with several views activates %s', async (_name, remembered, chosen, expected) => {
    const { pane, go } = boundPane({ '/b': [{ id: 'v1', name: 'One' }, { id: 'v2', name: 'Two', viewMode: 'grid' }] }, remembered);
    await go('/b');
    if (chosen) {
      pane.setActiveSavedViewId(chosen);
      await go('/a');
      await go('/b');
    }
    expect(pane.activeSavedViewId).toBe(expected);
    expect(pane.view.viewMode).toBe(expected === 'v2' ? 'grid' : 'details');
  });

  it('no listing reaches the pane before the folder’s view state is applied, even one another pane has loaded', async () => {
    const n = slowNative({ '/a': [file('/a/x')] });
    const host = new DirectoryRuntimeHost(n.deps);
    let open!: () => void;
    const gate = new Promise<void>((r) => (open = r));
    const make = (store: unknown) => {
      const pane = new ExplorerPane({
        host,
        showHiddenFiles: () => false,
        hiddenFileGlobs: () => [],
        invoke: n.deps.invoke,
        savedViews: () => store as never,
        defaultDirectoryViewState: () => JSON.parse(JSON.stringify(DEFAULTS)),
        columnLayout: { get: async () => null, set: async () => {} },
      });
      pane.tabId = `tab-${Math.random()}`;
      return pane;
    };
    const other = make({ listForScope: async () => [] });
    const run = other.navigation.navigateTo('/a');
    await n.answer('/a');
    expect(await run).toBe(true);
    // The folder's views are still being read when this pane arrives; the other pane refreshes meanwhile.
    const pane = make({ listForScope: async () => (await gate, []) });
    pane.view.viewMode = 'grid';
    const arriving = pane.navigation.navigateTo('/a');
    await new Promise((r) => setTimeout(r, 0));
    const refresh = other.navigation.refresh();
    await n.answer('/a');
    await refresh;
    expect([pane.navigation.currentPath, pane.fileSystem.isPending, pane.fileSystem.files.length]).toEqual(['/a', true, 0]);
    open();
    expect(await arriving).toBe(true);
    expect([pane.fileSystem.isPending, pane.fileSystem.files.map((f) => f.name), pane.view.viewMode]).toEqual([false, ['x'], 'details']);
  });

  it('a navigation asks for its listing while the folder’s views are read; the rows come once they are applied', async () => {
    const n = slowNative({ '/a': [file('/a/x')] });
    let open!: () => void;
    const gate = new Promise<void>((r) => (open = r));
    const pane = new ExplorerPane({
      host: new DirectoryRuntimeHost(n.deps),
      showHiddenFiles: () => false,
      hiddenFileGlobs: () => [],
      invoke: n.deps.invoke,
      savedViews: () => ({ listForScope: async () => (await gate, [{ id: 'v1', name: 'Grid', viewMode: 'grid' }]) }) as never,
      defaultDirectoryViewState: () => JSON.parse(JSON.stringify(DEFAULTS)),
      columnLayout: { get: async () => null, set: async () => {} },
    });
    pane.tabId = 'tab';
    const arriving = pane.navigation.navigateTo('/a');
    // The open is on its way (and answers) before the views are read; the pane waits for them.
    await n.answer('/a');
    expect(n.calls.filter((c) => c.cmd === 'open_directory_cmd').map((c) => c.args.path)).toEqual(['/a']);
    expect([pane.fileSystem.isPending, pane.fileSystem.files.length, pane.view.viewMode]).toEqual([true, 0, 'details']);
    open();
    expect(await arriving).toBe(true);
    expect([pane.fileSystem.isPending, pane.fileSystem.files.map((f) => f.name), pane.view.viewMode, pane.activeSavedViewId]).toEqual([false, ['x'], 'grid', 'v1']);
    expect(n.calls.filter((c) => c.cmd === 'open_directory_cmd')).toHaveLength(1);
  });

  it('creating a view applies it clean; deleting the last active one keeps its columns as the folder’s own', async () => {
    const { pane, go, stored, layouts } = boundPane({});
    await go('/a');
    pane.view.sort.criteria = [{ property: 'size', order: 'desc' }];
    const view = await pane.createSavedView('  Mine ');
    expect(view?.name).toBe('Mine');
    expect(stored['/a'].map((v) => v.name)).toEqual(['Mine']);
    expect(pane.activeSavedViewId).toBe(view!.id);
    expect(sortOf(pane)).toEqual([{ property: 'name', order: 'asc' }]);
    expect(pane.isDirectoryExplicitDirty).toBe(false);

    pane.view.sort.criteria = [{ property: 'size', order: 'desc' }];
    expect(pane.isDirectoryExplicitDirty).toBe(true);
    await pane.saveExplicitToActiveView();
    expect(pane.isDirectoryExplicitDirty).toBe(false);
    expect(stored['/a'][0].sortCriteria).toEqual([{ property: 'size', order: 'desc' }]);

    await pane.deleteSavedView(view!.id);
    expect(pane.savedViewsCount).toBe(0);
    expect(layouts.map(([p]) => p)).toEqual(['/a']);
    expect(sortOf(pane)).toEqual([{ property: 'name', order: 'asc' }]);
  });

  it('the flatten scope with a condition asks for the recursive listing, and a refresh asks again', async () => {
    const { pane, go, n } = boundPane({ '/b': [{ id: 'v', name: 'Flat', filterScope: 'flatten', filterGroup: nameFilter }] });
    pane.init();
    const recursive = () => n.calls.filter((c) => c.cmd === 'read_directory_recursive_cmd').map((c) => c.args.path);
    await go('/a');
    expect(recursive()).toEqual([]);
    await go('/b');
    await n.answer('rec:/b');
    expect(recursive()).toEqual(['/b']);
    expect(pane.fileSystem.recursiveLoadedPath).toBe('/b');
    const refresh = pane.navigation.refresh();
    await n.answer('/b');
    await n.answer('rec:/b');
    await refresh;
    expect(recursive()).toEqual(['/b', '/b']);
    pane.destroy();
  });
});

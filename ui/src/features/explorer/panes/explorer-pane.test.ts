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
      if (process.env.DBG) console.log('invoke', cmd, args.path);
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
    const n = slowNative({
      '/p': [file('/p/b.txt'), file('/p/.hidden'), dir('/p/zdir'), file('/p/a10'), file('/p/a9'), file('/p/.DS_Store')],
    });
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
              other.columns.restoreLayoutBundle(
                { columns: payload.columnConfig, calculationRowVisible: payload.calculationRowVisible },
                { silent: true },
              );
        },
      });
      pane.tabId = `tab-${panes.length}`;
      panes.push(pane);
      return pane;
    };
    return { n, make, writes, announced };
  }

  it('a folder binds its stored layout, changes are stored for it and reach the other pane on it without an echo', async () => {
    const { n, make, writes, announced } = columnPanes({
      '/a': {
        columns: [
          { id: 'size', order: 0, width: 95 },
          { id: 'name', order: 1 },
        ],
        calculationRowVisible: false,
      },
    });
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
    reads[0]({
      columns: [
        { id: 'name', order: 0, width: 300 },
        { id: 'size', order: 1 },
      ],
      calculationRowVisible: false,
    });
    await new Promise((r) => setTimeout(r, 0));
    expect(pane.columns.visibleColumns.map((c) => c.id)).toEqual(['size', 'name', 'type', 'modified']);
    expect(writes).toHaveLength(1);
  });

  it('a column call that changes nothing while the stored layout is read lets the stored layout in', async () => {
    const { pane, reads } = await paneReadingItsLayout();
    pane.columns.setCalculationRowVisible(pane.columns.calculationRowVisible);
    pane.columns.setColumnVisible('no-such-column', true);
    reads[0]({
      columns: [
        { id: 'name', order: 0, width: 300 },
        { id: 'size', order: 1 },
      ],
      calculationRowVisible: false,
    });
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
      '/b': [
        {
          id: 'v1',
          name: 'By size',
          sortCriteria: [],
          sortBy: 'size',
          groupByProperty: 'kind',
          filterGroup: { logic: 'or', conditions: [] },
        },
      ],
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
    const { pane, go } = boundPane(
      {
        '/b': [
          { id: 'v1', name: 'One' },
          { id: 'v2', name: 'Two', viewMode: 'grid' },
        ],
      },
      remembered,
    );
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
    expect([pane.fileSystem.isPending, pane.fileSystem.files.map((f) => f.name), pane.view.viewMode, pane.activeSavedViewId]).toEqual([
      false,
      ['x'],
      'grid',
      'v1',
    ]);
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

describe('ExplorerPane saved views of a Workspace Folder root', () => {
  const ROOT = '/ws';
  const props = [
    { id: 'p1', name: 'p1', displayName: 'Status', type: 'status' },
    { id: 'p2', name: 'p2', displayName: 'Due', type: 'date' },
  ];
  const viewColumns = [
    { id: 'name', visible: true, width: 300, order: 0 },
    { id: 'prop_p1', visible: true, width: 140, order: 1 },
    { id: 'prop_p2', visible: true, width: 140, order: 2 },
    { id: 'size', visible: false, width: 90, order: 3 },
  ];

  /**
   * A pane whose workspace binding is played by the test: the root is a Workspace Folder whose
   * properties arrive with the catalog demand; `warmIndex` false is the window at start, before the
   * known Workspace Folders are read (only the bound workspace tells the root).
   */
  function workspacePane(options: { warmIndex: boolean }) {
    const n = slowNative({
      [ROOT]: [file(`${ROOT}/a.md`), file(`${ROOT}/b.md`), dir(`${ROOT}/sub`)],
      [`${ROOT}/sub`]: [file(`${ROOT}/sub/b.md`)],
    });
    const views: Record<string, unknown>[] = [
      { id: 'v1', name: 'Table', viewMode: 'details', columnConfig: JSON.parse(JSON.stringify(viewColumns)) },
    ];
    const saves: Record<string, unknown>[] = [];
    const store = {
      listForScope: async (scope: string, root?: string | null) =>
        scope === ROOT && root === ROOT ? JSON.parse(JSON.stringify(views)) : [],
      saveView: async (scope: string, view: Record<string, unknown>, root?: string | null) => {
        if (scope !== ROOT || root !== ROOT) throw new Error(`unexpected store for ${scope}`);
        saves.push(JSON.parse(JSON.stringify(view)));
        views.splice(
          views.findIndex((v) => v.id === view.id),
          1,
          JSON.parse(JSON.stringify(view)),
        );
        return view;
      },
      deleteView: async () => {},
      reorderViews: async () => {},
    };
    const pane = new ExplorerPane({
      host: new DirectoryRuntimeHost(n.deps),
      showHiddenFiles: () => false,
      hiddenFileGlobs: () => [],
      invoke: n.deps.invoke,
      savedViews: () => store as never,
      defaultDirectoryViewState: () =>
        ({
          viewMode: 'details',
          sortCriteria: [{ property: 'name', order: 'asc' }],
          filterGroup: { logic: 'and', children: [] },
          groupBy: null,
          groupDirection: 'asc',
          collapsedGroups: [],
          filterScope: 'current',
          showFiles: true,
        }) as never,
      savedViewsWorkspaceRoot: (scope, _browsed, loaded) => (loaded === scope || (options.warmIndex && scope === ROOT) ? scope : null),
      columnLayout: { get: async () => null, set: async () => {} },
    });
    pane.tabId = 'tab';
    // The workspace side: bound on the root only, its properties known once the catalog is opened.
    const ws = { path: null as string | null, known: false, properties: props, gate: null as Promise<void> | null };
    const w = pane.workspace as unknown as Record<string, unknown>;
    Object.defineProperty(w, 'isInWorkspace', { get: () => ws.path !== null });
    Object.defineProperty(w, 'workspacePath', { get: () => ws.path });
    Object.defineProperty(w, 'propertyDefsKnown', { get: () => ws.path !== null && ws.known });
    Object.defineProperty(w, 'properties', { get: () => (ws.path ? ws.properties : []) });
    w.checkAndLoadWorkspace = async (path: string) => {
      const next = path === ROOT ? ROOT : null;
      if (next !== ws.path) ws.known = false;
      ws.path = next;
    };
    w.demandCatalog = async () => {
      if (!ws.path) return;
      await (ws.gate ?? Promise.resolve());
      ws.known = true;
      pane.columns.syncPropertyColumns();
    };
    const go = async (run: Promise<boolean>, path: string) => {
      await n.answer(path);
      await run;
      await vi.waitFor(() => expect(ws.path === null || ws.known).toBe(true));
      for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
    };
    const shown = () => pane.columns.visibleColumns.map((c) => c.id);
    return { pane, go, views, saves, ws, shown };
  }

  it('leaving the root for a sub-folder and coming back keeps the active view’s property columns, in the pane and in the store', async () => {
    const { pane, go, views, saves, shown } = workspacePane({ warmIndex: true });
    await go(pane.navigation.navigateTo(ROOT), ROOT);
    expect(pane.activeSavedViewId).toBe('v1');
    expect(shown()).toEqual(['name', 'prop_p1', 'prop_p2']);

    await go(pane.navigation.navigateTo(`${ROOT}/sub`), `${ROOT}/sub`);
    expect(pane.activeSavedViewId).toBeNull();
    await go(pane.navigation.back(), ROOT);
    expect(pane.activeSavedViewId).toBe('v1');
    expect(shown()).toEqual(['name', 'prop_p1', 'prop_p2']);
    await go(pane.navigation.up(), '/');
    await go(pane.navigation.navigateTo(ROOT), ROOT);
    expect(shown()).toEqual(['name', 'prop_p1', 'prop_p2']);
    // Nothing was written back on the way: the view keeps its columns as stored.
    expect(saves).toEqual([]);
    expect((views[0].columnConfig as { id: string; visible: boolean }[]).filter((c) => c.visible).map((c) => c.id)).toEqual([
      'name',
      'prop_p1',
      'prop_p2',
    ]);
  });

  it('a property added elsewhere gets a hidden column once the properties are known, and the view stores it beside the kept ones', async () => {
    const { pane, go, views, ws, shown } = workspacePane({ warmIndex: true });
    ws.properties = [...props, { id: 'p3', name: 'p3', displayName: 'Notes', type: 'text' }];
    await go(pane.navigation.navigateTo(ROOT), ROOT);
    expect(shown()).toEqual(['name', 'prop_p1', 'prop_p2']);
    await vi.waitFor(() => expect((views[0].columnConfig as { id: string }[]).map((c) => c.id)).toContain('prop_p3'));
    const stored = views[0].columnConfig as { id: string; visible: boolean }[];
    expect(stored.filter((c) => c.visible).map((c) => c.id)).toEqual(['name', 'prop_p1', 'prop_p2']);
  });

  it('a column change made before the properties are known is stored once they are', async () => {
    const { pane, go, views, ws } = workspacePane({ warmIndex: true });
    let open!: () => void;
    ws.gate = new Promise<void>((r) => (open = r));
    const run = pane.navigation.navigateTo(ROOT);
    await vi.waitFor(() => expect(pane.activeSavedViewId).toBe('v1'));
    await vi.waitFor(() => expect(ws.path).toBe(ROOT));
    pane.columns.setColumnVisible('size', true);
    expect(views[0].columnConfig).toEqual(viewColumns);
    open();
    await go(run, ROOT);
    const stored = views[0].columnConfig as { id: string; visible: boolean }[];
    expect(stored.filter((c) => c.visible).map((c) => c.id)).toEqual(['name', 'prop_p1', 'prop_p2', 'size']);
  });

  it('at start, before the known Workspace Folders are read, the root still shows its stored views', async () => {
    const { pane, go, shown } = workspacePane({ warmIndex: false });
    await go(pane.navigation.navigateTo(ROOT), ROOT);
    expect(pane.savedViews.map((v) => v.id)).toEqual(['v1']);
    expect(pane.activeSavedViewId).toBe('v1');
    expect(shown()).toEqual(['name', 'prop_p1', 'prop_p2']);

    const restored = workspacePane({ warmIndex: false });
    const run = restored.pane.navigation.restoreState(ROOT, [ROOT], 0);
    await restored.go(
      run.then(() => true),
      ROOT,
    );
    expect(restored.pane.savedViews.map((v) => v.id)).toEqual(['v1']);
    expect(restored.pane.activeSavedViewId).toBe('v1');
    expect(restored.shown()).toEqual(['name', 'prop_p1', 'prop_p2']);
    expect(restored.saves).toEqual([]);
  });

  it('the filter picker offers the folder’s properties with their options, and a property condition filters the rows', async () => {
    const { pane, go, ws } = workspacePane({ warmIndex: true });
    ws.properties = [
      {
        id: 'p1',
        name: 'p1',
        displayName: 'Status',
        type: 'status',
        config: {
          options: [
            { id: 'o1', value: 'Open' },
            { id: 'o2', value: 'Done' },
          ],
        },
      },
      { id: 'p2', name: 'p2', displayName: 'Due', type: 'date' },
    ] as never;
    const w = pane.workspace as unknown as Record<string, unknown>;
    w.getPropertyValueState = (path: string, id: string) =>
      id === 'p1' && !path.endsWith('/sub')
        ? { status: 'ready', value: { valueText: path.endsWith('/a.md') ? 'o2' : 'o1' } }
        : { status: 'ready', value: null };
    w.requestActiveViewSemanticCells = async () => {};
    await go(pane.navigation.navigateTo(ROOT), ROOT);
    const offered = pane.view.filter.getAvailableProperties().map((p) => [p.label, p.type]);
    expect(offered).toEqual(
      expect.arrayContaining([
        ['Status', 'status'],
        ['Due', 'date'],
      ]),
    );
    expect(pane.view.filter.getAvailableProperties().find((p) => p.id === 'p1')?.options).toEqual([
      { id: 'o1', value: 'Open' },
      { id: 'o2', value: 'Done' },
    ]);
    expect(pane.view.sortedFiles.map((f) => f.name)).toEqual(['sub', 'a.md', 'b.md']);
    pane.view.filter.addCondition('p1', 'is', 'o2');
    // The folder has no Status: "is" hides it, "is not" keeps it.
    await vi.waitFor(() => expect(pane.view.sortedFiles.map((f) => f.name)).toEqual(['a.md']));
    pane.view.filter.updateCondition(pane.view.filter.conditions[0].id, { operator: 'is_not' });
    await vi.waitFor(() => expect(pane.view.sortedFiles.map((f) => f.name)).toEqual(['sub', 'b.md']));

    // Outside the Workspace Folder only the file fields are offered.
    await go(pane.navigation.navigateTo(`${ROOT}/sub`), `${ROOT}/sub`);
    expect(pane.view.filter.getAvailableProperties().some((p) => p.id === 'p1')).toBe(false);
  });
});

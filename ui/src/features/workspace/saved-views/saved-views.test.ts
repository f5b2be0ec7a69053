import { describe, expect, it } from 'vitest';
import { DirectoryRuntimeHost } from '$app_core/directory-runtime/directory-runtime-host';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { ExplorerPane } from '$features/explorer/panes/explorer-pane.svelte';
import { SavedViewsService, normalizeSavedWorkspaceView } from '$features/explorer/views/services/saved-views.service';
import { FolderPresentationIndex, type FolderPresentationSummary } from '$app_core/folder-presentation/folder-presentation-index';
import type { SavedWorkspaceView } from '$app_core/folder-presentation/saved-workspace-view';
import { workspaceClient } from '$features/workspace/model/workspace-client';
import {
  isWorkspaceSavedViewsScope,
  resolveActiveSavedViewId,
  resolveSavedViewsWorkspaceRoot,
  savedViewsCanonicalStoreKey,
  shouldReloadSavedViewsDefinitions,
} from './saved-views-scope';

type Call = { cmd: string; args: Record<string, unknown> };

/** The two stores as the native half keeps them: workspace presentations by root, profile views by folder. */
function fakeStores(workspaces: Record<string, SavedWorkspaceView[]>, profile: Record<string, SavedWorkspaceView[]> = {}) {
  const calls: Call[] = [];
  const clone = <T>(v: T): T => JSON.parse(JSON.stringify(v));
  const ws = (path: unknown) => {
    const list = workspaces[String(path)];
    if (!list) throw 'Not a Korvel Workspace Folder (descriptor not found)';
    return list;
  };
  const invoke = async <T>(cmd: string, args: Record<string, unknown> = {}): Promise<T> => {
    calls.push({ cmd, args: clone(args) });
    const scope = String(args.scopePath);
    switch (cmd) {
      case 'get_saved_views_cmd':
        return clone(ws(args.path)) as T;
      case 'get_workspace_id_cmd':
        ws(args.path);
        return `id:${args.path}` as T;
      case 'save_workspace_view_cmd': {
        const list = ws(args.path);
        const view = args.view as SavedWorkspaceView;
        const at = list.findIndex((v) => v.id === view.id);
        if (at >= 0) list[at] = clone(view);
        else list.push(clone(view));
        return clone(view) as T;
      }
      case 'delete_workspace_view_cmd': {
        const list = ws(args.path);
        const at = list.findIndex((v) => v.id === args.viewId);
        if (at < 0) throw `View with ID '${args.viewId}' not found`;
        list.splice(at, 1);
        return null as T;
      }
      case 'reorder_saved_views_cmd': {
        const list = ws(args.path);
        const ids = args.viewIds as string[];
        if (ids.length !== list.length) throw 'Reorder must include every saved view id';
        workspaces[String(args.path)] = ids.map((id) => list.find((v) => v.id === id)!);
        return null as T;
      }
      case 'get_scope_saved_views_cmd':
        return (profile[scope] ? JSON.stringify(profile[scope]) : null) as T;
      case 'upsert_scope_saved_view_cmd': {
        const list = (profile[scope] ??= []);
        const view = JSON.parse(String(args.viewJson)) as SavedWorkspaceView;
        const at = list.findIndex((v) => v.id === view.id);
        if (at >= 0) list[at] = view;
        else list.push(view);
        return null as T;
      }
      case 'delete_scope_saved_view_cmd':
        profile[scope] = (profile[scope] ?? []).filter((v) => v.id !== args.viewId);
        return null as T;
      case 'set_scope_saved_views_cmd':
        profile[scope] = JSON.parse(String(args.viewsJson));
        return null as T;
      default:
        throw new Error(`unexpected ${cmd}`);
    }
  };
  return { invoke, calls, workspaces, profile, cmds: () => calls.map((c) => c.cmd) };
}

const summary = (rootPath: string, workspaceId = `id:${rootPath}`, status = 'ok'): FolderPresentationSummary => ({
  workspaceId,
  rootPath,
  name: rootPath.split('/').pop()!,
  storageMode: 'local',
  status,
});

describe('saved-view scope rules', () => {
  it('picks the workspace store only for the exact root', () => {
    expect(isWorkspaceSavedViewsScope('/ws', '/ws')).toBe(true);
    expect(isWorkspaceSavedViewsScope('/ws/sub', '/ws')).toBe(false);
    expect(isWorkspaceSavedViewsScope('/ws', null)).toBe(false);
    expect(savedViewsCanonicalStoreKey('/ws', '/ws')).toBe('workspace-schema:/ws');
    expect(savedViewsCanonicalStoreKey('/ws/sub', '/ws')).toBe('app-db:/ws/sub');
    expect(
      shouldReloadSavedViewsDefinitions({ scope: '/ws', storeKey: 'app-db:/ws' }, { scope: '/ws', storeKey: 'workspace-schema:/ws' }),
    ).toBe(true);
    expect(shouldReloadSavedViewsDefinitions({ scope: '/a', storeKey: 'app-db:/a' }, { scope: '/a', storeKey: 'app-db:/a' })).toBe(false);
  });

  it.each([
    ['the loaded workspace', { loadedWorkspacePath: '/ws' }, '/ws', '/ws', '/ws'],
    ['a root the index knows', { indexHas: (p: string) => p === '/ws' }, '/ws', '/ws', '/ws'],
    ['a scope other than the browsed folder', {}, '/ws', '/ws/x', '/ws'],
    ['the navigation saying "no workspace"', { navigationResolvedRoot: null, isWorkspace: () => true }, '/a', '/a', null],
    ['the navigation’s root', { navigationResolvedRoot: '/a' }, '/a', '/a', '/a'],
    ['the workspace test', { isWorkspace: (p: string) => p === '/a' }, '/a', '/a', '/a'],
    ['nothing', { loadedWorkspacePath: '/ws' }, '/ws/sub', '/ws/sub', null],
  ])('resolves the root from %s', (_what, extra, scope, browsedPath, expected) => {
    expect(resolveSavedViewsWorkspaceRoot({ scope, browsedPath, ...extra })).toBe(expected);
  });

  it('resolves the active view: the pane’s, then the persisted, then the first', () => {
    const views = [{ id: 'a' }, { id: 'b' }];
    expect(resolveActiveSavedViewId(views, 'b', 'a')).toBe('b');
    expect(resolveActiveSavedViewId(views, 'gone', 'a')).toBe('a');
    expect(resolveActiveSavedViewId(views, null, 'gone')).toBe('a');
    expect(resolveActiveSavedViewId([], 'a', 'a')).toBeNull();
  });
});

describe('the saved-views service', () => {
  it('uses the workspace commands at a Workspace Folder root and the profile commands below it', async () => {
    const s = fakeStores(
      {
        '/ws': [
          { id: 'w1', name: 'One' },
          { id: 'w2', name: 'Two' },
        ],
      },
      { '/ws/sub': [{ id: 'p1', name: 'Sub' }] },
    );
    const service = new SavedViewsService({ invoke: s.invoke, index: new FolderPresentationIndex(workspaceClient({ invoke: s.invoke })) });
    expect((await service.listForScope('/ws', '/ws')).map((v) => v.id)).toEqual(['w1', 'w2']);
    expect((await service.listForScope('/ws/sub', '/ws')).map((v) => v.id)).toEqual(['p1']);
    expect(await service.saveView('/ws', { id: 'w3', name: 'Three' }, '/ws')).toEqual({ id: 'w3', name: 'Three' });
    await service.deleteView('/ws', 'w1', '/ws');
    await service.reorderViews('/ws', ['w3', 'w2'], '/ws');
    await service.saveView('/ws/sub', { id: 'p2', name: 'Two' }, '/ws');
    expect(s.calls.map((c) => [c.cmd, c.args])).toEqual([
      ['get_saved_views_cmd', { path: '/ws' }],
      ['get_scope_saved_views_cmd', { scopePath: '/ws/sub' }],
      ['save_workspace_view_cmd', { path: '/ws', view: { id: 'w3', name: 'Three' } }],
      ['delete_workspace_view_cmd', { path: '/ws', viewId: 'w1' }],
      ['reorder_saved_views_cmd', { path: '/ws', viewIds: ['w3', 'w2'] }],
      ['upsert_scope_saved_view_cmd', { scopePath: '/ws/sub', viewJson: '{"id":"p2","name":"Two"}' }],
    ]);
    expect(s.workspaces['/ws'].map((v) => v.id)).toEqual(['w3', 'w2']);
  });

  it('passes the workspace store’s failures on and checks a profile reorder before writing', async () => {
    const s = fakeStores(
      { '/ws': [{ id: 'w1', name: 'One' }] },
      {
        '/a': [
          { id: 'a1', name: 'A' },
          { id: 'a2', name: 'B' },
        ],
      },
    );
    const service = new SavedViewsService({ invoke: s.invoke, index: new FolderPresentationIndex(workspaceClient({ invoke: s.invoke })) });
    await expect(service.deleteView('/ws', 'nope', '/ws')).rejects.toBe("View with ID 'nope' not found");
    await expect(service.reorderViews('/a', ['a1'])).rejects.toThrow('Reorder must include every saved view id');
    await expect(service.reorderViews('/a', ['a1', 'zz'])).rejects.toThrow("View with ID 'zz' not found");
    expect(s.cmds()).not.toContain('set_scope_saved_views_cmd');
    await service.reorderViews('/a', ['a2', 'a1']);
    expect(s.profile['/a'].map((v) => v.id)).toEqual(['a2', 'a1']);
  });

  it('maps older metadata date column ids in a loaded view', () => {
    const view = normalizeSavedWorkspaceView({
      id: 'v',
      name: 'V',
      sortBy: 'meta:korvel.metadata.base:createdFormatted',
      sortCriteria: [{ property: 'meta:img:modifiedFormatted', order: 'desc' }],
      columnConfig: [{ id: 'meta:img:createdFormatted', width: 80 }, { id: 'name' }],
      displayAsOverrides: { 'meta:img:modifiedFormatted': 'date-iso' },
      filterGroup: { logic: 'or', conditions: [{ type: 'condition', property: 'meta:img:createdFormatted', operator: 'after' }] },
      custom: { kept: true },
    })!;
    expect(view.sortBy).toBe('meta:korvel.metadata.base:created');
    expect(view.sortCriteria).toEqual([{ property: 'meta:img:modified', order: 'desc' }]);
    expect(view.columnConfig).toEqual([{ id: 'meta:img:created', width: 80 }, { id: 'name' }]);
    expect(view.displayAsOverrides).toEqual({ 'meta:img:modified': 'date-iso' });
    expect(view.filterGroup).toMatchObject({ logic: 'or', children: [{ property: 'meta:img:created' }] });
    expect(view.custom).toEqual({ kept: true });
  });
});

describe('the folder presentation index', () => {
  it('warms from the summaries, keeping the views of an unchanged workspace and skipping missing ones', async () => {
    const s = fakeStores({ '/ws': [{ id: 'w1', name: 'One' }], '/other': [{ id: 'o1', name: 'O' }] });
    const index = new FolderPresentationIndex(workspaceClient({ invoke: s.invoke }));
    await index.warmFromSummaries([summary('/ws'), summary('/gone', 'id:gone', 'missing'), summary('/broken')]);
    expect(index.has('/ws')).toBe(true);
    expect(index.has('/ws/')).toBe(true);
    expect(index.has('/gone')).toBe(false);
    // A failing load gives an empty list, not a missing entry.
    expect(index.getByPath('/broken')?.savedViews).toEqual([]);
    expect(index.getByPath('/ws')).toMatchObject({ folderId: 'id:/ws', name: 'ws', savedViews: [{ id: 'w1' }] });

    s.calls.length = 0;
    s.workspaces['/ws'].push({ id: 'w2', name: 'Two' });
    await index.warmFromSummaries([summary('/ws'), summary('/other')]);
    expect(s.calls.map((c) => c.args.path)).toEqual(['/other']);
    expect(index.getByPath('/ws')!.savedViews.map((v) => v.id)).toEqual(['w1']);
    // The same root under a new workspace id is loaded again.
    await index.warmFromSummaries([summary('/ws', 'new-id')]);
    expect(index.getByPath('/ws')!.savedViews.map((v) => v.id)).toEqual(['w1', 'w2']);
    expect(index.has('/other')).toBe(false);
  });

  it('discovers a workspace by path and answers nothing for any other folder', async () => {
    const s = fakeStores({ '/ws': [{ id: 'w1', name: 'One' }] });
    const index = new FolderPresentationIndex(workspaceClient({ invoke: s.invoke }));
    expect(await index.discover('/plain')).toBeUndefined();
    expect(index.has('/plain')).toBe(false);
    expect(await index.discover('/ws')).toMatchObject({ folderId: 'id:/ws', name: 'ws', savedViews: [{ id: 'w1' }] });
    expect(index.has('/ws')).toBe(true);
  });
});

describe('a pane at a Workspace Folder root', () => {
  const DEFAULTS = {
    viewMode: 'details',
    sortCriteria: [{ property: 'name', order: 'asc' as const }],
    filterGroup: { logic: 'and', children: [] },
    groupBy: null,
    groupDirection: 'asc' as const,
    collapsedGroups: [],
    filterScope: 'current' as const,
    showFiles: true,
  };
  const dir = (path: string): FileEntry => ({ name: path.split('/').pop()!, path, is_dir: true, is_file: false, size: 0 });

  it('shows the workspace’s views from the cache, saves new ones there and keeps sub-folders in the profile store', async () => {
    const s = fakeStores(
      { '/ws': [{ id: 'w1', name: 'Board', viewMode: 'grid' }] },
      { '/ws/sub': [{ id: 'p1', name: 'Sub view', sortCriteria: [], sortBy: 'size' }] },
    );
    const index = new FolderPresentationIndex(workspaceClient({ invoke: s.invoke }));
    const service = new SavedViewsService({ invoke: s.invoke, index });
    await index.warmFromSummaries([summary('/ws')]);
    s.calls.length = 0;
    const listings: Record<string, FileEntry[]> = { '/ws': [dir('/ws/sub')], '/ws/sub': [] };
    const runtime = new DirectoryRuntimeHost({
      invoke: async <T>(cmd: string, args: Record<string, unknown>): Promise<T> => {
        if (cmd === 'open_directory_cmd')
          return { path: args.path, entries: listings[String(args.path)] ?? [], revision: null, folderUnavailable: false } as T;
        return null as T;
      },
      listen: async () => () => {},
      notifyError: () => {},
    });
    const pane = new ExplorerPane({
      host: runtime,
      showHiddenFiles: () => false,
      hiddenFileGlobs: () => [],
      savedViews: () => service,
      savedViewsWorkspaceRoot: (scope, browsedPath, loaded) =>
        resolveSavedViewsWorkspaceRoot({ scope, browsedPath, loadedWorkspacePath: loaded, indexHas: (p) => index.has(p) }),
      defaultDirectoryViewState: () => JSON.parse(JSON.stringify(DEFAULTS)),
      columnLayout: { get: async () => null, set: async () => {} },
    });
    pane.tabId = 'tab';

    await pane.navigation.navigateTo('/ws');
    expect(pane.activeSavedViewId).toBe('w1');
    expect(pane.view.viewMode).toBe('grid');
    // Copying into sub-folders is not offered at a Workspace Folder root.
    expect(pane.canPropagateSavedViews).toBe(false);
    expect(await pane.propagateSavedViewToSubdirectories(pane.savedViews[0], 'nested')).toBeNull();
    // Answered from the cache: no store read for the root.
    expect(s.cmds()).not.toContain('get_saved_views_cmd');

    const created = await pane.createSavedView('Table', 'details');
    expect(s.calls.find((c) => c.cmd === 'save_workspace_view_cmd')?.args).toMatchObject({
      path: '/ws',
      view: { id: created!.id, name: 'Table' },
    });
    expect(pane.savedViews.map((v) => v.name)).toEqual(['Board', 'Table']);
    expect(index.getByPath('/ws')!.savedViews.map((v) => v.name)).toEqual(['Board', 'Table']);

    await pane.navigation.navigateTo('/ws/sub');
    expect(s.calls.at(-1)).toEqual({ cmd: 'get_scope_saved_views_cmd', args: { scopePath: '/ws/sub' } });
    expect(pane.activeSavedViewId).toBe('p1');
    expect(pane.view.toSnapshotFields().sortCriteria).toEqual([{ property: 'size', order: 'asc' }]);
    expect(pane.canPropagateSavedViews).toBe(true);

    await pane.navigation.navigateTo('/ws');
    expect(pane.savedViews.map((v) => v.name)).toEqual(['Board', 'Table']);
    expect(pane.activeSavedViewId).toBe(created!.id);
    expect(await pane.reorderSavedViews([created!.id, 'w1'])).toBe(true);
    expect(s.workspaces['/ws'].map((v) => v.name)).toEqual(['Table', 'Board']);
    await pane.deleteSavedView('w1');
    expect(s.calls.find((c) => c.cmd === 'delete_workspace_view_cmd')?.args).toEqual({ path: '/ws', viewId: 'w1' });
    expect(pane.savedViews.map((v) => v.name)).toEqual(['Table']);
    pane.destroy?.();
  });
});

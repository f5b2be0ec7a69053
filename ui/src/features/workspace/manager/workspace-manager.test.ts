import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { invoke as frameworkInvoke } from '$framework';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import { EventManager } from '$app_core/events/event-manager';
import { WorkspaceRepository, type WorkspaceOpenSnapshot, type WorkspacePropertyDef } from '../model/workspace-repository';
import { GlobalTagsService } from '../global-tags/global-tags.service.svelte';
import type { FolderPresentation } from '$app_core/folder-presentation/folder-presentation-index';
import type { WorkspaceManagerHost } from './manager-host';
import { WorkspaceManager, type WorkspaceManagerPane } from './workspace-manager.svelte';
import { mergeKnownEntry, normalizeWorkspacePageConfig, type KnownEntry } from './manager-helpers';
import {
  OPEN_PAGE_COMMAND_ID,
  REFRESH_WORKSPACES_COMMAND_ID,
  workspaceCommands,
} from '$plugins/builtin/commands/workspace-commands/workspace-commands';
import { NavigationManager } from '$features/explorer/panes/navigation-manager.svelte';
import { sortFiles } from '$features/explorer/views/manager/sort.logic';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { cellScalar } from './value-source';
import { windowWorkspaceManagerHost } from './manager-host';
import { formulaConfig, formulaWorkspace } from '../formula/retype/formula-retype.fixture';

const ROOT = '/home/u/Projects';
const OTHER = '/home/u/Other';

function snapshot(
  id: string,
  rootPath: string,
  properties: WorkspacePropertyDef[] = [],
  extra: Partial<WorkspaceOpenSnapshot> = {},
): WorkspaceOpenSnapshot {
  return {
    version: 1,
    descriptor: { workspaceId: id, rootPath, storageMode: 'local' },
    schema: { version: 7, workspaceId: id, name: rootPath.split('/').pop() },
    properties,
    files: [
      { id: `${id}-a`, path: `${rootPath}/a.md`, filename: 'a.md', status: 'present', isDir: false, isChildWorkspace: false },
      { id: `${id}-b`, path: `${rootPath}/b.md`, filename: 'b.md', status: 'present', isDir: false, isChildWorkspace: false },
    ],
    notedFileIds: [],
    revisions: {},
    ...extra,
  };
}

const status = { id: 'p-status', name: 'p-status', displayName: 'Status', type: 'status' } as WorkspacePropertyDef;
const textProp = { id: 'p-text', name: 'p-text', displayName: 'Notes', type: 'text' } as WorkspacePropertyDef;

let native: FakeNative;
let bus: EventManager;
let mutationVersion = 100;

interface Fixture {
  host: WorkspaceManagerHost;
  pane: WorkspaceManagerPane & { columns: Record<string, ReturnType<typeof vi.fn>> };
  manager: WorkspaceManager;
  repository: WorkspaceRepository;
  known: KnownEntry[];
  toasts: string[];
  tagIndexInvalidations: () => number;
}

const presentations = new Map<string, FolderPresentation>();
const managers: WorkspaceManager[] = [];

function fixture(
  options: { paneId?: string; repository?: WorkspaceRepository; tags?: GlobalTagsService; known?: KnownEntry[] } = {},
): Fixture {
  const repository = options.repository ?? new WorkspaceRepository({ window: null, document: null });
  const tags = options.tags ?? new GlobalTagsService();
  const known = options.known ?? [];
  const toasts: string[] = [];
  let invalidations = 0;
  const host: WorkspaceManagerHost = {
    invoke: (cmd, args) => frameworkInvoke(cmd, args ?? {}),
    events: { on: (n, h) => bus.on(n, h), emit: (n, p) => bus.emit(n, p as never) },
    repository,
    folderPresentation: {
      getByPath: (p) => (p ? presentations.get(p) : undefined),
      put: (p) => void presentations.set(p.rootPath, p),
      discover: async (p) => presentations.get(p),
    },
    ensurePortableWorkspaceBound: async () => true,
    globalTags: () => tags,
    invalidateTagIndex: () => void invalidations++,
    knownWorkspaces: () => known,
    setKnownWorkspaces: async (list) => {
      known.splice(0, known.length, ...list);
    },
    refreshWorkspaceFolderSummaries: async () => undefined,
    toastError: (m) => void toasts.push(m),
    now: () => 1000,
  };
  const pane = {
    id: options.paneId ?? 'pane-1',
    navigation: { currentPath: ROOT, refresh: vi.fn(async () => undefined) },
    view: { viewMode: 'details' },
    columns: { syncPropertyColumns: vi.fn(), clearPropertyColumnTracking: vi.fn(), setColumnVisible: vi.fn() },
    runWithoutDirectorySave: <T>(fn: () => T) => fn(),
    persistColumnLayout: vi.fn(),
  };
  const manager = new WorkspaceManager(pane, host);
  manager.init();
  managers.push(manager);
  return { host, pane, manager, repository, known, toasts, tagIndexInvalidations: () => invalidations };
}

/** Cell answers: every requested cell holds `valueText` "<file>:<property>". */
function answerCells() {
  native.on('get_workspace_cells_cmd', ({ request }) => {
    const r = request as { workspaceId: string; cells: Array<{ fileId: string; propertyId: string }> };
    return { cells: r.cells.map((c) => ({ ...c, value: { valueText: `${c.fileId}:${c.propertyId}` } })) };
  });
}

function openSnapshots(map: Record<string, WorkspaceOpenSnapshot>) {
  native.on('get_workspace_open_snapshot_cmd', ({ selector }) => {
    const s = selector as { path?: string; workspaceId?: string };
    const found = s.path ? map[s.path] : Object.values(map).find((x) => x.descriptor.workspaceId === s.workspaceId);
    if (!found) throw `No Workspace Folder at ${s.path ?? s.workspaceId}`;
    return structuredClone(found);
  });
}

const delta = (workspaceId: string, rootPath: string, fileId: string, propertyId: string, value: unknown, version = ++mutationVersion) => ({
  workspaceId,
  workspacePath: rootPath,
  fileId,
  filePath: `${rootPath}/${fileId.split('-').pop()}.md`,
  propertyId,
  operation: value === null ? 'clear' : 'set',
  value,
  mutationVersion: version,
});

beforeEach(() => {
  native = new FakeNative().install();
  native.on('list_global_tags_cmd', () => [{ tagId: 'tag-work', label: 'WORK', icon: null, colorJson: null }]);
  native.on('queue_workspace_reconcile_cmd', () => null);
  native.on('is_workspace_cmd', () => true);
  native.on('get_workspace_id_cmd', ({ path }) => (path === OTHER ? 'ws-2' : 'ws-1'));
  answerCells();
  bus = new EventManager();
  bus.init();
  presentations.clear();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});

afterEach(() => {
  for (const m of managers.splice(0)) m.destroy();
  bus.destroy();
  native.uninstall();
  vi.restoreAllMocks();
});

describe('context and loading', () => {
  it('a load superseded while it awaits applies nothing and releases its record; the pane shows the later workspace', async () => {
    const snaps: Record<string, WorkspaceOpenSnapshot> = {
      [ROOT]: snapshot('ws-1', ROOT, [status]),
      [OTHER]: snapshot('ws-2', OTHER, [textProp]),
    };
    let releaseFirst: () => void = () => {};
    native.on('get_workspace_open_snapshot_cmd', async ({ selector }) => {
      const path = (selector as { path: string }).path;
      if (path === ROOT) await new Promise<void>((r) => (releaseFirst = r));
      return structuredClone(snaps[path]);
    });
    const { manager, repository } = fixture();
    const first = manager.loadWorkspace(ROOT);
    await flush();
    const second = manager.loadWorkspace(OTHER);
    await second;
    releaseFirst();
    await first;
    expect(manager.workspacePath).toBe(OTHER);
    expect(manager.properties.map((p) => p.id)).toEqual(['p-text']);
    expect(manager.propertyDefsKnown).toBe(true);
    expect([...repository.records.keys()]).toEqual(['ws-2']);
  });

  it('navigation binds the presentation without the catalog; demandCatalog opens it once; clear forgets it', async () => {
    openSnapshots({ [ROOT]: snapshot('ws-1', ROOT, [status], { notedFileIds: ['ws-1-a', 'a.md'] }) });
    presentations.set(ROOT, {
      folderId: 'ws-1',
      rootPath: ROOT,
      name: 'Projects',
      icon: 'mdi:star',
      iconColor: null,
      storageMode: 'local',
      savedViews: [{ id: 'v1' } as never],
    });
    const { manager } = fixture();
    await manager.checkAndLoadWorkspace(ROOT);
    expect(manager.isInWorkspace).toBe(true);
    expect(manager.propertyDefsKnown).toBe(false);
    expect(manager.schema).toMatchObject({ workspaceId: 'ws-1', name: 'Projects', icon: 'mdi:star', savedViews: [{ id: 'v1' }] });
    expect(native.callsOf('get_workspace_open_snapshot_cmd')).toHaveLength(0);
    expect(manager.resolvedWorkspaceRootForNavigation(`${ROOT}/`)).toBe(ROOT);
    expect(manager.resolvedWorkspaceRootForNavigation('/elsewhere')).toBeUndefined();

    await manager.demandCatalog();
    await manager.demandCatalog();
    expect(native.callsOf('get_workspace_open_snapshot_cmd')).toHaveLength(1);
    expect(manager.propertyDefsKnown).toBe(true);
    expect(manager.properties.map((p) => p.id)).toEqual(['p-status']);
    // Noted files are matched by member id; a legacy entry by file name matches nothing.
    expect(manager.hasFileNote(`${ROOT}/a.md`)).toBe(true);
    expect(manager.notedFilePaths.size).toBe(1);

    manager.clearWorkspace();
    expect(manager.isInWorkspace).toBe(false);
    expect(manager.propertyDefsKnown).toBe(false);
    expect(manager.properties).toEqual([]);
  });

  it('a folder that is no Workspace Folder clears the context; a failed load leaves none', async () => {
    native.on('is_workspace_cmd', () => false);
    const { manager } = fixture();
    await manager.checkAndLoadWorkspace('/plain');
    expect(manager.isInWorkspace).toBe(false);
    expect(manager.resolvedWorkspaceRootForNavigation('/plain')).toBeNull();

    openSnapshots({});
    await manager.loadWorkspace(ROOT);
    expect(manager.isInWorkspace).toBe(false);
    expect(manager.properties).toEqual([]);
  });

  it('a page bind opens the catalog without explorer side effects and rethrows a failure', async () => {
    openSnapshots({ [ROOT]: snapshot('ws-1', ROOT, [status]) });
    const { manager, known, pane } = fixture({ paneId: 'page-1' });
    await manager.bindPageWorkspace(ROOT, { fileId: 'ws-1-a' });
    expect(manager.propertyDefsKnown).toBe(true);
    expect(known).toEqual([]);
    expect(pane.columns.syncPropertyColumns).not.toHaveBeenCalled();
    expect(native.callsOf('queue_workspace_reconcile_cmd')).toHaveLength(0);
    await expect(manager.bindPageWorkspace(OTHER)).rejects.toBe(`No Workspace Folder at ${OTHER}`);
    expect(manager.isInWorkspace).toBe(false);
  });

  it('a page bind waits for the global tags, so a Tags cell of a tab restored at start reads its options', async () => {
    openSnapshots({
      [ROOT]: snapshot('ws-1', ROOT, [{ id: 'tags', name: 'tags', displayName: 'Tags', type: 'tags' } as WorkspacePropertyDef]),
    });
    let release!: () => void;
    const late = { tags: [] as { id: string; value: string }[], ready: () => new Promise<void>((r) => (release = r)) };
    const { manager } = fixture({ paneId: 'page-1', tags: late as unknown as GlobalTagsService });
    const bind = manager.bindPageWorkspace(ROOT);
    await flush();
    late.tags = [{ id: 't1', value: 'Red' }];
    release();
    await bind;
    expect((manager.getProperty('tags')?.config?.options as { value: string }[] | undefined)?.map((o) => o.value)).toEqual(['Red']);
  });

  it('the navigation binds the workspace before the listing reaches the pane, then waits for the catalog when the view arranges by a property', async () => {
    const order: string[] = [];
    const nav = new NavigationManager({
      id: 'p',
      fileSystem: {
        beginPending: () => {},
        holdListing: () => () => void order.push('release'),
        pushListing: () => void order.push('listing'),
        // Asked for at once; held away from the pane until the binding is applied.
        loadDirectory: async () => void order.push('asked'),
        startWatching: () => {},
      },
      bindPath: () => {},
      reloadPath: async () => {},
      clearSelection: () => {},
      redirectPinnedNavigation: () => false,
      onNavigated: () => void order.push('navigated'),
      bindWorkspace: async () => void order.push('bind'),
      demandWorkspaceCatalog: async () => {
        await flush();
        order.push('catalog');
      },
      demandsPropertyArrange: () => true,
      requestActiveViewSemanticCells: async () => void order.push('semantic'),
    });
    expect(await nav.navigateTo(ROOT)).toBe(true);
    expect(order).toEqual(['asked', 'bind', 'release', 'listing', 'catalog', 'semantic', 'navigated']);
  });
});

describe('cells and writes', () => {
  async function twoPanes() {
    openSnapshots({ [ROOT]: snapshot('ws-1', ROOT, [status, textProp]) });
    const a = fixture({ paneId: 'pane-a' });
    // A second pane with its own record: only the bus event can tell it about the write.
    const b = fixture({ paneId: 'pane-b' });
    await a.manager.loadWorkspace(ROOT);
    await b.manager.loadWorkspace(ROOT);
    await a.manager.requestSemanticCells(['ws-1-a'], ['p-text']);
    await b.manager.requestSemanticCells(['ws-1-a'], ['p-text']);
    return { a, b };
  }

  it('a write shows at once, is confirmed by its delta, and reaches the other pane; the writer ignores its own event', async () => {
    const { a, b } = await twoPanes();
    let answer: (v: unknown) => void = () => {};
    native.on(
      'set_file_property_value_cmd',
      (args) => new Promise((r) => (answer = () => r({ cell: delta('ws-1', ROOT, 'ws-1-a', 'p-text', args.value), dependentDeltas: [] }))),
    );
    const applied = vi.spyOn(a.manager.record!, 'applyCanonicalDeltas');
    const write = a.manager.setPropertyValue(`${ROOT}/a.md`, 'a.md', 'p-text', { valueText: 'new' });
    await flush();
    expect(a.manager.getPropertyValue(`${ROOT}/a.md`, 'p-text')).toEqual({ valueText: 'new' });
    expect(b.manager.getPropertyValue(`${ROOT}/a.md`, 'p-text')).toEqual({ valueText: 'ws-1-a:p-text' });
    answer(null);
    expect(await write).toBe(true);
    expect(native.callsOf('set_file_property_value_cmd')[0].args).toEqual({
      workspacePath: ROOT,
      filePath: `${ROOT}/a.md`,
      filename: 'a.md',
      propertyId: 'p-text',
      value: { valueText: 'new' },
    });
    expect(b.manager.getPropertyValue(`${ROOT}/a.md`, 'p-text')).toEqual({ valueText: 'new' });
    // Once from its own answer; its own bus event is not applied again.
    expect(applied).toHaveBeenCalledTimes(1);

    // A late, older delta changes nothing in the other pane.
    bus.emit('core.workspace-values.changed', {
      kind: 'delta',
      sourcePaneId: 'pane-x',
      cell: delta('ws-1', ROOT, 'ws-1-a', 'p-text', { valueText: 'stale' }, 1),
      dependentDeltas: [],
    });
    expect(b.manager.getPropertyValue(`${ROOT}/a.md`, 'p-text')).toEqual({ valueText: 'new' });
  });

  it('a value written elsewhere for a file that just joined the workspace is found by its path after the catalog is read again', async () => {
    const { a } = await twoPanes();
    const joined = { id: 'ws-1-c', path: `${ROOT}/c.md`, filename: 'c.md', status: 'present', isDir: false, isChildWorkspace: false };
    const base = snapshot('ws-1', ROOT, [status, textProp]);
    openSnapshots({ [ROOT]: { ...base, files: [...base.files, joined] } });
    const reads = native.callsOf('get_workspace_open_snapshot_cmd').length;
    bus.emit('core.workspace-values.changed', {
      kind: 'delta',
      sourcePaneId: 'calendar-transfer',
      cell: delta('ws-1', ROOT, 'ws-1-c', 'p-text', { valueText: 'carried' }),
      dependentDeltas: [],
    });
    await flush(20);
    // Each pane here holds its own record: each reads its catalog once.
    expect(native.callsOf('get_workspace_open_snapshot_cmd').length).toBe(reads + 2);
    expect(a.manager.getPropertyValue(`${ROOT}/c.md`, 'p-text')).toEqual({ valueText: 'carried' });
    // Deltas for known members read nothing again.
    bus.emit('core.workspace-values.changed', {
      kind: 'delta',
      sourcePaneId: 'calendar-transfer',
      cell: delta('ws-1', ROOT, 'ws-1-a', 'p-text', { valueText: 'known' }),
      dependentDeltas: [],
    });
    await flush(20);
    expect(native.callsOf('get_workspace_open_snapshot_cmd').length).toBe(reads + 2);
  });

  it('a failed write restores the previous value, answers false and tells no one', async () => {
    const { a, b } = await twoPanes();
    const seen: unknown[] = [];
    bus.on('core.workspace-values.changed', (p) => void seen.push(p));
    native.on('set_file_property_value_cmd', () => {
      throw 'Workspace Folder is read-only';
    });
    expect(await a.manager.setPropertyValue(`${ROOT}/a.md`, 'a.md', 'p-text', { valueText: 'lost' })).toBe(false);
    expect(a.manager.getPropertyValue(`${ROOT}/a.md`, 'p-text')).toEqual({ valueText: 'ws-1-a:p-text' });
    // A cell that was never fetched is unknown again.
    expect(await a.manager.setPropertyValue(`${ROOT}/b.md`, 'b.md', 'p-text', { valueText: 'lost' })).toBe(false);
    expect(a.manager.getPropertyValueState(`${ROOT}/b.md`, 'p-text')).toEqual({ status: 'unknown' });
    expect(seen).toEqual([]);
    expect(b.manager.getPropertyValue(`${ROOT}/a.md`, 'p-text')).toEqual({ valueText: 'ws-1-a:p-text' });
  });

  it('batch writes keep the later mutation of a property; relations are sent once per target; no member id sends nothing', async () => {
    const { a } = await twoPanes();
    native.on('set_file_property_values_atomic_cmd', ({ mutations }) => ({
      cells: (mutations as Array<{ propertyId: string; value: unknown }>).map((m) => delta('ws-1', ROOT, 'ws-1-a', m.propertyId, m.value)),
      dependentDeltas: [],
    }));
    native.on('set_file_relations_cmd', ({ targets }) => ({
      cell: delta('ws-1', ROOT, 'ws-1-a', 'p-rel', { relations: targets }),
      dependentDeltas: [],
    }));
    const events: Array<{ dependentDeltas: unknown[] }> = [];
    bus.on('core.workspace-values.changed', (p) => void events.push(p as never));
    expect(
      await a.manager.setPropertyValuesAtomic(`${ROOT}/a.md`, 'a.md', [
        { propertyId: 'p-text', value: { valueText: 'one' } },
        { propertyId: 'p-status', value: { selectedOptions: ['s1'] } },
        { propertyId: 'p-text', value: { valueText: 'two' } },
      ]),
    ).toBe(true);
    expect(native.callsOf('set_file_property_values_atomic_cmd')[0].args.mutations).toEqual([
      { propertyId: 'p-text', value: { valueText: 'two' } },
      { propertyId: 'p-status', value: { selectedOptions: ['s1'] } },
    ]);
    expect(events).toHaveLength(2);

    const target = { workspacePath: OTHER, fileId: 'x', filePath: `${OTHER}/x.md`, filename: 'x.md' };
    expect(await a.manager.setFileRelations(`${ROOT}/a.md`, 'a.md', 'p-rel', [target, { ...target }])).toBe(true);
    expect(native.callsOf('set_file_relations_cmd')[0].args.targets).toEqual([target]);

    expect(await a.manager.clearPropertyValue(`${ROOT}/unknown.md`, 'p-text')).toBe(false);
    expect(native.callsOf('clear_file_property_value_cmd')).toHaveLength(0);
  });

  it('a refetch event from another pane refreshes the scope of cells', async () => {
    const { b } = await twoPanes();
    native.on('get_workspace_cells_cmd', ({ request }) => {
      const r = request as { cells: Array<{ fileId: string; propertyId: string }> };
      return { cells: r.cells.map((c) => ({ ...c, value: { valueText: 'from plugin' } })) };
    });
    bus.emit('core.workspace-values.changed', {
      kind: 'refetch',
      sourcePaneId: 'pane-a',
      workspaceId: 'ws-1',
      workspacePath: ROOT,
      filePaths: [`${ROOT}/a.md`],
      propertyIds: ['p-text'],
      reason: 'plugin',
    });
    await flush(20);
    expect(b.manager.getPropertyValue(`${ROOT}/a.md`, 'p-text')).toEqual({ valueText: 'from plugin' });
  });

  it('the active view demands exactly the properties its arrangement needs; boards fall back to the first status property', async () => {
    openSnapshots({
      [ROOT]: snapshot('ws-1', ROOT, [textProp, { id: 'p-sel', name: 'p-sel', type: 'select' } as WorkspacePropertyDef, status]),
    });
    const { manager, pane } = fixture();
    await manager.loadWorkspace(ROOT);
    pane.fileSystem = {
      files: [
        { path: `${ROOT}/a.md`, name: 'a.md', is_file: true },
        { path: `${ROOT}/..`, name: '..', is_dir: true },
        { path: `${ROOT}/new.md`, name: 'new.md', is_file: true },
      ],
    };
    pane.view = {
      viewMode: 'boards',
      sort: { criteria: [{ property: 'name' }, { property: 'p-text' }] },
      boardsColumnProperty: null,
      calendarDateSource: 'modified',
    };
    expect(manager.activeViewSemanticProperties().sort()).toEqual(['p-status', 'p-text']);
    await manager.requestActiveViewSemanticCells();
    const r = manager.record!;
    expect([...r.demandKeysByOwner.get('pane-1:active-view')!].length).toBe(2);
    pane.view = { viewMode: 'boards', boardsColumnProperty: 'p-text' };
    expect(manager.activeViewSemanticProperties()).toEqual(['p-status']);
  });
});

describe('notes', () => {
  it('a saved note updates the noted files of every pane on that workspace; white space alone counts as no note', async () => {
    openSnapshots({ [ROOT]: snapshot('ws-1', ROOT) });
    native.on('set_file_note_cmd', () => ({ revision: 'x' }));
    const a = fixture({ paneId: 'pane-a' });
    const b = fixture({ paneId: 'pane-b' });
    await a.manager.loadWorkspace(ROOT);
    await b.manager.loadWorkspace(ROOT);
    expect(await a.manager.setFileNote(`${ROOT}/b.md`, 'hello')).toBe(true);
    expect([a.manager.hasFileNote(`${ROOT}/b.md`), b.manager.hasFileNote(`${ROOT}/b.md`)]).toEqual([true, true]);
    expect(await a.manager.setFileNote(`${ROOT}/b.md`, '  \n ')).toBe(true);
    expect([a.manager.hasFileNote(`${ROOT}/b.md`), b.manager.hasFileNote(`${ROOT}/b.md`)]).toEqual([false, false]);
    native.on('get_file_note_cmd', () => {
      throw 'gone';
    });
    expect(await a.manager.getFileNote(`${ROOT}/b.md`)).toBeNull();
  });
});

describe('schema side', () => {
  it('a failed creation leaves no trace of the property or its column; a second tags property is refused locally', async () => {
    openSnapshots({
      [ROOT]: snapshot('ws-1', ROOT, [{ id: 'tags', name: 'tags', displayName: 'Tags', type: 'tags' } as WorkspacePropertyDef]),
    });
    const { manager, pane, toasts } = fixture();
    await manager.loadWorkspace(ROOT);
    native.on('create_property_cmd', () => {
      throw '  Property name already exists  ';
    });
    const before = manager.properties.map((p) => p.id);
    expect(await manager.createProperty('Due', 'date')).toBeNull();
    expect(manager.properties.map((p) => p.id)).toEqual(before);
    expect(manager.lastPropertyMutationError).toBe('Property name already exists');
    expect(toasts).toEqual(['Property name already exists']);
    expect(pane.persistColumnLayout).not.toHaveBeenCalled();

    expect(await manager.createProperty('More tags', 'tags')).toBeNull();
    expect(manager.lastPropertyMutationError).toBe('This Workspace Folder already has a Tags property.');
    expect(native.callsOf('create_property_cmd')).toHaveLength(1);

    native.on('create_property_cmd', (args) => ({
      id: args.propertyId,
      name: args.name,
      displayName: args.displayName,
      type: args.propertyType,
      sortOrder: 1,
    }));
    const created = await manager.createProperty('Stars', 'rating');
    expect(created).toMatchObject({ id: 'rating', name: 'rating', type: 'rating' });
    expect(manager.properties.map((p) => p.id)).toEqual(['tags', 'rating']);
    expect(pane.columns.setColumnVisible).toHaveBeenCalledWith('prop_rating', true);
    expect(pane.persistColumnLayout).toHaveBeenCalledTimes(1);
  });

  it('a property created while the first load is still reading keeps its place when the older answer lands', async () => {
    let release: () => void = () => {};
    let hold = true;
    native.on('get_workspace_open_snapshot_cmd', async () => {
      if (hold) await new Promise<void>((r) => (release = r));
      return structuredClone(snapshot('ws-1', ROOT, [status]));
    });
    native.on('create_property_cmd', (args) => ({
      id: args.propertyId,
      name: args.name,
      displayName: args.displayName,
      type: args.propertyType,
      sortOrder: 1,
    }));
    const { manager } = fixture();
    const load = manager.loadWorkspace(ROOT);
    await flush();
    const created = await manager.createProperty('Due', 'date');
    expect(created).not.toBeNull();
    release();
    await load;
    expect(manager.properties.map((p) => p.id)).toEqual(['p-status', created!.id]);
    // A load that starts after the creation trusts its answer: here the property is gone elsewhere.
    hold = false;
    await manager.loadWorkspace(ROOT);
    expect(manager.properties.map((p) => p.id)).toEqual(['p-status']);
  });

  it('a derived cell read while its property is still being created is read again once the creation lands', async () => {
    openSnapshots({ [ROOT]: snapshot('ws-1', ROOT, [status]) });
    const { host, manager } = fixture();
    host.newId = () => 'p-double';
    await manager.loadWorkspace(ROOT);
    // The folder answers what it holds: no Formula result before the property exists.
    let exists = false;
    native.on('get_workspace_cells_cmd', ({ request }) => {
      const r = request as { cells: Array<{ fileId: string; propertyId: string }> };
      return {
        cells: r.cells.map((c) => ({
          ...c,
          value: exists ? { formulaResult: { status: 'ready', value: { kind: 'number', value: 42 } } } : null,
        })),
      };
    });
    let land: () => void = () => {};
    native.on(
      'create_property_cmd',
      (args) =>
        new Promise(
          (r) =>
            (land = () =>
              r({
                id: args.propertyId,
                name: args.name,
                displayName: args.displayName,
                type: args.propertyType,
                sortOrder: 1,
                config: args.config,
              })),
        ),
    );
    const created = manager.createProperty('Double', 'formula', {
      formula: { source: 'prop("N") * 2', dependencies: [], outputType: { kind: 'number' } },
    });
    await flush();
    // The new column is shown at once and its visible cells are demanded before the folder has it.
    await manager.requestPresentationCells(['ws-1-a'], [], ['p-double']);
    expect(manager.getPropertyValueStateByFileId('ws-1-a', 'p-double')).toEqual({ status: 'ready', value: null });
    exists = true;
    land();
    expect(await created).toMatchObject({ id: 'p-double' });
    await flush();
    expect(manager.getPropertyValueStateByFileId('ws-1-a', 'p-double')).toEqual({
      status: 'ready',
      value: { formulaResult: { status: 'ready', value: { kind: 'number', value: 42 } } },
    });
  });

  it('options of the tags property go to the global tag catalog; other properties use the workspace commands', async () => {
    openSnapshots({
      [ROOT]: snapshot('ws-1', ROOT, [
        { id: 'tags', name: 'tags', displayName: 'Tags', type: 'tags' } as WorkspacePropertyDef,
        { ...status, config: { options: [{ id: 'o1', value: 'Open', sortOrder: 0 }] } } as WorkspacePropertyDef,
      ]),
    });
    native.on('upsert_global_tag_cmd', ({ request }) => {
      const r = request as { tagId: string; label: string };
      return { tagId: r.tagId, label: r.label, icon: null, colorJson: null };
    });
    native.on('retire_global_tag_cmd', () => null);
    native.on('add_property_option_cmd', (args) => ({ id: 'o2', value: args.value, sortOrder: 1 }));
    native.on('invalidate_derived_for_property_cmd', () => []);
    const { manager, tagIndexInvalidations } = fixture();
    await manager.loadWorkspace(ROOT);
    const tagOptions = () => (manager.getTagsProperty()?.config?.options as Array<{ id: string; value: string }>).map((o) => o.value);
    expect(tagOptions()).toEqual(['WORK']);

    const added = await manager.addPropertyOption('tags', 'Home', { kind: 'theme', token: 'blue' }, 'tag-home');
    expect(added).toMatchObject({ id: 'tag-home', value: 'Home' });
    expect(native.callsOf('add_property_option_cmd')).toHaveLength(0);
    expect(tagOptions()).toEqual(['WORK', 'Home']);
    const invalidated = tagIndexInvalidations();

    expect(await manager.deletePropertyOption('tag-work')).toBe(true);
    expect(native.callsOf('retire_global_tag_cmd')[0].args).toEqual({ tagId: 'tag-work' });
    expect(native.callsOf('delete_property_option_cmd')).toHaveLength(0);
    expect(tagOptions()).toEqual(['Home']);
    expect(tagIndexInvalidations()).toBeGreaterThan(invalidated);

    expect(await manager.addPropertyOption('p-status', 'Done')).toMatchObject({ id: 'o2' });
    expect(native.callsOf('add_property_option_cmd')[0].args).toMatchObject({ workspacePath: ROOT, propertyId: 'p-status', value: 'Done' });
    expect((manager.getProperty('p-status')?.config?.options as unknown[]).length).toBe(2);
  });

  it('tag names match existing options ignoring case; ratings are rounded and clamped', async () => {
    openSnapshots({
      [ROOT]: snapshot('ws-1', ROOT, [
        { id: 'tags', name: 'tags', type: 'tags' } as WorkspacePropertyDef,
        { id: 'rating', name: 'rating', type: 'rating' } as WorkspacePropertyDef,
      ]),
    });
    native.on('set_file_property_value_cmd', (args) => ({
      cell: delta('ws-1', ROOT, 'ws-1-a', String(args.propertyId), args.value),
      dependentDeltas: [],
    }));
    const { manager } = fixture();
    await manager.loadWorkspace(ROOT);
    expect(await manager.setTagNames(`${ROOT}/a.md`, ['Work', ' work ', ''])).toBe(true);
    expect(native.callsOf('upsert_global_tag_cmd')).toHaveLength(0);
    expect(native.callsOf('set_file_property_value_cmd').at(-1)!.args.value).toEqual({ selectedOptions: ['tag-work'] });
    expect(manager.getTagNames(`${ROOT}/a.md`)).toEqual(['WORK']);
    // 0 stars ("no rating") is written as an absent value.
    for (const [given, stored] of [
      [7.6, { valueNumber: 5 }],
      [-1, {}],
      [0, {}],
      [2.5, { valueNumber: 3 }],
    ] as const) {
      await manager.setRating(`${ROOT}/a.md`, given);
      expect(native.callsOf('set_file_property_value_cmd').at(-1)!.args.value).toEqual(stored);
    }
    expect(manager.getRating(`${ROOT}/a.md`)).toBe(3);
  });

  it('a Formula edit: a failed retype plan sends nothing; only a changed output kind tells the panes, which drop what no longer fits', async () => {
    const f = (kind: string) => ({ formula: { source: 'x', dependencies: [], outputType: { kind } } });
    openSnapshots({
      [ROOT]: snapshot('ws-1', ROOT, [{ id: 'p-f', name: 'p-f', type: 'formula', config: f('number') } as WorkspacePropertyDef, textProp]),
    });
    native.on('update_formula_property_cmd', () => ({ semanticChanged: false }));
    const a = fixture({ paneId: 'pane-a' });
    const b = fixture({ paneId: 'pane-b' });
    await a.manager.loadWorkspace(ROOT);
    await b.manager.loadWorkspace(ROOT);
    const seen: unknown[] = [];
    bus.on('core.workspace-formula-output-types.changed', (p) => void seen.push(p));

    a.host.planFormulaRetype = () => ({
      ok: false,
      diagnostics: [{ message: 'Dependent Formula “Total” would become invalid: expected a number' }],
    });
    expect(await a.manager.updateProperty('p-f', { config: f('list') })).toBe(false);
    expect(a.manager.lastPropertyMutationError).toBe('Dependent Formula “Total” would become invalid: expected a number');
    expect(native.callsOf('update_formula_property_cmd')).toHaveLength(0);

    a.host.planFormulaRetype = undefined;
    expect(await a.manager.updateProperty('p-f', { displayName: 'Sum', config: f('number') })).toBe(true);
    expect(native.callsOf('update_formula_property_cmd')[0].args).toEqual({
      workspacePath: ROOT,
      propertyId: 'p-f',
      formulaConfigs: { 'p-f': f('number') },
      displayName: 'Sum',
    });
    expect(seen).toHaveLength(0);

    const criteria = [
      { property: 'name', order: 'asc' },
      { property: 'p-f', order: 'desc' },
    ];
    const filterGroup = {
      logic: 'and',
      children: [
        { type: 'condition', property: 'p-f', operator: 'gt', value: 1 },
        { type: 'condition', property: 'name', operator: 'contains', value: 'a' },
      ],
    };
    b.pane.view = { viewMode: 'list', sort: { criteria }, group: { groupBy: 'p-f' }, calendarDateSource: 'p-f', filter: { filterGroup } };
    const views = [
      { id: 'v1', name: 'By total', groupByProperty: 'p-f', sortCriteria: criteria },
      { id: 'v2', name: 'Plain', sortCriteria: [{ property: 'name', order: 'asc' }] },
    ];
    a.manager.patchSchemaSavedViews(views);
    const saved: unknown[] = [];
    a.host.saveSavedView = async (_path, view) => void saved.push(view);
    // The other pane learns the new type through the properties it shares on the bus event's workspace.
    b.manager.setProperties(b.manager.properties.map((p) => (p.id === 'p-f' ? { ...p, config: f('list') } : p)));
    expect(await a.manager.updateProperty('p-f', { config: f('list') })).toBe(true);
    expect(seen).toEqual([
      expect.objectContaining({ workspaceId: 'ws-1', workspacePath: ROOT, propertyIds: ['p-f'], sourcePaneId: 'pane-a' }),
    ]);
    expect(b.pane.view).toMatchObject({
      sort: { criteria: [{ property: 'name', order: 'asc' }] },
      group: { groupBy: null },
      calendarDateSource: 'modified',
      filter: { filterGroup: { logic: 'and', children: [{ property: 'name' }] } },
    });
    // Only the view that used the Formula is changed and saved again.
    expect(saved).toEqual([{ id: 'v1', name: 'By total', groupByProperty: null, sortCriteria: [{ property: 'name', order: 'asc' }] }]);
    expect(a.manager.savedViews[1]).toBe(views[1]);
  });

  it('a Formula retype through the window planner: dependents travel with it, filters change operator family, a failed plan changes nothing', async () => {
    const props = formulaWorkspace(['A', 'prop("N")'], ['B', "prop('A')"]);
    openSnapshots({ [ROOT]: snapshot('ws-1', ROOT, props as WorkspacePropertyDef[]) });
    native.on('update_formula_property_cmd', () => ({ semanticChanged: false }));
    const { host, pane, manager } = fixture();
    const windowHost = windowWorkspaceManagerHost();
    host.planFormulaRetype = windowHost.planFormulaRetype;
    host.formulaRetypeReady = windowHost.formulaRetypeReady;
    await manager.loadWorkspace(ROOT);
    const seen: Array<{ propertyIds: string[] }> = [];
    bus.on('core.workspace-formula-output-types.changed', (p) => void seen.push(p as never));
    const saved: unknown[] = [];
    host.saveSavedView = async (_path, view) => void saved.push(view);
    const setCalculation = vi.fn();
    pane.columns.setColumnCalculation = setCalculation;
    const byB = { type: 'condition', id: 'c1', property: 'B', operator: 'gt', value: 1 };
    pane.view = {
      viewMode: 'details',
      sort: { criteria: [{ property: 'B', order: 'desc' }] },
      filter: { filterGroup: { logic: 'and', children: [byB] } },
    };
    const views = [
      {
        id: 'v1',
        sortCriteria: [{ property: 'B', order: 'desc' }],
        filterGroup: { logic: 'and', children: [byB] },
        columnConfig: [{ id: 'prop_B', calculation: 'sum' }],
      },
      { id: 'v2', sortCriteria: [] },
    ];
    manager.patchSchemaSavedViews(views);

    // B * 2 cannot take text: refused before anything is sent, nothing local moves.
    const withTimes = formulaWorkspace(['A', 'prop("N")'], ['B', "prop('A') * 2"]);
    manager.setProperties(withTimes as never);
    expect(await manager.updateProperty('A', { config: { formula: formulaConfig("'x'", withTimes) } })).toBe(false);
    expect(manager.lastPropertyMutationError).toBe(
      'Dependent Formula “B” would become invalid: * expects number, but this expression returns text.',
    );
    expect(native.callsOf('update_formula_property_cmd')).toHaveLength(0);
    expect(manager.properties).toEqual(withTimes);
    expect(manager.savedViews).toEqual(views);
    expect(seen).toHaveLength(0);

    manager.setProperties(props as never);
    expect(await manager.updateProperty('A', { config: { formula: formulaConfig("'x'", props) } })).toBe(true);
    const sent = native.callsOf('update_formula_property_cmd')[0].args.formulaConfigs as Record<
      string,
      { formula: { outputType: unknown } }
    >;
    expect(Object.keys(sent)).toEqual(['A', 'B']);
    expect(sent.B.formula.outputType).toEqual({ kind: 'text' });
    expect(manager.getProperty('B')!.config).toEqual(sent.B);
    expect(seen.map((e) => e.propertyIds)).toEqual([['A', 'B']]);
    // Text still sorts; "gt" is a number operator, so the filter falls back to "contains" with no value.
    const asText = { type: 'condition', id: 'c1', property: 'B', operator: 'contains' };
    expect(pane.view).toMatchObject({
      sort: { criteria: [{ property: 'B', order: 'desc' }] },
      filter: { filterGroup: { logic: 'and', children: [asText] } },
    });
    expect(saved).toEqual([
      { ...views[0], filterGroup: { logic: 'and', children: [asText] }, columnConfig: [{ id: 'prop_B', calculation: 'none' }] },
    ]);
    expect(manager.savedViews[1]).toBe(views[1]);
    expect(setCalculation.mock.calls).toEqual([
      ['prop_A', 'none'],
      ['prop_B', 'none'],
    ]);
  });

  it('deleting the Calendar property moves the saved views and the pane that placed files by it to "modified"', async () => {
    const calendar = { id: 'calendar', name: 'calendar', type: 'calendar' } as WorkspacePropertyDef;
    openSnapshots({ [ROOT]: snapshot('ws-1', ROOT, [calendar, textProp]) });
    native.on('delete_property_cmd', () => null);
    native.on('invalidate_derived_for_property_cmd', () => []);
    const { manager, pane, tagIndexInvalidations } = fixture();
    await manager.loadWorkspace(ROOT);
    const saved: unknown[] = [];
    manager.host.saveSavedView = async (_p, v) => void saved.push(v);
    const autoSave = vi.fn();
    Object.assign(pane, { view: { viewMode: 'calendar', calendarDateSource: 'calendar' }, persistCalendarAutoSave: autoSave });
    manager.patchSchemaSavedViews([
      { id: 'v1', calendarDateSource: 'calendar' },
      { id: 'v2', calendarDateSource: 'modified' },
    ]);
    const invalidated = tagIndexInvalidations();
    expect(await manager.deleteProperty('calendar')).toBe(true);
    expect(manager.properties.map((p) => p.id)).toEqual(['p-text']);
    expect(manager.savedViews.map((v) => v.calendarDateSource)).toEqual(['modified', 'modified']);
    expect(saved).toEqual([{ id: 'v1', calendarDateSource: 'modified' }]);
    expect(pane.view!.calendarDateSource).toBe('modified');
    expect(autoSave).toHaveBeenCalledTimes(1);
    expect(tagIndexInvalidations()).toBe(invalidated);
  });

  it('page configuration: unchanged settings send nothing, "not-empty" is dropped, every pane stores the new page', async () => {
    openSnapshots({ [ROOT]: snapshot('ws-1', ROOT, [status, textProp]) });
    native.on('update_workspace_page_config_cmd', () => null);
    const a = fixture({ paneId: 'pane-a' });
    const b = fixture({ paneId: 'pane-b' });
    await a.manager.loadWorkspace(ROOT);
    await b.manager.loadWorkspace(ROOT);
    expect(await a.manager.setPageCompactProperties(false)).toBe(true);
    expect(native.callsOf('update_workspace_page_config_cmd')).toHaveLength(0);
    expect(await a.manager.setPagePropertyVisibility('p-text', 'hidden')).toBe(true);
    expect(await a.manager.setPagePropertyVisibility('p-status', 'not-empty')).toBe(true);
    expect(native.callsOf('update_workspace_page_config_cmd').at(-1)!.args.page).toEqual({
      propertyOrder: ['p-status', 'p-text'],
      propertyVisibility: { 'p-text': 'hidden' },
      compactProperties: false,
      fullWidth: false,
    });
    expect(b.manager.pageConfig.propertyVisibility).toEqual({ 'p-text': 'hidden' });
    expect(
      normalizeWorkspacePageConfig([{ id: 'x' }, { id: 'y' }], {
        propertyOrder: ['y', 'gone', 'y'],
        propertyVisibility: { x: 'not-empty', gone: 'hidden', y: 'bogus' },
      }),
    ).toEqual({
      propertyOrder: ['y', 'x'],
      propertyVisibility: {},
      compactProperties: false,
      fullWidth: false,
    });
  });
});

describe('making a Workspace Folder for an action', () => {
  it('two actions on one plain folder initialise it once, reconcile a file target, reload the pane and run both continuations', async () => {
    let isWs = false;
    native.on('is_workspace_cmd', () => isWs);
    let answerInit: () => void = () => {};
    native.on(
      'init_workspace_cmd',
      ({ path }) =>
        new Promise(
          (r) =>
            (answerInit = () => {
              isWs = true;
              r({ version: 7, workspaceId: 'ws-1', name: String(path).split('/').pop() });
            }),
        ),
    );
    native.on('reconcile_workspace_cmd', () => null);
    openSnapshots({ [ROOT]: snapshot('ws-1', ROOT) });
    const { manager, pane, known } = fixture();
    const first = manager.ensureWorkspaceForAction(null, { type: 'file', path: `${ROOT}/a.md` }, 'Open Page', () => 'page');
    const second = manager.ensureWorkspaceForAction(null, { type: 'directory', path: ROOT }, 'Add Property', () => 'property');
    await flush(20);
    answerInit();
    expect(await Promise.all([first, second])).toEqual(['page', 'property']);
    expect(native.callsOf('init_workspace_cmd').map((c) => c.args)).toEqual([{ path: ROOT, name: 'Projects' }]);
    expect(native.callsOf('reconcile_workspace_cmd').map((c) => c.args)).toEqual([{ path: ROOT, allowHashRecovery: false }]);
    expect(manager.workspacePath).toBe(ROOT);
    expect(known.map((k) => [k.path, k.workspaceId])).toEqual([[ROOT, 'ws-1']]);
    expect(pane.navigation!.refresh).not.toHaveBeenCalled();
  });

  it('fails with the action label when no folder can be found or made', async () => {
    native.on('is_workspace_cmd', () => false);
    native.on('init_workspace_cmd', () => {
      throw 'Permission denied';
    });
    const { manager } = fixture();
    const run = vi.fn();
    await expect(manager.ensureWorkspaceForAction(null, { type: 'directory', path: '' }, 'Add Property', run)).rejects.toThrow(
      'Could not resolve a folder for Add Property',
    );
    await expect(manager.ensureWorkspaceForAction(null, { type: 'directory', path: '/ro' }, 'Add Property', run)).rejects.toThrow(
      'Could not create a Workspace Folder for Add Property',
    );
    expect(run).not.toHaveBeenCalled();
  });
});

describe('registration in the known workspaces', () => {
  const same = (a: string, b: string) => a === b;
  const e = (path: string, workspaceId?: string, name = path): KnownEntry => ({
    path,
    name,
    lastOpened: 0,
    ...(workspaceId ? { workspaceId } : {}),
  });
  it.each([
    [
      'a moved workspace replaces its entry in place; a second entry with the new path goes',
      [e('/a', 'w1'), e('/b', 'w2'), e('/new')],
      e('/new', 'w1'),
      ['/new:w1', '/b:w2'],
    ],
    ['an unknown id keeps the stored one', [e('/a', 'w1'), e('/b')], e('/a'), ['/a:w1', '/b:']],
    ['a new workspace is appended', [e('/a', 'w1')], e('/c', 'w3'), ['/a:w1', '/c:w3']],
  ])('%s', (_name, list, entry, expected) => {
    expect(mergeKnownEntry(list, entry, same).map((x) => `${x.path}:${x.workspaceId ?? ''}`)).toEqual(expected);
  });

  it('"Refresh Workspaces" is a command that merges the found paths once each into the known workspaces', async () => {
    const { manager, known } = fixture();
    const refresh = vi.spyOn(manager.host, 'refreshWorkspaceFolderSummaries');
    native.on('discover_workspaces_under_home_cmd', () => [ROOT, OTHER, ROOT, '']);
    const provider = workspaceCommands({ paneManager: () => manager, showProgress: () => () => {}, alert: async () => {} });
    const command = provider.commands.find((c) => c.id === REFRESH_WORKSPACES_COMMAND_ID)!;
    expect(command).toMatchObject({ label: 'Refresh Workspaces', category: 'Workspaces' });
    expect(await command.action({ pane: undefined } as never)).toBe(true);
    expect(known.map((k) => [k.path, k.name, k.workspaceId])).toEqual([
      [ROOT, 'Projects', 'ws-1'],
      [OTHER, 'Other', 'ws-2'],
    ]);
    expect(refresh).toHaveBeenCalledTimes(1);
  });

  it('"Open Page" is offered for one selected file or folder with a pane, and opens its Page there', async () => {
    const openPage = vi.fn(async () => true);
    const provider = workspaceCommands({ paneManager: () => null, alert: async () => {}, isPageTarget: (f) => f.name !== '..', openPage });
    const command = provider.commands.find((c) => c.id === OPEN_PAGE_COMMAND_ID)!;
    expect(command).toMatchObject({
      label: 'Open Page',
      category: 'Workspaces',
      defaultPlacements: [{ area: 'contextMenu', order: 2, selectionMode: 'single' }],
    });
    const file = { name: 'a.md', path: `${ROOT}/a.md`, is_file: true, is_dir: false } as FileEntry;
    const up = { name: '..', path: ROOT, is_file: false, is_dir: true } as FileEntry;
    const pane = {};
    const ctx = (selectedFiles: FileEntry[], p: unknown = pane) => ({ pane: p, selectedFiles }) as never;
    expect([
      command.when!(ctx([file])),
      command.when!(ctx([file, file])),
      command.when!(ctx([up])),
      command.when!(ctx([file], null)),
    ]).toEqual([true, false, false, false]);
    expect(await command.action(ctx([file]))).toBe(true);
    expect(openPage).toHaveBeenCalledWith(pane, file);
    expect(workspaceCommands({ paneManager: () => null, alert: async () => {} }).commands.map((c) => c.id)).toEqual([
      REFRESH_WORKSPACES_COMMAND_ID,
    ]);
  });
});

describe('values for sorting, grouping and filtering', () => {
  it.each([
    ['text', { valueText: 'hi' }, 'hi'],
    ['number', { valueNumber: 4 }, 4],
    ['calendar', { valueDate: 86400000 }, 86400000],
    ['boolean', { valueBoolean: false }, false],
    ['status', { valueText: 'o2' }, 'o2'],
    ['select', { selectedOptions: ['o2', 'o3'] }, 'o2'],
    ['tags', { selectedOptions: ['t1', 't2'] }, ['t1', 't2']],
    ['select', {}, null],
  ])('a %s cell reads as its plain value', (type, value, expected) => {
    expect(cellScalar(type, value)).toEqual(expected);
  });

  it('the pane sorts by a number property and reads formula states through the manager', async () => {
    const num = { id: 'p-n', name: 'p-n', displayName: 'Size', type: 'number' } as WorkspacePropertyDef;
    const fx = { id: 'p-f', name: 'p-f', type: 'formula', config: { formula: { outputType: { kind: 'number' } } } } as WorkspacePropertyDef;
    openSnapshots({ [ROOT]: snapshot('ws-1', ROOT, [num, fx]) });
    native.on('get_workspace_cells_cmd', ({ request }) => {
      const r = request as { cells: Array<{ fileId: string; propertyId: string }> };
      return {
        cells: r.cells.map((c) => ({
          ...c,
          value:
            c.propertyId === 'p-n'
              ? { valueNumber: c.fileId.endsWith('a') ? 9 : 1 }
              : {
                  formulaResult: c.fileId.endsWith('a') ? { status: 'pending' } : { status: 'ready', value: { kind: 'number', value: 3 } },
                },
        })),
      };
    });
    const { manager } = fixture();
    await manager.loadWorkspace(ROOT);
    await manager.requestSemanticCells(['ws-1-a', 'ws-1-b'], ['p-n', 'p-f']);
    const files = ['a', 'b'].map((n) => ({ name: `${n}.md`, path: `${ROOT}/${n}.md`, is_dir: false, is_file: true, size: 0 }) as FileEntry);
    const sorted = sortFiles(files, [{ property: 'p-n', order: 'asc' }], { workspace: manager.valueSource });
    expect(sorted.map((f) => f.name)).toEqual(['b.md', 'a.md']);
    expect(manager.valueSource.property('p-n')).toMatchObject({ name: 'Size', type: 'number' });
    expect([manager.valueSource.cell(files[0], 'p-f'), manager.valueSource.cell(files[1], 'p-f')]).toMatchObject([
      { value: null, state: 'pending' },
      { value: 3, state: 'ready' },
    ]);
  });
});

import { describe, expect, it, vi } from 'vitest';
import {
  activeNodeIdsForState,
  buildWorkspaceListChildren,
  childNodeId,
  entriesToTreeNodes,
  filterTopLevelKnownWorkspaces,
  knownWorkspacePresentationKey,
  placeholderNodeId,
  pruneExpandedIds,
  topLevelNodeId,
  topLevelPresentation,
  type ListEntryLike,
  type WorkspaceTreeNode,
} from './workspace-list.logic';
import { EXPANDED_STORAGE_KEY, WorkspaceListModel, type WorkspaceListHost } from './workspace-list.svelte';
import { openWorkspaceListNode, openWorkspaceListPage, hasPageButton, type WorkspaceListOpenHost } from './open';

const dir = (path: string, extra: Partial<ListEntryLike> = {}): ListEntryLike => ({
  name: path.split('/').pop()!,
  path,
  is_dir: true,
  is_file: false,
  ...extra,
});
const file = (path: string): ListEntryLike => ({ name: path.split('/').pop()!, path, is_dir: false, is_file: true });
const known = (path: string, name = path.split('/').pop()!, extra: Record<string, unknown> = {}) => ({ path, name, ...extra });

describe('top-level workspaces', () => {
  it.each([
    ['an inner workspace is left out', ['/a', '/a/b', '/c'], ['/a', '/c']],
    ['a sibling sharing a prefix is kept', ['/a', '/ab'], ['/a', '/ab']],
    ['a repeated path is kept once', ['/a', '/a'], ['/a']],
    ['backslash roots', ['C:\\w', 'C:\\w\\x', 'C:\\wx'], ['C:\\w', 'C:\\wx']],
  ])('%s', (_what, paths, expected) => {
    expect(filterTopLevelKnownWorkspaces(paths.map((p) => known(p))).map((k) => k.path)).toEqual(expected);
  });

  it('takes label, icon and tint from the schema where it says something', () => {
    const k = { path: '/w', name: 'Known', icon: 'mdi:star', iconColor: { kind: 'theme', token: 'red' } };
    expect(topLevelPresentation(k, { name: '  Schema  ' })).toEqual({
      label: 'Schema',
      icon: 'mdi:star',
      iconColor: { kind: 'theme', token: 'red' },
    });
    expect(topLevelPresentation(k, { name: '   ', icon: ' ' }).icon).toBe('mdi:folder-table');
    expect(topLevelPresentation(k, null)).toEqual({ label: 'Known', icon: 'mdi:star', iconColor: { kind: 'theme', token: 'red' } });
  });

  it('has a presentation key that changes with name, icon or tint only', () => {
    const a = [known('/a', 'A')];
    expect(knownWorkspacePresentationKey(a)).toBe(knownWorkspacePresentationKey([{ ...a[0], lastOpened: 5 }] as never));
    expect(knownWorkspacePresentationKey(a)).not.toBe(knownWorkspacePresentationKey([known('/a', 'B')]));
  });
});

describe('folder rows', () => {
  it('keeps visible folders and files, child workspaces first, then folders, then files, by name', () => {
    const entries = [
      file('/w/b.txt'),
      dir('/w/..'),
      dir('/w/Zoo'),
      dir('/w/éclair'),
      dir('/w/child', { is_workspace: true }),
      file('/w/A.md'),
      { ...file('/w/odd'), is_file: false },
      file('/w/.DS_Store'),
    ];
    const rows = buildWorkspaceListChildren(entries, (e) => e.name !== '.DS_Store');
    expect(rows.map((e) => e.name)).toEqual(['child', 'éclair', 'Zoo', 'A.md', 'b.txt']);
  });

  it('makes nodes with ids per branch, member ids and a placeholder for child workspaces', () => {
    const parent = topLevelNodeId('/w');
    const nodes = entriesToTreeNodes(
      parent,
      '/w',
      [dir('/w/child', { is_workspace: true }), file('/w/a.md')],
      new Map([['/w/a.md', 'm1']]),
      new Map([['/w/child', 'mdi:star']]),
    );
    expect(nodes.map((n) => [n.id, n.data.kind, n.icon, n.data.fileId])).toEqual([
      [childNodeId(parent, '/w/child'), 'childWorkspace', 'mdi:star', undefined],
      [childNodeId(parent, '/w/a.md'), 'file', 'mdi:file-outline', 'm1'],
    ]);
    expect(nodes[0].children).toEqual([
      {
        id: placeholderNodeId(nodes[0].id, '/w/child'),
        label: '\u2026',
        icon: '',
        data: { kind: 'stub', workspaceRootPath: '/w/child', dirPath: '/w/child' },
      },
    ]);
    expect(nodes[0].id).toBe('n:v:/w::/w/child');
  });
});

function tree(): WorkspaceTreeNode[] {
  const root = topLevelNodeId('/w');
  return [
    {
      id: root,
      label: 'w',
      icon: '',
      data: { kind: 'workspaceRoot', workspaceRootPath: '/w', dirPath: '/w', filePath: '/w' },
      children: [
        {
          id: childNodeId(root, '/w/docs'),
          label: 'docs',
          icon: '',
          data: { kind: 'folder', workspaceRootPath: '/w', dirPath: '/w/docs', filePath: '/w/docs' },
        },
        {
          id: childNodeId(root, '/w/a.md'),
          label: 'a.md',
          icon: '',
          data: { kind: 'file', workspaceRootPath: '/w', filePath: '/w/a.md', fileId: 'm1' },
        },
      ],
    },
  ];
}

describe('active row', () => {
  it.each([
    ['the selected file wins over the folder', { activeFilePath: '/w/a.md', currentPath: '/w' }, 'n:v:/w::/w/a.md'],
    ['the root when the pane shows it', { activeFilePath: null, currentPath: '/w' }, 'v:/w'],
    ['a folder holds a path inside it', { activeFilePath: null, currentPath: '/w/docs/deep' }, 'n:v:/w::/w/docs'],
    ['a root matches only when equal', { activeFilePath: null, currentPath: '/w/other' }, null],
    ['a selection outside the tree falls back to the folder', { activeFilePath: '/elsewhere', currentPath: '/w/docs' }, 'n:v:/w::/w/docs'],
  ])('%s', (_what, state, expected) => {
    expect([...activeNodeIdsForState(tree(), state)]).toEqual(expected ? [expected] : []);
  });
});

// ---- the model -----------------------------------------------------------------------------------

interface FakeFs {
  [dir: string]: ListEntryLike[];
}

function fakeHost(
  fs: FakeFs,
  knownList: Array<{ path: string; name: string }>,
  options: {
    schemas?: Record<string, unknown>;
    failSchema?: string[];
    members?: Record<string, Array<{ id: string; path: string }>>;
    saved?: unknown;
  } = {},
) {
  const handlers = new Map<string, Array<(p: unknown) => void>>();
  const stored = new Map<string, unknown>([[EXPANDED_STORAGE_KEY, options.saved ?? null]]);
  const calls: Array<[string, Record<string, unknown>]> = [];
  let gate: Promise<void> | null = null;
  const host: WorkspaceListHost & { known: typeof knownList } = {
    known: knownList,
    async invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T> {
      calls.push([cmd, args]);
      if (gate) await gate;
      const path = args.path as string;
      if (cmd === 'get_workspace_schema_cmd') {
        if (options.failSchema?.includes(path)) throw new Error('invalid profile store: gone');
        return (options.schemas?.[path] ?? {}) as T;
      }
      if (cmd === 'read_directory') {
        if (!fs[path]) throw new Error(`Failed to read directory: ${path}`);
        return fs[path] as T;
      }
      if (cmd === 'get_workspace_files_cmd') return (options.members?.[path] ?? []) as T;
      throw new Error(`unexpected ${cmd}`);
    },
    knownWorkspaces: () => host.known,
    hiddenFileGlobs: () => [],
    storage: { get: async (k) => stored.get(k) ?? null, set: async (k, v) => void stored.set(k, v) },
    on(event, handler) {
      const list = handlers.get(event) ?? [];
      list.push(handler);
      handlers.set(event, list);
      return () =>
        handlers.set(
          event,
          (handlers.get(event) ?? []).filter((h) => h !== handler),
        );
    },
  };
  return {
    host,
    calls,
    stored,
    emit: (event: string, payload: unknown = {}) => (handlers.get(event) ?? []).forEach((h) => h(payload)),
    hold() {
      let release!: () => void;
      gate = new Promise((r) => (release = r));
      return () => {
        gate = null;
        release();
      };
    },
  };
}

const labels = (nodes: WorkspaceTreeNode[] | undefined): unknown[] =>
  (nodes ?? []).map((n) => (n.children?.length ? [n.label, labels(n.children)] : n.label));

describe('WorkspaceListModel', () => {
  const fs: FakeFs = {
    '/w': [dir('/w/inner', { is_workspace: true }), dir('/w/docs'), file('/w/a.md')],
    '/w/inner': [file('/w/inner/x.md')],
    '/v': [file('/v/v.txt')],
  };

  it('lists outer workspaces only, with the inner one as an expandable child workspace', async () => {
    const h = fakeHost(fs, [known('/w'), known('/w/inner'), known('/v')], { members: { '/w': [{ id: 'm-a', path: '/w/a.md' }] } });
    const model = new WorkspaceListModel(h.host);
    await model.start();
    expect(model.ready).toBe(true);
    expect(labels(model.forest)).toEqual([
      ['w', [['inner', ['\u2026']], 'docs', 'a.md']],
      ['v', ['v.txt']],
    ]);
    expect(model.forest[0].children![2].data.fileId).toBe('m-a');

    const inner = model.forest[0].children![0];
    await model.toggle(inner.id);
    expect(labels(model.forest[0].children![0].children)).toEqual(['x.md']);
    expect(h.calls).toContainEqual(['read_directory', { path: '/w/inner', activeWorkspaceRoot: '/w/inner' }]);
    await model.saved();
    expect(h.stored.get(EXPANDED_STORAGE_KEY)).toEqual([inner.id]);
  });

  it('lists a workspace whose schema cannot be read with its known name and no children', async () => {
    const h = fakeHost(fs, [known('/v', 'Known V', { icon: 'mdi:star' })], { failSchema: ['/v'], schemas: {} });
    const model = new WorkspaceListModel(h.host);
    await model.start();
    expect(model.forest.map((n) => [n.label, n.icon, n.children])).toEqual([['Known V', 'mdi:star', []]]);
  });

  it('reloads saved expanded groups in tree order and drops ids of rows that are gone', async () => {
    const innerId = childNodeId(topLevelNodeId('/w'), '/w/inner');
    const h = fakeHost(fs, [known('/w')], { saved: [innerId, 'n:v:/gone::/gone/x'] });
    const model = new WorkspaceListModel(h.host);
    await model.start();
    expect(labels(model.forest)).toEqual([['w', [['inner', ['x.md']], 'docs', 'a.md']]]);
    expect(model.expanded).toEqual([innerId]);
    await model.saved();
    expect(h.stored.get(EXPANDED_STORAGE_KEY)).toEqual([innerId]);
  });

  it('drops a file event that arrives while a refresh runs', async () => {
    const h = fakeHost(fs, [known('/v')]);
    const model = new WorkspaceListModel(h.host);
    await model.start();
    const release = h.hold();
    const before = h.calls.length;
    const running = model.refresh();
    h.emit('core.file.created', { path: '/v/new.txt' });
    h.emit('core.directory.deleted', { path: '/v/old' });
    release();
    await running;
    await Promise.resolve();
    // One rebuild: one schema and one listing for the one workspace.
    expect(h.calls.slice(before).filter(([c]) => c === 'read_directory')).toHaveLength(1);
  });

  it('reloads on a known-workspaces change only when what the rows show changed', async () => {
    const h = fakeHost(fs, [known('/v', 'V')]);
    const model = new WorkspaceListModel(h.host);
    await model.start();
    const spy = vi.spyOn(model, 'refresh');
    h.emit('core.known-workspaces.changed', { paths: ['/v'] });
    expect(spy).not.toHaveBeenCalled();
    h.host.known = [known('/v', 'V'), known('/w', 'W')];
    h.emit('core.known-workspaces.changed', { paths: ['/v', '/w'] });
    expect(spy).toHaveBeenCalledTimes(1);
    await spy.mock.results[0].value;
    expect(model.forest.map((n) => n.label)).toEqual(['V', 'W']);
  });

  it('builds once more when the known list changed during a build', async () => {
    const h = fakeHost(fs, [known('/v')]);
    const model = new WorkspaceListModel(h.host);
    const release = h.hold();
    const started = model.start();
    await Promise.resolve();
    h.host.known = [known('/v'), known('/w')];
    h.emit('core.known-workspaces.changed', { paths: ['/v', '/w'] });
    release();
    await started;
    await vi.waitFor(() => expect(model.forest.map((n) => n.label)).toEqual(['v', 'w']));
  });

  it('shows the empty state only after the first load', async () => {
    const h = fakeHost(fs, []);
    const model = new WorkspaceListModel(h.host);
    expect(model.ready).toBe(false);
    await model.start();
    expect([model.ready, model.forest]).toEqual([true, []]);
  });

  it('stops listening when destroyed', async () => {
    const h = fakeHost(fs, [known('/v')]);
    const model = new WorkspaceListModel(h.host);
    await model.start();
    model.destroy();
    const spy = vi.spyOn(model, 'refresh');
    h.emit('core.file.created', {});
    expect(spy).not.toHaveBeenCalled();
  });
});

describe('opening rows', () => {
  function openHost(extra: Partial<WorkspaceListOpenHost> = {}) {
    const selected: unknown[] = [];
    const navigated: string[] = [];
    const pane = {
      navigation: { currentPath: '/w', navigateTo: async (p: string) => void navigated.push(p) },
      view: { sortedFiles: [{ path: '/w/docs/a.md', name: 'a.md' }], selectSingle: (e: unknown) => selected.push(e) },
    };
    const host: WorkspaceListOpenHost = {
      openExternalLocation: vi.fn(async () => ({ pane })),
      pageTabProviderFor: () => null,
      openFileTab: vi.fn(async () => undefined),
      invoke: vi.fn(async () => 'ws-1') as never,
      ...extra,
    };
    return { host, selected, navigated };
  }
  const node = (kind: WorkspaceTreeNode['data']['kind'], path: string, fileId?: string): WorkspaceTreeNode => ({
    id: path,
    label: path,
    icon: '',
    data: { kind, workspaceRootPath: '/w', filePath: path, ...(kind === 'file' ? {} : { dirPath: path }), ...(fileId ? { fileId } : {}) },
  });

  it('opens folders as an explorer location and files in a file tab when a preview offers one', async () => {
    const o = openHost({ pageTabProviderFor: () => 'korvel.markdown' });
    await openWorkspaceListNode(o.host, node('folder', '/w/docs'));
    expect(o.host.openExternalLocation).toHaveBeenCalledWith('/w/docs', { disposition: 'current' });
    await openWorkspaceListNode(o.host, node('file', '/w/docs/a.md'));
    expect(o.host.openFileTab).toHaveBeenCalledWith('/w/docs/a.md', 'korvel.markdown');
  });

  it('opens the parent folder and selects a file no preview shows', async () => {
    const o = openHost();
    await openWorkspaceListNode(o.host, node('file', '/w/docs/a.md'));
    expect(o.host.openExternalLocation).toHaveBeenCalledWith('/w/docs');
    expect(o.navigated).toEqual(['/w/docs']);
    expect(o.selected).toEqual([{ path: '/w/docs/a.md', name: 'a.md' }]);
  });

  it('offers the Page button only for members where the window has Page tabs', async () => {
    const openPageTab = vi.fn(async () => undefined);
    expect(hasPageButton(openHost().host, node('file', '/w/a.md', 'm1'))).toBe(false);
    const o = openHost({ openPageTab });
    expect(hasPageButton(o.host, node('file', '/w/a.md'))).toBe(false);
    expect(hasPageButton(o.host, node('file', '/w/a.md', 'm1'))).toBe(true);
    await openWorkspaceListPage(o.host, node('childWorkspace', '/w/inner', 'm2'));
    expect(openPageTab).toHaveBeenCalledWith({
      workspaceId: 'ws-1',
      subjectPath: '/w/inner',
      workspaceRootPath: '/w',
      fileId: 'm2',
      subjectIsDir: true,
    });
  });
});

it('keeps only ids of groups when pruning', () => {
  expect(pruneExpandedIds(['v:/w', 'n:v:/w::/w/docs', 'v:/w'], tree())).toEqual(['v:/w']);
});

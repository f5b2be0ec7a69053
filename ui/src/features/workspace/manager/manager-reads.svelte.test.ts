// Which read-outs of a pane's Workspace Folder model run again after a change of the held record: a
// cell write re-runs the cell read-outs only, a new snapshot every read-out.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import { invoke as frameworkInvoke } from '$framework';
import { FakeNative } from '$app_core/testing/fake-native';
import { EventManager } from '$app_core/events/event-manager';
import { WorkspaceRepository, type WorkspaceOpenSnapshot } from '../model/workspace-repository';
import { GlobalTagsService } from '../global-tags/global-tags.service.svelte';
import type { WorkspaceManagerHost } from './manager-host';
import { WorkspaceManager, type WorkspaceManagerPane } from './workspace-manager.svelte';

const ROOT = '/home/u/Library';
const member = (name: string) => ({
  id: `ws-1-${name}`,
  path: `${ROOT}/${name}.md`,
  filename: `${name}.md`,
  status: 'present',
  isDir: false,
  isChildWorkspace: false,
});
const snapshot = (names: string[]): WorkspaceOpenSnapshot => ({
  version: 1,
  descriptor: { workspaceId: 'ws-1', rootPath: ROOT, storageMode: 'local' },
  schema: { version: 7, workspaceId: 'ws-1', name: 'Library' },
  properties: [{ id: 'p-text', name: 'p-text', type: 'text' }],
  files: names.map(member),
  notedFileIds: [],
  revisions: {},
});

const nextFrame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));

let native: FakeNative;
let bus: EventManager;
let manager: WorkspaceManager;
let version = 100;

beforeEach(() => {
  native = new FakeNative().install();
  native.on('list_global_tags_cmd', () => []);
  native.on('queue_workspace_reconcile_cmd', () => null);
  native.on('is_workspace_cmd', () => true);
  native.on('get_workspace_id_cmd', () => 'ws-1');
  native.on('get_workspace_open_snapshot_cmd', () => snapshot(['a', 'b']));
  native.on('get_workspace_cells_cmd', ({ request }) => ({
    cells: (request as { cells: Array<{ fileId: string; propertyId: string }> }).cells.map((c) => ({ ...c, value: { valueText: 'old' } })),
  }));
  native.on('set_file_property_value_cmd', (args) => ({
    cell: {
      workspaceId: 'ws-1',
      workspacePath: ROOT,
      fileId: 'ws-1-a',
      filePath: `${ROOT}/a.md`,
      propertyId: 'p-text',
      operation: 'set',
      value: args.value,
      mutationVersion: ++version,
    },
    dependentDeltas: [],
  }));
  bus = new EventManager();
  bus.init();
  const host: WorkspaceManagerHost = {
    invoke: (cmd, args) => frameworkInvoke(cmd, args ?? {}),
    events: { on: (n, h) => bus.on(n, h), emit: (n, p) => bus.emit(n, p as never) },
    repository: new WorkspaceRepository({ window: null, document: null }),
    folderPresentation: { getByPath: () => undefined, put: () => {}, discover: async () => undefined },
    ensurePortableWorkspaceBound: async () => true,
    globalTags: () => new GlobalTagsService(),
    invalidateTagIndex: () => {},
    knownWorkspaces: () => [],
    setKnownWorkspaces: async () => {},
    refreshWorkspaceFolderSummaries: async () => undefined,
    toastError: () => {},
    now: () => 1000,
  };
  const pane = {
    id: 'pane-1',
    navigation: { currentPath: ROOT, refresh: vi.fn(async () => undefined) },
    view: { viewMode: 'details' },
    columns: { syncPropertyColumns: vi.fn(), clearPropertyColumnTracking: vi.fn(), setColumnVisible: vi.fn() },
    runWithoutDirectorySave: <T>(fn: () => T) => fn(),
    persistColumnLayout: vi.fn(),
  } as unknown as WorkspaceManagerPane;
  manager = new WorkspaceManager(pane, host);
  manager.init();
});

afterEach(() => {
  manager.destroy();
  bus.destroy();
  native.uninstall();
});

describe('read-outs after a change of the held record', () => {
  it('a cell write re-runs the cell read-outs and not those of the members and properties; a new snapshot re-runs them', async () => {
    await manager.loadWorkspace(ROOT);
    await manager.requestSemanticCells(['ws-1-a'], ['p-text']);
    const runs = { members: 0, properties: 0, cell: 0 };
    let cell: unknown;
    let members = 0;
    const stop = $effect.root(() => {
      $effect(() => {
        members = manager.files.length;
        runs.members++;
      });
      $effect(() => {
        void manager.properties;
        runs.properties++;
      });
      $effect(() => {
        cell = manager.getPropertyValue(`${ROOT}/a.md`, 'p-text');
        runs.cell++;
      });
    });
    try {
      flushSync();
      expect(cell).toEqual({ valueText: 'old' });
      const before = { ...runs };

      expect(await manager.setPropertyValue(`${ROOT}/a.md`, 'a.md', 'p-text', { valueText: 'new' })).toBe(true);
      await nextFrame();
      flushSync();
      expect(cell).toEqual({ valueText: 'new' });
      expect(runs.cell).toBeGreaterThan(before.cell);
      expect({ members: runs.members, properties: runs.properties }).toEqual({ members: before.members, properties: before.properties });

      // Another pane's write reaches this one as an event: the same holds.
      const seen = { ...runs };
      bus.emit('core.workspace-values.changed', {
        kind: 'delta',
        sourcePaneId: 'pane-2',
        cell: {
          workspaceId: 'ws-1',
          workspacePath: ROOT,
          fileId: 'ws-1-a',
          filePath: `${ROOT}/a.md`,
          propertyId: 'p-text',
          operation: 'set',
          value: { valueText: 'theirs' },
          mutationVersion: ++version,
        },
        dependentDeltas: [],
      });
      await nextFrame();
      flushSync();
      expect(cell).toEqual({ valueText: 'theirs' });
      expect(runs.cell).toBeGreaterThan(seen.cell);
      expect(runs.members).toBe(seen.members);

      // A new snapshot (a member joined) re-runs the member read-outs.
      manager.record!.updateSnapshot(snapshot(['a', 'b', 'c']));
      flushSync();
      expect(members).toBe(3);
      expect(runs.members).toBeGreaterThan(seen.members);
    } finally {
      stop();
    }
  });

  it('a burst of writes re-runs the cell read-outs at most once per frame, with every answered value and a refused write shown as refused', async () => {
    native.on('set_file_property_value_cmd', (args) => {
      const value = args.value as { valueText?: string };
      if (value.valueText === 'refused') throw 'the disk is full';
      const name = String(args.filename).replace(/\.md$/, '');
      return {
        cell: {
          workspaceId: 'ws-1',
          workspacePath: ROOT,
          fileId: `ws-1-${name}`,
          filePath: args.filePath,
          propertyId: 'p-text',
          operation: 'set',
          value,
          mutationVersion: ++version,
        },
        dependentDeltas: [],
      };
    });
    await manager.loadWorkspace(ROOT);
    await manager.requestSemanticCells(['ws-1-a', 'ws-1-b'], ['p-text']);
    let runs = 0;
    let shown: unknown;
    const stop = $effect.root(() => {
      $effect(() => {
        shown = { a: manager.getPropertyValue(`${ROOT}/a.md`, 'p-text'), b: manager.getPropertyValue(`${ROOT}/b.md`, 'p-text') };
        runs++;
      });
    });
    let frames = 0;
    let counting = true;
    const count = () => {
      frames++;
      if (counting) requestAnimationFrame(count);
    };
    try {
      await nextFrame();
      flushSync();
      expect(shown).toEqual({ a: { valueText: 'old' }, b: { valueText: 'old' } });
      const before = runs;
      requestAnimationFrame(count);
      const writes = Array.from({ length: 10 }, (_, i) =>
        manager.setPropertyValue(`${ROOT}/a.md`, 'a.md', 'p-text', { valueText: `v${i}` }),
      );
      writes.push(manager.setPropertyValue(`${ROOT}/b.md`, 'b.md', 'p-text', { valueText: 'refused' }));
      expect(await Promise.all(writes)).toEqual([...Array(10).fill(true), false]);
      // The store already holds what the window will show; its readers run when the frame comes.
      expect(manager.record!.value({ fileId: 'ws-1-a', propertyId: 'p-text' })).toEqual({ valueText: 'v9' });
      await nextFrame();
      flushSync();
      counting = false;
      expect(shown).toEqual({ a: { valueText: 'v9' }, b: { valueText: 'old' } });
      expect(runs - before).toBeGreaterThan(0);
      expect(runs - before).toBeLessThanOrEqual(frames);
    } finally {
      counting = false;
      stop();
    }
  });

  it("deleting an option forgets that property's cell of every member with one notice to the readers, not one per member", async () => {
    const names = Array.from({ length: 500 }, (_, i) => `m${i}`);
    const options = [
      { id: 'o-1', value: 'Red' },
      { id: 'o-2', value: 'Blue' },
    ];
    native.on('get_workspace_open_snapshot_cmd', () => ({
      ...snapshot(names),
      properties: [{ id: 'p-select', name: 'p-select', displayName: 'Colour', type: 'select', config: { options } }],
    }));
    native.on('get_workspace_cells_cmd', ({ request }) => ({
      cells: (request as { cells: Array<{ fileId: string; propertyId: string }> }).cells.map((c) => ({
        ...c,
        value: { valueText: 'o-1' },
      })),
    }));
    native.on('delete_property_option_cmd', () => null);
    await manager.loadWorkspace(ROOT);
    const ids = names.map((n) => `ws-1-${n}`);
    await manager.requestSemanticCells(ids, ['p-select']);
    const record = manager.record!;
    expect(record.state({ fileId: 'ws-1-m7', propertyId: 'p-select' }).status).toBe('ready');
    const notices: number[] = [];
    const stop = record.subscribe((changes) => notices.push(changes.length));
    try {
      expect(await manager.deletePropertyOption('o-1')).toBe(true);
      expect(notices).toEqual([names.length]);
      expect(ids.filter((id) => record.state({ fileId: id, propertyId: 'p-select' }).status !== 'unknown')).toEqual([]);
    } finally {
      stop();
    }
  });
});

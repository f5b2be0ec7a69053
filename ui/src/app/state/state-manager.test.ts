import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative, flush } from '../testing/fake-native';
import { mergeKnownWorkspaces } from './known-workspaces';
import { migrateSessionRecord, defaultSessionRecord } from './session-record';
import { SESSION_CHANGED_EVENT, StateManager } from './state-manager.svelte';
import { registerWorkspaceReads } from '../folder-store/workspace-reads';
import { workspaceClient } from '$features/workspace/model/workspace-client';
import { addColorPreset, recordRecentColor } from '$shared/color/color-library';

const SESSION = '/home/u/.korvel/state/session.json';
let native: FakeNative;
const managers: StateManager[] = [];
function manager(): StateManager {
  const s = new StateManager();
  managers.push(s);
  return s;
}

// The session lists the Workspace Folders through the workspace client (the pages register it).
beforeAll(() => registerWorkspaceReads(workspaceClient()));
beforeEach(() => {
  native = new FakeNative().install();
  native.on('get_state_file_path_cmd', ({ name }) => `/home/u/.korvel/state/${name}.json`);
  native.on('list_workspace_folder_summaries_cmd', () => []);
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  for (const m of managers.splice(0)) m.destroy();
  native.uninstall();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

const stored = () => native.files.get(SESSION) as { state?: Record<string, unknown> } | undefined;
const saves = () => native.callsOf('plugin:store|save').length;

describe('migration of older records', () => {
  const cases: Array<[string, unknown, Partial<ReturnType<typeof defaultSessionRecord>>, boolean]> = [
    ['an absent record is the defaults', undefined, defaultSessionRecord(), true],
    [
      'version 4 with hidden context-menu commands',
      {
        sessionVersion: 4,
        hiddenContextMenuCommands: ['core.file.pinFavorites', 'core.file.unpinFavorites', 'core.clipboard.copy'],
      },
      {
        sessionVersion: 5,
        hiddenContextMenuEntryKeys: ['submenu:core.file.pinFavorites', 'command:core.clipboard.copy'],
      },
      true,
    ],
    [
      'flatten commands map to the utilities submenu',
      { sessionVersion: 3, hiddenContextMenuCommands: ['core.folder.flatten', 'core.folder.flattenMulti', 7] },
      { hiddenContextMenuEntryKeys: ['submenu:utilities'] },
      true,
    ],
    [
      'an older customisation member wins over the command list',
      {
        sessionVersion: 4,
        contextMenuCustomization: { hiddenEntryKeys: ['command:a', 'command:a', 'submenu:b'] },
        hiddenContextMenuCommands: ['x'],
      },
      { hiddenContextMenuEntryKeys: ['command:a', 'submenu:b'] },
      true,
    ],
    [
      'current entry keys win and lose their repeats',
      { sessionVersion: 5, hiddenContextMenuEntryKeys: ['command:a', 'command:a'], savedViewActiveByPaneScope: {} },
      { hiddenContextMenuEntryKeys: ['command:a'] },
      false,
    ],
    [
      'a bare theme token and a bare triple become colours',
      {
        sessionVersion: 5,
        savedViewActiveByPaneScope: {},
        favoritesItems: [{ id: 'f', kind: 'location', label: 'F', path: '/f', order: 0, parentId: null, iconColor: 'purple' }],
        knownCollections: [{ path: '/w', name: 'W', lastOpened: 1, iconColor: { r: 1, g: 2, b: 3 } }],
      },
      {
        favoritesItems: [
          { id: 'f', kind: 'location', label: 'F', path: '/f', order: 0, parentId: null, iconColor: { kind: 'theme', token: 'purple' } },
        ],
        knownCollections: [{ path: '/w', name: 'W', lastOpened: 1, iconColor: { kind: 'rgb', r: 1, g: 2, b: 3 } }],
      },
      true,
    ],
    ['a current record without the saved-view map is rewritten', { sessionVersion: 5 }, { savedViewActiveByPaneScope: {} }, true],
    [
      'a current record needs nothing',
      { sessionVersion: 5, savedViewActiveByPaneScope: { 'p\u0000/x': 'v' }, lastExplorerPath: '/x' },
      { lastExplorerPath: '/x', savedViewActiveByPaneScope: { 'p\u0000/x': 'v' } },
      false,
    ],
  ];
  it.each(cases)('%s', (_name, input, expected, rewrite) => {
    const { record, needsRewrite } = migrateSessionRecord(input);
    expect(record).toMatchObject(expected);
    expect(needsRewrite).toBe(rewrite);
    expect('hiddenContextMenuCommands' in record).toBe(false);
    expect('contextMenuCustomization' in record).toBe(false);
  });

  it.each([
    ['a numeric icon colour', { favoritesItems: [{ id: 'a', iconColor: 42 }] }, 'Session contains a malformed Custom color'],
    ['an unknown token', { knownCollections: [{ path: '/w', iconColor: 'mauve' }] }, 'Session contains a malformed Custom color'],
    [
      'a channel out of range',
      { favoritesItems: [{ id: 'a', iconColor: { kind: 'rgb', r: 300, g: 0, b: 0 } }] },
      'Session contains a malformed Custom color',
    ],
    [
      'a preset with a theme colour',
      { colorLibrary: { presets: [{ id: 'p', name: 'n', color: { kind: 'theme', token: 'red' } }], recentColors: [] } },
      'Session contains a malformed Color library',
    ],
    [
      'a recent colour that is no colour',
      { colorLibrary: { presets: [], recentColors: ['red'] } },
      'Session contains a malformed Color library',
    ],
  ])('%s fails the load', (_name, input, message) => {
    expect(() => migrateSessionRecord(input)).toThrow(message);
  });
});

describe('loading', () => {
  it('a new installation loads the defaults and writes nothing', async () => {
    const s = manager();
    await s.ready();
    await flush();
    expect(s.favoritesItems.map((f) => f.id)).toEqual([
      'sys-home',
      'sys-desktop',
      'sys-documents',
      'sys-downloads',
      'sys-pictures',
      'sys-videos',
    ]);
    expect(saves()).toBe(0);
  });

  it('writes an older record back in the current form', async () => {
    native.files.set(SESSION, {
      state: { sessionVersion: 4, hiddenContextMenuCommands: ['core.clipboard.copy'] },
      'plugin:acme': { a: 1 },
    });
    const s = manager();
    await s.ready();
    await flush(30);
    const state = stored()!.state!;
    expect(state.sessionVersion).toBe(5);
    expect(state.hiddenContextMenuEntryKeys).toEqual(['command:core.clipboard.copy']);
    expect('hiddenContextMenuCommands' in state).toBe(false);
    expect(stored()!['plugin:acme' as 'state']).toEqual({ a: 1 });
  });
});

describe('a stored record that cannot be read', () => {
  const bad = { sessionVersion: 5, favoritesItems: [{ id: 'a', iconColor: 42 }], lastExplorerPath: '/kept' };

  it('shows the error, waits for the user, and a retry after the fix loads the file', async () => {
    native.files.set(SESSION, { state: structuredClone(bad) });
    const s = manager();
    let done = false;
    void s.ready().then(() => (done = true));
    await flush(30);
    expect(s.loadError).toBe('Session contains a malformed Custom color');
    expect(done).toBe(false);
    await expect(s.retryLoad()).rejects.toThrow('Session contains a malformed Custom color');
    native.stores.get(1)!.entries.state = { sessionVersion: 5, savedViewActiveByPaneScope: {}, lastExplorerPath: '/fixed' };
    await s.retryLoad();
    await flush();
    expect(done).toBe(true);
    expect(s.loadError).toBeNull();
    expect(s.lastExplorerPath).toBe('/fixed');
  });

  it('continuing with defaults keeps the stored text until the user changes something', async () => {
    vi.useFakeTimers();
    native.files.set(SESSION, { state: structuredClone(bad) });
    native.on('list_workspace_folder_summaries_cmd', () => [
      { workspaceId: 'w1', rootPath: '/w1', name: 'W1', storageMode: 'local', status: 'active', developerHidden: false },
    ]);
    const s = manager();
    const ready = s.ready();
    await vi.advanceTimersByTimeAsync(10);
    s.continueWithDefaults();
    await ready;
    await s.refreshWorkspaceFolderSummaries();
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves()).toBe(0);
    expect(s.knownWorkspaces.map((k) => k.path)).toEqual(['/w1']);
    await s.setLastExplorerPath('/new');
    expect(saves()).toBe(1);
    expect(stored()!.state!.lastExplorerPath).toBe('/new');
  });
});

describe('setters', () => {
  async function loadedManager(record: Record<string, unknown> = { sessionVersion: 5, savedViewActiveByPaneScope: {} }) {
    native.files.set(SESSION, { state: record });
    const s = manager();
    await s.ready();
    await flush(20);
    await new Promise((r) => setTimeout(r, 1)); // the deferred summary refresh has run
    await flush(20);
    return s;
  }

  it('coalesces selection writes; a write in between carries the newest selection', async () => {
    const s = await loadedManager();
    vi.useFakeTimers();
    native.calls.length = 0;
    for (let i = 0; i < 5; i++) {
      s.setLastSelectedPath(`/a/${i}`);
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(saves()).toBe(0);
    expect(s.lastSelectedPath).toBe('/a/4');
    await vi.advanceTimersByTimeAsync(300);
    expect(saves()).toBe(1);
    expect(stored()!.state!.lastSelectedPath).toBe('/a/4');

    s.setLastSelectedPath('/b');
    await vi.advanceTimersByTimeAsync(100);
    await s.setFavoritesItems([]);
    expect(saves()).toBe(2);
    expect(stored()!.state!.lastSelectedPath).toBe('/b');
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves()).toBe(2);
    s.setLastSelectedPath('/b');
    await vi.advanceTimersByTimeAsync(1000);
    expect(saves()).toBe(2);
  });

  it('keeps 20 recent commands, newest first, without repeats', async () => {
    const ids = Array.from({ length: 20 }, (_, i) => `c${i}`);
    const s = await loadedManager({ sessionVersion: 5, savedViewActiveByPaneScope: {}, recentCommands: ids });
    await s.addRecentCommand('new');
    expect(s.recentCommands).toHaveLength(20);
    expect(s.recentCommands[0]).toBe('new');
    expect(s.recentCommands).not.toContain('c19');
    await s.addRecentCommand('c1');
    expect(s.recentCommands.slice(0, 3)).toEqual(['c1', 'new', 'c0']);
    expect(s.recentCommands.filter((c) => c === 'c1')).toHaveLength(1);
  });

  it('ignores reorders to the same index or outside the list', async () => {
    const known = ['/a', '/b', '/c'].map((path) => ({ workspaceId: path, path, name: path, lastOpened: 1 }));
    native.on('list_workspace_folder_summaries_cmd', () =>
      known.map((k) => ({
        workspaceId: k.path,
        rootPath: k.path,
        name: k.name,
        storageMode: 'local',
        status: 'active',
        developerHidden: false,
      })),
    );
    const s = await loadedManager({ sessionVersion: 5, savedViewActiveByPaneScope: {}, knownCollections: known });
    const before = saves();
    await s.reorderKnownWorkspaces(2, 2);
    await s.reorderKnownWorkspaces(0, 3);
    expect(saves()).toBe(before);
    await s.reorderKnownWorkspaces(0, 2);
    expect(s.knownWorkspaces.map((k) => k.path)).toEqual(['/b', '/c', '/a']);
  });

  it('toggles hidden toolbar commands and skips unchanged flags and sections', async () => {
    const s = await loadedManager();
    await s.toggleToolbarCommandHidden('x', true);
    await s.toggleToolbarCommandHidden('x', true);
    expect(s.hiddenToolbarCommands).toEqual(['x']);
    await s.toggleToolbarCommandHidden('x', false);
    expect(s.hiddenToolbarCommands).toEqual([]);
    const before = saves();
    await s.setSearchDisplayInExplorer(false);
    await s.setNavigatorCollapsedSections({ ...s.navigatorCollapsedSections });
    expect(saves()).toBe(before);
  });

  it('refuses a state file name with a separator through the native text', async () => {
    native.on('get_state_file_path_cmd', () => {
      throw 'Invalid state file name';
    });
    const s = manager();
    await expect(s.reload()).rejects.toThrow('Invalid state file name');
    expect(s.loadError).toBe('Invalid state file name');
  });
});

describe('known Workspace Folders', () => {
  it('drops missing workspaces, keeps order and lastOpened, appends new ones with now', () => {
    const stored = [
      { workspaceId: 'w2', path: '/old-path-2', name: 'old', lastOpened: 20 },
      { path: '/w1', name: 'x', lastOpened: 10 },
      { workspaceId: 'w3', path: '/w3', name: 'gone', lastOpened: 30 },
    ];
    const summaries = [
      { workspaceId: 'w1', rootPath: '/w1', name: 'One', storageMode: 'local', status: 'active', developerHidden: false },
      { workspaceId: 'w2', rootPath: '/w2', name: 'Two', storageMode: 'portable', status: 'active', developerHidden: false },
      { workspaceId: 'w3', rootPath: '/w3', name: 'Three', storageMode: 'local', status: 'missing', developerHidden: false },
      { workspaceId: 'w4', rootPath: '/w4', name: 'Four', storageMode: 'local', status: 'active', developerHidden: false },
      { workspaceId: 'w5', rootPath: '/w5', name: 'Hidden', storageMode: 'local', status: 'active', developerHidden: true },
    ];
    const merged = mergeKnownWorkspaces(stored, summaries, 99);
    expect(merged.map((m) => [m.workspaceId, m.path, m.name, m.lastOpened])).toEqual([
      ['w2', '/w2', 'Two', 20],
      ['w1', '/w1', 'One', 10],
      ['w4', '/w4', 'Four', 99],
    ]);
  });
});

describe('colour library', () => {
  it('adds a preset once per colour and keeps ten recent colours', () => {
    let lib = { presets: [], recentColors: [] } as Parameters<typeof addColorPreset>[0];
    lib = addColorPreset(lib, { kind: 'rgb', r: 255, g: 0, b: 16 });
    lib = addColorPreset(lib, { kind: 'rgb', r: 255, g: 0, b: 16 });
    expect(lib.presets).toHaveLength(1);
    expect(lib.presets[0].name).toBe('#ff0010');
    for (let i = 0; i < 12; i++) lib = recordRecentColor(lib, { kind: 'rgb', r: i, g: 0, b: 0 });
    lib = recordRecentColor(lib, { kind: 'rgb', r: 5, g: 0, b: 0 });
    expect(lib.recentColors).toHaveLength(10);
    expect(lib.recentColors.map((c) => c.r).slice(0, 3)).toEqual([5, 11, 10]);
  });
});

describe('two windows on one session file', () => {
  it('announces every write, and the other window reloads and never writes a stale copy', async () => {
    native.files.set(SESSION, { state: { sessionVersion: 5, savedViewActiveByPaneScope: {} } });
    const a = manager();
    const b = manager();
    await Promise.all([a.ready(), b.ready()]);
    await flush(20);

    await a.setFavoritesItems([]);
    expect(native.emitted.filter((e) => e.event === SESSION_CHANGED_EVENT)).toHaveLength(1);
    await flush(20);
    expect(b.favoritesItems).toEqual([]); // b reloaded on the announcement

    await b.setLastExplorerPath('/from-b');
    expect(stored()!.state!.favoritesItems).toEqual([]);
    expect(stored()!.state!.lastExplorerPath).toBe('/from-b');
  });

  it('a write that races ahead of the announcement keeps the other window change', async () => {
    native.files.set(SESSION, { state: { sessionVersion: 5, savedViewActiveByPaneScope: {} } });
    const a = manager();
    const b = manager();
    await Promise.all([a.ready(), b.ready()]);
    await flush(20);
    // b writes after a, before a's announcement reaches it.
    native.holdEvents = true;
    await a.addRecentCommand('from-a');
    await b.setLastExplorerPath('/from-b');
    native.releaseEvents();
    await flush(20);
    expect(stored()!.state!.recentCommands).toEqual(['from-a']);
    expect(stored()!.state!.lastExplorerPath).toBe('/from-b');
    expect(a.lastExplorerPath).toBe('/from-b');
    expect(b.recentCommands).toEqual(['from-a']);
  });
});

describe('reload listeners', () => {
  it('tells its listeners when another window changed the record', async () => {
    const a = manager();
    const b = manager();
    await Promise.all([a.ready(), b.ready()]);
    await flush(20);
    const heard = vi.fn();
    const off = b.onReload(heard);
    await a.setLastExplorerPath('/x');
    await flush(20);
    expect(heard).toHaveBeenCalled();
    off();
  });
});

import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative, flush } from '../testing/fake-native';
import { PLUGIN_CODE_LOAD_MS, preloadPluginCode } from '$plugins/builtin/plugin-code';
import { Core, RESTORED_LISTINGS_WAIT_MS, core, getCore, initializeCore, presentedFolders, resetCoreForTests } from './core.svelte';
import { registerCoreComposition } from '../../routes/core-composition';
import { getModuleRegistry } from '$plugins/host/module-registry.svelte';
import { getViewRegistry } from '$plugins/host/view-registry.svelte';
import { componentReady, isLazyComponentLoaded, lazyComponent } from '$shared/ui/lazy-component';
import type { AnyComponent } from '$plugins/host/types';
import { directoryRuntimeHost } from '../directory-runtime/directory-runtime-host';

// The window's composition, as the frame of every route registers it before it makes the Core.
registerCoreComposition();

let native: FakeNative;
let order: string[];

function nativeHalf() {
  native = new FakeNative().install();
  order = [];
  const record = (name: string, answer: unknown = null) =>
    native.on(name, () => {
      order.push(name);
      return answer;
    });
  record('run_startup_updates_cmd', { completedJobIds: ['hard-profile-reset', 'work-environment-session-to-app-db'] });
  record('get_config_cmd', { schema_version: 4, appearance: { color_scheme: 'dark' } });
  native.on('get_state_file_path_cmd', ({ name }) => `/h/.korvel/state/${name}.json`);
  native.on('get_system_paths_cmd', () => ({ home: '/h' }));
  native.on('list_workspace_folder_summaries_cmd', () => []);
}

beforeAll(preloadPluginCode, PLUGIN_CODE_LOAD_MS);

/** A Layout stored by an earlier run: one group with one explorer tab showing `pane`. */
function restoredLayoutOf(pane: Record<string, unknown>): void {
  native.on('list_work_environment_catalog_cmd', () => ({
    layouts: [{ id: 'L', name: 'Default', createdAtUnixMs: 1, updatedAtUnixMs: 1 }],
    activeLayoutId: 'L',
  }));
  native.on('get_layout_snapshot_cmd', () =>
    JSON.stringify({
      version: 1,
      activeGroupId: 'g',
      root: { kind: 'group', id: 'g', tabIds: ['t'], activeTabId: 't' },
      tabs: [{ kind: 'explorer', id: 't', pinned: false, pane }],
    }),
  );
}

beforeEach(() => {
  nativeHalf();
  resetCoreForTests();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  native.uninstall();
  resetCoreForTests();
  delete window.__KORVEL_IPC__;
  vi.restoreAllMocks();
});

describe('the core accessor', () => {
  it('throws before initialisation; importing it does nothing', () => {
    expect(() => core.isReady).toThrow('Core was accessed before initialization');
    expect(() => getCore()).toThrow('Core was accessed before initialization');
  });

  it('forwards reads, caches bound methods, and drops a binding when the property changes', () => {
    const c = initializeCore();
    expect(initializeCore()).toBe(c);
    expect(core.config).toBe(c.config);
    const a = core.storageReady;
    expect(core.storageReady).toBe(a);
    (core as unknown as { storageReady: () => Promise<void> }).storageReady = function () {
      return Promise.resolve();
    };
    expect(core.storageReady).not.toBe(a);
    expect('config' in core).toBe(true);
    expect(Object.getOwnPropertyDescriptor(core, 'isReady')?.configurable).toBe(true);
    expect(core instanceof Core).toBe(true);
  });

  it('the centre has one tab router: what the Core opens and what the tab operations open meet', () => {
    const c = initializeCore();
    expect(c.centerTabs).toBe(c.center.controller.centerTabs);
  });

  it("the start sequence loads the window's one list of network shares, the one the Navigator reads", async () => {
    native.on('list_network_bookmarks_cmd', () => [
      { id: 'n1', host: 'nas', share: 'media', port: null, label: 'media', canonicalUrl: 'smb://nas/media' },
    ]);
    const c = initializeCore();
    const { getNetworkBookmarks } = await import('$features/network/network-bookmarks.svelte');
    expect(c.networkBookmarks).toBe(getNetworkBookmarks());
    c.networkBookmarks.init();
    await c.networkBookmarks.ready();
    expect(getNetworkBookmarks().items.map((b) => b.canonicalUrl)).toEqual(['smb://nas/media']);
  });

  it('pane accessors throw while no explorer pane is active', () => {
    initializeCore();
    expect(() => core.navigation).toThrow('No active pane - navigation accessed before initialization');
    expect(() => core.workspace).toThrow('No active pane - workspace accessed before initialization');
    expect(core.findExplorerPaneById('')).toBeNull();
  });
});

describe('start sequence', () => {
  it('runs the start-up updates, then the configuration, then bootstraps the main window', async () => {
    const c = initializeCore();
    c.init();
    await c.ready();
    // The community plugins' start reads the configuration too, later (after the plugin code is in).
    expect(order.slice(0, 2)).toEqual(['run_startup_updates_cmd', 'get_config_cmd']);
    expect(c.startupError).toBeNull();
    expect(c.isPrepared).toBe(true);
    expect(c.isAppBootstrapped).toBe(true);
    expect(c.isReady).toBe(true);
    expect(c.config.colorScheme).toBe('dark');
    expect(native.callsOf('record_completed_startup_updates_cmd')).toHaveLength(0);
    await flush();
    expect(c.systemPaths).toEqual({ home: '/h' });
    expect(performance.getEntriesByName('korvel:ready').length).toBeGreaterThan(0);
  }, 30000); // the first bootstrap imports every built-in plugin: about 4 s alone, more on a loaded machine

  it('a failing start-up command shows its text; Retry resolves the same prepared promise and bootstraps', async () => {
    let fail = true;
    native.on('run_startup_updates_cmd', () => {
      order.push('run_startup_updates_cmd');
      if (fail) throw 'Failed to open profile store: database is locked';
      return { completedJobIds: [] };
    });
    const c = initializeCore();
    const prepared = c.startupPrepared();
    let preparedDone = false;
    void prepared.then(() => (preparedDone = true));
    c.init();
    await flush(30);
    expect(c.startupError).toBe('Failed to open profile store: database is locked');
    expect(preparedDone).toBe(false);
    expect(native.callsOf('get_config_cmd')).toHaveLength(0);
    expect(c.isAppBootstrapped).toBe(false);

    fail = false;
    await c.retryStartup();
    expect(c.startupError).toBeNull();
    expect(preparedDone).toBe(true);
    expect(c.startupPrepared()).toBe(prepared);
    expect(c.isReady).toBe(true);
    expect(order.slice(0, 3)).toEqual(['run_startup_updates_cmd', 'run_startup_updates_cmd', 'get_config_cmd']);
  });

  it('a retry while an attempt runs does nothing', async () => {
    let release!: () => void;
    native.on('run_startup_updates_cmd', () => {
      order.push('run_startup_updates_cmd');
      return new Promise((r) => (release = () => r({ completedJobIds: [] })));
    });
    const c = initializeCore();
    c.init();
    await flush();
    void c.retryStartup();
    release();
    await c.ready();
    expect(native.callsOf('run_startup_updates_cmd')).toHaveLength(1);
  });

  it('bootstrapApp twice initialises every manager once', async () => {
    const c = initializeCore();
    const spies = [c.layouts, c.modules, c.updater, c.shortcuts, c.audio].map((m) => vi.spyOn(m, 'init'));
    c.init();
    await c.ready();
    await c.bootstrapApp();
    expect(spies.map((s) => s.mock.calls.length)).toEqual([1, 1, 1, 1, 1]);
    expect(native.callsOf('open_state_store_cmd').filter((x) => x.args.name === 'session' && x.args.key === 'state')).toHaveLength(1); // the session loaded once
  });

  it('waits for plugins and the loads, and a refused Layout restore shows an error that Retry clears', async () => {
    const c = initializeCore();
    const restore = vi.spyOn(c.layouts, 'restoreActive').mockResolvedValueOnce(false);
    c.init();
    await flush(50);
    await vi.waitFor(() => expect(c.bootstrapError).toBe('Could not restore the active Layout'));
    expect(c.isReady).toBe(false);
    await c.retryBootstrap();
    expect(restore).toHaveBeenCalledTimes(2);
    expect(c.isReady).toBe(true);
    expect(c.bootstrapError).toBeNull();
  });

  it('registers the built-in plugins before the Layout is restored', async () => {
    const c = initializeCore();
    let registeredBefore: boolean | null = null;
    const { builtinModulePlugins } = await import('$plugins/builtin');
    builtinModulePlugins.push({
      id: 'test.module.probe',
      name: 'Probe',
      version: '1.0.0',
      providers: [{ type: 'module', id: 'test.module.probe', name: 'Probe', icon: 'x', defaultPosition: 'left' }],
    });
    vi.spyOn(c.layouts, 'restoreActive').mockImplementation(async () => {
      registeredBefore = !!getModuleRegistry().getModuleByType('test.module.probe');
      return true;
    });
    try {
      c.init();
      await c.ready();
      expect(registeredBefore).toBe(true);
    } finally {
      builtinModulePlugins.pop();
    }
  });

  it("the window is ready with the restored tab's rows in its pane; a folder that has not answered does not hold it for long", async () => {
    directoryRuntimeHost.resetForTests();
    native.on('open_directory_cmd', ({ path }) => ({
      path,
      entries: [{ name: 'a.txt', path: `${path}/a.txt`, isDir: false, size: 1 }],
      revision: null,
      folderUnavailable: false,
    }));
    const c = initializeCore();
    c.init();
    await c.ready();
    const pane = c.activeExplorerPane as unknown as {
      navigation: { currentPath: string };
      fileSystem: { files: readonly { name: string }[] };
    };
    expect(pane.navigation.currentPath).toBe('/h');
    expect(pane.fileSystem.files.map((f) => f.name)).toEqual(['a.txt']);

    // A second start whose folder answers only after the wait: ready comes without its rows, which
    // follow once the answer is in.
    native.uninstall();
    resetCoreForTests();
    directoryRuntimeHost.resetForTests();
    nativeHalf();
    let answer = () => {};
    native.on('open_directory_cmd', ({ path }) => {
      const listing = {
        path,
        entries: [{ name: 'b.txt', path: `${path}/b.txt`, isDir: false, size: 1 }],
        revision: null,
        folderUnavailable: false,
      };
      return new Promise((r) => (answer = () => r(listing)));
    });
    const late = initializeCore();
    const started = performance.now();
    late.init();
    await late.ready();
    expect(performance.now() - started).toBeGreaterThanOrEqual(RESTORED_LISTINGS_WAIT_MS - 5);
    const latePane = late.activeExplorerPane as unknown as typeof pane;
    expect(latePane.fileSystem.files).toEqual([]);
    answer();
    await vi.waitFor(() => expect(latePane.fileSystem.files.map((f) => f.name)).toEqual(['b.txt']));
  });

  it("asks for the restored tab's folder while the plugins register; the restored pane takes that answer", async () => {
    directoryRuntimeHost.resetForTests();
    restoredLayoutOf({ id: 'p', path: '/h/docs', historyStack: ['/h/docs'], historyIndex: 0, selectedPaths: [] });
    const opens: string[] = [];
    native.on('open_directory_cmd', ({ path }) => {
      opens.push(path as string);
      return { path, entries: [{ name: 'a.txt', path: `${path}/a.txt`, isDir: false, size: 1 }], revision: null, folderUnavailable: false };
    });
    let activated: (() => void) | null = null;
    let openedDuringRegistration: string[] | null = null;
    const { builtinModulePlugins } = await import('$plugins/builtin');
    builtinModulePlugins.push({
      id: 'test.module.slow',
      name: 'Slow',
      version: '1.0.0',
      providers: [],
      onActivate: () =>
        new Promise<void>((resolve) => {
          activated = () => {
            openedDuringRegistration = [...opens];
            resolve();
          };
        }),
    });
    try {
      const c = initializeCore();
      c.init();
      await vi.waitFor(() => expect(activated && opens).toEqual(['/h/docs']));
      expect(c.isReady).toBe(false);
      activated!();
      await c.ready();
      expect(openedDuringRegistration).toEqual(['/h/docs']);
      expect((c.activeExplorerPane as unknown as { navigation: { currentPath: string } }).navigation.currentPath).toBe('/h/docs');
      expect(opens).toEqual(['/h/docs']);
      const pane = c.activeExplorerPane as unknown as { fileSystem: { files: readonly { name: string }[] } };
      expect(pane.fileSystem.files.map((f) => f.name)).toEqual(['a.txt']);
    } finally {
      builtinModulePlugins.pop();
    }
  });

  it("is ready only once the code of the restored pane's view is in", async () => {
    restoredLayoutOf({
      id: 'p',
      path: '/h/pictures',
      historyStack: ['/h/pictures'],
      historyIndex: 0,
      selectedPaths: [],
      viewMode: 'test-lazy',
    });
    native.on('open_directory_cmd', ({ path }) => ({ path, entries: [], revision: null, folderUnavailable: false }));
    // A view whose code loads on first use, and arrives when the test says so.
    let arrive: (() => void) | null = null;
    const code = new Promise<{ default: AnyComponent }>((resolve) => {
      arrive = () => resolve({ default: (() => {}) as unknown as AnyComponent });
    });
    const component = lazyComponent(() => code);
    const { builtinModulePlugins } = await import('$plugins/builtin');
    builtinModulePlugins.push({
      id: 'test.view.lazy',
      name: 'Lazy View',
      version: '1.0.0',
      providers: [{ type: 'view', id: 'test-lazy', name: 'Lazy', priority: 99, icon: 'mdi:close', component }],
    });
    try {
      const c = initializeCore();
      c.init();
      await vi.waitFor(() =>
        expect((c.activeExplorerPane as unknown as { view?: { viewMode: string } } | null)?.view?.viewMode).toBe('test-lazy'),
      );
      await flush();
      expect(c.isReady).toBe(false);
      arrive!();
      await c.ready();
      expect(componentReady(getViewRegistry().getView('test-lazy')?.component)).toBeNull();
    } finally {
      builtinModulePlugins.pop();
    }
  });

  // Tiles draw the file previews' thumbnails, whose code loads on first use; Details draws none.
  it.each([
    ['Grid', true, 'thumbnails'],
    ['Details', false, 'details'],
  ] as const)("a pane restored on %s waits for the code of the previews' thumbnails: %s", async (_name, waits, viewMode) => {
    restoredLayoutOf({ id: 'p', path: '/h/pictures', historyStack: ['/h/pictures'], historyIndex: 0, selectedPaths: [], viewMode });
    native.on('open_directory_cmd', ({ path }) => ({ path, entries: [], revision: null, folderUnavailable: false }));
    let arrive: (() => void) | null = null;
    const code = new Promise<{ default: AnyComponent }>((resolve) => {
      arrive = () => resolve({ default: (() => {}) as unknown as AnyComponent });
    });
    const thumbnail = lazyComponent(() => code);
    const { builtinModulePlugins } = await import('$plugins/builtin');
    builtinModulePlugins.push({
      id: 'test.preview.lazy-thumbnail',
      name: 'Lazy Thumbnail',
      version: '1.0.0',
      providers: [
        { type: 'preview', id: 'test.preview.lazy-thumbnail', name: 'Lazy thumbnail', priority: 1, extensions: ['lazythumb'], thumbnail },
      ],
    });
    try {
      const c = initializeCore();
      c.init();
      await vi.waitFor(() =>
        expect((c.activeExplorerPane as unknown as { view?: { viewMode: string } } | null)?.view?.viewMode).toBe(viewMode),
      );
      if (waits) {
        await flush();
        expect(c.isReady).toBe(false);
        arrive!();
      }
      await c.ready();
      expect(isLazyComponentLoaded(thumbnail)).toBe(waits);
    } finally {
      arrive!();
      builtinModulePlugins.pop();
    }
  });

  it.each([
    ['no snapshot', undefined, []],
    [
      'the active tab of each group, explorer tabs only, each folder once',
      {
        version: 1,
        activeGroupId: 'g1',
        root: {
          kind: 'branch',
          direction: 'horizontal',
          ratio: 0.5,
          first: { kind: 'group', id: 'g1', tabIds: ['t1', 't2'], activeTabId: 't2' },
          second: {
            kind: 'branch',
            direction: 'vertical',
            ratio: 0.5,
            first: { kind: 'group', id: 'g2', tabIds: ['t3', 't4'] },
            second: { kind: 'group', id: 'g3', tabIds: ['t5'], activeTabId: 't5' },
          },
        },
        tabs: [
          { kind: 'explorer', id: 't1', pinned: false, pane: { id: 'p1', path: '/hidden' } },
          { kind: 'explorer', id: 't2', pinned: false, pane: { id: 'p2', path: '/b' } },
          { kind: 'explorer', id: 't3', pinned: false, pane: { id: 'p3', path: '/a' } },
          { kind: 'explorer', id: 't4', pinned: false, pane: { id: 'p4', path: '/c' } },
          { kind: 'module', id: 't5', pinned: false, module: { id: 'm', type: 'korvel.module.help' } },
        ],
      },
      ['/b', '/a'],
    ],
  ])('the folders a centre shows: %s', (_name, snapshot, folders) => {
    expect(presentedFolders(snapshot as never)).toEqual(folders);
  });

  it('in the settings window no Layout is restored; the reduced bootstrap makes it settings-ready', async () => {
    window.__KORVEL_IPC__ = { label: 'korvel-settings', queue: [], dispatch: () => {} };
    native.on('apply_window_transparency_cmd', () => null);
    const c = initializeCore();
    const restore = vi.spyOn(c.layouts, 'restoreActive');
    c.init();
    await c.startupPrepared();
    await flush(20);
    expect(c.shell).toBe('settings');
    expect(c.isAppBootstrapped).toBe(false);
    await c.storageReady();
    await c.bootstrapSettingsApp();
    expect(c.bootstrapSettingsApp()).toBe(c.settingsReady());
    expect(c.isSettingsReady).toBe(true);
    expect(c.isReady).toBe(false);
    expect(restore).not.toHaveBeenCalled();
  });

  it('runs the interface start-up jobs the log lacks and records them', async () => {
    const { runStartupUpdates } = await import('../startup-updates/run');
    const ran: string[] = [];
    native.on('record_completed_startup_updates_cmd', () => null);
    await runStartupUpdates([
      { id: 'hard-profile-reset', run: async () => void ran.push('a') },
      { id: 'ui-job', run: async () => void ran.push('b') },
    ]);
    expect(ran).toEqual(['b']);
    expect(native.callsOf('record_completed_startup_updates_cmd')[0].args).toEqual({ jobIds: ['ui-job'] });
  });
});

import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen, within } from '@testing-library/svelte';
import { createRawSnippet } from 'svelte';
import { FakeNative, flush } from '../testing/fake-native';
import { PLUGIN_CODE_LOAD_MS, preloadPluginCode } from '$plugins/builtin/plugin-code';
import { initializeCore, resetCoreForTests } from '../core/core.svelte';
import { registerCoreComposition } from '../../routes/core-composition';
import ReadyShell from './ReadyShell.svelte';
import { registerFeatureWindowHosts } from '../../routes/window-hosts';
import { notifyError } from './notify';
import { LAUNCH_FRAME_COVER_ID } from '../window/launch-frame';
import { getCommandBarState } from 'ostrelan-ui';
import { markFirstRowsPainted, resetFirstRowsMarkForTests } from '../window/first-rows-mark';

// The window's composition, as the frame of every route registers it before it makes the Core.
registerCoreComposition();

vi.mock('ostrelan-ui/icons', async (importOriginal) => ({
  ...(await importOriginal<typeof import('ostrelan-ui/icons')>()),
  preloadAllIcons: vi.fn(async () => {}),
  loadDeferredIconCollections: vi.fn(async () => {}),
}));

const page = createRawSnippet(() => ({ render: () => '<div data-testid="page">page</div>' }));

let native: FakeNative;

beforeAll(preloadPluginCode, PLUGIN_CODE_LOAD_MS);
beforeAll(registerFeatureWindowHosts);

beforeEach(() => {
  native = new FakeNative().install();
  native.on('get_config_cmd', () => ({ schema_version: 4 }));
  native.on('get_state_file_path_cmd', ({ name }) => `/h/.korvel/state/${name}.json`);
  native.on('get_system_paths_cmd', () => ({}));
  native.on('list_workspace_folder_summaries_cmd', () => []);
  native.on('apply_window_transparency_cmd', () => null);
  resetCoreForTests();
  resetFirstRowsMarkForTests();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  native.uninstall();
  resetCoreForTests();
  vi.restoreAllMocks();
});

describe('ready shell', () => {
  it('paints the loading state at once, then shows the page', async () => {
    let release!: () => void;
    native.on('run_startup_updates_cmd', () => new Promise((r) => (release = () => r({ completedJobIds: [] }))));
    initializeCore();
    render(ReadyShell, { children: page });
    expect(screen.getByText('Loading...')).toBeTruthy();
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    expect(screen.getByText('Loading...')).toBeTruthy();
    release();
    expect(await screen.findByTestId('page')).toBeTruthy();
  });

  it('a failing start-up shows the error with Retry, and Retry reaches the page', async () => {
    let fail = true;
    native.on('run_startup_updates_cmd', () => {
      if (fail) throw 'Failed to create state dir: Permission denied';
      return { completedJobIds: [] };
    });
    const core = initializeCore();
    render(ReadyShell, { children: page });
    expect(await screen.findByText('Failed to create state dir: Permission denied')).toBeTruthy();
    expect(screen.queryByTestId('page')).toBeNull();
    fail = false;
    await fireEvent.click(screen.getByRole('button', { name: 'Retry' }));
    expect(await screen.findByTestId('page')).toBeTruthy();
    expect(core.isReady).toBe(true);
    expect(native.callsOf('run_startup_updates_cmd')).toHaveLength(2);
  });

  it('the loading and the error screens carry the window controls and a region that moves the window', async () => {
    let release!: (answer: unknown) => void;
    native.on('run_startup_updates_cmd', () => new Promise((_r, reject) => (release = reject)));
    initializeCore();
    render(ReadyShell, { children: page });
    const controls = () => screen.getByRole('group', { name: 'Window controls' });
    expect(screen.getByText('Loading...')).toBeTruthy();
    expect(controls()).toBeTruthy();
    expect(document.querySelector('[data-kor-drag-region]')).not.toBeNull();
    await vi.waitFor(() => expect(release).toBeTypeOf('function'));
    release('Failed to open app.db: disk I/O error');
    expect(await screen.findByText('Failed to open app.db: disk I/O error')).toBeTruthy();
    expect(controls()).toBeTruthy();
    expect(within(controls()).getByRole('button', { name: 'Close window' })).toBeTruthy();
  });

  it('an unreadable session shows its error; continuing with defaults opens the window without writing', async () => {
    native.on('run_startup_updates_cmd', () => ({ completedJobIds: [] }));
    native.files.set('/h/.korvel/state/session.json', {
      state: { sessionVersion: 5, favoritesItems: [{ id: 'x', iconColor: { kind: 'rgb', r: -1, g: 0, b: 0 } }] },
    });
    initializeCore();
    render(ReadyShell, { children: page });
    expect(await screen.findByText('Session contains a malformed Custom color')).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Continue with defaults' }));
    expect(await screen.findByTestId('page')).toBeTruthy();
    await flush(20);
    await new Promise((r) => setTimeout(r, 5));
    expect(native.callsOf('plugin:store|save')).toHaveLength(0);
  });

  it('unreadable preferences show a notice above the page and nothing is saved', async () => {
    native.on('run_startup_updates_cmd', () => ({ completedJobIds: [] }));
    native.on('get_config_cmd', () => {
      throw 'Failed to parse config.toml: invalid TOML at line 2 column 1';
    });
    native.on('set_config_cmd', () => null);
    const core = initializeCore();
    render(ReadyShell, { children: page });
    expect(await screen.findByTestId('page')).toBeTruthy();
    expect(screen.getByText('Failed to parse config.toml: invalid TOML at line 2 column 1')).toBeTruthy();
    await core.config.setColorScheme('light');
    expect(native.callsOf('set_config_cmd')).toHaveLength(0);
    await fireEvent.click(screen.getByRole('button', { name: 'Continue with defaults' }));
    expect(screen.queryByText('Failed to parse config.toml: invalid TOML at line 2 column 1')).toBeNull();
    await core.config.setColorScheme('dark');
    expect(native.callsOf('set_config_cmd')).toHaveLength(1);
  });

  it('mounts the toast host: notices of the core appear as toasts', async () => {
    native.on('run_startup_updates_cmd', () => ({ completedJobIds: [] }));
    initializeCore();
    render(ReadyShell, { children: page });
    await screen.findByTestId('page');
    notifyError('Could not save the active Layout', 'Saving failed.');
    expect(await screen.findByText('Could not save the active Layout')).toBeTruthy();
    expect(screen.getByText('Saving failed.')).toBeTruthy();
  });

  it('shows what the native start-up set aside as a toast that stays', async () => {
    const text = '/h/.korvel/data/app.db could not be read as a database, so Korvel started with a fresh work environment.';
    native.on('run_startup_updates_cmd', () => ({ completedJobIds: [], notices: [text] }));
    initializeCore();
    render(ReadyShell, { children: page });
    await screen.findByTestId('page');
    expect(await screen.findByText('Some of your Korvel data was set aside')).toBeTruthy();
    expect(screen.getByText(text)).toBeTruthy();
  });

  it('suppresses the web view context menu everywhere', async () => {
    native.on('run_startup_updates_cmd', () => ({ completedJobIds: [] }));
    initializeCore();
    render(ReadyShell, { children: page });
    const ev = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    document.body.dispatchEvent(ev);
    expect(ev.defaultPrevented).toBe(true);
  });

  it('the command bar, opened before the first rows are painted, shows once they are', async () => {
    // The bar's code is loaded here first: the test runner's first transform of it can take longer than
    // the wait below on a busy machine, and the wait is for the shell, not for the runner.
    await import('../commands/CommandBarHost.svelte');
    native.on('run_startup_updates_cmd', () => ({ completedJobIds: [] }));
    initializeCore();
    render(ReadyShell, { children: page });
    expect(await screen.findByTestId('page')).toBeTruthy();
    const bar = getCommandBarState();
    bar.open();
    await flush();
    // Its host is not part of the first frame.
    expect(document.querySelector('[data-command-bar]')).toBeNull();
    markFirstRowsPainted();
    await vi.waitFor(() => expect(document.querySelector('[data-command-bar]')).not.toBeNull());
    bar.close();
  });

  it('a shell unmounted before its first rows are painted leaves the document alone when their wait ends', async () => {
    native.on('run_startup_updates_cmd', () => new Promise(() => {}));
    const cover = document.createElement('style');
    cover.id = LAUNCH_FRAME_COVER_ID;
    document.head.append(cover);
    try {
      initializeCore();
      render(ReadyShell, { children: page });
      cleanup();
      // The wait for the first rows gives up after 1.5 s; a shell that is gone dismisses nothing then.
      await new Promise((r) => setTimeout(r, 1700));
      expect(document.getElementById(LAUNCH_FRAME_COVER_ID)).toBe(cover);
    } finally {
      cover.remove();
    }
  });
});

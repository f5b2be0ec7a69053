import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import { dispatchLocal } from '$framework';
import { FakeNative, flush } from '../testing/fake-native';
import { getAppPlatform, platformFromBrowser, resetAppPlatformForTests } from '../platform/platform';
import { resolveCoreShell, shellFromPathname } from '../shell/shell';
import { initializeCore, resetCoreForTests } from '../core/core.svelte';
import { registerCoreComposition } from '../../routes/core-composition';
import { windowPresentation } from './window-presentation.svelte';
import { startsWindowDrag, dragRegion } from './drag-region';
import { subscribeOsFileDrops } from './os-file-drop';
import WindowControls from './WindowControls.svelte';
import { applyPreferencesFromDisk, PREFERENCES_CHANGED_EVENT, setupPreferencesSync } from '../preferences/preferences-sync';

// The window's composition, as the frame of every route registers it before it makes the Core.
registerCoreComposition();

let native: FakeNative;

function withBridge(label: string) {
  window.__KORVEL_IPC__ = { label, queue: [], dispatch: () => {} };
}

beforeEach(() => {
  native = new FakeNative().install();
  resetAppPlatformForTests();
  vi.spyOn(console, 'error').mockImplementation(() => {});
  vi.spyOn(console, 'warn').mockImplementation(() => {});
});
afterEach(() => {
  cleanup();
  native.uninstall();
  delete window.__KORVEL_IPC__;
  resetCoreForTests();
  history.replaceState(null, '', '/');
  vi.restoreAllMocks();
});

describe('shell kind', () => {
  it.each([
    ['korvel-settings', '/', 'settings'],
    ['korvel-author', '/', 'author'],
    ['main', '/settings', 'main'],
    ['window-5f0c', '/', 'main'],
  ])('the label %s at %s gives %s', async (label, path, shell) => {
    withBridge(label);
    history.replaceState(null, '', path);
    expect(await resolveCoreShell()).toBe(shell);
  });

  it.each([
    ['/settings', 'settings'],
    ['/settings/plugins', 'settings'],
    ['/author', 'author'],
    ['/', 'main'],
  ])('outside the desktop shell the path %s gives %s', async (path, shell) => {
    history.replaceState(null, '', path);
    expect(shellFromPathname(path)).toBe(shell);
    expect(await resolveCoreShell()).toBe(shell);
  });
});

describe('platform', () => {
  it('asks the OS information service once and reports Linux here', async () => {
    withBridge('main');
    native.on('plugin:os|platform', () => 'linux');
    expect(await getAppPlatform()).toBe('linux');
    expect(await getAppPlatform()).toBe('linux');
    expect(native.callsOf('plugin:os|platform')).toHaveLength(1);
  });

  it.each([
    ['macos', 'macos'],
    ['ios', 'macos'],
    ['windows', 'windows'],
    ['freebsd', 'linux'],
  ])('maps %s to %s', async (os, platform) => {
    withBridge('main');
    native.on('plugin:os|platform', () => os);
    expect(await getAppPlatform()).toBe(platform);
  });

  it('falls back to the browser platform and user agent', () => {
    const nav = vi.spyOn(navigator, 'platform', 'get');
    const ua = vi.spyOn(navigator, 'userAgent', 'get');
    nav.mockReturnValue('MacIntel');
    expect(platformFromBrowser()).toBe('macos');
    nav.mockReturnValue('');
    ua.mockReturnValue('Mozilla/5.0 (Windows NT 10.0)');
    expect(platformFromBrowser()).toBe('windows');
    ua.mockReturnValue('Mozilla/5.0 (X11; Linux x86_64)');
    expect(platformFromBrowser()).toBe('linux');
  });
});

describe('window controls and drag region', () => {
  it('minimises, toggles maximisation and closes the current window', async () => {
    withBridge('main');
    native.on('plugin:os|platform', () => 'linux');
    for (const op of ['minimize', 'toggle_maximize', 'close']) native.on(`plugin:window|${op}`, () => null);
    render(WindowControls);
    expect(screen.getByRole('group', { name: 'Window controls' })).toBeTruthy();
    await fireEvent.click(screen.getByRole('button', { name: 'Minimize window' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Maximize/restore window' }));
    await fireEvent.click(screen.getByRole('button', { name: 'Close window' }));
    expect(native.calls.filter((c) => c.cmd.startsWith('plugin:window|')).map((c) => [c.cmd, c.args])).toEqual([
      ['plugin:window|minimize', { label: 'main' }],
      ['plugin:window|toggle_maximize', { label: 'main' }],
      ['plugin:window|close', { label: 'main' }],
    ]);
  });

  it('shows no controls on macOS', async () => {
    withBridge('main');
    native.on('plugin:os|platform', () => 'macos');
    render(WindowControls);
    await flush(20);
    expect(screen.queryByRole('group', { name: 'Window controls' })).toBeNull();
  });

  it('a primary press on the region moves the window; presses on its controls do not', () => {
    withBridge('main');
    native.on('plugin:window|start_dragging', () => null);
    const region = document.createElement('div');
    region.innerHTML = '<span class="label">Title</span><button>x</button>';
    document.body.appendChild(region);
    const stop = dragRegion(region);
    const press = (el: Element, button = 0) =>
      el.dispatchEvent(new PointerEvent('pointerdown', { bubbles: true, cancelable: true, button }));
    press(region.querySelector('.label')!);
    press(region.querySelector('button')!);
    press(region, 2);
    expect(native.callsOf('plugin:window|start_dragging')).toHaveLength(1);
    const ev = new PointerEvent('pointerdown', { button: 0 });
    Object.defineProperty(ev, 'target', { value: region.querySelector('button') });
    expect(startsWindowDrag(ev, region)).toBe(false);
    stop();
    region.remove();
  });
});

describe('files dropped from other programs', () => {
  it('highlights while dragging and copies into the active folder with renaming, then reloads once', async () => {
    native.on('copy_files_cmd', () => null);
    const highlight: boolean[] = [];
    const reload = vi.fn();
    const un = await subscribeOsFileDrops({
      setHighlight: (on) => highlight.push(on),
      resolveTarget: () => ({ destDir: '/home/u/Downloads', reload }),
    });
    dispatchLocal('korvel://drag-enter', { paths: [], position: { x: 1, y: 2 } });
    dispatchLocal('korvel://drag-over', { position: { x: 3, y: 4 } });
    dispatchLocal('korvel://drag-drop', { paths: ['/tmp/a.txt', '/tmp/b.txt', '/tmp/c.txt'], position: { x: 3, y: 4 } });
    await flush(10);
    expect(highlight).toEqual([true, true, false]);
    expect(native.callsOf('copy_files_cmd')[0].args).toEqual({
      sources: ['/tmp/a.txt', '/tmp/b.txt', '/tmp/c.txt'],
      destDir: '/home/u/Downloads',
      conflictResolution: 'rename',
    });
    expect(reload).toHaveBeenCalledTimes(1);
    un();
  });

  it('ignores a drop without an active explorer pane, an empty drop, and copy errors', async () => {
    native.on('copy_files_cmd', () => {
      throw 'Permission denied';
    });
    let target: { destDir: string; reload: () => void } | null = null;
    const un = await subscribeOsFileDrops({ setHighlight: () => {}, resolveTarget: () => target });
    dispatchLocal('korvel://drag-drop', { paths: ['/tmp/a'] });
    await flush();
    expect(native.callsOf('copy_files_cmd')).toHaveLength(0);
    target = { destDir: '/d', reload: vi.fn() };
    dispatchLocal('korvel://drag-drop', { paths: [] });
    await flush();
    expect(native.callsOf('copy_files_cmd')).toHaveLength(0);
    dispatchLocal('korvel://drag-drop', { paths: ['/tmp/a'] });
    await flush();
    expect(native.callsOf('copy_files_cmd')).toHaveLength(1);
    expect(target.reload).not.toHaveBeenCalled();
    un();
  });
});

describe('window presentation and preferences sync', () => {
  function coreWith(config: unknown) {
    native.on('get_config_cmd', () => structuredClone(config));
    native.on('get_state_file_path_cmd', ({ name }) => `/h/state/${name}.json`);
    native.on('list_workspace_folder_summaries_cmd', () => []);
    native.on('apply_window_transparency_cmd', () => null);
    return initializeCore();
  }

  it.each([
    ['main', 'on'],
    ['settings', 'on'],
    ['author', 'off'],
  ] as const)('with transparency on, the root marker of the %s window reads %s', async (shell, marker) => {
    const core = coreWith({ appearance: { window_transparency: true } });
    await core.startupReady();
    windowPresentation.setShell(shell);
    expect(document.documentElement.getAttribute('data-window-transparency')).toBe(marker);
  });

  it('a preferences-changed announcement reloads configuration and session and re-applies them', async () => {
    const core = coreWith({ appearance: { color_scheme: 'light', window_transparency: false } });
    await core.startupReady();
    await core.storageReady();
    native.on('get_config_cmd', () => ({ appearance: { color_scheme: 'dark', window_transparency: true } }));
    const stop = setupPreferencesSync(core);
    await flush();
    dispatchLocal(PREFERENCES_CHANGED_EVENT, null);
    await vi.waitFor(() => expect(core.config.colorScheme).toBe('dark'));
    await vi.waitFor(() => expect(native.callsOf('apply_window_transparency_cmd').at(-1)?.args).toEqual({ enabled: true }));
    stop();
    await applyPreferencesFromDisk(core);
    expect(native.callsOf('get_config_cmd').length).toBe(3);
  });

  it('every zoom level another window saved is applied here, a reset to 100 % included', async () => {
    withBridge('main');
    native.on('plugin:webview|set_webview_zoom', () => null);
    const core = coreWith({ appearance: { ui_zoom: 1.5 } });
    await core.startupReady();
    await core.storageReady();
    const zooms = () => native.callsOf('plugin:webview|set_webview_zoom').map((c) => c.args.value);
    await vi.waitFor(() => expect(zooms()).toContain(1.5));
    native.on('get_config_cmd', () => ({ appearance: { ui_zoom: 1.0 } }));
    await applyPreferencesFromDisk(core);
    expect(zooms().at(-1)).toBe(1);
    native.on('get_config_cmd', () => ({ appearance: {} }));
    const before = zooms().length;
    await applyPreferencesFromDisk(core);
    expect(zooms().slice(before)).not.toHaveLength(0);
    expect(zooms().at(-1)).toBe(1);
  });
});

// The page's state files over the native half: each opens by name in one round trip, reads what it
// read before, and writes the same file and keys.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative, flush } from '../testing/fake-native';
import { StateManager } from '../state/state-manager.svelte';
import { ShortcutManager } from '../shortcuts/shortcut-manager.svelte';
import { PluginStorage, preparePluginStorage, resetPluginStorageForTests } from '$plugins/host/storage';

const STATE = '/h/.korvel/state';
let native: FakeNative;
const cleanups: Array<() => void> = [];

beforeEach(() => {
  native = new FakeNative().install();
  native.on('get_state_file_path_cmd', ({ name }) => `${STATE}/${name}.json`);
  native.on('list_workspace_folder_summaries_cmd', () => []);
  native.on('plugin:os|platform', () => 'linux');
  resetPluginStorageForTests();
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  for (const c of cleanups.splice(0)) c();
  native.uninstall();
  vi.restoreAllMocks();
});

/** The round trips of the opening: the one command, and none of the three it replaces. */
function openings(name: string) {
  return {
    opens: native.callsOf('open_state_store_cmd').filter((c) => c.args.name === name).length,
    chained: native.calls.filter((c) => c.cmd === 'get_state_file_path_cmd' || c.cmd === 'plugin:store|load').length,
  };
}

describe('the session store', () => {
  it('reads the record with the opening, later reads and the settings batch from the same store', async () => {
    native.files.set(`${STATE}/session.json`, { state: { sessionVersion: 5, theme: 'dark' }, 'plugin.x': 1 });
    const s = new StateManager();
    cleanups.push(() => s.destroy());
    await s.ready();
    expect(openings('session')).toEqual({ opens: 1, chained: 0 });
    expect(native.callsOf('plugin:store|get')).toHaveLength(0);
    expect(await s.entries()).toEqual(
      new Map<string, unknown>([
        ['state', expect.any(Object)],
        ['plugin.x', 1],
      ]),
    );

    // Another window changes the shared store; a reload reads it through the open store.
    const rid = [...native.stores.keys()][0];
    native.stores.get(rid)!.entries['plugin.x'] = 2;
    await flush();
    const before = native.callsOf('plugin:store|get').length;
    await s.reload();
    const gets = native.callsOf('plugin:store|get');
    expect(gets.length).toBe(before + 1);
    expect(gets.every((c) => c.args.rid === rid && c.args.key === 'state')).toBe(true);
    expect(await s.get('plugin.x')).toBe(2);
    await s.set('plugin.y', true);
    expect(native.files.get(`${STATE}/session.json`)).toMatchObject({ 'plugin.x': 2, 'plugin.y': true });
    expect(openings('session').chained).toBe(0);
  });

  it('a refused opening is the load error, and the next load opens again', async () => {
    native.on('get_state_file_path_cmd', () => {
      throw 'failed to read the store /h/.korvel/state/session.json: the file does not hold a JSON object';
    });
    const s = new StateManager();
    cleanups.push(() => s.destroy());
    await expect(s.reload()).rejects.toThrow('does not hold a JSON object');
    expect(s.loadError).toBe('failed to read the store /h/.korvel/state/session.json: the file does not hold a JSON object');
    native.on('get_state_file_path_cmd', ({ name }) => `${STATE}/${name}.json`);
    await s.retryLoad();
    expect(s.loadError).toBeNull();
    expect(openings('session').opens).toBe(2);
  });
});

describe('the shortcut store', () => {
  it.each([
    ['stored overrides', { 'core.x': ['Ctrl+9'] }, ['Ctrl+9']],
    ['a value that is not an object', ['Ctrl+9'], ['Ctrl+1']],
    ['no file', undefined, ['Ctrl+1']],
  ])('%s: loaded with the opening, saved to the same key', async (_, stored, shortcuts) => {
    if (stored !== undefined) native.files.set(`${STATE}/shortcuts.json`, { shortcutOverrides: stored, other: 1 });
    const m = new ShortcutManager({ platform: 'linux' });
    cleanups.push(() => m.destroy());
    m.register({ id: 'core.x', label: 'X', defaults: ['Ctrl+1'], handler: () => {} });
    m.init();
    await m.ready();
    expect(m.getShortcutsForAction('core.x')).toEqual(shortcuts);
    expect(openings('shortcuts')).toEqual({ opens: 1, chained: 0 });
    await m.setOverride('core.x', ['Ctrl+2']);
    expect(native.files.get(`${STATE}/shortcuts.json`)).toEqual({
      ...(stored !== undefined ? { other: 1 } : {}),
      shortcutOverrides: { 'core.x': ['Ctrl+2'] },
    });
  });
});

describe('the plugin storage', () => {
  it('opened ahead once; a failed opening is met by the first use and tried again by the next', async () => {
    native.files.set(`${STATE}/plugin-data.json`, { 'acme.a:k': 7 });
    const fail = native.handlers.get('get_state_file_path_cmd')!;
    native.on('get_state_file_path_cmd', () => {
      throw 'Failed to create state dir: Permission denied';
    });
    preparePluginStorage();
    await flush();
    const a = PluginStorage.forPlugin('acme.a');
    await expect(a.get('k')).rejects.toBe('Failed to create state dir: Permission denied');
    native.on('get_state_file_path_cmd', fail);
    preparePluginStorage();
    expect(await a.get('k')).toBe(7);
    await a.set('k', 8);
    expect(await a.get('k')).toBe(8);
    expect(native.files.get(`${STATE}/plugin-data.json`)).toEqual({ 'acme.a:k': 8 });
    expect(openings('plugin-data')).toEqual({ opens: 3, chained: 0 });
  });
});

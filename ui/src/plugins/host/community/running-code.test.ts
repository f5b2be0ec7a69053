// A module cannot be unloaded: a window that imported a plugin's code reloads once that plugin may no
// longer run (safe mode, disabled, uninstalled), after finishing what a close finishes; a window that
// cannot finish stays and says that a restart is needed. A window that never ran the code stays.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeNative } from '$app_core/testing/fake-native';
import { initializeCore, resetCoreForTests } from '$app_core/core/core.svelte';
import { registerCoreComposition } from '../../../routes/core-composition';
import { PluginLoader, RESTART_TO_STOP_PLUGIN_CODE_MESSAGE, type RunningCodeStop } from './loader.svelte';
import { PluginManager } from '../plugin-manager';

// The window's composition, as the frame of every route registers it before it makes the Core.
registerCoreComposition();

const ID = 'acme.timer';
const manifest = JSON.stringify({
  id: ID,
  name: 'Timer',
  version: '1.0.0',
  minAppVersion: '0.1.0',
  pluginApiVersion: '1.0.0',
  author: 'A',
  description: 'D',
});

let native: FakeNative;
let safeMode: boolean;
let enabled: string[];
let installed: string[];
beforeEach(() => {
  safeMode = false;
  enabled = [ID];
  installed = [ID];
  native = new FakeNative().install();
  native.on('get_state_file_path_cmd', ({ name }) => `/h/.korvel/state/${name}.json`);
  resetCoreForTests();
  initializeCore();
  native.on('get_app_version_cmd', () => '1.0.0');
  native.on('get_supported_plugin_api_version_cmd', () => '1.0.0');
  native.on('get_plugin_trust_state_cmd', () => ({
    approvedPermissions: { [ID]: [] },
    installMeta: { [ID]: { installedAt: 5, candidateChecksum: 'c1' } },
    approvalChecksums: { [ID]: 'c1' },
  }));
  native.on('get_plugins_state_cmd', () => ({ enabled }));
  native.on('list_installed_plugins_cmd', () => installed);
  native.on('read_plugin_manifest_cmd', () => manifest);
  native.on('read_plugin_file_cmd', () => {
    throw 'no such file';
  });
  native.on('get_config_cmd', () => ({ plugins: { community_plugins_safe_mode: safeMode } }));
});
afterEach(() => {
  native.uninstall();
  resetCoreForTests();
});

function window(finish: boolean) {
  const seen = { finished: 0, reloaded: 0, told: [] as string[] };
  const stop: RunningCodeStop = {
    finish: async () => {
      seen.finished++;
      return finish;
    },
    reload: () => void seen.reloaded++,
    tell: (text) => void seen.told.push(text),
  };
  const loader = new PluginLoader(new PluginManager(), stop);
  let imports = 0;
  loader.importModule = async () => {
    imports++;
    return { default: { id: ID, name: 'Timer', version: '1.0.0', providers: [] } };
  };
  return { loader, seen, imports: () => imports };
}

describe('code of a plugin that may no longer run', () => {
  it.each([
    ['safe mode turned on', () => (safeMode = true)],
    ['the plugin disabled', () => (enabled = [])],
    ['the plugin uninstalled', () => ((installed = []), (enabled = []))],
  ])('%s: the window that ran it finishes its work and reloads', async (_name, change) => {
    const w = window(true);
    await w.loader.initialize();
    expect(w.imports()).toBe(1);
    expect([...w.loader.diagnostics.values()].map((d) => d.message)).toEqual([]);
    expect(w.loader.manager.isActive(ID)).toBe(true);
    change();
    await w.loader.syncFromDisk();
    expect(w.loader.manager.isActive(ID)).toBe(false);
    expect(w.seen).toEqual({ finished: 1, reloaded: 1, told: [] });
    // A second announcement while the reload is on its way changes nothing.
    await w.loader.syncFromDisk();
    expect(w.seen.reloaded).toBe(1);
  });

  it('a window whose work cannot be finished is not reloaded and asks for a restart', async () => {
    const w = window(false);
    await w.loader.initialize();
    safeMode = true;
    await w.loader.syncFromDisk();
    expect(w.seen).toEqual({ finished: 1, reloaded: 0, told: [RESTART_TO_STOP_PLUGIN_CODE_MESSAGE] });
    expect(w.loader.restartNeeded).toBe(true);
  });

  it('a window that never ran the code, or runs code that may still run, stays', async () => {
    safeMode = true;
    const idle = window(true);
    await idle.loader.initialize();
    expect(idle.imports()).toBe(0);
    await idle.loader.syncFromDisk();
    expect(idle.seen).toEqual({ finished: 0, reloaded: 0, told: [] });

    safeMode = false;
    const running = window(true);
    await running.loader.initialize();
    await running.loader.syncFromDisk(); // another plugin's change: this one may still run
    expect(running.seen).toEqual({ finished: 0, reloaded: 0, told: [] });
  });
});

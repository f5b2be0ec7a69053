// The loader's start: its reads may begin ahead of `initialize` (while the built-in plugins
// activate) and give what reading them in `initialize` gives.
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import { PluginLoader } from './loader.svelte';
import { PluginManager } from '../plugin-manager';

const manifest = (id: string) =>
  JSON.stringify({ id, name: 'Tool', version: '1.0.0', minAppVersion: '0.1.0', pluginApiVersion: '1.0.0', author: 'A', description: 'D' });
const READS = [
  'get_app_version_cmd',
  'get_supported_plugin_api_version_cmd',
  'get_plugin_trust_state_cmd',
  'get_plugins_state_cmd',
  'list_installed_plugins_cmd',
  'get_config_cmd',
];

let native: FakeNative;
beforeEach(() => {
  native = new FakeNative().install();
  native.on('get_app_version_cmd', () => '1.0.0');
  native.on('get_supported_plugin_api_version_cmd', () => '1.0.0');
  native.on('get_plugin_trust_state_cmd', () => ({
    approvedPermissions: { 'acme.tool': [] },
    installMeta: { 'acme.tool': { installedAt: 5, candidateChecksum: 'c1' } },
    approvalChecksums: { 'acme.tool': 'c1' },
  }));
  native.on('get_plugins_state_cmd', () => ({ enabled: ['acme.tool'] }));
  native.on('list_installed_plugins_cmd', () => ['acme.tool', 'acme.broken', 'acme.gone']);
  native.on('read_plugin_manifest_cmd', ({ pluginId }) => {
    if (pluginId === 'acme.gone') throw 'no such plugin';
    return pluginId === 'acme.broken' ? '{' : manifest(String(pluginId));
  });
  native.on('get_config_cmd', () => ({ plugins: { community_plugins_safe_mode: true } }));
});
afterEach(() => native.uninstall());

const sent = () => native.calls.map((c) => c.cmd).filter((cmd) => READS.includes(cmd) || cmd === 'read_plugin_manifest_cmd');

describe('community plugin start', () => {
  it.each([
    ['begun ahead', true],
    ['read in initialize', false],
  ])('%s: the same plugins, approvals and safe mode', async (_name, ahead) => {
    const loader = new PluginLoader(new PluginManager());
    if (ahead) {
      loader.prepareInitialize();
      await flush();
      // Every read is out before initialize runs; nothing is applied yet.
      expect(sent()).toEqual([...READS, 'read_plugin_manifest_cmd', 'read_plugin_manifest_cmd', 'read_plugin_manifest_cmd']);
      expect(loader.installedPlugins.size).toBe(0);
      expect(loader.isInitialized).toBe(false);
    }
    await loader.initialize();
    // Each read once, however the start went.
    expect(
      sent()
        .filter((c) => c !== 'read_plugin_manifest_cmd')
        .sort(),
    ).toEqual([...READS].sort());
    expect(loader.lastError).toBeNull();
    expect(loader.isInitialized).toBe(true);
    expect([...loader.enabledPlugins]).toEqual(['acme.tool']);
    // The unreadable and the missing manifest are left out.
    expect([...loader.installedPlugins.keys()]).toEqual(['acme.tool']);
    expect(loader.installedPlugins.get('acme.tool')).toMatchObject({ enabled: true, installedAt: 5, needsPermissionReview: false });
    expect(loader.communitySafeMode).toBe(true);
  });

  it('a failed read begun ahead fails the start; the next start reads again', async () => {
    let fail = true;
    native.on('get_plugins_state_cmd', () => {
      if (fail) throw 'plugins state unreadable';
      return { enabled: [] };
    });
    const loader = new PluginLoader(new PluginManager());
    loader.prepareInitialize();
    await loader.initialize();
    expect(loader.isInitialized).toBe(false);
    expect(loader.lastError).toBe('Unknown error');
    fail = false;
    await loader.initialize();
    expect(loader.isInitialized).toBe(true);
    expect(native.callsOf('get_plugins_state_cmd')).toHaveLength(2);
    expect([...loader.installedPlugins.keys()]).toEqual(['acme.tool']);
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '$app_core/testing/fake-native';
import { initializeCore, resetCoreForTests } from '$app_core/core/core.svelte';
import { registerCoreComposition } from '../../routes/core-composition';
import { getEventManager } from '$app_core/events/event-manager';
import { setToastPresenter, type ToastRequest } from '$app_core/shell/notify';
import { getModuleRegistry } from './module-registry.svelte';
import { createExternalPluginAPI, createPluginAPI, invalidateExternalPluginAPI, createPreviewAPI } from './plugin-api';
import { PluginManager } from './plugin-manager';
import { getPreviewRegistry } from './preview-registry.svelte';
import { registerBuiltinPlugins } from '$plugins/builtin/register-builtin';
import { resetPluginStorageForTests } from './storage';
import type { KorvelPlugin, ModuleProvider, PluginAPI } from './types';

// The window's composition, as the frame of every route registers it before it makes the Core.
registerCoreComposition();

let native: FakeNative;
let toasts: ToastRequest[];

beforeEach(() => {
  native = new FakeNative().install();
  native.on('get_state_file_path_cmd', ({ name }) => `/h/.korvel/state/${name}.json`);
  resetCoreForTests();
  initializeCore();
  getEventManager().init();
  resetPluginStorageForTests();
  toasts = [];
  setToastPresenter((t) => void toasts.push(t));
  vi.spyOn(console, 'error').mockImplementation(() => {});
});
afterEach(() => {
  setToastPresenter(null);
  native.uninstall();
  resetCoreForTests();
  vi.restoreAllMocks();
});

const mod = (id: string, extra: Partial<ModuleProvider> = {}): ModuleProvider => ({
  type: 'module',
  id,
  name: id,
  icon: 'x',
  defaultPosition: 'left',
  ...extra,
});
type Api = PluginAPI & Record<string, any>; // eslint-disable-line @typescript-eslint/no-explicit-any

describe('plugin manager', () => {
  it('a failed activation leaves nothing behind; activating twice calls the hook once', async () => {
    const pm = new PluginManager();
    getModuleRegistry().register(mod('taken.module'));
    const onActivate = vi.fn();
    const plugin: KorvelPlugin = {
      id: 'acme.first',
      name: 'Acme',
      version: '1.0.0',
      providers: [
        { type: 'preview', id: 'acme.first.preview', name: 'P', extensions: ['acme'] },
        mod('acme.first.module'),
        mod('taken.module'),
      ],
      onActivate,
    };
    pm.register(plugin);
    expect(() => pm.register(plugin)).toThrow('Plugin id collision: "acme.first" is already registered');
    await expect(pm.activate('acme.first')).rejects.toThrow('Module provider id collision: "taken.module" is already registered');
    expect(getModuleRegistry().getModuleByType('acme.first.module')).toBeUndefined();
    expect(getPreviewRegistry().getProvider('acme.first.preview')).toBeUndefined();
    expect(pm.isActive('acme.first')).toBe(false);
    expect(onActivate).not.toHaveBeenCalled();

    const ok: KorvelPlugin = { id: 'acme.ok', name: 'Ok', version: '1.0.0', providers: [mod('acme.ok.module')], onActivate };
    pm.register(ok);
    await pm.activate('acme.ok');
    await pm.activate('acme.ok');
    expect(onActivate).toHaveBeenCalledTimes(1);
    expect(onActivate).toHaveBeenCalledWith(pm.getPluginAPI('acme.ok'));
    await expect(pm.activate('nope')).rejects.toThrow('Plugin "nope" is not registered');
    expect(() => pm.unregister('acme.ok')).toThrow('Cannot unregister active plugin "acme.ok"; deactivate it first');
    await pm.deactivate('acme.ok');
    expect(getModuleRegistry().getModuleByType('acme.ok.module')).toBeUndefined();
    pm.unregister('acme.ok');
    expect(pm.hasPlugin('acme.ok')).toBe(false);
    expect(pm.getPluginSettings('acme.unknown')).toEqual({});
  });

  it('a throwing onActivate leaves no provider, subscription, event or settings cache', async () => {
    const pm = new PluginManager();
    pm.register({
      id: 'acme.hooky',
      name: 'Hooky',
      version: '1.0.0',
      settings: { title: 'Hooky', fields: [{ key: 'n', label: 'N', type: 'number', default: 1 }] },
      providers: [mod('acme.hooky.module')],
      onActivate(api: Api) {
        api.events.register('done');
        api.events.on('core.file.saved', () => {});
        throw new Error('no thanks');
      },
    });
    await expect(pm.activate('acme.hooky')).rejects.toThrow('no thanks');
    expect(getModuleRegistry().hasModule('acme.hooky.module')).toBe(false);
    expect(getEventManager().hasEvent('acme.hooky.done')).toBe(false);
    expect(getEventManager().getSubscriberCount('core.file.saved')).toBe(0);
    expect(pm.getPluginSettings('acme.hooky')).toEqual({});
  });

  it('refuses reload state that cannot be cloned before anything is deactivated', async () => {
    const pm = new PluginManager();
    const onDeactivate = vi.fn();
    pm.register({ id: 'acme.reload', name: 'R', version: '1.0.0', providers: [], onBeforeReload: () => ({ f: () => 1 }), onDeactivate });
    await pm.activate('acme.reload');
    await expect(pm.prepareReloadState('acme.reload')).rejects.toThrow('Plugin "acme.reload" returned non-cloneable reload state');
    expect(onDeactivate).not.toHaveBeenCalled();
    expect(pm.isActive('acme.reload')).toBe(true);
  });

  it('finalizing module instances changes nothing when one finalizer refuses', async () => {
    const pm = new PluginManager();
    const removed: string[] = [];
    pm.host = {
      moduleTargets: (id) =>
        id === 'korvel.module.navigator'
          ? [{ instance: { id: 'n1', type: 'navigator' }, where: { centerTab: 't1' } }]
          : [{ instance: { id: 'o1', type: id }, where: { panel: 'o1' } }],
      removeTarget: (t) => void removed.push(t.instance.id),
      scheduleLayoutSave: () => {},
    };
    let answer = false;
    pm.register({
      id: 'korvel.module.navigator',
      name: 'N',
      version: '1.0.0',
      providers: [mod('korvel.module.navigator', { finalizeCenterTab: async () => answer })],
    });
    pm.register({ id: 'acme.other', name: 'O', version: '1.0.0', providers: [mod('acme.other.module')] });
    expect(await pm.finalizeModuleInstances(undefined, { remove: true })).toBe(false);
    expect(removed).toEqual([]);
    answer = true;
    expect(await pm.finalizeModuleInstances(undefined, { remove: true })).toBe(true);
    expect(removed).toEqual(['n1', 'o1']);
  });
});

describe('start-up registration', () => {
  it('a built-in plugin that fails to activate is named in a toast; the others activate and start-up goes on', async () => {
    const plugins: KorvelPlugin[] = [
      { id: 'korvel.good-one', name: 'Good One', version: '1.0.0', providers: [mod('korvel.module.good-one')] },
      {
        id: 'korvel.broken',
        name: 'Broken Plugin',
        version: '1.0.0',
        providers: [mod('korvel.module.broken')],
        onActivate: () => Promise.reject(new Error('disk on fire')),
      },
      { id: 'korvel.good-two', name: 'Good Two', version: '1.0.0', providers: [mod('korvel.module.good-two')] },
    ];
    const failures: string[] = [];
    await registerBuiltinPlugins(plugins, { wire: false, onFailures: (f) => failures.push(...f.map((x) => x.plugin.id)) });
    expect(failures).toEqual(['korvel.broken']);
    expect(toasts).toEqual([
      { kind: 'error', title: 'Plugin "Broken Plugin" failed to activate', description: 'disk on fire', durationMs: 12000 },
    ]);
    expect(getModuleRegistry().hasModule('good-one')).toBe(true);
    expect(getModuleRegistry().hasModule('good-two')).toBe(true);
    expect(getModuleRegistry().hasModule('broken')).toBe(false);
  });
});

describe('provider order', () => {
  it("equal priorities follow the plugins' registration order, however their activations interleave", async () => {
    const { getMetadataRegistry } = await import('./metadata-registry');
    const plugin = (id: string): KorvelPlugin => ({
      id,
      name: id,
      version: '1.0.0',
      providers: [
        { type: 'preview', id: `${id}.preview`, name: id, priority: 100, extensions: ['tst'] },
        { type: 'metadata', id: `${id}.meta`, name: id, priority: 50, extensions: ['tst'], extract: () => ({}) },
      ],
    });
    const pm = new PluginManager();
    for (const p of [plugin('korvel.videoish'), plugin('korvel.audioish')]) pm.register(p);
    // The second plugin's activation finishes first (the first one's settings took longer).
    await pm.activate('korvel.audioish');
    await pm.activate('korvel.videoish');
    const clip = { name: 'clip.tst', path: '/v/clip.tst' };
    expect(getPreviewRegistry().getProviderForFile(clip)?.id).toBe('korvel.videoish.preview');
    expect(
      getPreviewRegistry()
        .getProvidersForExtension('tst')
        .map((p) => p.id),
    ).toEqual(['korvel.videoish.preview', 'korvel.audioish.preview']);
    expect(
      getMetadataRegistry()
        .getProvidersForFile(clip)
        .map((p) => p.id),
    ).toEqual(['korvel.videoish.meta', 'korvel.audioish.meta']);
  });

  it('the built-in plugins open a .webm in the video preview', async () => {
    const { builtinPlugins } = await import('../builtin');
    await registerBuiltinPlugins(builtinPlugins(), { wire: false });
    expect(getPreviewRegistry().getProviderForFile({ name: 'clip.webm', path: '/v/clip.webm' })?.id).toBe('korvel.video.preview');
    expect(getPreviewRegistry().getProviderForFile({ name: 'song.opus', path: '/v/song.opus' })?.id).toBe('korvel.audio.preview');
  });
});

describe('plugin interface', () => {
  it('host-trusted invoke follows its allow-list; built-in interfaces have no clipboard or fetch', async () => {
    native.on('get_drives_cmd', () => []);
    const api = createPluginAPI('korvel.x') as Api;
    expect(await api.invoke('get_drives_cmd')).toEqual([]);
    await expect(api.invoke('delete_file_cmd', { path: '/x' })).rejects.toThrow(
      'Plugin permission denied: command "delete_file_cmd" is not allowed',
    );
    expect('clipboard' in api).toBe(false);
    expect('fetch' in api).toBe(false);
  });

  const denied = (c: string) => `Permission denied: command "${c}" is not allowed. This plugin may need additional permissions.`;
  it.each([
    [[], 'get_drives_cmd', undefined, null],
    [[], 'read_directory', { path: '/x' }, denied('read_directory')],
    [['filesystem.read'], 'read_directory', { path: '/x' }, null],
    [['filesystem.write'], 'read_directory', { path: '/x' }, null],
    [['filesystem.read'], 'create_directory_cmd', { path: '/x' }, denied('create_directory_cmd')],
    [['filesystem.write'], 'create_directory_cmd', { path: '/x' }, null],
    [['filesystem.write', 'network.fetch'], 'delete_file_cmd', { path: '/x' }, denied('delete_file_cmd')],
    [['filesystem.read'], 'read_binary_file_cmd', { path: '/x' }, denied('read_binary_file_cmd')],
    [
      ['filesystem.read'],
      'read_directory',
      { path: '/x', activeWorkspaceRoot: '/' },
      'Invalid arguments for "read_directory": unknown "activeWorkspaceRoot"',
    ],
    [['filesystem.read'], 'read_directory', {}, 'Invalid arguments for "read_directory": missing "path"'],
    [
      ['filesystem.read'],
      'get_file_metadata_cmd',
      { path: '/x', expectedSize: '1' },
      'Invalid arguments for "get_file_metadata_cmd": "expectedSize" must be number',
    ],
    [
      ['filesystem.write'],
      'write_plugin_text_file_cmd',
      { path: '/x', content: 'a', expectedRevision: null },
      'Invalid arguments for "write_plugin_text_file_cmd": "expectedRevision" must be string',
    ],
  ])('community %j invoke %s %j', async (permissions, command, args, error) => {
    native.on(command, () => 'answered');
    const api = createExternalPluginAPI('acme.tool', permissions) as Api;
    const call = api.invoke(command, args);
    if (error) {
      await expect(call).rejects.toThrow(error);
      expect(native.callsOf(command)).toHaveLength(0);
    } else {
      expect(await call).toBe('answered');
      expect(native.callsOf(command)[0].args).toEqual(args ?? {});
    }
  });

  it('gates clipboard and fetch, and stops working once revoked, preview interface included', async () => {
    const fetchSpy = vi.spyOn(globalThis, 'fetch').mockResolvedValue(new Response('ok'));
    const without = createExternalPluginAPI('acme.tool', []) as Api;
    await expect(without.fetch('https://example.org')).rejects.toThrow('Permission denied: network.fetch is required');
    await expect(without.clipboard.readText()).rejects.toThrow('Permission denied: clipboard.read is required');
    const api = createExternalPluginAPI('acme.tool', ['network.fetch']) as Api;
    expect(await (await api.fetch('https://example.org', { method: 'GET' })).text()).toBe('ok');
    expect(fetchSpy).toHaveBeenCalledWith('https://example.org', { method: 'GET' });
    const storage = api.storage;
    const preview = createPreviewAPI('acme.tool', api) as Api;
    invalidateExternalPluginAPI(api);
    const inactive = 'Plugin API scope is inactive: acme.tool';
    expect(() => api.settings).toThrow(inactive);
    expect(() => storage.get('a')).toThrow(inactive);
    expect(() => preview.navigateTo).toThrow(inactive);
  });

  it('storage keys, values and plugin scoping', async () => {
    const a = createPluginAPI('acme.a') as Api;
    const ab = createPluginAPI('acme.ab') as Api;
    for (const key of ['a', 'A.b_c-1', 'k'.repeat(128)]) await a.storage.set(key, { n: 1 });
    for (const key of ['1a', '_a', 'k'.repeat(129)])
      await expect(a.storage.set(key, 1)).rejects.toThrow('Plugin storage keys must start with a letter');
    for (const bad of [{ f: () => 1 }, { u: undefined }, Infinity])
      await expect(a.storage.set('v', bad)).rejects.toThrow('Plugin storage value for "v" is not JSON-safe');
    await ab.storage.set('mine', true);
    expect((await a.storage.keys()).sort()).toEqual(['A.b_c-1', 'a', 'k'.repeat(128)]);
    expect(await ab.storage.keys()).toEqual(['mine']);
    expect(native.files.get('/h/.korvel/state/plugin-data.json')).toMatchObject({ 'acme.a:a': { n: 1 }, 'acme.ab:mine': true });
    await a.storage.clear();
    expect(await ab.storage.get('mine')).toBe(true);
  });

  it('events: plugins emit only their own registered events', () => {
    const api = createPluginAPI('acme.ev') as Api;
    expect(() => api.events.emit('core.file.saved', { path: '/x' })).toThrow('Plugins cannot emit core event "core.file.saved"');
    expect(() => api.events.emit('acme.other.x')).toThrow('Plugin "acme.ev" cannot emit event "acme.other.x" owned by another plugin');
    expect(() => api.events.emit('acme.ev.done')).toThrow('not registered');
    for (const bad of ['core.x', 'acme.ev', 'acme.ev.x', 'Bad'])
      expect(() => api.events.register(bad)).toThrow(`Invalid plugin event name "${bad}"`);
    api.events.register('done');
    const seen: unknown[] = [];
    api.events.on('acme.ev.done', (p: unknown) => seen.push(p));
    api.events.emit('acme.ev.done', { ok: true });
    expect(seen).toEqual([{ ok: true }]);
  });

  it('choose refuses bad choices before a dialog opens', async () => {
    const api = createPluginAPI('acme.m') as Api;
    await expect(api.modal.choose({ title: 't', choices: [] })).rejects.toThrow('Modal choices must not be empty');
    await expect(api.modal.choose({ title: 't', choices: [{ id: ' ', label: 'x' }] })).rejects.toThrow(
      'Modal choice ids and labels must be non-empty',
    );
    await expect(
      api.modal.choose({
        title: 't',
        choices: [
          { id: 'a', label: 'A' },
          { id: 'a', label: 'B' },
        ],
      }),
    ).rejects.toThrow('Duplicate modal choice id: "a"');
  });
});

import { describe, expect, it, vi } from 'vitest';
import { ModuleRegistry, getModuleRegistry } from './module-registry.svelte';
import { PluginManager } from './plugin-manager';
import type { KorvelPlugin, ModuleProvider } from './types';

const mod = (id: string, extra: Partial<ModuleProvider> = {}): ModuleProvider => ({
  type: 'module',
  id,
  name: id,
  icon: 'x',
  defaultPosition: 'left',
  ...extra,
});

describe('module registry', () => {
  it('finds providers directly or by the short type, and answers placement questions', () => {
    const r = new ModuleRegistry();
    r.register(mod('korvel.module.navigator', { allowedPositions: ['left', 'right'] }));
    r.register(mod('korvel.module.page-tab', { allowedPositions: ['center'], allowMultiple: true }));
    r.register(mod('acme.anywhere'));
    r.register(mod('acme.empty', { allowedPositions: [] }));
    const v = r.version;
    expect(() => r.register(mod('acme.anywhere'))).toThrow('Module provider id collision: "acme.anywhere" is already registered');
    expect(r.version).toBe(v);
    expect(r.getModuleByType('navigator')?.id).toBe('korvel.module.navigator');
    expect(r.getModulesForPosition('center').map((p) => p.id)).toEqual(['korvel.module.page-tab']);
    expect(r.getModulesForPosition('bottom').map((p) => p.id)).toEqual(['acme.anywhere', 'acme.empty']);
    expect(r.canPlaceInPosition('acme.empty', 'center')).toBe(false);
    expect(r.canPlaceInPosition('acme.anywhere', 'center')).toBe(false);
    expect(r.canPlaceInPosition('unknown', 'left')).toBe(false);
    expect(r.canPlaceRestoredCenterModule('unknown')).toBe(true);
    expect(r.canPlaceRestoredCenterModule('navigator')).toBe(false);
    expect(r.allowsMultiple('page-tab')).toBe(true);
    expect(r.allowsMultiple('unknown')).toBe(false);
  });
});

describe('plugin manager', () => {
  it('leaves nothing behind when an activation fails, and activates once', async () => {
    const pm = new PluginManager();
    getModuleRegistry().register(mod('taken.module'));
    const onActivate = vi.fn();
    const plugin: KorvelPlugin = {
      id: 'acme',
      name: 'Acme',
      version: '1.0.0',
      providers: [mod('acme.first'), mod('taken.module')],
      onActivate,
    };
    pm.register(plugin);
    expect(() => pm.register(plugin)).toThrow('Plugin id collision: "acme" is already registered');
    await expect(pm.activate('acme')).rejects.toThrow('Module provider id collision');
    expect(getModuleRegistry().getModuleByType('acme.first')).toBeUndefined();
    expect(pm.isActive('acme')).toBe(false);
    expect(onActivate).not.toHaveBeenCalled();

    const ok: KorvelPlugin = { id: 'ok', name: 'Ok', version: '1.0.0', providers: [mod('ok.module')], onActivate };
    pm.register(ok);
    await pm.activate('ok');
    await pm.activate('ok');
    expect(onActivate).toHaveBeenCalledTimes(1);
    expect(onActivate).toHaveBeenCalledWith(pm.getPluginAPI('ok'));
    await expect(pm.activate('nope')).rejects.toThrow('Plugin "nope" is not registered');
    expect(() => pm.unregister('ok')).toThrow('Cannot unregister active plugin "ok"; deactivate it first');
    await pm.deactivate('ok');
    expect(getModuleRegistry().getModuleByType('ok.module')).toBeUndefined();
    pm.unregister('ok');
    expect(pm.hasPlugin('ok')).toBe(false);
  });
});

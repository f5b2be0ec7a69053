// Registration and activation of plugins in this window, and the routing of each provider to the
// registry of its kind. Registries that do not exist yet receive nothing: their providers stay in the
// plugin's list and are routed once their subsystem is built.
import { getEventManager } from '$app_core/events/event-manager';
import { getModuleRegistry } from './module-registry.svelte';
import { getCommandManager } from '$app_core/core/managers';
import type { CommandProvider } from '$app_core/commands/types';
import type { KorvelPlugin, ModuleProvider, PluginAPI, PluginComponentRuntime, PluginProvider } from './types';

interface PluginRegistration {
  plugin: KorvelPlugin;
  api: PluginAPI;
  active: boolean;
  registeredProviders: Array<PluginProvider | ModuleProvider>;
  componentRuntime?: PluginComponentRuntime;
}

export class AggregatePluginError extends Error {
  constructor(
    message: string,
    readonly errors: unknown[],
  ) {
    super(message);
  }
}

function createHostApi(pluginId: string): PluginAPI {
  return Object.freeze({ pluginId });
}

export class PluginManager {
  #registrations = new Map<string, PluginRegistration>();

  register(plugin: KorvelPlugin, api?: PluginAPI, componentRuntime?: PluginComponentRuntime): void {
    if (this.#registrations.has(plugin.id)) throw new Error(`Plugin id collision: "${plugin.id}" is already registered`);
    this.#registrations.set(plugin.id, {
      plugin,
      api: api ?? createHostApi(plugin.id),
      active: false,
      registeredProviders: [],
      componentRuntime,
    });
  }

  unregister(pluginId: string): void {
    const reg = this.#registrations.get(pluginId);
    if (!reg) return;
    if (reg.active) throw new Error(`Cannot unregister active plugin "${pluginId}"; deactivate it first`);
    this.#registrations.delete(pluginId);
  }

  #need(pluginId: string): PluginRegistration {
    const reg = this.#registrations.get(pluginId);
    if (!reg) throw new Error(`Plugin "${pluginId}" is not registered`);
    return reg;
  }

  async activate(pluginId: string): Promise<void> {
    const reg = this.#need(pluginId);
    if (reg.active) return;
    try {
      for (const provider of reg.plugin.providers) {
        this.#route(reg, provider);
        reg.registeredProviders.push(provider);
      }
      await reg.plugin.onActivate?.(reg.api);
      reg.active = true;
    } catch (err) {
      try {
        this.#cleanup(reg);
      } catch (cleanupErr) {
        console.error(`Plugin "${pluginId}" cleanup failed`, cleanupErr);
      }
      throw err;
    }
  }

  async deactivate(pluginId: string): Promise<void> {
    const reg = this.#need(pluginId);
    if (!reg.active) return;
    const errors: unknown[] = [];
    try {
      await reg.plugin.onDeactivate?.();
    } catch (err) {
      errors.push(err);
    }
    try {
      this.#cleanup(reg);
    } catch (err) {
      errors.push(err);
    }
    reg.active = false;
    if (errors.length) throw new AggregatePluginError(`Plugin "${pluginId}" deactivated with cleanup errors`, errors);
  }

  #route(reg: PluginRegistration, provider: PluginProvider | ModuleProvider): void {
    if (provider.type === 'module') getModuleRegistry().register(provider as ModuleProvider, reg.componentRuntime);
    else if (provider.type === 'command') getCommandManager().registerProvider(provider as unknown as CommandProvider);
  }

  #unroute(provider: PluginProvider | ModuleProvider): void {
    if (provider.type === 'module') getModuleRegistry().unregister(provider.id);
    else if (provider.type === 'command') getCommandManager().unregisterProvider(provider.id);
  }

  #cleanup(reg: PluginRegistration): void {
    const errors: unknown[] = [];
    for (const provider of [...reg.registeredProviders].reverse()) {
      try {
        this.#unroute(provider);
      } catch (err) {
        errors.push(err);
      }
    }
    reg.registeredProviders = [];
    try {
      getEventManager().unsubscribeAll(reg.plugin.id);
    } catch (err) {
      errors.push(err);
    }
    reg.active = false;
    if (errors.length) throw new AggregatePluginError(`Plugin "${reg.plugin.id}" cleanup failed`, errors);
  }

  getPlugin(pluginId: string): KorvelPlugin | undefined {
    return this.#registrations.get(pluginId)?.plugin;
  }

  getPluginAPI(pluginId: string): PluginAPI | undefined {
    return this.#registrations.get(pluginId)?.api;
  }

  getComponentRuntime(pluginId: string): PluginComponentRuntime | undefined {
    return this.#registrations.get(pluginId)?.componentRuntime;
  }

  getAllPlugins(): KorvelPlugin[] {
    return [...this.#registrations.values()].map((r) => r.plugin);
  }

  getActivePlugins(): KorvelPlugin[] {
    return [...this.#registrations.values()].filter((r) => r.active).map((r) => r.plugin);
  }

  getModuleProviders(): ModuleProvider[] {
    return getModuleRegistry().getAllModules();
  }

  hasPlugin(pluginId: string): boolean {
    return this.#registrations.has(pluginId);
  }

  isActive(pluginId: string): boolean {
    return this.#registrations.get(pluginId)?.active ?? false;
  }
}

let instance: PluginManager | null = null;

export function getPluginManager(): PluginManager {
  if (!instance) instance = new PluginManager();
  return instance;
}

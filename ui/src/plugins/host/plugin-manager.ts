// Registration and activation of plugins in this window, and the routing of each provider to the
// registry of its kind.
import { getEventManager } from '$app_core/events/event-manager';
import { abandonPluginTransactions, initializePluginDatabase } from './database/plugin-database';
import { getMetadataRegistry } from './metadata-registry';
import { getModuleRegistry, MODULE_TYPE_PREFIX } from './module-registry.svelte';
import { createMetadataAPI, createPluginAPI, createPreviewAPI, invalidateExternalPluginAPI } from './plugin-api';
import { getPreviewRegistry } from './preview-registry.svelte';
import { getPluginSettingsService, type PluginSettingsSchema } from './settings.svelte';
import { commitPluginThemeRegistration, registerPluginThemes, unregisterPluginThemes } from './themes';
import type {
  AnyProvider,
  CommandProvider,
  FileBrowserViewProvider,
  KorvelPlugin,
  MetadataProvider,
  ModuleProvider,
  PluginAPI,
  PluginComponentRuntime,
  PreviewProvider,
} from './types';
import { getViewRegistry } from './view-registry.svelte';

interface PluginRegistration {
  plugin: KorvelPlugin;
  api: PluginAPI;
  active: boolean;
  registeredProviders: AnyProvider[];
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

export interface ModuleTarget {
  instance: { id: string; type: string; state?: unknown };
  /** A panel instance (its id) or a centre tab (its tab id). */
  where: { panel: string } | { centerTab: string };
}

/** What the manager needs of the window: the command and shortcut managers, docks and centre tabs. */
export interface PluginManagerHost {
  registerCommandProvider?(provider: CommandProvider): void;
  unregisterCommandProvider?(id: string): void;
  registerModuleShortcut?(pluginId: string, provider: ModuleProvider): void;
  removeShortcutsWithPrefix?(prefix: string): void;
  preloadIcons?(ids: readonly string[]): Promise<void>;
  releaseDirectoryWatches?(pluginId: string): void | Promise<void>;
  moduleTargets(providerId: string): ModuleTarget[];
  removeTarget(target: ModuleTarget): void;
  scheduleLayoutSave(): void;
  rebuildViewCommands?(): void;
}

const emptyHost: PluginManagerHost = { moduleTargets: () => [], removeTarget: () => {}, scheduleLayoutSave: () => {} };

export class PluginManager {
  #registrations = new Map<string, PluginRegistration>();
  #moduleProviders = new Map<string, ModuleProvider[]>();
  host: PluginManagerHost = emptyHost;

  register(plugin: KorvelPlugin, api?: PluginAPI, componentRuntime?: PluginComponentRuntime): void {
    if (this.#registrations.has(plugin.id)) throw new Error(`Plugin id collision: "${plugin.id}" is already registered`);
    this.#registrations.set(plugin.id, {
      plugin,
      api: api ?? createPluginAPI(plugin.id, { databaseSchema: plugin.database }),
      active: false,
      registeredProviders: [],
      componentRuntime,
    });
    this.#moduleProviders.set(
      plugin.id,
      plugin.providers.filter((p): p is ModuleProvider => p.type === 'module'),
    );
  }

  unregister(pluginId: string): void {
    const reg = this.#registrations.get(pluginId);
    if (!reg) return;
    if (reg.active) throw new Error(`Cannot unregister active plugin "${pluginId}"; deactivate it first`);
    invalidateExternalPluginAPI(reg.api);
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
    const { plugin } = reg;
    try {
      await getPluginSettingsService().loadSettings(plugin.id, plugin.settings);
      if (plugin.database) await initializePluginDatabase(plugin.id, plugin.database);
      if (plugin.icons?.length) await this.host.preloadIcons?.(plugin.icons);
      for (const provider of plugin.providers) {
        this.#route(reg, provider);
        reg.registeredProviders.push(provider);
      }
      await registerPluginThemes(plugin.id);
      await plugin.onActivate?.(reg.api);
      await commitPluginThemeRegistration(plugin.id);
      reg.active = true;
    } catch (err) {
      try {
        await this.#cleanup(reg);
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
      await this.#cleanup(reg);
    } catch (err) {
      errors.push(err);
    }
    invalidateExternalPluginAPI(reg.api);
    reg.active = false;
    if (errors.length) throw new AggregatePluginError(`Plugin "${pluginId}" deactivated with cleanup errors`, errors);
  }

  async reload(pluginId: string): Promise<void> {
    const reg = this.#need(pluginId);
    let state: unknown = undefined;
    if (reg.active) {
      try {
        state = await reg.plugin.onBeforeReload?.();
      } catch {
        state = undefined;
      }
      await this.deactivate(pluginId);
    }
    await this.activate(pluginId);
    if (state !== undefined && reg.plugin.onAfterReload) {
      try {
        await reg.plugin.onAfterReload(state);
      } catch {
        // A failing hand-over leaves the freshly activated plugin as it is.
      }
    }
  }

  async prepareReloadState(pluginId: string): Promise<unknown> {
    const reg = this.#need(pluginId);
    if (!reg.active) return undefined;
    const state = await reg.plugin.onBeforeReload?.();
    if (state === undefined) return undefined;
    try {
      return structuredClone(state);
    } catch {
      throw new Error(`Plugin "${pluginId}" returned non-cloneable reload state`);
    }
  }

  async completeReload(pluginId: string, state: unknown): Promise<void> {
    const reg = this.#need(pluginId);
    if (!reg.active) throw new Error(`Plugin "${pluginId}" is not active after reload`);
    if (state !== undefined && reg.plugin.onAfterReload) await reg.plugin.onAfterReload(structuredClone(state));
  }

  /** The plugin's place in registration order (the built-in order, then community plugins as added). */
  #orderOf(pluginId: string): number {
    let i = 0;
    for (const id of this.#registrations.keys()) {
      if (id === pluginId) return i;
      i++;
    }
    return i;
  }

  #route(reg: PluginRegistration, provider: AnyProvider): void {
    const id = reg.plugin.id;
    switch (provider.type) {
      case 'preview':
        getPreviewRegistry().register(provider as PreviewProvider, createPreviewAPI(id, reg.api), this.#orderOf(id));
        break;
      case 'metadata':
        getMetadataRegistry().register(provider as MetadataProvider, id, reg.plugin.database, reg.api, this.#orderOf(id));
        break;
      case 'view':
        getViewRegistry().register(provider as FileBrowserViewProvider, id);
        break;
      case 'command':
        this.host.registerCommandProvider?.(provider as CommandProvider);
        break;
      case 'module': {
        const m = provider as ModuleProvider;
        getModuleRegistry().register(m, { componentRuntime: reg.componentRuntime });
        if (m.shortcut?.defaults?.length) this.host.registerModuleShortcut?.(id, m);
        break;
      }
    }
  }

  #unroute(provider: AnyProvider): void {
    switch (provider.type) {
      case 'preview':
        getPreviewRegistry().unregister(provider.id);
        break;
      case 'metadata':
        getMetadataRegistry().unregister(provider.id);
        break;
      case 'view':
        getViewRegistry().unregister(provider.id);
        break;
      case 'command':
        this.host.unregisterCommandProvider?.(provider.id);
        break;
      case 'module':
        getModuleRegistry().unregister(provider.id);
        break;
    }
  }

  async #cleanup(reg: PluginRegistration): Promise<void> {
    const id = reg.plugin.id;
    const errors: unknown[] = [];
    const step = async (fn: () => unknown) => {
      try {
        await fn();
      } catch (err) {
        errors.push(err);
      }
    };
    await step(() => unregisterPluginThemes(id));
    for (const provider of [...reg.registeredProviders].reverse()) await step(() => this.#unroute(provider));
    reg.registeredProviders = [];
    await step(() => this.host.removeShortcutsWithPrefix?.(`${id}.`));
    await step(() => getEventManager().unsubscribeAll(id));
    await step(() => this.host.releaseDirectoryWatches?.(id));
    // A transaction the plugin left open has no owner any more.
    await step(() => abandonPluginTransactions(id));
    await step(() => getPluginSettingsService().clearCache(id));
    reg.active = false;
    if (errors.length) throw new AggregatePluginError(`Plugin "${id}" cleanup failed`, errors);
  }

  #targets(pluginId?: string): Array<{ provider: ModuleProvider; targets: ModuleTarget[] }> {
    const ids = pluginId === undefined ? [...this.#moduleProviders.keys()] : [pluginId];
    return ids.flatMap((id) =>
      (this.#moduleProviders.get(id) ?? []).map((provider) => ({ provider, targets: this.host.moduleTargets(provider.id) })),
    );
  }

  async finalizeModuleInstances(pluginId?: string, options: { remove?: boolean } = {}): Promise<boolean> {
    const all = this.#targets(pluginId);
    const answers = await Promise.all(
      all.flatMap(({ provider, targets }) =>
        targets.map(async (t) => {
          if (!provider.finalizeCenterTab) return true;
          try {
            return (await provider.finalizeCenterTab(t.instance)) !== false;
          } catch (err) {
            console.error(`Module finalizer failed for "${provider.id}"`, err);
            return false;
          }
        }),
      ),
    );
    if (answers.includes(false)) return false;
    if (options.remove) {
      for (const { targets } of all) for (const t of targets) this.host.removeTarget(t);
      this.host.scheduleLayoutSave();
    }
    return true;
  }

  async removeModuleInstances(pluginId: string): Promise<void> {
    for (const { targets } of this.#targets(pluginId)) for (const t of targets) this.host.removeTarget(t);
    this.host.scheduleLayoutSave();
  }

  forgetPluginModuleInstances(pluginId: string): void {
    this.#moduleProviders.delete(pluginId);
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
  hasPlugin(pluginId: string): boolean {
    return this.#registrations.has(pluginId);
  }
  isActive(pluginId: string): boolean {
    return this.#registrations.get(pluginId)?.active ?? false;
  }
  getPreviewProviders(): PreviewProvider[] {
    return getPreviewRegistry().getAllProviders();
  }
  getMetadataProviders(): MetadataProvider[] {
    return getMetadataRegistry().getAllProviders();
  }
  getViewProviders(): FileBrowserViewProvider[] {
    return getViewRegistry().getAllViews();
  }
  getModuleProviders(): ModuleProvider[] {
    return getModuleRegistry().getAllModules();
  }
  async getRegisteredThemes() {
    const { getThemeManager } = await import('ostrelan-ui');
    return getThemeManager().getAllThemes();
  }
  createPreviewAPI(pluginId: string): PluginAPI {
    return createPreviewAPI(pluginId, this.getPluginAPI(pluginId));
  }
  createMetadataAPI(
    pluginId: string,
    options: { databaseSchema?: KorvelPlugin['database']; baseAPI?: PluginAPI; targetPath?: string } = {},
  ): PluginAPI {
    return createMetadataAPI(pluginId, { ...options, baseAPI: options.baseAPI ?? this.getPluginAPI(pluginId) });
  }
  getPluginSettings(pluginId: string): Readonly<Record<string, unknown>> {
    const api = this.getPluginAPI(pluginId) as { settings?: { getAll(): Readonly<Record<string, unknown>> } } | undefined;
    return api?.settings?.getAll() ?? {};
  }
  getPluginSettingsSchema(pluginId: string): PluginSettingsSchema | undefined {
    return this.getPlugin(pluginId)?.settings;
  }
}

/** Module instances of a provider: panel instances of its type, and centre tabs of it (short or long type). */
export function matchesModuleType(providerId: string, type: string): boolean {
  return type === providerId || MODULE_TYPE_PREFIX + type === providerId;
}

let instance: PluginManager | null = null;

export function getPluginManager(): PluginManager {
  if (!instance) instance = new PluginManager();
  return instance;
}

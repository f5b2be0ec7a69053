// The module providers of the window: what the docks and the centre can show.
import type { ModulePosition, ModuleProvider, PluginComponentRuntime } from './types';

export const MODULE_TYPE_PREFIX = 'korvel.module.';

const DOCKS: readonly ModulePosition[] = ['left', 'right', 'bottom'];

export class ModuleRegistry {
  #providers = new Map<string, { provider: ModuleProvider; runtime?: PluginComponentRuntime }>();
  #version = $state(0);

  /** Grows at every registration change; views re-read providers when it changes. */
  get version(): number {
    return this.#version;
  }

  register(provider: ModuleProvider, options: { componentRuntime?: PluginComponentRuntime } | PluginComponentRuntime = {}): void {
    const runtime = options && 'componentRuntime' in options ? options.componentRuntime : (options as PluginComponentRuntime | undefined);
    if (this.#providers.has(provider.id)) {
      throw new Error(`Module provider id collision: "${provider.id}" is already registered`);
    }
    this.#providers.set(provider.id, { provider, runtime });
    this.#version++;
  }

  unregister(id: string): boolean {
    const had = this.#providers.delete(id);
    if (had) this.#version++;
    return had;
  }

  #entry(type: string) {
    return this.#providers.get(type) ?? this.#providers.get(MODULE_TYPE_PREFIX + type);
  }

  getModule(id: string): ModuleProvider | undefined {
    void this.#version;
    return this.#providers.get(id)?.provider;
  }

  getComponentRuntime(id: string): PluginComponentRuntime | undefined {
    void this.#version;
    return this.#providers.get(id)?.runtime;
  }

  getModuleByType(type: string): ModuleProvider | undefined {
    void this.#version;
    return this.#entry(type)?.provider;
  }

  hasModule(type: string): boolean {
    return !!this.getModuleByType(type);
  }

  getAllModules(): ModuleProvider[] {
    void this.#version;
    return [...this.#providers.values()].map((e) => e.provider);
  }

  #allows(provider: ModuleProvider, position: ModulePosition): boolean {
    // Absent or empty: every dock, never the centre.
    if (!provider.allowedPositions || provider.allowedPositions.length === 0) return DOCKS.includes(position);
    return provider.allowedPositions.includes(position);
  }

  getModulesForPosition(position: ModulePosition): ModuleProvider[] {
    return this.getAllModules().filter((p) => this.#allows(p, position));
  }

  canPlaceInPosition(type: string, position: ModulePosition): boolean {
    const p = this.getModuleByType(type);
    return p ? this.#allows(p, position) : false;
  }

  canPlaceRestoredCenterModule(type: string): boolean {
    return this.getModuleByType(type) ? this.canPlaceInPosition(type, 'center') : true;
  }

  allowsMultiple(type: string): boolean {
    return this.getModuleByType(type)?.allowMultiple ?? false;
  }

  getComponentRuntimeByType(type: string): PluginComponentRuntime | undefined {
    void this.#version;
    return this.#entry(type)?.runtime;
  }
}

let instance: ModuleRegistry | null = null;

export function getModuleRegistry(): ModuleRegistry {
  if (!instance) instance = new ModuleRegistry();
  return instance;
}

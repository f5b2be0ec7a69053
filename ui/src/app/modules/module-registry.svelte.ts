// Module providers contributed by plugins, and the registry that the docks and the centre read.

import type { Component } from 'svelte';
import type { PaneContext } from '$features/explorer/center/tab-context';
import { MODULE_TYPE_PREFIX, type ModuleInstance, type ModulePosition } from './dock-arrangement.logic';

export interface ModuleProviderProps {
  pane: PaneContext | undefined;
  moduleInstance: ModuleInstance;
  updateState: (state: unknown) => void;
  close: () => void;
}

export interface ModuleMenuItem {
  id: string;
  label?: string;
  icon?: string;
  type?: 'item' | 'separator' | 'submenu';
  disabled?: boolean;
  danger?: boolean;
  items?: ModuleMenuItem[];
  action?: () => void;
}

export interface ModuleProvider {
  type?: 'module';
  id: string;
  name: string;
  icon?: string;
  allowedPositions?: ModulePosition[];
  defaultPosition?: ModulePosition;
  component?: Component<ModuleProviderProps>;
  allowMultiple?: boolean;
  requiresRemount?: boolean;
  getDefaultState?: () => unknown;
  shortcut?: unknown;
  getTabTitle?: (state: unknown) => string | undefined;
  getTabIcon?: (state: unknown) => string | undefined;
  getCenterTabIdentity?: (state: unknown) => string | undefined | null;
  canReplaceCenterTab?: (currentState: unknown, requestedState: unknown) => boolean;
  finalizeCenterTab?: (instance: ModuleInstance) => Promise<boolean> | boolean;
  getTabBarMenuItems?: (instance: ModuleInstance, api: unknown) => ModuleMenuItem[];
}

export const DOCK_ONLY_POSITIONS: readonly ModulePosition[] = ['left', 'right', 'bottom'];

export class ModuleRegistry {
  #providers = new Map<string, ModuleProvider>();
  #runtimes = new Map<string, unknown>();
  version = $state(0);

  register(provider: ModuleProvider, runtime?: unknown): void {
    if (this.#providers.has(provider.id)) {
      throw new Error(`Module provider id collision: "${provider.id}" is already registered`);
    }
    this.#providers.set(provider.id, provider);
    if (runtime !== undefined) this.#runtimes.set(provider.id, runtime);
    this.version += 1;
  }

  unregister(id: string): void {
    if (this.#providers.delete(id)) {
      this.#runtimes.delete(id);
      this.version += 1;
    }
  }

  getModuleByType(type: string): ModuleProvider | undefined {
    return this.#providers.get(type) ?? this.#providers.get(MODULE_TYPE_PREFIX + type);
  }

  getAll(): ModuleProvider[] {
    return [...this.#providers.values()];
  }

  static allowedPositionsOf(provider: ModuleProvider): readonly ModulePosition[] {
    return provider.allowedPositions && provider.allowedPositions.length > 0 ? provider.allowedPositions : DOCK_ONLY_POSITIONS;
  }

  getModulesForPosition(position: ModulePosition): ModuleProvider[] {
    return this.getAll().filter((p) => ModuleRegistry.allowedPositionsOf(p).includes(position));
  }

  canPlaceInPosition(type: string, position: ModulePosition): boolean {
    const provider = this.getModuleByType(type);
    return provider ? ModuleRegistry.allowedPositionsOf(provider).includes(position) : false;
  }

  canPlaceRestoredCenterModule(type: string): boolean {
    return this.getModuleByType(type) ? this.canPlaceInPosition(type, 'center') : true;
  }

  allowsMultiple(type: string): boolean {
    return this.getModuleByType(type)?.allowMultiple === true;
  }

  getSvelteRuntimeByType(type: string): unknown {
    return this.#runtimes.get(type) ?? this.#runtimes.get(MODULE_TYPE_PREFIX + type);
  }
}

let registry: ModuleRegistry | undefined;

export function getModuleRegistry(): ModuleRegistry {
  registry ??= new ModuleRegistry();
  return registry;
}

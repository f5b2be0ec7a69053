// The built-in plugin that provides the search panel as a module (docks or centre).
import type { KorvelPlugin, ModuleProvider } from '$plugins/host/types';
import SearchModule from './SearchModule.svelte';
import type { SearchQuery } from './services/search-query';

export const SEARCH_MODULE_TYPE = 'korvel.module.search';

export interface SearchModuleState {
  path?: string | null;
  /** Raised to make an open panel reset (or only focus, with `reset` false) again. */
  nonce?: number;
  reset?: boolean;
  /** A query to take over (a saved search applied from the Navigator), read once per nonce. */
  query?: SearchQuery;
}

export function searchModuleProvider(): ModuleProvider {
  return {
    type: 'module',
    id: SEARCH_MODULE_TYPE,
    name: 'Search',
    icon: 'ostrelan-mono:search',
    defaultPosition: 'right',
    allowedPositions: ['left', 'right', 'bottom', 'center'],
    allowMultiple: true,
    requiresRemount: true,
    component: SearchModule,
    getDefaultState: () => ({ path: null }),
    getTabTitle: (state: unknown) => {
      const p = (state as SearchModuleState | undefined)?.path;
      return p ? `Search: ${p.split('/').filter(Boolean).pop() ?? '/'}` : 'Search: Home';
    },
  };
}

export function searchModulePlugin(): KorvelPlugin {
  return { id: 'korvel.builtin-search', name: 'Search', version: '1.0.0', providers: [searchModuleProvider()] };
}

/** The part of the module manager that opening the panel needs. */
export interface SearchModuleDocks {
  findModulesByType(type: string): { position: string; groupId?: string; instance: { id: string; state?: unknown } }[];
  addModule(position: 'right', type: string, options: { state: SearchModuleState }): unknown;
  updateModuleState(instanceId: string, state: unknown): void;
  setActiveModule(position: never, instanceId: string, groupId?: string): void;
  setPanelCollapsed(position: never, collapsed: boolean): void;
}

/**
 * Shows the search panel for a folder: opens the module when none is open, else points the open one
 * at the folder (a new nonce makes it reset, or only focus), optionally taking over a query.
 */
export function openSearchModule(docks: SearchModuleDocks, folder: string | null, options: { reset: boolean; query?: SearchQuery }): void {
  const found = docks.findModulesByType(SEARCH_MODULE_TYPE)[0];
  const extra = options.query ? { query: options.query } : {};
  if (!found) {
    docks.addModule('right', SEARCH_MODULE_TYPE, { state: { path: folder, ...extra } });
    return;
  }
  const prev = (found.instance.state ?? {}) as SearchModuleState;
  docks.updateModuleState(found.instance.id, {
    path: folder,
    nonce: (prev.nonce ?? 0) + 1,
    reset: options.reset,
    ...extra,
  } satisfies SearchModuleState);
  docks.setActiveModule(found.position as never, found.instance.id, found.groupId);
  docks.setPanelCollapsed(found.position as never, false);
}

// The built-in plugin that provides the search panel as a module (docks or centre).
import type { KorvelPlugin, ModuleProvider } from '$plugins/host/types';
import SearchModule from './SearchModule.svelte';

export const SEARCH_MODULE_TYPE = 'korvel.module.search';

export interface SearchModuleState {
  path?: string | null;
  /** Raised to make an open panel reset (or only focus, with `reset` false) again. */
  nonce?: number;
  reset?: boolean;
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

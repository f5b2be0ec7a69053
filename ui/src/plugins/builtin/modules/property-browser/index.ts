// The Property Browser: a side module that lists the members of every workspace by tag, rating or
// calendar date.
import { peekCore } from '$app_core/core/core.svelte';
import type { KorvelPlugin, ModuleProvider, PluginAPI } from '$plugins/host/types';
import { watchGlobalScalarWrites } from './property-browser-freshness';
import { PROPERTY_BROWSER_ICON, PROPERTY_BROWSER_ID } from './property-browser.logic';
import { lazyComponent } from '$shared/ui/lazy-component';

export const propertyBrowserModuleProvider: ModuleProvider = {
  type: 'module',
  id: PROPERTY_BROWSER_ID,
  name: 'Property Browser',
  icon: PROPERTY_BROWSER_ICON,
  defaultPosition: 'left',
  allowedPositions: ['left', 'right', 'bottom'],
  allowMultiple: false,
  component: lazyComponent(() => import('./PropertyBrowserModule.svelte')),
};

type On = (event: string, handler: (payload: unknown) => void) => (() => void) | { unsubscribe?: () => void } | void;
let stopWatching: (() => void) | null = null;

export const propertyBrowserModulePlugin: KorvelPlugin = {
  id: PROPERTY_BROWSER_ID,
  name: propertyBrowserModuleProvider.name,
  version: '1.0.0',
  icons: [PROPERTY_BROWSER_ICON],
  providers: [propertyBrowserModuleProvider],
  onActivate(api: PluginAPI) {
    stopWatching?.();
    const on = (api.events as unknown as { on: On }).on;
    stopWatching = watchGlobalScalarWrites(on, () => peekCore()?.workspaceTagIndex.invalidateAllWorkspacesTagIndex());
  },
  onDeactivate() {
    stopWatching?.();
    stopWatching = null;
  },
};

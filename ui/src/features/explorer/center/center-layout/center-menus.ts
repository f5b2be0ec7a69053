// Menu rows shared by the tab bar's chevron menu and the empty group's split button.

import type { MenuItem } from 'ostrelan-ui';
import type { ModuleProvider, ModuleRegistry } from '$app_core/modules/module-registry.svelte';
import { PAGE_TAB_MODULE_TYPE } from './center-persistence.logic';

/** Every provider allowed in the centre except the page tab, as menu rows "{prefix}{providerId}". */
export function newTabProviderItems(
  registry: Pick<ModuleRegistry, 'getModulesForPosition'>,
  idPrefix: string,
  open: (provider: ModuleProvider) => void,
): MenuItem[] {
  return registry
    .getModulesForPosition('center')
    .filter((p) => p.id !== PAGE_TAB_MODULE_TYPE)
    .map((provider) => ({ id: `${idPrefix}${provider.id}`, label: provider.name, icon: provider.icon, action: () => open(provider) }));
}

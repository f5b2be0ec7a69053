// The module registry is the plugin host's; the docks and the centre read it through these names.

import type { PaneContext } from '$features/explorer/center/tab-context';
import type { ModuleInstance } from './dock-arrangement.logic';

export { ModuleRegistry, getModuleRegistry } from '$plugins/host/module-registry.svelte';
export type { ModuleProvider } from '$plugins/host/types';

/** The help module's provider id (the help tab of the centre). */
export const HELP_MODULE_ID = 'korvel.module.help';

/** What a module surface receives. */
export interface ModuleProviderProps {
  pane: PaneContext | undefined;
  moduleInstance: ModuleInstance;
  updateState: (state: unknown) => void;
  close: () => void;
}

/** The rows a provider adds to the tab menus (`getTabBarMenuItems`). */
export interface ModuleMenuItem {
  id: string;
  label?: string;
  icon?: string;
  type?: 'item' | 'separator' | 'submenu' | 'boolean';
  disabled?: boolean;
  danger?: boolean;
  items?: ModuleMenuItem[];
  action?: () => void;
  /** Boolean rows: the current value, and what choosing it does (the menu stays open). */
  value?: boolean;
  onchange?: (next: boolean) => void | Promise<void>;
}

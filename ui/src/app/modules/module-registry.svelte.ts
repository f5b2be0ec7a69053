// The module providers the docks and the centre show are the plugin host's registry. The docks read it
// through the narrow view below, which the pages register before the shell is mounted.

import type { AnyComponent } from '$shared/ui/lazy-component';
import type { ModuleInstance, ModulePosition } from './dock-arrangement.logic';
import { registrationSlot } from '$shared/utils/registration-slot';

/** The help module's provider id (the help tab of the centre). */
export const HELP_MODULE_ID = 'korvel.module.help';

/** A module provider as the docks and the centre read it. */
export interface ModuleProvider {
  id: string;
  name: string;
  icon: string;
  defaultPosition: ModulePosition;
  allowedPositions?: ModulePosition[];
  allowMultiple?: boolean;
  requiresRemount?: boolean;
  component?: AnyComponent;
  getDefaultState?(): unknown;
  getTabTitle?(state: unknown): string;
  getTabIcon?(state: unknown): string;
  getCenterTabIdentity?(state: unknown): string | null | undefined;
  canReplaceCenterTab?(current: unknown, requested: unknown): boolean;
  finalizeCenterTab?(instance: unknown): Promise<boolean> | boolean;
  getTabBarMenuItems?(...args: unknown[]): unknown[];
  [key: string]: unknown;
}

/** What the docks and the centre ask of the window's module registry. */
export interface ModuleRegistry {
  /** Grows at every registration change; views re-read providers when it changes. */
  readonly version: number;
  /** The provider of a type ("korvel.module.navigator" and "navigator" name the same one). */
  getModuleByType(type: string): ModuleProvider | undefined;
  getModulesForPosition(position: ModulePosition): ModuleProvider[];
  canPlaceInPosition(type: string, position: ModulePosition): boolean;
  /** A restored centre tab of a type no provider has (yet) keeps its place. */
  canPlaceRestoredCenterModule(type: string): boolean;
  allowsMultiple(type: string): boolean;
}

const slot = registrationSlot<ModuleRegistry>('The module registry is not registered');

export const registerModuleRegistry = slot.set;

/** The window's module registry (the docks read it when they first ask, never when they are made). */
export const moduleRegistry = slot.get;

/** What a module surface receives: the pane the centre's inspector shows (handed through as it is). */
export interface ModuleProviderProps {
  pane: unknown;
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

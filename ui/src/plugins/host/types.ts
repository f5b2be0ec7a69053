// The plugin record and the provider kinds as the host routes them.
import type { Component } from 'svelte';

export type ModulePosition = 'left' | 'right' | 'bottom' | 'center';

export interface ModuleShortcutDeclaration {
  description?: string;
  defaults: string[];
  allowDefault?: boolean;
  priority?: number;
}

export interface ModuleProvider {
  type: 'module';
  id: string;
  name: string;
  icon: string;
  defaultPosition: ModulePosition;
  allowedPositions?: ModulePosition[];
  allowMultiple?: boolean;
  requiresRemount?: boolean;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  component?: Component<any>;
  getDefaultState?(): unknown;
  getTabTitle?(state: unknown): string;
  getTabIcon?(state: unknown): string;
  getCenterTabIdentity?(state: unknown): string | null | undefined;
  canReplaceCenterTab?(current: unknown, requested: unknown): boolean;
  finalizeCenterTab?(instance: unknown): Promise<boolean>;
  getTabBarMenuItems?(...args: unknown[]): unknown[];
  shortcut?: ModuleShortcutDeclaration;
  [key: string]: unknown;
}

/** Any provider; the host routes the kinds whose registries exist and keeps the rest in the list. */
export interface PluginProvider {
  type: string;
  id: string;
  name: string;
  [key: string]: unknown;
}

/** The pair a community plugin bundle exports to mount its components with its own runtime. */
export interface PluginComponentRuntime {
  mount(...args: unknown[]): unknown;
  unmount(...args: unknown[]): unknown;
}

/** What a plugin receives in `onActivate`. */
export interface PluginAPI {
  readonly pluginId: string;
  [key: string]: unknown;
}

export interface KorvelPlugin {
  id: string;
  name: string;
  version: string;
  settings?: unknown;
  database?: unknown;
  icons?: string[];
  onActivate?(api: PluginAPI): void | Promise<void>;
  onDeactivate?(): void | Promise<void>;
  providers: Array<PluginProvider | ModuleProvider>;
}

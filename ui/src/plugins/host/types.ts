// The plugin record and the provider kinds as the host routes them.
import type { Component } from 'svelte';

export type ModulePosition = 'left' | 'right' | 'bottom' | 'center';

export interface ModuleShortcutDeclaration {
  description?: string;
  defaults: string[];
  allowDefault?: boolean;
  priority?: number;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export type AnyComponent = Component<any>;

/** A component rendered by the plugin's own runtime: `create` draws into a host element. */
export interface ExternalComponent {
  create(target: HTMLElement, props: Record<string, unknown>): { destroy(): void; update?(props: Record<string, unknown>): void };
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
  component?: AnyComponent;
  getDefaultState?(): unknown;
  getTabTitle?(state: unknown): string;
  getTabIcon?(state: unknown): string;
  getCenterTabIdentity?(state: unknown): string | null | undefined;
  canReplaceCenterTab?(current: unknown, requested: unknown): boolean;
  finalizeCenterTab?(instance: unknown): Promise<boolean> | boolean;
  getTabBarMenuItems?(...args: unknown[]): unknown[];
  shortcut?: ModuleShortcutDeclaration;
  [key: string]: unknown;
}

/** What a provider receives about a file: a directory entry, as the listing gives it. */
export interface PluginFileEntry {
  name: string;
  path: string;
  is_dir?: boolean;
  size?: number;
  modified?: number | null;
  created?: number | null;
  mime_type?: string | null;
  category?: string | null;
  [key: string]: unknown;
}

export interface FileMatchAPI {
  matchesExtension(file: PluginFileEntry, extensions: readonly string[]): boolean;
  matchesMime(file: PluginFileEntry, mimeTypes: readonly string[]): boolean;
  matchesCategory(file: PluginFileEntry, categories: readonly string[]): boolean;
}

export interface PreviewDestinations {
  pageTab?: boolean;
  embed?: boolean;
}

export interface PreviewProvider {
  type: 'preview';
  id: string;
  name: string;
  priority?: number;
  extensions?: string[];
  mimeTypes?: string[];
  categories?: string[];
  canHandle?(file: PluginFileEntry, match: FileMatchAPI): boolean;
  thumbnail?: AnyComponent | ExternalComponent;
  surface?: AnyComponent | ExternalComponent;
  createSession?(props: { file: PluginFileEntry; api: unknown }): unknown;
  toolbar?: AnyComponent | ExternalComponent;
  destinations?: PreviewDestinations;
  overridesDoubleClick?: boolean;
  isEditable?(file: PluginFileEntry, metadata?: unknown): boolean;
  [key: string]: unknown;
}

export interface MetadataSchemaField {
  key: string;
  label: string;
  type: 'string' | 'number' | 'date' | 'boolean' | 'array' | 'dynamic-enum';
  format?: string;
  rawKey?: string;
  icon?: string;
}

export interface MetadataColumnPolicy {
  showInColumnMenu?: boolean;
  columnWhitelist?: string[];
  autoVisible?: 'never' | 'when-any' | 'when-dominant';
  defaultVisibleFields?: string[];
  excludeFromDominance?: boolean;
  requiresValueSampling?: boolean;
}

export interface MetadataProvider {
  type: 'metadata';
  id: string;
  name: string;
  priority?: number;
  extensions?: string[];
  mimeTypes?: string[];
  categories?: string[];
  canHandle?(file: PluginFileEntry): boolean;
  extract(file: PluginFileEntry, raw: Record<string, unknown>, api: unknown): Record<string, unknown> | Promise<Record<string, unknown>>;
  schema?: { fields: MetadataSchemaField[] };
  columnPolicy?: MetadataColumnPolicy;
  getFilterValueOptions?(fieldKey: string, api: unknown): unknown;
  [key: string]: unknown;
}

export interface FileBrowserViewProvider {
  type: 'view';
  id: string;
  name: string;
  priority: number;
  icon?: string;
  component?: AnyComponent;
  columns?: unknown;
  collectionOnly?: boolean;
  defaultItemSizePreset?: unknown;
  getConfigurationItems?(...args: unknown[]): unknown[];
  [key: string]: unknown;
}

export interface CommandProvider {
  type: 'command';
  id: string;
  name: string;
  commands: unknown[];
  [key: string]: unknown;
}

/** Any provider; a kind the host does not know stays in the plugin's list and is routed nowhere. */
export interface PluginProvider {
  type: string;
  id: string;
  name: string;
  [key: string]: unknown;
}

export type AnyProvider = PreviewProvider | MetadataProvider | FileBrowserViewProvider | ModuleProvider | CommandProvider | PluginProvider;

/** The pair a community plugin bundle exports to mount its components with its own runtime. */
export interface PluginComponentRuntime {
  mount(...args: unknown[]): unknown;
  unmount(...args: unknown[]): unknown;
}

/** What a plugin receives in `onActivate` (see plugin-api.ts for the sections). */
export interface PluginAPI {
  readonly pluginId: string;
  [key: string]: unknown;
}

export interface KorvelPlugin {
  id: string;
  name: string;
  version: string;
  settings?: import('./settings.svelte').PluginSettingsSchema;
  settingsComponent?: AnyComponent;
  database?: import('./database/schema').PluginDatabaseSchema;
  icons?: string[];
  onActivate?(api: PluginAPI): void | Promise<void>;
  onDeactivate?(): void | Promise<void>;
  onBeforeReload?(): unknown;
  onAfterReload?(state: unknown): void | Promise<void>;
  providers: AnyProvider[];
}

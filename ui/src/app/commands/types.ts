// One user action reachable from several places (command bar, keys, window menu, context menu, path
// bar), with its availability rules, and the context every check and run is given.
import type { Component, Snippet } from 'svelte';
import type { MenuItem, ToastOptions } from 'ostrelan-ui';
import type { ShortcutDefinition } from '../shortcuts/shortcut-format';

/** A listing entry as commands see it (the explorer's file records carry more). */
export interface FileEntry {
  name: string;
  path: string;
  isDir?: boolean;
  is_dir?: boolean;
  isFile?: boolean;
  is_file?: boolean;
  [key: string]: unknown;
}

/**
 * The pane a command acts on. The explorer's pane provides these facts; every one is optional so that
 * a pane that lacks one (or the placeholder pane) simply gives the empty value.
 */
export interface CommandPane {
  readonly id: string;
  readonly navigation?: { readonly currentPath?: string; readonly canBack?: boolean; readonly canForward?: boolean };
  /** The pane's sorted visible listing (search results, recursive and filtered views included). */
  readonly sortedFiles?: readonly FileEntry[];
  /** The selected paths. */
  readonly selectedPaths?: ReadonlySet<string> | readonly string[];
  readonly isWorkspace?: boolean;
  readonly hasPropertySchema?: boolean;
  [key: string]: unknown;
}

export type CommandContextKey =
  | 'always'
  | 'hasSelection'
  | 'hasSingleSelection'
  | 'hasMultiSelection'
  | 'selectionIsFile'
  | 'selectionIsDirectory'
  | 'selectionIsMixed'
  | 'inWorkspace'
  | 'hasWorkspaceSelection'
  | 'hasClipboard'
  | 'clipboardIsCut'
  | 'clipboardIsCopy'
  | 'clipboardIsCopySymlink'
  | 'canGoBack'
  | 'canGoForward';

export interface CommandContext {
  pane?: CommandPane;
  selectedFiles: FileEntry[];
  targetFile: FileEntry | null;
  currentPath: string;
  isWorkspace: boolean;
  hasPropertySchema: boolean;
  activeContextKeys: ReadonlySet<CommandContextKey>;
}

export interface CommandPresentation {
  label?: string;
  description?: string;
  tooltip?: string;
  icon?: string;
  searchAliases?: string[];
}

export interface CommandShortcut {
  defaults: ShortcutDefinition[];
  allowDefault?: boolean;
  priority?: number;
}

export type CommandPlacementArea = 'toolbar' | 'contextMenu';

export interface ToolbarPlacementConfig {
  area: 'toolbar';
  icon?: string | ((ctx: CommandContext) => string);
  priority?: number;
  fixed?: boolean;
  showLabel?: boolean;
  showArrow?: boolean;
  active?: (ctx: CommandContext) => boolean;
  badgeCount?: (ctx: CommandContext) => number;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  subToolbar?: Component<any>;
}

export interface ContextMenuPlacementConfig {
  area: 'contextMenu';
  selectionMode?: 'single' | 'multi' | 'both';
  submenu?: { id: string; label: string; icon?: string };
  danger?: boolean;
  order?: number;
}

export type CommandPlacement = ToolbarPlacementConfig | ContextMenuPlacementConfig;

export type CommandToast = ToastOptions & { message: string };

export interface Command {
  id: string;
  label: string;
  description?: string;
  tooltip?: string;
  icon?: string;
  contextKeys?: CommandContextKey[];
  when?: (ctx: CommandContext) => boolean;
  disabled?: (ctx: CommandContext) => boolean;
  presentation?: (ctx: CommandContext) => CommandPresentation;
  action: (ctx: CommandContext) => unknown;
  toastData?: CommandToast | ((ctx: CommandContext) => CommandToast | null | undefined);
  shortcut?: CommandShortcut;
  defaultPlacements?: CommandPlacement[];
  category?: string;
  searchAliases?: string[];
  menuGroup?: string;
  children?: Command[];
  submenuItems?: (ctx: CommandContext) => MenuItem[];
  renderSnippet?: (ctx: CommandContext) => Snippet;
}

export interface CommandProvider {
  type: 'command';
  id: string;
  name: string;
  commands: Command[];
}

export interface CommandRegistration {
  command: Command;
  providerId: string;
}

// The window's commands: providers and their registration (with their default keys), availability for
// the current explorer state, execution with its success toast, search, and the rows each surface
// (command bar, context menu, window menu) is built from.
import { getToastManager, type CommandBarCommand, type CommandBarSubgroup, type MenuItem } from 'ostrelan-ui';
import type { CoreModule } from '../core/types';
import { getShortcutManager, type ShortcutManager } from '../shortcuts/shortcut-manager.svelte';
import {
  buildContextMenuCatalog,
  projectVisibleContextMenuItems,
  type ContextMenuCatalogEntry,
} from '../context-menu/context-menu-catalog';
import { CommandRegistry } from './command-registry';
import { buildCommandContext, computeContextKeys, filteringKeys, paneSelectedFiles } from './command-context';
import type {
  Command,
  CommandContext,
  CommandContextKey,
  CommandPane,
  CommandPlacement,
  CommandPlacementArea,
  CommandPresentation,
  CommandProvider,
  ContextMenuPlacementConfig,
  FileEntry,
  ToolbarPlacementConfig,
} from './types';

/** One command as a toolbar button (the path bar's configured items, the view-mode group). */
export interface ToolbarCommandItem {
  command: Command;
  placement: ToolbarPlacementConfig;
  icon: string;
  isAvailable: boolean;
  isDisabled: boolean;
  isActive: boolean;
  execute(): Promise<boolean>;
}

/** The generic help icon: what a toolbar item shows when its command names no icon. */
export const TOOLBAR_FALLBACK_ICON = 'ostrelan-mono:circle-help';

/** What the manager reads of the window: its panes and the session record's lists. */
export interface CommandManagerHost {
  focusedPane(): CommandPane | null | undefined;
  lastUsedPane(): CommandPane | null | undefined;
  hiddenContextMenuEntryKeys(): readonly string[];
}

const NO_HOST: CommandManagerHost = {
  focusedPane: () => null,
  lastUsedPane: () => null,
  hiddenContextMenuEntryKeys: () => [],
};

export function commandProviderShortcutPrefix(providerId: string): string {
  return `command.${providerId}.`;
}
export function commandShortcutActionId(providerId: string, commandId: string): string {
  return `command.${providerId}.${commandId}`;
}

export function toCommandBarCommand(
  command: Command,
  getShortcut: (id: string) => string | null,
  presentation: CommandPresentation,
): CommandBarCommand {
  const shortcut = getShortcut(command.id);
  return {
    id: command.id,
    label: presentation.label ?? command.label,
    description: presentation.description ?? command.description,
    icon: presentation.icon ?? command.icon,
    category: command.category,
    ...(shortcut ? { shortcut } : {}),
  };
}

export class CommandManager implements CoreModule {
  readonly registry = new CommandRegistry();
  #shortcuts: ShortcutManager | null;
  #host: CommandManagerHost = NO_HOST;
  #keys: Set<CommandContextKey> = new Set(['always']);
  #cached: { paneId: string | null; ctx: CommandContext } | null = null;
  #dirty = true;
  #providerNames = new Map<string, string>();
  #searchText = new WeakMap<Command, string>();
  /** Bumped whenever the set of commands changes, so surfaces can follow it. */
  version = $state(0);

  constructor(options: { shortcuts?: ShortcutManager; host?: CommandManagerHost } = {}) {
    this.#shortcuts = options.shortcuts ?? null;
    if (options.host) this.#host = options.host;
  }

  setHost(host: CommandManagerHost): void {
    this.#host = host;
  }

  get #sm(): ShortcutManager {
    return this.#shortcuts ?? getShortcutManager();
  }

  init(): void {}
  destroy(): void {
    this.registry.clear();
    this.#keys = new Set(['always']);
    this.#cached = null;
    this.#dirty = true;
    this.#providerNames.clear();
    this.#searchText = new WeakMap();
    this.version++;
  }

  // --- registration --------------------------------------------------------------------------------

  registerProvider(provider: CommandProvider): void {
    if (this.#providerNames.has(provider.id)) throw new Error(`Command provider id collision: "${provider.id}" is already registered`);
    this.#providerNames.set(provider.id, provider.name);
    try {
      this.registry.registerAll(provider.commands, provider.id);
      this.#registerShortcuts(provider.commands, provider.id);
    } catch (err) {
      this.#sm.unregisterByPrefix(commandProviderShortcutPrefix(provider.id));
      this.registry.unregisterByProvider(provider.id);
      this.#providerNames.delete(provider.id);
      throw err;
    } finally {
      this.version++;
    }
  }

  unregisterProvider(providerId: string): void {
    this.#sm.unregisterByPrefix(commandProviderShortcutPrefix(providerId));
    this.registry.unregisterByProvider(providerId);
    this.#providerNames.delete(providerId);
    this.version++;
  }

  refreshProviderCommands(providerId: string, commands: Command[]): void {
    this.#sm.unregisterByPrefix(commandProviderShortcutPrefix(providerId));
    this.registry.unregisterByProvider(providerId);
    try {
      this.registry.registerAll(commands, providerId);
      this.#registerShortcuts(commands, providerId);
    } catch (err) {
      this.#sm.unregisterByPrefix(commandProviderShortcutPrefix(providerId));
      this.registry.unregisterByProvider(providerId);
      throw err;
    } finally {
      this.version++;
    }
  }

  registerCommand(command: Command, providerId: string): void {
    this.registry.register(command, providerId);
    this.#registerShortcuts([command], providerId, false);
    this.version++;
  }

  unregisterCommand(commandId: string): void {
    const providerId = this.registry.getProviderId(commandId);
    if (providerId) this.#sm.unregister(commandShortcutActionId(providerId, commandId));
    this.registry.unregister(commandId);
    this.version++;
  }

  #registerShortcuts(commands: Command[], providerId: string, deep = true): void {
    const seen = new Set<string>();
    const out: Parameters<ShortcutManager['registerAll']>[0] = [];
    const walk = (c: Command) => {
      if (seen.has(c.id)) return;
      seen.add(c.id);
      if (c.shortcut?.defaults?.length) out.push(this.#shortcutFor(c, providerId));
      if (deep) for (const child of c.children ?? []) walk(child);
    };
    for (const c of commands) walk(c);
    if (out.length) this.#sm.registerAll(out);
  }

  #shortcutFor(command: Command, providerId: string) {
    const keys = filteringKeys(command.contextKeys);
    return {
      id: commandShortcutActionId(providerId, command.id),
      label: command.label,
      description: command.description,
      defaults: command.shortcut!.defaults,
      section: command.category ?? 'Commands',
      subsection: providerId,
      priority: command.shortcut!.priority ?? 0,
      allowDefault: command.shortcut!.allowDefault,
      when: () => {
        const pane = this.#host.focusedPane() ?? undefined;
        if (keys) {
          const active = computeContextKeys(pane, paneSelectedFiles(pane));
          if (!keys.every((k) => active.has(k))) return false;
        }
        if (command.when) {
          if (!pane) return false;
          const selected = paneSelectedFiles(pane);
          try {
            return !!command.when(buildCommandContext(pane, selected, selected[0] ?? null, this.#keys));
          } catch (err) {
            console.error(`Command availability check failed for "${command.id}"`, err);
            return false;
          }
        }
        return true;
      },
      handler: () => {
        void this.execute(command.id, this.#host.focusedPane() ?? undefined);
      },
    };
  }

  // --- context -------------------------------------------------------------------------------------

  resolveCommandPane(pane?: CommandPane | null): CommandPane | undefined {
    return pane ?? this.#host.focusedPane() ?? this.#host.lastUsedPane() ?? undefined;
  }

  get activeContextKeys(): ReadonlySet<CommandContextKey> {
    return this.#keys;
  }

  updateContextKeys(pane?: CommandPane | null): void {
    this.#keys = computeContextKeys(pane, paneSelectedFiles(pane));
    this.#dirty = true;
  }

  getContext(pane?: CommandPane | null): CommandContext {
    const id = pane?.id ?? null;
    if (!this.#dirty && this.#cached && this.#cached.paneId === id) return this.#cached.ctx;
    const ctx = this.getContextFresh(pane);
    this.#cached = { paneId: id, ctx };
    this.#dirty = false;
    return ctx;
  }

  getContextFresh(pane?: CommandPane | null): CommandContext {
    const selected = paneSelectedFiles(pane);
    return buildCommandContext(pane, selected, selected[0] ?? null, this.#keys);
  }

  getContextForTarget(pane: CommandPane | null | undefined, targetFile: FileEntry | null, selectedFiles: FileEntry[]): CommandContext {
    return buildCommandContext(pane, selectedFiles, targetFile, this.#keys);
  }

  isAvailable(command: Command, ctx: CommandContext): boolean {
    const keys = filteringKeys(command.contextKeys);
    if (keys) {
      const active = computeContextKeys(ctx.pane, ctx.selectedFiles);
      if (!keys.every((k) => active.has(k))) return false;
    }
    if (command.when) {
      try {
        if (!command.when(ctx)) return false;
      } catch (err) {
        console.error(`Command availability check failed for "${command.id}"`, err);
        return false;
      }
    }
    return true;
  }

  isDisabled(command: Command, ctx: CommandContext): boolean {
    try {
      return !!command.disabled?.(ctx);
    } catch (err) {
      console.error(`Command disabled check failed for "${command.id}"`, err);
      return true;
    }
  }

  // --- queries ---------------------------------------------------------------------------------------

  getCommand(id: string): Command | undefined {
    return this.registry.get(id);
  }
  hasCommand(id: string): boolean {
    return this.registry.has(id);
  }
  getAllCommands(): Command[] {
    return this.registry.getAll();
  }
  getCategories(): string[] {
    return this.registry.getCategories();
  }
  getCommandsByCategory(category: string): Command[] {
    return this.registry.getByCategory(category);
  }
  getProviderName(providerId: string): string | undefined {
    return this.#providerNames.get(providerId);
  }

  getAvailableCommands(pane?: CommandPane | null): Command[] {
    const ctx = this.getContext(pane);
    return this.registry.getAll().filter((c) => this.isAvailable(c, ctx));
  }

  getCommandsForPlacement(area: CommandPlacementArea, pane?: CommandPane | null): Array<{ command: Command; placement: CommandPlacement }> {
    const ctx = this.getContext(pane);
    const out: Array<{ command: Command; placement: CommandPlacement }> = [];
    for (const command of this.registry.getAll()) {
      const placement = command.defaultPlacements?.find((p) => p.area === area);
      if (placement && this.isAvailable(command, ctx)) out.push({ command, placement });
    }
    return out;
  }

  getPresentation(command: Command, ctx: CommandContext): CommandPresentation {
    if (!command.presentation) return {};
    try {
      return command.presentation(ctx) ?? {};
    } catch (err) {
      console.error(`Command presentation failed for "${command.id}"`, err);
      return {};
    }
  }

  #staticText(command: Command): string {
    let text = this.#searchText.get(command);
    if (text === undefined) {
      text = [command.label, command.description, command.category, ...(command.searchAliases ?? [])]
        .filter((s): s is string => typeof s === 'string')
        .join('\0')
        .toLowerCase();
      this.#searchText.set(command, text);
    }
    return text;
  }

  searchCommands(query: string, pane?: CommandPane | null): Command[] {
    const q = query.trim().toLowerCase();
    if (!q) return this.getAvailableCommands(pane);
    const ctx = this.getContext(pane);
    return this.registry.getAll().filter((c) => {
      if (!this.isAvailable(c, ctx)) return false;
      if (this.#staticText(c).includes(q)) return true;
      const p = this.getPresentation(c, ctx);
      const dynamic = [p.label, p.description, ...(p.searchAliases ?? [])]
        .filter((s): s is string => typeof s === 'string')
        .join('\0')
        .toLowerCase();
      return dynamic.includes(q);
    });
  }

  isCommandEnabled(id: string, pane?: CommandPane | null): boolean {
    const command = this.registry.get(id);
    if (!command) return false;
    const ctx = this.getContext(this.resolveCommandPane(pane));
    return this.isAvailable(command, ctx) && !this.isDisabled(command, ctx);
  }

  #actionId(id: string): string | null {
    const providerId = this.registry.getProviderId(id);
    return providerId ? commandShortcutActionId(providerId, id) : null;
  }

  getShortcutDisplay(id: string): string | null {
    const actionId = this.#actionId(id);
    return actionId ? this.#sm.getDisplayShortcut(actionId) : null;
  }

  getCommandAccelerator(id: string): string | undefined {
    const actionId = this.#actionId(id);
    if (!actionId) return undefined;
    return this.#sm.getShortcutsForAction(actionId)[0];
  }

  // --- execution -----------------------------------------------------------------------------------

  async execute(id: string, pane?: CommandPane | null): Promise<boolean> {
    const command = this.registry.get(id);
    if (!command) return false;
    const resolved = this.resolveCommandPane(pane);
    this.updateContextKeys(resolved);
    return this.#dispatch(command, this.getContext(resolved));
  }

  async executeWithContext(id: string, ctx: CommandContext): Promise<boolean> {
    const command = this.registry.get(id);
    if (!command) return false;
    this.updateContextKeys(ctx.pane);
    return this.#dispatch(command, ctx);
  }

  async #dispatch(command: Command, ctx: CommandContext): Promise<boolean> {
    if (!this.isAvailable(command, ctx)) return false;
    if (this.isDisabled(command, ctx)) return false;
    try {
      await command.action(ctx);
    } catch {
      return false; // the action reports its own failure
    }
    try {
      const toast = typeof command.toastData === 'function' ? command.toastData(ctx) : command.toastData;
      if (toast) getToastManager().add(toast);
    } catch (err) {
      console.error(`Command toast failed for "${command.id}"`, err);
    }
    return true;
  }

  // --- toolbar items -------------------------------------------------------------------------------

  #toolbarItem(
    command: Command,
    placement: ToolbarPlacementConfig,
    ctx: CommandContext,
    pane: CommandPane | null | undefined,
  ): ToolbarCommandItem {
    const presentation = this.getPresentation(command, ctx);
    const merged: Command = { ...command, ...stripUndefined(presentation) } as Command;
    let icon: string | undefined;
    if (typeof placement.icon === 'function') {
      try {
        icon = placement.icon(ctx);
      } catch (err) {
        console.error(`Toolbar icon failed for "${command.id}"`, err);
      }
    } else icon = placement.icon;
    icon = icon || presentation.icon || command.icon || TOOLBAR_FALLBACK_ICON;
    const isAvailable = this.isAvailable(command, ctx);
    let isActive = false;
    try {
      isActive = !!placement.active?.(ctx);
    } catch (err) {
      console.error(`Toolbar active state failed for "${command.id}"`, err);
    }
    return {
      command: merged,
      placement,
      icon,
      isAvailable,
      isDisabled: !isAvailable || this.isDisabled(command, ctx),
      isActive,
      execute: () => this.execute(command.id, pane ?? undefined),
    };
  }

  /** Any registered command (children included) as a toolbar item for a pane, with a fresh context. */
  getCommandAsToolbarItem(commandId: string, pane?: CommandPane | null): ToolbarCommandItem | undefined {
    const command = this.registry.get(commandId);
    if (!command) return undefined;
    const placement = command.defaultPlacements?.find((p): p is ToolbarPlacementConfig => p.area === 'toolbar') ?? {
      area: 'toolbar',
      priority: 0,
    };
    // A fresh context for this pane, without touching the window's active keys (several panes draw bars).
    const selected = paneSelectedFiles(pane);
    const ctx = buildCommandContext(pane ?? undefined, selected, selected[0] ?? null, computeContextKeys(pane, selected));
    return this.#toolbarItem(command, placement, ctx, pane);
  }

  /** The default-placement toolbar list: the session's order when it has one, else by priority, highest first. */
  getToolbarCommands(
    pane: CommandPane | null | undefined,
    session: { hiddenToolbarCommands?: readonly string[]; toolbarCommandOrder?: readonly string[] | null } = {},
  ): ToolbarCommandItem[] {
    const ctx = this.getContext(pane);
    const hidden = new Set(session.hiddenToolbarCommands ?? []);
    const placementOf = (c: Command) => c.defaultPlacements?.find((p): p is ToolbarPlacementConfig => p.area === 'toolbar');
    const order = session.toolbarCommandOrder;
    let chosen: Array<{ command: Command; placement: ToolbarPlacementConfig }>;
    if (order && order.length > 0) {
      chosen = [];
      for (const id of order) {
        const command = this.registry.get(id);
        const placement = command && placementOf(command);
        if (command && placement && !hidden.has(id)) chosen.push({ command, placement });
      }
    } else {
      chosen = this.registry
        .getAll()
        .map((command) => ({ command, placement: placementOf(command) }))
        .filter((x): x is { command: Command; placement: ToolbarPlacementConfig } => !!x.placement && !hidden.has(x.command.id))
        .map((x, index) => ({ ...x, index }))
        .sort((a, b) => (b.placement.priority ?? 0) - (a.placement.priority ?? 0) || a.index - b.index);
    }
    return chosen.map(({ command, placement }) => this.#toolbarItem(command, placement, ctx, pane));
  }

  /** Root commands with a toolbar placement not among `currentItems`, for the active pane, highest priority first. */
  getAvailableToolbarCommands(currentItems: readonly string[]): ToolbarCommandItem[] {
    const pane = this.resolveCommandPane();
    const ctx = this.getContext(pane);
    const used = new Set(currentItems);
    return this.registry
      .getAll()
      .map((command, index) => ({
        command,
        index,
        placement: command.defaultPlacements?.find((p): p is ToolbarPlacementConfig => p.area === 'toolbar'),
      }))
      .filter((x): x is { command: Command; index: number; placement: ToolbarPlacementConfig } => !!x.placement && !used.has(x.command.id))
      .sort((a, b) => (b.placement.priority ?? 0) - (a.placement.priority ?? 0) || a.index - b.index)
      .map(({ command, placement }) => this.#toolbarItem(command, placement, ctx, pane));
  }

  // --- command bar ---------------------------------------------------------------------------------

  buildCommandBarEntries(
    pane: CommandPane | null | undefined,
    hiddenIds: ReadonlySet<string>,
  ): { commands: CommandBarCommand[]; subgroups: CommandBarSubgroup[] } {
    const ctx = this.getContext(pane);
    const available = this.getAvailableCommands(pane);
    const shortcut = (id: string) => this.getShortcutDisplay(id);
    const subgroups: CommandBarSubgroup[] = [];
    const commands: CommandBarCommand[] = [];
    for (const command of available) {
      if (command.children?.length) {
        if (hiddenIds.has(command.id) || this.isDisabled(command, ctx)) continue;
        const items = command.children
          .filter((c) => !hiddenIds.has(c.id) && this.isAvailable(c, ctx))
          .map((c) => toCommandBarCommand(c, shortcut, this.getPresentation(c, ctx)));
        if (!items.length) continue;
        const p = this.getPresentation(command, ctx);
        subgroups.push({
          id: command.id,
          label: p.label ?? command.label,
          description: p.description ?? command.description,
          icon: p.icon ?? command.icon,
          category: command.category,
          items,
        });
      } else if (!hiddenIds.has(command.id)) {
        commands.push(toCommandBarCommand(command, shortcut, this.getPresentation(command, ctx)));
      }
    }
    return { commands, subgroups };
  }

  // --- context menu --------------------------------------------------------------------------------

  buildContextMenu(pane: CommandPane | null | undefined, targetFile: FileEntry | null, selectedFiles: FileEntry[]): MenuItem[] {
    const multiple = selectedFiles.length > 1;
    this.updateContextKeys(pane);
    const ctx = this.getContextForTarget(pane, targetFile, selectedFiles);
    const survivors: Array<{ command: Command; placement: ContextMenuPlacementConfig; index: number }> = [];
    this.registry.getAll().forEach((command, index) => {
      const placement = command.defaultPlacements?.find((p): p is ContextMenuPlacementConfig => p.area === 'contextMenu');
      if (!placement) return;
      if (placement.selectionMode === 'single' && multiple) return;
      if (placement.selectionMode === 'multi' && !multiple) return;
      if (!this.isAvailable(command, ctx)) return;
      survivors.push({ command, placement, index });
    });
    survivors.sort((a, b) => (a.placement.order ?? 100) - (b.placement.order ?? 100) || a.index - b.index);
    const roots: MenuItem[] = [];
    const submenus = new Map<string, { id: string; label: string; icon?: string; items: MenuItem[] }>();
    for (const { command, placement } of survivors) {
      const row = this.#contextRow(command, placement, ctx);
      if (placement.submenu) {
        let sub = submenus.get(placement.submenu.id);
        if (!sub) {
          sub = { id: placement.submenu.id, label: placement.submenu.label, icon: placement.submenu.icon, items: [] };
          submenus.set(sub.id, sub);
        }
        sub.items.push(row);
      } else roots.push(row);
    }
    return [...roots, ...[...submenus.values()].map((s) => ({ type: 'submenu' as const, ...s }))];
  }

  #contextRow(command: Command, placement: ContextMenuPlacementConfig, ctx: CommandContext): MenuItem {
    const disabled = this.isDisabled(command, ctx);
    if (command.renderSnippet) {
      const snippet = command.renderSnippet(ctx);
      return { type: 'custom', id: command.id, render: snippet as never, disabled };
    }
    const p = this.getPresentation(command, ctx);
    const shortcut = this.getShortcutDisplay(command.id);
    return {
      type: 'action',
      id: command.id,
      label: p.label ?? command.label,
      description: p.description ?? command.description,
      icon: p.icon ?? command.icon,
      ...(shortcut ? { shortcut } : {}),
      danger: placement.danger,
      disabled,
      action: () => {
        void this.executeWithContext(command.id, ctx);
      },
    };
  }

  getContextMenuCatalog(): ContextMenuCatalogEntry[] {
    const regs = this.registry.getAllRegistrations().map((r, i) => ({
      ...r,
      providerName: this.#providerNames.get(r.providerId) || r.providerId,
      discoveryIndex: i,
    }));
    return buildContextMenuCatalog(regs);
  }

  get hiddenContextMenuEntryKeys(): readonly string[] {
    return this.#host.hiddenContextMenuEntryKeys();
  }

  orderContextMenuItems(items: MenuItem[]): MenuItem[] {
    return projectVisibleContextMenuItems(this.getContextMenuCatalog(), this.hiddenContextMenuEntryKeys, items);
  }
}

function stripUndefined<T extends object>(o: T): Partial<T> {
  return Object.fromEntries(Object.entries(o).filter(([, v]) => v !== undefined)) as Partial<T>;
}

let instance: CommandManager | null = null;

export function getCommandManager(): CommandManager {
  if (!instance) instance = new CommandManager();
  return instance;
}
/** The window's command registry. */
export function getCommandRegistry(): CommandRegistry {
  return getCommandManager().registry;
}

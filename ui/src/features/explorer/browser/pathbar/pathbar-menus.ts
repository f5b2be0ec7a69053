// The menus of the path bar: a command's drop-down, a user dropdown, the "More actions" menu of the
// items that did not fit, and the item menus with "Edit Path Bar", "Remove" and the view-mode swap.
import type { MenuItem } from 'ostrelan-ui';
import type { CommandManager } from '$app_core/commands/command-manager.svelte';
import type { Command, CommandContext, CommandPane } from '$app_core/commands/types';
import type { BuiltinButtonGroupAction } from '$shared/ui/builtin-button-groups';
import { withAlternateMenuItems, type CustomDropdownGroup, type PathBarItemEntry } from '$app_core/toolbar/pathbar-config.logic';

type Commands = Pick<
  CommandManager,
  'getCommand' | 'getContextFresh' | 'isAvailable' | 'isDisabled' | 'getPresentation' | 'executeWithContext'
>;

/** The rows of a command's children; `selected` marks a child shown as the current choice. */
export function commandChildRows(
  commands: Commands,
  command: Command,
  pane: CommandPane | undefined,
  selected?: (id: string) => boolean,
): MenuItem[] {
  const ctx = commands.getContextFresh(pane);
  const rows: MenuItem[] = [];
  let lastGroup: string | undefined | null = null;
  for (const child of command.children ?? []) {
    if (!commands.isAvailable(child, ctx)) continue;
    const row = childRow(commands, child, ctx, selected);
    if (!row) continue;
    if (lastGroup !== null && child.menuGroup !== lastGroup) rows.push({ type: 'separator' });
    lastGroup = child.menuGroup;
    rows.push(row);
  }
  return rows;
}

function childRow(commands: Commands, child: Command, ctx: CommandContext, selected?: (id: string) => boolean): MenuItem | null {
  const p = commands.getPresentation(child, ctx);
  if (child.children?.length || child.submenuItems) {
    const items = child.submenuItems ? safeSubmenu(child, ctx) : commandChildRows(commands, child, ctx.pane, selected);
    if (items.length === 0) return null;
    return { type: 'submenu', id: child.id, label: p.label ?? child.label, icon: p.icon ?? child.icon, items };
  }
  return {
    type: 'action',
    id: child.id,
    label: p.label ?? child.label,
    description: p.description ?? child.description,
    icon: p.icon ?? child.icon,
    disabled: commands.isDisabled(child, ctx),
    ...(selected ? { selected: selected(child.id) } : {}),
    action: () => void commands.executeWithContext(child.id, ctx),
  };
}

function safeSubmenu(command: Command, ctx: CommandContext): MenuItem[] {
  try {
    return command.submenuItems?.(ctx) ?? [];
  } catch (err) {
    console.error(`Submenu of "${command.id}" failed`, err);
    return [];
  }
}

/** A user dropdown: its group's commands that exist and are offered here. */
export function customDropdownRows(commands: Commands, group: CustomDropdownGroup, pane: CommandPane | undefined): MenuItem[] {
  const ctx = commands.getContextFresh(pane);
  const rows: MenuItem[] = [];
  for (const id of group.commands) {
    const command = commands.getCommand(id);
    if (!command || !commands.isAvailable(command, ctx)) continue;
    const row = childRow(commands, command, ctx);
    if (row) rows.push(row);
  }
  return rows;
}

export function builtinGroupRows(actions: readonly BuiltinButtonGroupAction[]): MenuItem[] {
  return actions.map((a) => ({
    type: 'action',
    id: a.id,
    label: a.label,
    icon: a.icon,
    selected: a.active,
    disabled: a.disabled,
    action: () => a.execute(),
  }));
}

/** What the overflow menu needs of one moved item. */
export interface OverflowEntry {
  entry: PathBarItemEntry;
  group?: CustomDropdownGroup;
  builtin?: { label: string; icon: string; actions: readonly BuiltinButtonGroupAction[] };
}

/** "More actions": plain commands as actions; drop-downs, user dropdowns and groups after a separator. */
export function overflowMenuRows(
  commands: Commands,
  entries: readonly OverflowEntry[],
  pane: CommandPane | undefined,
  selected?: (id: string) => boolean,
): MenuItem[] {
  const ctx = commands.getContextFresh(pane);
  const rows: MenuItem[] = [];
  const separate = () => {
    if (rows.length > 0 && rows[rows.length - 1].type !== 'separator') rows.push({ type: 'separator' });
  };
  for (const { entry, group, builtin } of entries) {
    if (entry.type === 'command') {
      const command = commands.getCommand(entry.commandId);
      if (!command || !commands.isAvailable(command, ctx)) continue;
      if (command.children?.length) {
        const children = commandChildRows(commands, command, pane, selected);
        if (children.length === 0) continue;
        separate();
        rows.push(...children);
      } else {
        const row = childRow(commands, command, ctx);
        if (row) {
          if (row.type === 'action' && entry.config?.customLabel?.trim()) row.label = entry.config.customLabel.trim();
          rows.push(row);
        }
      }
    } else if (entry.type === 'customDropdown' && group) {
      const items = customDropdownRows(commands, group, pane);
      if (items.length === 0) continue;
      separate();
      rows.push(...items);
    } else if (entry.type === 'builtinButtonGroup' && builtin) {
      if (builtin.actions.length === 0) continue;
      separate();
      rows.push({
        type: 'submenu',
        id: `builtin:${entry.type}`,
        label: builtin.label,
        icon: builtin.icon,
        items: builtinGroupRows(builtin.actions),
      });
    }
  }
  return rows;
}

export interface ItemMenuHandlers {
  editPathBar(): void;
  remove?: () => void;
  alternateKey?: string | null;
  swap?: () => void;
}

/** The menu of an item: "Edit Path Bar", then for the custom zone "Remove" and the view-mode swap. */
export function pathBarItemMenuRows(handlers: ItemMenuHandlers): MenuItem[] {
  const edit: MenuItem = {
    type: 'action',
    id: 'edit-path-bar',
    label: 'Edit Path Bar',
    icon: 'tabler:route',
    action: handlers.editPathBar,
  };
  if (!handlers.remove) return [edit];
  const base: MenuItem[] = [
    edit,
    { type: 'separator' },
    { type: 'action', id: 'remove', label: 'Remove', icon: 'tabler:trash', action: handlers.remove },
  ];
  return withAlternateMenuItems(base, handlers.alternateKey ?? null, () => handlers.swap?.()) as MenuItem[];
}

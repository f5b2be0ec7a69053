// The rules of the Path Bar settings page: which commands a configuration already uses, the palette's
// sections, and the edits (drop from the palette, reorder, remove, group edits), each giving a new
// configuration. Groups no entry references any more are dropped by the edits that can orphan them.
import {
  VIEW_MODE_COMMAND,
  dropUnreferencedGroups,
  isExcludedPathBarCommand,
  removePathBarItem,
  type CustomDropdownGroup,
  type PathBarCommandConfig,
  type PathBarConfigV3,
  type PathBarItemEntry,
} from '$app_core/toolbar/pathbar-config.logic';

export const DROPDOWN_ICON = 'ostrelan-mono:chevron-down';
export const LAYOUT_LIST_ID = 'toolbar-pathbar';
export const PALETTE_LIST_ID = 'toolbar-palette';

export type PaletteSpecial = 'separator' | 'spacer' | 'dropdown';

/** Command ids standing in the zone: command entries, the view-mode group, and the commands of referenced groups. */
export function usedCommandIds(config: PathBarConfigV3): Set<string> {
  const used = new Set<string>();
  for (const entry of config.items) {
    if (entry.type === 'command') used.add(entry.commandId);
    else if (entry.type === 'builtinButtonGroup') used.add(VIEW_MODE_COMMAND);
    else if (entry.type === 'customDropdown')
      for (const id of config.customGroups.find((g) => g.id === entry.groupId)?.commands ?? []) used.add(id);
  }
  return used;
}

/** The identity of a zone item for dragging. */
export function zoneItemId(entry: PathBarItemEntry, index: number): string {
  if (entry.type === 'command') return `command:${entry.commandId}`;
  if (entry.type === 'customDropdown') return `dropdown:${entry.groupId}`;
  if (entry.type === 'builtinButtonGroup') return `builtin:${entry.preset}`;
  return `${entry.type}:${index}`;
}

export interface PaletteCommand {
  id: string;
  label: string;
  icon?: string;
  description?: string;
  category?: string;
}

export interface PaletteSection {
  category: string;
  commands: PaletteCommand[];
}

/** The commands the palette may offer: not excluded, not used; matched by label, description or id. */
export function paletteSections(
  all: readonly PaletteCommand[],
  config: PathBarConfigV3,
  query: string,
): { total: number; sections: PaletteSection[] } {
  const used = usedCommandIds(config);
  const offered = all.filter((c) => !isExcludedPathBarCommand(c.id) && !used.has(c.id));
  const q = query.trim().toLowerCase();
  const shown = q ? offered.filter((c) => [c.label, c.description ?? '', c.id].some((t) => t.toLowerCase().includes(q))) : offered;
  const byCategory = new Map<string, PaletteCommand[]>();
  for (const c of shown) {
    const cat = c.category?.trim() || 'Other';
    let list = byCategory.get(cat);
    if (!list) byCategory.set(cat, (list = []));
    list.push(c);
  }
  const names = [...byCategory.keys()].sort((a, b) => (a === 'Other' ? 1 : b === 'Other' ? -1 : a.localeCompare(b)));
  return { total: offered.length, sections: names.map((category) => ({ category, commands: byCategory.get(category)! })) };
}

function insertAt<T>(list: readonly T[], index: number, item: T): T[] {
  const out = [...list];
  out.splice(Math.max(0, Math.min(index, out.length)), 0, item);
  return out;
}

/** A palette item dropped into the zone at an index; null when refused (a command already used). */
export function receiveFromPalette(
  config: PathBarConfigV3,
  item: { kind: 'command'; commandId: string } | { kind: PaletteSpecial },
  index: number,
  newId: () => string,
): { config: PathBarConfigV3; index: number } | null {
  const at = Math.max(0, Math.min(index, config.items.length));
  if (item.kind === 'command') {
    if (usedCommandIds(config).has(item.commandId) || isExcludedPathBarCommand(item.commandId)) return null;
    return { config: { ...config, items: insertAt(config.items, at, { type: 'command', commandId: item.commandId }) }, index: at };
  }
  if (item.kind === 'separator' || item.kind === 'spacer') {
    return { config: { ...config, items: insertAt(config.items, at, { type: item.kind }) }, index: at };
  }
  const group: CustomDropdownGroup = {
    type: 'dropdown',
    id: `dropdown-${newId()}`,
    label: 'New Dropdown',
    icon: DROPDOWN_ICON,
    commands: [],
  };
  return {
    config: {
      version: 3,
      items: insertAt(config.items, at, { type: 'customDropdown', groupId: group.id }),
      customGroups: [...config.customGroups, group],
    },
    index: at,
  };
}

export function reorderZone(config: PathBarConfigV3, from: number, to: number): PathBarConfigV3 {
  if (from === to || from < 0 || from >= config.items.length) return config;
  const items = [...config.items];
  const [moved] = items.splice(from, 1);
  items.splice(Math.max(0, Math.min(to, items.length)), 0, moved);
  return { version: 3, items, customGroups: dropUnreferencedGroups(items, config.customGroups) };
}

export const removeZoneItem = removePathBarItem;

export function updateCommandConfig(config: PathBarConfigV3, index: number, patch: Partial<PathBarCommandConfig>): PathBarConfigV3 {
  const entry = config.items[index];
  if (!entry || entry.type !== 'command') return config;
  const items = config.items.map((e, i) => (i === index ? { ...entry, config: { ...(entry.config ?? {}), ...patch } } : e));
  return { ...config, items };
}

export function updateGroup(
  config: PathBarConfigV3,
  groupId: string,
  patch: Partial<Omit<CustomDropdownGroup, 'id' | 'type'>>,
): PathBarConfigV3 {
  return { ...config, customGroups: config.customGroups.map((g) => (g.id === groupId ? { ...g, ...patch } : g)) };
}

/** A palette command dropped into a group; null when the command is used anywhere in the zone. */
export function addCommandToGroup(config: PathBarConfigV3, groupId: string, commandId: string, index: number): PathBarConfigV3 | null {
  const group = config.customGroups.find((g) => g.id === groupId);
  if (!group || usedCommandIds(config).has(commandId) || isExcludedPathBarCommand(commandId)) return null;
  return updateGroup(config, groupId, { commands: insertAt(group.commands, index, commandId) });
}

export function removeCommandFromGroup(config: PathBarConfigV3, groupId: string, commandId: string): PathBarConfigV3 {
  const group = config.customGroups.find((g) => g.id === groupId);
  return group ? updateGroup(config, groupId, { commands: group.commands.filter((c) => c !== commandId) }) : config;
}

export function reorderGroup(config: PathBarConfigV3, groupId: string, from: number, to: number): PathBarConfigV3 {
  const group = config.customGroups.find((g) => g.id === groupId);
  if (!group || from === to || from < 0 || from >= group.commands.length) return config;
  const commands = [...group.commands];
  const [moved] = commands.splice(from, 1);
  commands.splice(Math.max(0, Math.min(to, commands.length)), 0, moved);
  return updateGroup(config, groupId, { commands });
}

// The explorer context menu's one layout: the catalog of root entries with stable keys, in provider
// order, and the projection of the rows assembled for a right-click onto it (hidden entries left out,
// one separator between providers).
import type { MenuItem } from 'ostrelan-ui';
import type { CommandRegistration, ContextMenuPlacementConfig } from '../commands/types';

export type ContextMenuRootEntryType = 'command' | 'submenu';

export interface ContextMenuCatalogEntry {
  key: string;
  type: ContextMenuRootEntryType;
  id: string;
  label: string;
  description?: string;
  icon?: string;
  providerId: string;
  providerName: string;
  order: number;
  discoveryIndex: number;
}

export interface ContextMenuHostEntry {
  id: string;
  label: string;
  description: string;
  providerId: string;
  providerName: string;
  order: number;
}

/** Rows the explorer adds itself (all submenus). */
export const CONTEXT_MENU_HOST_ENTRIES: readonly ContextMenuHostEntry[] = [
  {
    id: 'file.openWith',
    label: 'Open in…',
    description: 'Open the selected file in another application',
    providerId: 'korvel.commands.file',
    providerName: 'File',
    order: 2,
  },
  {
    id: 'core.file.pinFavorites',
    label: 'Pin to Favorites',
    description: 'Pin the selected item to Favorites',
    providerId: 'korvel.commands.file',
    providerName: 'File',
    order: 60,
  },
  {
    id: 'core.file.new.context',
    label: 'New',
    description: 'Create an item in the selected folder',
    providerId: 'korvel.commands.file',
    providerName: 'File',
    order: 61,
  },
  {
    id: 'core.workspace.editProperty',
    label: 'Edit Property',
    description: 'Set a Workspace Folder property value on the selected items',
    providerId: 'korvel.commands.workspace',
    providerName: 'Workspaces',
    order: 10,
  },
];

/** Commands whose row the explorer swaps for a host entry. */
export const CONTEXT_MENU_REPLACED_COMMANDS: Readonly<Record<string, string>> = {
  'core.file.pinFavorites': 'core.file.pinFavorites',
  'core.file.unpinFavorites': 'core.file.pinFavorites',
};

export const CONTEXT_MENU_PROVIDER_ORDER: readonly string[] = [
  'korvel.commands.file',
  'korvel.commands.clipboard',
  'korvel.commands.archive',
  'korvel.commands.selection',
  'korvel.commands.workspace',
];

export const DEFAULT_CONTEXT_MENU_ORDER = 100;

export function contextMenuEntryKey(type: ContextMenuRootEntryType, id: string): string {
  return `${type}:${id}`;
}

/** Pinned providers first in their pinned order, the others in discovery order. */
export function sortContextMenuProviderOrder(discoveryOrder: readonly string[]): string[] {
  const pinned = CONTEXT_MENU_PROVIDER_ORDER.filter((p) => discoveryOrder.includes(p));
  const rest = discoveryOrder.filter((p) => !CONTEXT_MENU_PROVIDER_ORDER.includes(p));
  return [...new Set([...pinned, ...rest])];
}

export interface CatalogRegistration extends CommandRegistration {
  providerName: string;
  discoveryIndex: number;
}

function contextPlacement(reg: CommandRegistration): ContextMenuPlacementConfig | undefined {
  return reg.command.defaultPlacements?.find((p): p is ContextMenuPlacementConfig => p.area === 'contextMenu');
}

export function buildContextMenuCatalog(registrations: readonly CatalogRegistration[]): ContextMenuCatalogEntry[] {
  const entries = new Map<string, ContextMenuCatalogEntry>();
  for (const reg of registrations) {
    const placement = contextPlacement(reg);
    if (!placement || CONTEXT_MENU_REPLACED_COMMANDS[reg.command.id]) continue;
    const order = placement.order ?? DEFAULT_CONTEXT_MENU_ORDER;
    if (placement.submenu) {
      const key = contextMenuEntryKey('submenu', placement.submenu.id);
      const known = entries.get(key);
      if (known) {
        known.order = Math.min(known.order, order);
        known.discoveryIndex = Math.min(known.discoveryIndex, reg.discoveryIndex);
      } else {
        entries.set(key, {
          key,
          type: 'submenu',
          id: placement.submenu.id,
          label: placement.submenu.label,
          icon: placement.submenu.icon,
          providerId: reg.providerId,
          providerName: reg.providerName,
          order,
          discoveryIndex: reg.discoveryIndex,
        });
      }
    } else {
      const key = contextMenuEntryKey('command', reg.command.id);
      entries.set(key, {
        key,
        type: 'command',
        id: reg.command.id,
        label: reg.command.label,
        description: reg.command.description,
        icon: reg.command.icon,
        providerId: reg.providerId,
        providerName: reg.providerName,
        order,
        discoveryIndex: reg.discoveryIndex,
      });
    }
  }
  CONTEXT_MENU_HOST_ENTRIES.forEach((host, i) => {
    const key = contextMenuEntryKey('submenu', host.id);
    entries.delete(key);
    entries.set(key, {
      key,
      type: 'submenu',
      id: host.id,
      label: host.label,
      description: host.description,
      providerId: host.providerId,
      providerName: host.providerName,
      order: host.order,
      discoveryIndex: registrations.length + i,
    });
  });
  const list = [...entries.values()];
  const discovery: string[] = [];
  for (const e of [...list].sort((a, b) => a.discoveryIndex - b.discoveryIndex))
    if (!discovery.includes(e.providerId)) discovery.push(e.providerId);
  const rank = new Map(sortContextMenuProviderOrder(discovery).map((p, i) => [p, i]));
  return list.sort(
    (a, b) => (rank.get(a.providerId) ?? 0) - (rank.get(b.providerId) ?? 0) || a.order - b.order || a.discoveryIndex - b.discoveryIndex,
  );
}

/** The catalog key of an assembled row; separators and label rows have none. */
export function contextMenuKeyForMenuItem(item: MenuItem): string | null {
  const type = item.type ?? 'action';
  if (type === 'separator' || type === 'label' || type === 'group') return null;
  const id = (item as { id: string }).id;
  const replaced = CONTEXT_MENU_REPLACED_COMMANDS[id];
  if (replaced) return contextMenuEntryKey('submenu', replaced);
  if (CONTEXT_MENU_HOST_ENTRIES.some((h) => h.id === id)) return contextMenuEntryKey('submenu', id);
  if (type === 'submenu') return contextMenuEntryKey('submenu', id);
  return contextMenuEntryKey('command', id);
}

/** Only the hidden keys of entries that are not registered now survive "Show all". */
export function showAllRegisteredContextMenuEntries(catalog: readonly ContextMenuCatalogEntry[], hiddenKeys: readonly string[]): string[] {
  const known = new Set(catalog.map((e) => e.key));
  return hiddenKeys.filter((k) => !known.has(k));
}

export function projectVisibleContextMenuItems(
  catalog: readonly ContextMenuCatalogEntry[],
  hiddenKeys: readonly string[],
  items: readonly MenuItem[],
): MenuItem[] {
  const rows = new Map<string, MenuItem>();
  for (const item of items) {
    const key = contextMenuKeyForMenuItem(item);
    if (key) rows.set(key, item);
  }
  const hidden = new Set(hiddenKeys);
  const out: MenuItem[] = [];
  let lastProvider: string | null = null;
  for (const entry of catalog) {
    if (hidden.has(entry.key)) continue;
    const row = rows.get(entry.key);
    if (!row) continue;
    if (lastProvider !== null && entry.providerId !== lastProvider) out.push({ type: 'separator' });
    out.push(row);
    lastProvider = entry.providerId;
  }
  return out;
}

import { kindOf, type MenuActionItem, type MenuBooleanItem, type MenuItem, type MenuSeparatorItem } from './types';

export type StripEntry = { item: MenuActionItem | MenuBooleanItem | MenuSeparatorItem; nav: number | null };
export type MenuRow =
  | { kind: 'action' | 'boolean' | 'submenu' | 'custom'; item: MenuItem; nav: number | null }
  | { kind: 'group'; item: MenuItem; entries: StripEntry[] }
  | { kind: 'separator' | 'label'; item: MenuItem };

/**
 * The rows of one menu panel with their keyboard order: enabled actions, booleans, submenus and
 * custom rows, and the enabled entries of enabled group strips; separators, labels and disabled
 * rows are skipped.
 */
export function menuRows(items: readonly MenuItem[]): { rows: MenuRow[]; count: number; byNav: MenuItem[] } {
  const rows: MenuRow[] = [];
  const byNav: MenuItem[] = [];
  for (const item of items) {
    const kind = kindOf(item);
    if (kind === 'separator' || kind === 'label') {
      rows.push({ kind, item });
    } else if (kind === 'group') {
      const group = item as Extract<MenuItem, { type: 'group' }>;
      const entries: StripEntry[] = group.items.map((entry) => {
        const k = kindOf(entry);
        const navigable = !group.disabled && k !== 'separator' && !(entry as MenuActionItem).disabled;
        if (!navigable) return { item: entry, nav: null };
        byNav.push(entry);
        return { item: entry, nav: byNav.length - 1 };
      });
      rows.push({ kind: 'group', item, entries });
    } else {
      const disabled = !!(item as { disabled?: boolean }).disabled;
      if (disabled) rows.push({ kind, item, nav: null });
      else {
        byNav.push(item);
        rows.push({ kind, item, nav: byNav.length - 1 });
      }
    }
  }
  return { rows, count: byNav.length, byNav };
}

/** Follows submenu ids from the root items; nothing when the path no longer leads to a submenu. */
export function itemsAtPath(root: readonly MenuItem[], path: readonly string[]): MenuItem[] | undefined {
  let items: readonly MenuItem[] = root;
  for (const id of path) {
    const sub = items.find((i) => kindOf(i) === 'submenu' && (i as { id: string }).id === id) as
      Extract<MenuItem, { type: 'submenu' }> | undefined;
    if (!sub) return undefined;
    items = sub.items;
  }
  return [...items];
}

// The command bar's lists: matching a query, the "Recent" group, grouping by category and the flat
// row order the selection indexes into.
import type { Snippet } from 'svelte';
import type { CommandBarCommand } from './command-bar-state.svelte';

export type { CommandBarCommand } from './command-bar-state.svelte';

export interface CommandBarContentArgs {
  query: string;
  subgroupId: string;
  back: () => void;
  close: () => void;
}

export interface CommandBarSubgroup {
  id: string;
  label: string;
  description?: string;
  category?: string;
  icon?: string;
  items?: CommandBarCommand[];
  content?: Snippet<[CommandBarContentArgs]>;
}

export type CommandBarEntry = CommandBarCommand | CommandBarSubgroup;

export interface CommandBarGroup {
  name: string;
  rows: CommandBarEntry[];
}

export const RECENT_GROUP = 'Recent';
export const OTHER_GROUP = 'Other';
export const RECENT_LIMIT = 5;

export function isSubgroup(entry: CommandBarEntry): entry is CommandBarSubgroup {
  return 'items' in entry || 'content' in entry;
}

function text(entry: CommandBarEntry): string {
  return [entry.label, entry.description ?? '', entry.category ?? ''].join('\n').toLowerCase();
}

export function commandMatches(entry: CommandBarCommand, query: string): boolean {
  const q = query.trim().toLowerCase();
  return q === '' || text(entry).includes(q);
}

export function subgroupMatches(group: CommandBarSubgroup, query: string): boolean {
  const q = query.trim().toLowerCase();
  if (q === '' || text(group).includes(q)) return true;
  return (group.items ?? []).some((i) => commandMatches(i, q));
}

/** Groups by category in order: "Recent" first, "Other" last, the rest by locale order. */
export function groupEntries(entries: readonly CommandBarEntry[], recent: readonly CommandBarCommand[] = []): CommandBarGroup[] {
  const byName = new Map<string, CommandBarEntry[]>();
  for (const e of entries) {
    const name = e.category || OTHER_GROUP;
    if (!byName.has(name)) byName.set(name, []);
    byName.get(name)!.push(e);
  }
  const names = [...byName.keys()].filter((n) => n !== OTHER_GROUP).sort((a, b) => a.localeCompare(b));
  if (byName.has(OTHER_GROUP)) names.push(OTHER_GROUP);
  const groups = names.map((name) => ({ name, rows: byName.get(name)! }));
  if (recent.length) groups.unshift({ name: RECENT_GROUP, rows: [...recent] });
  return groups;
}

/** The main list for a query: commands before subgroups inside each category, "Recent" on an empty query. */
export function buildMainGroups(
  commands: readonly CommandBarCommand[],
  subgroups: readonly CommandBarSubgroup[],
  recentIds: readonly string[],
  query: string,
): CommandBarGroup[] {
  const matchingCommands = commands.filter((c) => commandMatches(c, query));
  const matchingGroups = subgroups.filter((g) => subgroupMatches(g, query));
  const recent: CommandBarCommand[] = [];
  if (query === '') {
    const byId = new Map(commands.map((c) => [c.id, c]));
    for (const id of recentIds) {
      const c = byId.get(id);
      if (c && !recent.includes(c)) recent.push(c);
      if (recent.length === RECENT_LIMIT) break;
    }
  }
  // Commands first within each category: grouping keeps the order handed in.
  return groupEntries([...matchingCommands, ...matchingGroups], recent);
}

export function buildSubgroupGroups(group: CommandBarSubgroup, query: string): CommandBarGroup[] {
  return groupEntries((group.items ?? []).filter((i) => commandMatches(i, query)));
}

export function flattenRows(groups: readonly CommandBarGroup[]): CommandBarEntry[] {
  return groups.flatMap((g) => g.rows);
}

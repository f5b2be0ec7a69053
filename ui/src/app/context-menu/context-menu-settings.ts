// The Context Menus settings page's state: the catalog taken when the page opens, the hidden keys,
// the search, and the queue that saves one change after another.
import { showAllRegisteredContextMenuEntries, type ContextMenuCatalogEntry } from './context-menu-catalog';

export interface ContextMenuGroup {
  providerId: string;
  providerName: string;
  entries: ContextMenuCatalogEntry[];
}

export function filterCatalog(catalog: readonly ContextMenuCatalogEntry[], query: string): ContextMenuCatalogEntry[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...catalog];
  return catalog.filter((e) => [e.label, e.description ?? '', e.id, e.providerName].some((t) => t.toLowerCase().includes(q)));
}

export function groupByProvider(entries: readonly ContextMenuCatalogEntry[]): ContextMenuGroup[] {
  const groups: ContextMenuGroup[] = [];
  for (const e of entries) {
    let g = groups.find((x) => x.providerId === e.providerId);
    if (!g) groups.push((g = { providerId: e.providerId, providerName: e.providerName, entries: [] }));
    g.entries.push(e);
  }
  return groups;
}

export function withVisibility(hidden: readonly string[], key: string, visible: boolean): string[] {
  const rest = hidden.filter((k) => k !== key);
  return visible ? rest : [...rest, key];
}

export function anyRegisteredHidden(catalog: readonly ContextMenuCatalogEntry[], hidden: readonly string[]): boolean {
  return showAllRegisteredContextMenuEntries(catalog, hidden).length !== hidden.length;
}

/** Runs saves one after another; a failed save does not stop the next. */
export function saveQueue(save: (keys: string[]) => Promise<void>): (keys: string[]) => Promise<void> {
  let tail: Promise<void> = Promise.resolve();
  return (keys) => {
    const run = tail.then(() => save(keys));
    tail = run.catch(() => {});
    return run;
  };
}

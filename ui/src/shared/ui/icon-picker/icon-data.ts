// The data behind the icon picker: the offered collections (loaded in full the first time a picker
// opens, never before), their sorted entries, categories and search.
import type { IconCollection } from 'ostrelan-ui';
import { getIconCollections } from 'ostrelan-ui/icons';

export interface IconMeta {
  name: string;
  fullName: string;
  keywords: string[];
}

export interface CategoryMeta {
  name: string;
  total: number;
}

export interface CollectionMeta {
  prefix: string;
  name: string;
  total: number;
  colored: boolean;
  categories: CategoryMeta[];
}

export const DEFAULT_ICON_COLLECTION = 'ostrelan-mono';

let loading: Promise<CollectionMeta[]> | undefined;
const collections = new Map<string, IconCollection>();
const metas: CollectionMeta[] = [];
const entriesCache = new Map<string, IconMeta[]>();

const selectable = (c: IconCollection, name: string) => !!c.icons[name] && !c.icons[name].hidden;

export function collectionDisplayName(c: IconCollection): string {
  if (c.prefix === 'material-icon-theme') return 'Material Dev Icons';
  if (c.prefix === 'twemoji') return 'Emoji';
  return (typeof c.info?.name === 'string' && c.info.name) || c.prefix;
}

export function collectionIsColored(c: IconCollection): boolean {
  return c.prefix === 'ostrelan-colored' || c.info?.palette === true;
}

export function getCollectionCategories(c: IconCollection): CategoryMeta[] {
  return Object.entries(c.categories ?? {})
    .map(([name, names]) => ({ name, total: names.filter((n) => selectable(c, n)).length }))
    .filter((cat) => cat.total > 0)
    .sort((a, b) => a.name.localeCompare(b.name));
}

export function toCollectionMeta(c: IconCollection): CollectionMeta {
  return {
    prefix: c.prefix,
    name: collectionDisplayName(c),
    total: Object.keys(c.icons).filter((n) => selectable(c, n)).length,
    colored: collectionIsColored(c),
    categories: getCollectionCategories(c),
  };
}

/** Replaces the loaded collections (the loader, and tests). */
export function setIconPickerCollections(list: IconCollection[]): CollectionMeta[] {
  collections.clear();
  entriesCache.clear();
  metas.length = 0;
  for (const c of list) {
    collections.set(c.prefix, c);
    metas.push(toCollectionMeta(c));
  }
  return [...metas];
}

/** The offered collections, in the registry's order; fetched once and kept. */
export function getCollections(): Promise<CollectionMeta[]> {
  loading ??= getIconCollections().then(setIconPickerCollections, (err) => {
    loading = undefined;
    throw err;
  });
  return loading;
}

/** The collections already loaded (empty before the first picker opened). */
export function loadedCollections(): CollectionMeta[] {
  return [...metas];
}

export function getCollectionData(prefix: string): IconCollection | undefined {
  return collections.get(prefix);
}

const keywordsOf = (name: string) => name.split(/[-_]/).filter(Boolean);

export function getIconsForCollection(prefix: string): IconMeta[] {
  const cached = entriesCache.get(prefix);
  if (cached) return cached;
  const c = collections.get(prefix);
  if (!c) return [];
  const entries = Object.keys(c.icons)
    .filter((n) => selectable(c, n))
    .sort((a, b) => a.localeCompare(b))
    .map((name) => ({ name, fullName: `${prefix}:${name}`, keywords: keywordsOf(name) }));
  entriesCache.set(prefix, entries);
  return entries;
}

export function filterIconsByCategory(entries: IconMeta[], c: IconCollection | undefined, category: string | null | undefined): IconMeta[] {
  if (!category || !c) return entries;
  const names = new Set(c.categories?.[category] ?? []);
  return entries.filter((e) => names.has(e.name));
}

export function searchIcons(query: string, prefix: string, category?: string | null): IconMeta[] {
  const entries = filterIconsByCategory(getIconsForCollection(prefix), collections.get(prefix), category);
  const terms = query.toLowerCase().trim().split(/\s+/).filter(Boolean);
  if (terms.length === 0) return entries;
  return entries.filter((e) => terms.every((t) => e.name.includes(t) || e.keywords.some((k) => k.includes(t))));
}

export function getIconByName(id: string): IconMeta | undefined {
  const at = id.indexOf(':');
  if (at <= 0 || at === id.length - 1) return undefined;
  const prefix = id.slice(0, at);
  const name = id.slice(at + 1);
  return getIconsForCollection(prefix).find((e) => e.name === name);
}

/**
 * The collection and search text a picker starts with: the current icon's collection; else a
 * "prefix:" typed before the search (at least one character before the colon); else the default.
 */
export function initialIconPickerState(
  query: string,
  currentIcon: string | null | undefined,
  available?: readonly string[],
): { collection: string; search: string } {
  const at = query.indexOf(':');
  const hasPrefix = at > 0;
  let collection =
    currentIcon && currentIcon.indexOf(':') > 0
      ? currentIcon.slice(0, currentIcon.indexOf(':'))
      : hasPrefix
        ? query.slice(0, at)
        : DEFAULT_ICON_COLLECTION;
  if (available && available.length > 0 && !available.includes(collection)) collection = DEFAULT_ICON_COLLECTION;
  return { collection, search: hasPrefix ? query.slice(at + 1) : query };
}

/** The rows of a windowed grid: which to draw and where. */
export function iconGridWindow(count: number, columns: number, rowHeight: number, visibleHeight: number, scrollTop: number) {
  const rows = Math.ceil(count / columns);
  const first = Math.max(0, Math.floor(scrollTop / rowHeight) - 2);
  const drawn = Math.min(Math.ceil(visibleHeight / rowHeight) + 4, Math.max(0, rows - first));
  return { rows, totalHeight: rows * rowHeight, first, drawn, offset: first * rowHeight };
}

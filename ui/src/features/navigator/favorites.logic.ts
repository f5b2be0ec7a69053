// The pure rules of the favourites list: normalisation, siblings and their order, moves between
// groups, and following targets that were renamed or moved.
import type { FavoriteItem } from '$app_core/state/session-record';

export type { FavoriteItem };

export const isGroup = (i: FavoriteItem): boolean => i.kind === 'group';
export const isLocation = (i: FavoriteItem): boolean => i.kind === 'location' || i.kind === undefined;
export const isFavoriteFile = (i: FavoriteItem): boolean => i.kind === 'file';
export const isFavoriteTarget = (i: FavoriteItem): boolean => isLocation(i) || isFavoriteFile(i);

const byOrder = (a: FavoriteItem, b: FavoriteItem) => a.order - b.order;

export function getScopedSiblings(items: readonly FavoriteItem[], parentId: string | null): FavoriteItem[] {
  return items.filter((i) => (i.parentId ?? null) === parentId).sort(byOrder);
}

export function compactScope(items: readonly FavoriteItem[], parentId: string | null): FavoriteItem[] {
  const siblings = getScopedSiblings(items, parentId).map((i, order) => ({ ...i, order }));
  return mergeScopedIntoItems(items, parentId, siblings);
}

export function mergeScopedIntoItems(items: readonly FavoriteItem[], parentId: string | null, siblings: FavoriteItem[]): FavoriteItem[] {
  return [...items.filter((i) => (i.parentId ?? null) !== parentId), ...siblings];
}

export function reorderScopedList(siblings: readonly FavoriteItem[], from: number, to: number): FavoriteItem[] {
  const n = siblings.length;
  if (from === to || from < 0 || from >= n || to < 0 || to > n) return [...siblings];
  const list = [...siblings];
  const [moved] = list.splice(from, 1);
  list.splice(to, 0, moved);
  return list.map((i, order) => ({ ...i, order }));
}

export function resolveGroupParentId(items: readonly FavoriteItem[], parentId: string | null | undefined): string | null {
  if (!parentId) return null;
  return items.some((i) => i.id === parentId && isGroup(i)) ? parentId : null;
}

export function normalizeFavoritesItems(items: readonly FavoriteItem[]): FavoriteItem[] {
  const copies = items.map((i) => ({ ...i, kind: i.kind ?? 'location', parentId: i.parentId ?? null })) as FavoriteItem[];
  const groups = new Set(copies.filter(isGroup).map((g) => g.id));
  for (const i of copies) {
    if (isGroup(i)) i.parentId = null;
    else if (i.parentId !== null && !groups.has(i.parentId)) i.parentId = null;
  }
  const parents: (string | null)[] = [];
  for (const i of copies) if (!parents.includes(i.parentId)) parents.push(i.parentId);
  const out: FavoriteItem[] = [];
  for (const p of parents) {
    const group = copies.filter((i) => i.parentId === p).sort(byOrder);
    group.forEach((i, order) => out.push({ ...i, order }));
  }
  return out;
}

/** Moves an item to a parent (groups always stay at the top level) at an index clamped to the list. */
export function moveItemTo(items: readonly FavoriteItem[], id: string, parentId: string | null, index: number): FavoriteItem[] {
  const item = items.find((i) => i.id === id);
  if (!item) return [...items];
  const target = isGroup(item) ? null : resolveGroupParentId(items, parentId);
  const oldParent = item.parentId ?? null;
  let rest = items.filter((i) => i.id !== id);
  rest = compactScope(rest, oldParent);
  const siblings = getScopedSiblings(rest, target);
  const at = Math.max(0, Math.min(index, siblings.length));
  siblings.splice(at, 0, { ...item, parentId: target });
  return mergeScopedIntoItems(
    rest,
    target,
    siblings.map((i, order) => ({ ...i, order })),
  );
}

// --- following renames and moves --------------------------------------------------------------------

function sepOf(path: string): '/' | '\\' {
  return path.includes('\\') && !path.includes('/') ? '\\' : '/';
}

function trimSep(path: string): string {
  let p = path;
  while (p.length > 1 && (p.endsWith('/') || p.endsWith('\\'))) p = p.slice(0, -1);
  return p;
}

function leafOf(path: string): string {
  const parts = trimSep(path).split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? '';
}

/**
 * The path of `path` after `source` became `destination`, or null when `path` is neither `source`
 * nor inside it. Paths are compared on whole segments: "/a/b" contains "/a/b/c" but not "/a/bc".
 */
export function relocatedPath(path: string, source: string, destination: string): string | null {
  const p = trimSep(path);
  const s = trimSep(source);
  if (!p || !s) return null;
  if (p === s) return trimSep(destination);
  const sep = sepOf(s);
  const prefix = s.endsWith(sep) ? s : s + sep;
  if (!p.startsWith(prefix)) return null;
  const d = trimSep(destination);
  return (d.endsWith(sep) ? d : d + sep) + p.slice(prefix.length);
}

export interface PathMove {
  source: string;
  destination: string;
}

export interface MovedPathsResult {
  items: FavoriteItem[];
  changed: number;
  /** Ids of file favourites that were moved (they are available again). */
  available: string[];
}

/** Follows a batch of renames or moves, the most specific source first. */
export function applyMovedPaths(items: readonly FavoriteItem[], moves: readonly PathMove[], label?: string): MovedPathsResult {
  const changes = moves.filter((m) => m.source && m.destination).sort((a, b) => trimSep(b.source).length - trimSep(a.source).length);
  const available: string[] = [];
  let changed = 0;
  const next = items.map((item) => {
    if (isGroup(item) || !item.path) return item;
    for (const m of changes) {
      const moved = relocatedPath(item.path, m.source, m.destination);
      if (moved === null) continue;
      if (moved === item.path) return item;
      changed++;
      const updated: FavoriteItem = { ...item, path: moved };
      const isSelf = trimSep(item.path) === trimSep(m.source);
      if (isSelf) {
        const oldLeaf = leafOf(m.source);
        const newLeaf = leafOf(m.destination);
        const explicit = label?.trim();
        if (!isFavoriteFile(item) && explicit) updated.label = explicit;
        else if (item.label === oldLeaf) updated.label = newLeaf;
      }
      if (isFavoriteFile(item)) available.push(item.id);
      return updated;
    }
    return item;
  });
  return { items: next, changed, available };
}

/**
 * This window's change (from `base` to `mine`) applied to the list another window stored meanwhile
 * (`theirs`), by item id: items added here are added, items removed here are removed, items changed
 * here take this window's form; everything else is as the other window left it.
 */
export function mergeFavoriteChanges(
  base: readonly FavoriteItem[],
  mine: readonly FavoriteItem[],
  theirs: readonly FavoriteItem[],
): FavoriteItem[] {
  const baseById = new Map(base.map((i) => [i.id, i]));
  const mineById = new Map(mine.map((i) => [i.id, i]));
  const out: FavoriteItem[] = [];
  for (const item of theirs) {
    const before = baseById.get(item.id);
    const now = mineById.get(item.id);
    if (before && !now) continue; // removed here
    out.push(before && now && JSON.stringify(before) !== JSON.stringify(now) ? now : item);
  }
  const kept = new Set(out.map((i) => i.id));
  for (const item of mine) if (!baseById.has(item.id) && !kept.has(item.id)) out.push(item);
  return normalizeFavoritesItems(out);
}

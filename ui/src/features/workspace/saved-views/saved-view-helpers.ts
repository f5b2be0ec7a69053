// Pure helpers of the saved-view model: identity patches, icons, suggested names, the sparse
// per-view overrides and the reorder helpers of the view pills.
import type { SavedWorkspaceView } from '$app_core/folder-presentation/saved-workspace-view';

/** The generic icon of a view whose mode has none. */
export const GENERIC_VIEW_MODE_ICON = 'ostrelan-mono:view-grid';

/** The view with a new name and/or icon; null when the name is blank. A blank or null icon removes it. */
export function withSavedViewIdentity<V extends SavedWorkspaceView>(view: V, name?: string, icon?: string | null): V | null {
  const next = { ...view };
  if (name !== undefined) {
    const trimmed = name.trim();
    if (!trimmed) return null;
    next.name = trimmed;
  }
  if (icon !== undefined) {
    const trimmed = typeof icon === 'string' ? icon.trim() : '';
    if (trimmed) next.icon = trimmed;
    else delete next.icon;
  }
  return next;
}

/** The view's own icon, else its view mode's, else the generic one. */
export function resolveSavedViewIcon(
  view: Pick<SavedWorkspaceView, 'icon' | 'viewMode'>,
  modeIcon?: (viewMode: string) => string | undefined,
): string {
  const own = typeof view.icon === 'string' ? view.icon.trim() : '';
  if (own) return own;
  const byMode = typeof view.viewMode === 'string' && view.viewMode ? modeIcon?.(view.viewMode) : undefined;
  return byMode || GENERIC_VIEW_MODE_ICON;
}

/** The trimmed base when unused, else the base and the smallest number from 2 that gives an unused name. */
export function uniqueSuggestedSavedViewName(base: string, existing: readonly string[]): string {
  const taken = new Set(existing.map((n) => n.trim()));
  const name = base.trim();
  if (!taken.has(name)) return name;
  for (let i = 2; ; i++) if (!taken.has(`${name} ${i}`)) return `${name} ${i}`;
}

// --- overrides (sparse: only set entries are stored) -----------------------------------------------

export function getViewOptionOverride(view: SavedWorkspaceView | null | undefined, pluginId: string, key: string): unknown {
  const byPlugin = view?.viewOptionOverrides?.[pluginId];
  return byPlugin && Object.hasOwn(byPlugin, key) ? byPlugin[key] : undefined;
}

export function withViewOptionOverride<V extends SavedWorkspaceView>(view: V, pluginId: string, key: string, value: unknown): V {
  const all = { ...(view.viewOptionOverrides ?? {}) };
  all[pluginId] = { ...(all[pluginId] ?? {}), [key]: value };
  return { ...view, viewOptionOverrides: all };
}

/** Clears one setting of a plugin, or all of them without a key; empty levels are removed. */
export function withViewOptionOverridesCleared<V extends SavedWorkspaceView>(view: V, pluginId: string, key?: string): V {
  const all = { ...(view.viewOptionOverrides ?? {}) };
  if (key === undefined) delete all[pluginId];
  else if (all[pluginId]) {
    const byPlugin = { ...all[pluginId] };
    delete byPlugin[key];
    if (Object.keys(byPlugin).length === 0) delete all[pluginId];
    else all[pluginId] = byPlugin;
  }
  const next = { ...view, viewOptionOverrides: all };
  if (Object.keys(all).length === 0) delete (next as Record<string, unknown>).viewOptionOverrides;
  return next;
}

export function getDisplayAsOverride(view: SavedWorkspaceView | null | undefined, columnId: string): string | undefined {
  const all = view?.displayAsOverrides;
  return all && Object.hasOwn(all, columnId) ? all[columnId] : undefined;
}

export function withDisplayAsOverride<V extends SavedWorkspaceView>(view: V, columnId: string, formatId: string): V {
  return { ...view, displayAsOverrides: { ...(view.displayAsOverrides ?? {}), [columnId]: formatId } };
}

export function withDisplayAsOverrideCleared<V extends SavedWorkspaceView>(view: V, columnId: string): V {
  const all = { ...(view.displayAsOverrides ?? {}) };
  delete all[columnId];
  const next = { ...view, displayAsOverrides: all };
  if (Object.keys(all).length === 0) delete (next as Record<string, unknown>).displayAsOverrides;
  return next;
}

// --- reordering ------------------------------------------------------------------------------------

/** The item at `from` moved to `to`; an index with no item leaves the list as it is. */
export function moveSavedViewAtIndex<T>(items: readonly T[], from: number, to: number): T[] {
  if (!Number.isInteger(from) || !Number.isInteger(to) || from < 0 || to < 0 || from >= items.length || to >= items.length)
    return [...items];
  const next = [...items];
  const [moved] = next.splice(from, 1);
  next.splice(to, 0, moved);
  return next;
}

export function savedViewIdsEqual(a: readonly string[], b: readonly string[]): boolean {
  return a.length === b.length && a.every((id, i) => id === b[i]);
}

/** The reordered visible ids put into the slots visible ids held in the full order; hidden views stay. */
export function applyVisibleSavedViewReorder(
  fullOrder: readonly string[],
  visibleIds: readonly string[],
  reorderedVisibleIds: readonly string[],
): string[] {
  const visible = new Set(visibleIds);
  const queue = [...reorderedVisibleIds];
  return fullOrder.map((id) => (visible.has(id) && queue.length > 0 ? queue.shift()! : id));
}

/** The views in the order of `ids`, only when the ids are exactly a permutation of the views' ids. */
export function orderSavedViewsByIds<V extends { id: string }>(views: readonly V[], ids: readonly string[]): V[] | undefined {
  if (ids.length !== views.length || new Set(ids).size !== ids.length) return undefined;
  const byId = new Map(views.map((v) => [v.id, v]));
  if (byId.size !== views.length) return undefined;
  const out: V[] = [];
  for (const id of ids) {
    const v = byId.get(id);
    if (!v) return undefined;
    out.push(v);
  }
  return out;
}

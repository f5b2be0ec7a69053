// What the Configure view panel decides without drawing: the item size buttons of a view mode, the
// custom size line, which views support property visibility, how a card view's own items are split
// around the item size control, and the sections of the properties page.
import type { MenuItem } from 'ostrelan-ui';
import { VIEW_MODE_ITEM_SIZE_TICKS } from '../views/manager/view-modes';
import type { ColumnState } from '../views/columns/column-layout.logic';

export const PROPERTY_VISIBILITY_MODES: ReadonlySet<string> = new Set(['details', 'thumbnails', 'masonry', 'gallery', 'boards']);
export const CARD_VIEW_MODES: ReadonlySet<string> = new Set(['thumbnails', 'masonry', 'boards']);
export const PROPERTY_VISIBILITY_UNAVAILABLE = 'Property visibility is not available in this view yet';

export interface ItemSizeOption {
  label: 'S' | 'M' | 'L';
  size: number;
}

/** "S", "M", "L" on the mode's ticks; none for a mode without ticks. */
export function itemSizeOptions(mode: string): ItemSizeOption[] {
  const ticks = VIEW_MODE_ITEM_SIZE_TICKS[mode];
  if (!ticks) return [];
  return [
    { label: 'S', size: ticks[0] },
    { label: 'M', size: ticks[1] },
    { label: 'L', size: ticks[2] },
  ];
}

/** "Custom (100 px)" when the effective size is none of the ticks; else null. */
export function customItemSizeLine(mode: string, effective: number): string | null {
  const options = itemSizeOptions(mode);
  if (options.length === 0 || options.some((o) => o.size === effective)) return null;
  return `Custom (${effective} px)`;
}

function itemId(item: MenuItem): string | undefined {
  return 'id' in item && typeof item.id === 'string' ? item.id : undefined;
}

/** A card view's items before the size control ("card-preview") and after it (orientation, then the rest). */
export function cardViewPrimaryConfigurationItems(items: readonly MenuItem[]): MenuItem[] {
  return items.filter((i) => itemId(i) === 'card-preview');
}

export function cardViewSecondaryConfigurationItems(items: readonly MenuItem[]): MenuItem[] {
  const orientation = items.filter((i) => itemId(i) === 'thumbnail-orientation');
  const rest = items.filter((i) => !['board-columns', 'card-preview', 'thumbnail-orientation'].includes(itemId(i) ?? ''));
  return [...orientation, ...rest];
}

/** Every item but "board-columns" (which sits in the view selection section). */
export function withoutBoardColumns(items: readonly MenuItem[]): MenuItem[] {
  return items.filter((i) => itemId(i) !== 'board-columns');
}

export function boardColumnsItem(items: readonly MenuItem[]): MenuItem | undefined {
  return items.find((i) => itemId(i) === 'board-columns');
}

export interface PropertySection {
  id: string;
  title: string;
  columns: ColumnState[];
  emptyText?: string;
}

/** The sections of the properties page: Visible, Built-in, Workspace properties, then one per metadata provider. */
export function propertySections(
  columns: readonly ColumnState[],
  isWorkspace: boolean,
  providerName: (providerId: string) => string | undefined,
): PropertySection[] {
  const visible = columns.filter((c) => c.visible).sort((a, b) => a.order - b.order);
  const hidden = columns.filter((c) => !c.visible);
  const out: PropertySection[] = [{ id: 'visible', title: 'Visible', columns: visible, emptyText: 'No visible properties' }];
  const builtin = hidden.filter((c) => !c.propertyId && !c.metadataProviderId);
  if (builtin.length > 0) out.push({ id: 'builtin', title: 'Built-in', columns: builtin });
  if (isWorkspace) {
    const props = hidden.filter((c) => !!c.propertyId);
    if (props.length > 0) out.push({ id: 'workspace', title: 'Workspace properties', columns: props });
  }
  const byProvider = new Map<string, ColumnState[]>();
  for (const c of hidden) {
    if (!c.metadataProviderId) continue;
    const list = byProvider.get(c.metadataProviderId) ?? [];
    list.push(c);
    byProvider.set(c.metadataProviderId, list);
  }
  const meta = [...byProvider.entries()].map(([id, cols]) => ({ id: `meta:${id}`, title: providerName(id) || id, columns: cols }));
  meta.sort((a, b) => a.title.localeCompare(b.title));
  return [...out, ...meta];
}

/** What the view's own items are read through. */
export interface ViewItemsSources {
  getView(id: string): { getConfigurationItems?(...args: unknown[]): unknown[] } | undefined;
  getViewPluginId(id: string): string | undefined;
  getPluginAPI(pluginId: string): unknown;
}

/** The active view's own items: none unless its provider offers them and its plugin is known. */
export function getViewPluginConfigurationItems(pane: unknown, mode: string, src: ViewItemsSources): MenuItem[] {
  const provider = src.getView(mode);
  if (!provider?.getConfigurationItems) return [];
  const pluginId = src.getViewPluginId(mode);
  if (!pluginId) return [];
  const own = src.getPluginAPI(pluginId);
  if (!own) return [];
  const api = activeSavedView(pane) ? savedViewScopedApi(own, pluginId, pane) : own;
  try {
    const items = provider.getConfigurationItems(pane, api);
    return Array.isArray(items) ? (items.filter((i) => typeof i === 'object' && i !== null) as MenuItem[]) : [];
  } catch (error) {
    console.error(`The options of the ${mode} view could not be read`, error);
    return [];
  }
}

/** A saved view as the Configure view panel shows it. */
export interface ActiveSavedView {
  id: string;
  name: string;
  icon?: string | null;
  viewMode?: string;
}

/** What the panel uses of a pane's saved views (present once the pane binds saved views). */
export interface SavedViewPane {
  activeSavedView?: ActiveSavedView | null;
  updateSavedViewIdentity?(id: string, patch: { name?: string; icon?: string | null }): Promise<boolean>;
  viewOptionOverrides?(pluginId: string): Record<string, unknown> | null | undefined;
  setViewOptionOverride?(pluginId: string, key: string, value: unknown): unknown;
  clearViewOptionOverrides?(pluginId: string): unknown;
}

export function activeSavedView(pane: unknown): ActiveSavedView | null {
  const view = (pane as SavedViewPane | null)?.activeSavedView;
  return view && typeof view.id === 'string' ? view : null;
}

/** "Use global defaults" is offered while the active saved view holds overrides for the view's plugin. */
export function canUseGlobalViewDefaults(pane: unknown, pluginId: string | undefined): boolean {
  const p = pane as SavedViewPane | null;
  if (!pluginId || !activeSavedView(pane) || !p?.viewOptionOverrides) return false;
  return Object.keys(p.viewOptionOverrides(pluginId) ?? {}).length > 0;
}

export function useGlobalViewDefaults(pane: unknown, pluginId: string | undefined): void {
  if (pluginId && canUseGlobalViewDefaults(pane, pluginId)) (pane as SavedViewPane).clearViewOptionOverrides?.(pluginId);
}

interface SettingsApi {
  get(key: string): unknown;
  set(key: string, value: unknown): unknown;
  getAll(): Record<string, unknown>;
  [key: string]: unknown;
}

/**
 * The plugin API a view's items get while a saved view is active: settings read the saved view's
 * override first and the plugin's setting second, and writes store an override on the saved view.
 */
export function savedViewScopedApi(api: unknown, pluginId: string, pane: unknown): unknown {
  const p = pane as SavedViewPane;
  const base = (api as { settings?: SettingsApi } | null)?.settings;
  if (!base || !activeSavedView(pane) || !p.viewOptionOverrides || !p.setViewOptionOverride) return api;
  const overrides = () => p.viewOptionOverrides?.(pluginId) ?? {};
  const settings = Object.freeze({
    ...base,
    get: (key: string) => (key in overrides() ? overrides()[key] : base.get(key)),
    getAll: () => ({ ...base.getAll(), ...overrides() }),
    set: (key: string, value: unknown) => p.setViewOptionOverride?.(pluginId, key, value),
  });
  return new Proxy(api as object, {
    get: (target, prop, receiver) => (prop === 'settings' ? settings : Reflect.get(target, prop, receiver)),
  });
}

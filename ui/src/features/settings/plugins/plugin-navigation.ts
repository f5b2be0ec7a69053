// Opening a plugin's settings from its card: the category page of its first contributed provider
// type, with the plugin selected there. One pending request at a time, consumed by that page.
import { dispatchLocal } from '$framework';
import { SETTINGS_NAVIGATE_EVENT } from '$app_core/preferences/preferences-events';
import type { KorvelPlugin } from '$plugins/host/types';

export const CATEGORY_PAGE_OF_TYPE: ReadonlyArray<readonly [string, string]> = [
  ['pluginViewModes', 'view'],
  ['pluginPreviews', 'preview'],
  ['pluginMetadata', 'metadata'],
  ['pluginPanels', 'module'],
  ['pluginCommands', 'command'],
];

let pending: { page: string; pluginId: string } | null = null;

export function categoryPageFor(plugin: Pick<KorvelPlugin, 'providers'>): string | null {
  for (const [page, type] of CATEGORY_PAGE_OF_TYPE) if (plugin.providers.some((p) => p.type === type)) return page;
  return null;
}

export function openPluginSettings(plugin: KorvelPlugin | undefined): void {
  if (!plugin) return;
  const page = categoryPageFor(plugin);
  if (!page) return;
  pending = { page, pluginId: plugin.id };
  dispatchLocal(SETTINGS_NAVIGATE_EVENT, { category: page });
}

/** The plugin id a request names for this page, taken out of the store. */
export function consumePluginNavigation(page: string): string | null {
  if (!pending || pending.page !== page) return null;
  const id = pending.pluginId;
  pending = null;
  return id;
}

export function matchesPluginSearch(text: string, fields: { name?: string; id: string; author?: string }): boolean {
  const q = text.trim().toLowerCase();
  if (!q) return true;
  return [fields.name, fields.id, fields.author].some((f) => (f ?? '').toLowerCase().includes(q));
}

const RISK: Record<string, number> = { low: 1, medium: 2, high: 3 };
export function highestRisk(
  perms: readonly string[],
  risk: Readonly<Record<string, 'low' | 'medium' | 'high'>>,
): 'low' | 'medium' | 'high' | null {
  let best: 'low' | 'medium' | 'high' | null = null;
  for (const p of perms) {
    const r = risk[p] ?? 'high';
    if (!best || RISK[r] > RISK[best]) best = r;
  }
  return best;
}

export type CardAction = 'install' | 'uninstall' | 'approve' | 'enable' | 'disable' | 'reload' | 'diagnostics' | 'update' | 'settings';

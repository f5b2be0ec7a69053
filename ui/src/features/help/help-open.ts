// The Core's help openers: the one help tab, opened at a page of the user guide, and the tab's moves
// between pages and guides.
import { HELP_MODULE_ID } from '$app_core/modules/module-registry.svelte';
import type { TabContext } from '$features/explorer/center/tab-context';
import type { CenterOpenOptions } from '$features/explorer/center/center-layout/center-tab-router';
import type { HelpDocSetId } from './help-docs';
import { buildHelpTabStateForOpen, normalizeHelpTabState, withHelpDocSet, withHelpSlug } from './help-tab-state';

export interface HelpOpenHost {
  openModule(moduleType: string, state: unknown, options?: CenterOpenOptions): Promise<TabContext>;
  updateTabModuleState(tabId: string, state: unknown): void;
  tabs: Map<string, TabContext>;
}

/** Opens (or focuses) the help tab on the user guide, at `slug` or the page it showed last. */
export function openHelpTab(host: HelpOpenHost, slug?: string): Promise<TabContext> {
  return host.openModule(HELP_MODULE_ID, buildHelpTabStateForOpen(undefined, slug), {
    onIdentityHit: (tab) => tab.updateModuleState(buildHelpTabStateForOpen(tab.moduleInstance?.state, slug)),
  });
}

function helpState(host: HelpOpenHost, tabId: string) {
  const tab = host.tabs.get(tabId);
  return tab?.moduleInstance ? normalizeHelpTabState(tab.moduleInstance.state) : undefined;
}

export function setHelpTabSlug(host: HelpOpenHost, tabId: string, slug: string, set?: HelpDocSetId): void {
  const state = helpState(host, tabId);
  if (state) host.updateTabModuleState(tabId, withHelpSlug(state, slug, set));
}

export function setHelpTabDocSet(host: HelpOpenHost, tabId: string, set: HelpDocSetId): void {
  const state = helpState(host, tabId);
  if (state) host.updateTabModuleState(tabId, withHelpDocSet(state, set));
}

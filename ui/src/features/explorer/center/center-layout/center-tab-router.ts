// One routing policy for everything that opens content in the centre: focus a tab that already
// shows the same content, else reuse the target group's active tab when that is safe, else create.

import { normalizeForCompare } from '$shared/utils/path';
import type { ModuleProvider } from '$app_core/modules/module-registry.svelte';
import type { TabContext } from '../tab-context';
import type { CenterLayoutManager } from './center-layout.svelte';

export type ModuleOpenOutcome = 'focused' | 'replaced' | 'created';

export interface CenterOpenOptions {
  sourceGroupId?: string;
  forceNew?: boolean;
  skipReplacement?: boolean;
  onIdentityHit?: (tab: TabContext) => Promise<void> | void;
  onOutcome?: (outcome: ModuleOpenOutcome) => void;
}

export interface CenterTabRouterHost {
  activateTab(tabId: string): void;
  createModuleTab(moduleType: string, state: unknown, groupId: string): Promise<TabContext> | TabContext;
  stateChanged(): void;
  /** Reports a failed hook of a provider or caller (the open goes on); the console when absent. */
  log?(message: string, error?: unknown): void;
}

export interface ProviderLookup {
  getModuleByType(type: string): ModuleProvider | undefined;
}

export class CenterTabRouter {
  #center: CenterLayoutManager;
  #registry: ProviderLookup;
  #host: CenterTabRouterHost;

  constructor(center: CenterLayoutManager, registry: ProviderLookup, host: CenterTabRouterHost) {
    this.#center = center;
    this.#registry = registry;
    this.#host = host;
  }

  #log(message: string, error: unknown): void {
    if (this.#host.log) this.#host.log(message, error);
    else console.error(message, error);
  }

  canonicalType(type: string): string {
    return this.#registry.getModuleByType(type)?.id ?? type;
  }

  #identity(provider: ModuleProvider | undefined, canonical: string, state: unknown): string | undefined {
    const own = provider?.getCenterTabIdentity?.(state);
    if (typeof own === 'string' && own !== '') return own;
    return provider?.allowMultiple === false ? canonical : undefined;
  }

  async open(moduleType: string, requestedState: unknown, options: CenterOpenOptions = {}): Promise<TabContext> {
    const provider = this.#registry.getModuleByType(moduleType);
    const canonical = provider?.id ?? moduleType;
    const groupId =
      options.sourceGroupId !== undefined && this.#center.hasGroup(options.sourceGroupId)
        ? options.sourceGroupId
        : this.#center.activeGroup.id;

    if (!options.forceNew && (provider?.getCenterTabIdentity || provider?.allowMultiple === false)) {
      const wanted = this.#identity(provider, canonical, requestedState);
      if (wanted !== undefined) {
        const hit = this.#center.tabsArray.find(
          (tab) =>
            tab.moduleInstance !== undefined &&
            this.canonicalType(tab.moduleInstance.type) === canonical &&
            this.#identity(provider, canonical, tab.moduleInstance.state) === wanted,
        );
        if (hit) {
          try {
            await options.onIdentityHit?.(hit);
          } catch (error) {
            this.#log(`Updating the open tab of "${canonical}" failed`, error);
          }
          this.#host.activateTab(hit.id);
          this.#host.stateChanged();
          options.onOutcome?.('focused');
          return hit;
        }
      }
    }

    if (!options.forceNew && !options.skipReplacement && provider?.canReplaceCenterTab) {
      const group = this.#center.groups.find((g) => g.id === groupId);
      const active = group?.activeTabId !== undefined ? this.#center.tabs.get(group.activeTabId) : undefined;
      const instance = active?.moduleInstance;
      if (
        active &&
        instance &&
        !active.pinned &&
        this.canonicalType(instance.type) === canonical &&
        provider.canReplaceCenterTab(instance.state, requestedState)
      ) {
        // A finaliser that fails counts as a refusal: the request gets a tab of its own and the
        // current tab keeps what it holds.
        let agreed = true;
        if (provider.finalizeCenterTab) {
          try {
            agreed = (await provider.finalizeCenterTab(instance)) !== false;
          } catch (error) {
            this.#log(`Module finalizer failed for "${instance.type}"`, error);
            agreed = false;
          }
        }
        if (agreed) {
          active.updateModuleState(requestedState);
          this.#host.activateTab(active.id);
          this.#host.stateChanged();
          options.onOutcome?.('replaced');
          return active;
        }
      }
    }

    const created = await this.#host.createModuleTab(canonical, requestedState, groupId);
    options.onOutcome?.('created');
    return created;
  }

  // ---------------------------------------------------------------------------------------------
  // Explorer folders

  /** An explorer already at the path: in the active group first, the most recently used one. */
  resolveExistingExplorerAtPath(path: string, disposition?: string): TabContext | undefined {
    if (disposition === 'new-tab') return undefined;
    const wanted = normalizeForCompare(path);
    const matches = this.#center.tabsArray.filter(
      (t) =>
        t.isFileExplorer && t.pane && t.pane.navigation.currentPath !== '' && normalizeForCompare(t.pane.navigation.currentPath) === wanted,
    );
    if (matches.length === 0) return undefined;
    const activeGroup = this.#center.activeGroup;
    const inActive = matches.filter((t) => activeGroup.tabIds.includes(t.id));
    return this.#mostRecent(inActive.length > 0 ? inActive : matches) ?? inActive[0] ?? matches[0];
  }

  /** The unpinned explorer of the active group that may be navigated elsewhere. */
  resolveExternalLocationReuseTabId(disposition?: string): string | undefined {
    if (disposition === 'new-tab') return undefined;
    const group = this.#center.activeGroup;
    const candidates = group.tabIds
      .map((id) => this.#center.tabs.get(id))
      .filter((t): t is TabContext => !!t && t.isFileExplorer && !t.pinned);
    if (candidates.length === 0) return undefined;
    return (this.#mostRecent(candidates) ?? candidates[0]).id;
  }

  #mostRecent(tabs: readonly TabContext[]): TabContext | undefined {
    const recency = this.#center.explorerRecencyOldestFirst;
    for (let i = recency.length - 1; i >= 0; i -= 1) {
      const hit = tabs.find((t) => t.id === recency[i]);
      if (hit) return hit;
    }
    return undefined;
  }
}

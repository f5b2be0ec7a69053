// Whole-centre replacement (opening a Layout) and the bounded hydration of restored tabs.
//
// A replacement never leaves a half-built centre: the new tabs are built and restored into a staged
// manager first; the current tabs' providers may refuse; the swap itself is undone when it or the
// caller's `afterCommit` fails; prepared tabs are destroyed on every failure path.

import type { TabContext } from '../tab-context';
import type { CenterLayoutManager } from './center-layout.svelte';
import {
  normalizeCenterLayoutSnapshot,
  snapshotModuleInstanceIds,
  type CenterLayoutSnapshotV1,
  type CenterTabSnapshot,
} from './center-persistence.logic';
import { CENTER_RESTORE_HYDRATION_CONCURRENCY } from './center-layout.logic';

/** Runs `hydrate` over the items with at most `concurrency` in flight; never rejects. */
export async function hydrateWithConcurrency<T, R>(
  items: readonly T[],
  hydrate: (item: T, index: number) => Promise<R> | R,
  concurrency: number = CENTER_RESTORE_HYDRATION_CONCURRENCY,
): Promise<PromiseSettledResult<R>[]> {
  const results: PromiseSettledResult<R>[] = new Array(items.length);
  const limit = Number.isFinite(concurrency) ? Math.max(1, Math.trunc(concurrency)) : 1;
  let next = 0;
  const worker = async (): Promise<void> => {
    while (next < items.length) {
      const index = next;
      next += 1;
      try {
        results[index] = { status: 'fulfilled', value: await hydrate(items[index], index) };
      } catch (reason) {
        results[index] = { status: 'rejected', reason };
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(items.length, limit) }, worker));
  return results;
}

export interface CenterCommitHooks {
  beforeCommit?: () => Promise<void> | void;
  afterCommit?: () => Promise<void> | void;
}

export const TERMINAL_MODULE_TYPES = ['terminal', 'korvel.module.terminal'];
export const BROWSER_MODULE_TYPES = ['browser', 'korvel.module.browser'];

export interface CenterReplacementHost {
  readonly center: CenterLayoutManager;
  createStagedManager(): CenterLayoutManager;
  /** Builds a tab from its record with folder loading deferred. */
  buildTab(record: CenterTabSnapshot): Promise<TabContext> | TabContext;
  isPanelHosted(instanceId: string): boolean;
  /** The provider's finaliser for a module tab, when it has one. */
  finalizerFor(tab: TabContext): ((tab: TabContext) => Promise<boolean> | boolean) | undefined;
  setSaveSuppressed(suppressed: boolean): void;
  /** Ends a terminal tab's sessions or a web-browser tab's web view for good. */
  endModuleInstance(tab: TabContext): void;
  /** Tells the new explorer tabs whether they are presented and loads the presented ones. */
  afterReplace(tabs: readonly TabContext[]): void;
  log(message: string, error?: unknown): void;
}

function destroyAll(tabs: readonly TabContext[], host: CenterReplacementHost): void {
  for (const tab of tabs) {
    try {
      tab.destroy();
    } catch (error) {
      host.log('Could not destroy a prepared center tab', error);
    }
  }
}

async function prepare(
  host: CenterReplacementHost,
  snapshot: CenterLayoutSnapshotV1,
): Promise<{ snapshot: CenterLayoutSnapshotV1; tabs: TabContext[] } | undefined> {
  const tabs: TabContext[] = [];
  try {
    const normalized = normalizeCenterLayoutSnapshot(snapshot);
    for (const id of snapshotModuleInstanceIds(normalized)) {
      if (host.isPanelHosted(id)) throw new Error('Layout center module identity is already panel-hosted');
    }
    for (const record of normalized.tabs) tabs.push(await host.buildTab(record));
    const staged = host.createStagedManager();
    staged.restore(normalized, tabs);
    for (const tab of tabs) tab.init();
    return { snapshot: staged.toSnapshot(), tabs: staged.tabsArray };
  } catch (error) {
    host.log('Could not prepare Layout center replacement', error);
    destroyAll(tabs, host);
    return undefined;
  }
}

async function finalizeCurrent(host: CenterReplacementHost): Promise<boolean> {
  const runs = host.center.tabsArray.flatMap((tab) => {
    const finalize = tab.moduleInstance ? host.finalizerFor(tab) : undefined;
    if (!finalize) return [];
    return [
      (async () => {
        try {
          return (await finalize(tab)) !== false;
        } catch (error) {
          host.log(`Module finalizer failed for "${tab.moduleInstance?.type}"`, error);
          return false;
        }
      })(),
    ];
  });
  const answers = await Promise.all(runs);
  return answers.every(Boolean);
}

/** Replaces the whole centre; true when the new centre is in place, false when the old one stays. */
export async function replaceCenterTree(
  host: CenterReplacementHost,
  snapshot: CenterLayoutSnapshotV1,
  hooks: CenterCommitHooks = {},
): Promise<boolean> {
  const prepared = await prepare(host, snapshot);
  if (!prepared) return false;

  if (!(await finalizeCurrent(host))) {
    destroyAll(prepared.tabs, host);
    return false;
  }

  try {
    await hooks.beforeCommit?.();
  } catch (error) {
    destroyAll(prepared.tabs, host);
    throw error;
  }

  const center = host.center;
  const kept = center.saveState();
  const formerTabs = center.tabsArray;
  host.setSaveSuppressed(true);
  try {
    try {
      center.restore(prepared.snapshot, prepared.tabs);
    } catch (error) {
      center.restoreSavedState(kept);
      host.log('Could not commit Layout center replacement', error);
      destroyAll(prepared.tabs, host);
      return false;
    }
    try {
      await hooks.afterCommit?.();
    } catch (error) {
      center.restoreSavedState(kept);
      destroyAll(prepared.tabs, host);
      throw error;
    }
  } finally {
    host.setSaveSuppressed(false);
  }

  const carriedInstances = new Set(prepared.tabs.flatMap((t) => (t.moduleInstance ? [t.moduleInstance.id] : [])));
  for (const tab of formerTabs) {
    const type = tab.moduleInstance?.type ?? '';
    const endsForGood = TERMINAL_MODULE_TYPES.includes(type) || BROWSER_MODULE_TYPES.includes(type);
    try {
      if (endsForGood && !carriedInstances.has(tab.moduleInstance!.id)) host.endModuleInstance(tab);
      tab.destroy();
    } catch (error) {
      host.log('Could not destroy a former center tab', error);
    }
  }
  host.afterReplace(prepared.tabs);
  return true;
}

// The centre's half of the Core: the tab operations that the views, commands, the dock and other
// features call, with the work a change of tabs brings along (finalising module work, ending
// terminals and web views, moving instances between dock and centre, the folder watches of visible
// explorer tabs, and asking the Layout manager to save).

import type { ModuleRegistry } from '$app_core/modules/module-registry.svelte';
import type { DockPosition, ModuleInstance } from '$app_core/modules/dock-arrangement.logic';
import type { ExtractedModule, SplitPlacement } from '$app_core/modules/module-manager.svelte';
import type { FoundModule } from '$app_core/modules/dock-arrangement.logic';
import type { PaneContext, TabContext } from './tab-context';
import { CenterLayoutManager } from './center-layout/center-layout.svelte';
import { CenterTabRouter, type CenterOpenOptions } from './center-layout/center-tab-router';
import {
  BROWSER_MODULE_TYPES,
  TERMINAL_MODULE_TYPES,
  hydrateWithConcurrency,
  replaceCenterTree,
  type CenterCommitHooks,
} from './center-layout/center-replacement.logic';
import { diffPresentedExplorerTabs } from './center-layout/center-layout-view.logic';
import type { CenterBranchPath, CenterSplitDirection } from './center-layout/center-layout.logic';
import type { CenterLayoutSnapshotV1, CenterTabSnapshot, PaneSnapshot } from './center-layout/center-persistence.logic';
import { resolveNewTabStartPath } from './center-layout/new-tab-start.logic';
import { resolveNewLayoutStartPath } from './layouts/layout-snapshot.logic';
import { uuidv4 } from '$shared/utils/uuid';

/** How tabs are made; the explorer fills it (until then a placeholder pane). */
export interface CenterTabFactory {
  createExplorerTab(): TabContext;
  createModuleTab(moduleType: string, state: unknown): TabContext;
  createFromModuleInstance(instance: ModuleInstance): TabContext;
  fromCenterSnapshot(record: CenterTabSnapshot, options: { loadPane: boolean }): Promise<TabContext> | TabContext;
}

/** What the centre needs of the dock manager. */
export interface CenterDockAccess {
  findModule(instanceId: string): FoundModule | undefined;
  isPanelHosted(instanceId: string): boolean;
  extractModule(instanceId: string): ExtractedModule | undefined;
  adoptModule(instance: ModuleInstance, position: DockPosition, options?: { groupId?: string; index?: number }): boolean;
  adoptModuleInNewGroup(instance: ModuleInstance, position: DockPosition, targetGroupId: string, placement: SplitPlacement): boolean;
  /** Puts an extracted instance back exactly where it was. */
  restoreExtracted(extracted: ExtractedModule, layoutBefore: unknown): void;
  readonly layout: unknown;
}

export interface CenterControllerHost {
  readonly registry: ModuleRegistry;
  readonly docks: CenterDockAccess;
  readonly tabs: CenterTabFactory;
  scheduleSave(): void;
  scheduleActiveIdentitySave(): void;
  requestLayoutSettled(reason: string, affectedIds: string[]): void;
  /** `explorer.new_tab_behavior`, `explorer.default_new_tab_dir` and the home folder. */
  newTabBehavior(): string | undefined;
  defaultNewTabDir(): string | undefined;
  homePath(): string | undefined;
  loadSystemPaths(): Promise<void>;
  /** Pane record fields of a fresh explorer from the configured defaults (sort, view, filters). */
  defaultPaneRecord(): Partial<PaneSnapshot>;
  endModuleInstance(instance: ModuleInstance): void;
  log(message: string, error?: unknown): void;
  requestFrame?(callback: () => void): number;
  cancelFrame?(handle: number): void;
}

function isTerminalOrBrowser(type: string): boolean {
  return TERMINAL_MODULE_TYPES.includes(type) || BROWSER_MODULE_TYPES.includes(type);
}

export class CenterController {
  readonly center: CenterLayoutManager;
  readonly centerTabs: CenterTabRouter;
  #host: CenterControllerHost;
  #newId: () => string;
  #suppressSaves = false;
  #pendingFrames = new Map<string, number>();
  #restoredLoads: Promise<void> = Promise.resolve();

  constructor(host: CenterControllerHost, options: { newId?: () => string; center?: CenterLayoutManager } = {}) {
    this.#host = host;
    this.#newId = options.newId ?? uuidv4;
    this.center = options.center ?? new CenterLayoutManager(this.#newId);
    this.centerTabs = new CenterTabRouter(this.center, host.registry, {
      activateTab: (tabId) => this.switchToTab(tabId),
      createModuleTab: (type, state, groupId) => this.createModuleTab(type, state, groupId),
      stateChanged: () => this.#save(),
      log: (message, error) => host.log(message, error),
    });
  }

  // ---------------------------------------------------------------------------------------------
  // Saving and presentation

  get isCommittingReplacement(): boolean {
    return this.#suppressSaves;
  }

  #save(): void {
    if (!this.#suppressSaves) this.#host.scheduleSave();
  }

  #saveFocus(): void {
    if (!this.#suppressSaves) this.#host.scheduleActiveIdentitySave();
  }

  #presentedIds(): string[] {
    return this.center.presentedExplorerTabs.map((t) => t.id);
  }

  /** Runs a change and tells explorer tabs that were hidden or shown by it. */
  #presenting<T>(change: () => T): T {
    const before = this.#presentedIds();
    const result = change();
    this.#syncPresented(before);
    return result;
  }

  #syncPresented(before: readonly string[]): void {
    const { hidden, presented } = diffPresentedExplorerTabs(before, this.#presentedIds());
    for (const id of hidden) {
      this.#cancelFrame(id);
      this.center.tabs.get(id)?.directoryHost.onTabDeactivated();
    }
    for (const id of presented) this.#queuePresented(id);
  }

  #cancelFrame(tabId: string): void {
    const handle = this.#pendingFrames.get(tabId);
    if (handle !== undefined) (this.#host.cancelFrame ?? cancelAnimationFrame)(handle);
    this.#pendingFrames.delete(tabId);
  }

  #queuePresented(tabId: string): void {
    if (this.#pendingFrames.has(tabId)) return;
    const frame = this.#host.requestFrame ?? ((cb: () => void) => requestAnimationFrame(cb));
    const handle = frame(() => {
      this.#pendingFrames.delete(tabId);
      const tab = this.center.tabs.get(tabId);
      if (!tab || !this.center.presentedExplorerTabs.includes(tab)) return;
      tab.directoryHost.onTabActivated();
      void tab.ensureLoaded().catch((error) => this.#host.log('Could not load the folder of a tab', error));
    });
    this.#pendingFrames.set(tabId, handle);
  }

  // ---------------------------------------------------------------------------------------------
  // Creating and closing

  async createTab(path?: string, groupId?: string): Promise<TabContext> {
    const activeExplorerPath = this.center.activeExplorerPane?.navigation.currentPath;
    const tab = this.#host.tabs.createExplorerTab();
    this.#presenting(() => {
      this.center.addTab(tab, { groupId, activate: false });
      tab.init();
      this.center.activateTab(tab.id);
    });
    this.#save();
    let start = resolveNewTabStartPath({
      explicitPath: path,
      newTabBehavior: this.#host.newTabBehavior(),
      activeExplorerPath,
      defaultNewTabDir: this.#host.defaultNewTabDir(),
      homePath: this.#host.homePath(),
    });
    if (start === undefined) {
      await this.#host.loadSystemPaths();
      start = this.#host.homePath() || '/';
    }
    // The folder is part of the saved centre: save again once the tab shows it.
    void tab.pane?.navigation
      .navigateTo(start)
      .then(() => this.#save())
      .catch((error) => this.#host.log('Could not open the folder of a new tab', error));
    return tab;
  }

  createModuleTab(moduleType: string, state?: unknown, groupId?: string): TabContext {
    const tab = this.#host.tabs.createModuleTab(moduleType, state);
    this.#presenting(() => {
      this.center.addTab(tab, { groupId, activate: false });
      tab.init();
      this.center.activateTab(tab.id);
    });
    this.#save();
    return tab;
  }

  addTab(tab: TabContext): void {
    this.#presenting(() => this.center.addTab(tab));
    this.#save();
  }

  async requestCloseTab(tabId: string): Promise<boolean> {
    const tab = this.center.tabs.get(tabId);
    if (!tab) return false;
    const instance = tab.moduleInstance;
    const finalize = instance ? this.#host.registry.getModuleByType(instance.type)?.finalizeCenterTab : undefined;
    if (instance && finalize) {
      let agreed: boolean;
      try {
        agreed = (await finalize(instance)) !== false;
      } catch (error) {
        this.#host.log(`Module finalizer failed for "${instance.type}"`, error);
        agreed = false;
      }
      if (!agreed) {
        this.switchToTab(tabId);
        return false;
      }
    }
    if (!this.center.tabs.has(tabId)) return false;
    this.closeTab(tabId);
    return true;
  }

  closeTab(tabId: string): void {
    const tab = this.center.tabs.get(tabId);
    if (!tab) return;
    if (tab.moduleInstance && isTerminalOrBrowser(tab.moduleInstance.type)) this.#host.endModuleInstance(tab.moduleInstance);
    this.#presenting(() => this.center.removeTab(tabId));
    this.#cancelFrame(tabId);
    tab.destroy();
    this.#save();
  }

  // ---------------------------------------------------------------------------------------------
  // Pinning and duplicating

  canPinTab(tabId: string): boolean {
    const tab = this.center.tabs.get(tabId);
    if (!tab) return false;
    if (tab.isFileExplorer) return true;
    return !!this.#host.registry.getModuleByType(tab.moduleInstance!.type)?.canReplaceCenterTab;
  }

  pinTab(tabId: string): void {
    const tab = this.center.tabs.get(tabId);
    if (!tab || tab.pinned || !this.canPinTab(tabId)) return;
    tab.pinned = true;
    this.#save();
  }

  unpinTab(tabId: string): void {
    const tab = this.center.tabs.get(tabId);
    if (!tab || !tab.pinned) return;
    tab.pinned = false;
    this.#save();
  }

  togglePinTab(tabId: string): void {
    if (this.center.tabs.get(tabId)?.pinned) this.unpinTab(tabId);
    else this.pinTab(tabId);
  }

  async returnToPinnedLocation(tabId: string): Promise<void> {
    const tab = this.center.tabs.get(tabId);
    if (!tab?.pinned || !tab.isFileExplorer || !tab.pinnedLocation || !tab.pane) return;
    await tab.pane.navigation.navigateTo(tab.pinnedLocation);
  }

  async duplicateTab(tabId: string): Promise<TabContext | undefined> {
    const tab = this.center.tabs.get(tabId);
    const group = this.center.groupForTab(tabId);
    if (!tab || !group) return undefined;
    if (tab.moduleInstance && !this.#host.registry.allowsMultiple(tab.moduleInstance.type)) return undefined;
    const source = JSON.parse(JSON.stringify(tab.toCenterSnapshot())) as CenterTabSnapshot;
    const record: CenterTabSnapshot =
      source.kind === 'explorer'
        ? { kind: 'explorer', id: this.#newId(), pinned: false, pane: { ...source.pane, id: this.#newId() } }
        : { kind: 'module', id: this.#newId(), pinned: false, module: { ...source.module, id: this.#newId() } };
    const copy = await this.#host.tabs.fromCenterSnapshot(record, { loadPane: true });
    const index = this.center.groupForTab(tabId)?.tabIds.indexOf(tabId) ?? group.tabIds.indexOf(tabId);
    this.#presenting(() => this.center.addTab(copy, { groupId: group.id, index: index + 1 }));
    copy.init();
    this.#save();
    return copy;
  }

  // ---------------------------------------------------------------------------------------------
  // Focus and structure

  switchToTab(tabId: string): void {
    if (!this.center.tabs.has(tabId)) return;
    if (this.#presenting(() => this.center.activateTab(tabId))) this.#saveFocus();
  }

  activateCenterGroup(groupId: string): void {
    if (this.center.activateGroup(groupId)) this.#saveFocus();
  }

  setCenterBranchRatio(path: CenterBranchPath, ratio: number): void {
    const before = this.center.root;
    this.center.setBranchRatio(path, ratio);
    if (this.center.root !== before) this.#save();
  }

  moveTab(tabId: string, toIndex: number): void {
    const before = this.center.root;
    this.center.reorderTab(tabId, toIndex);
    if (this.center.root !== before) this.#save();
  }

  moveCenterTab(tabId: string, groupId: string, index?: number): void {
    if (!this.center.tabs.has(tabId)) return;
    this.#presenting(() => this.center.moveTab(tabId, groupId, index));
    this.#save();
  }

  /** Drag previews change the tree live but are never saved; the commit saves once. */
  previewReorderTab(tabId: string, toIndex: number): void {
    this.#presenting(() => this.center.previewReorderTab(tabId, toIndex));
  }

  previewMoveTab(tabId: string, groupId: string, index?: number): void {
    this.#presenting(() => this.center.previewMoveTab(tabId, groupId, index));
  }

  commitCenterTabLiveReorder(): boolean {
    const committed = this.#presenting(() => this.center.commitLiveReorder());
    if (committed) this.#save();
    return committed;
  }

  cancelCenterTabLiveReorder(): boolean {
    return this.#presenting(() => this.center.cancelLiveReorder());
  }

  moveCenterTabToNewGroup(tabId: string, targetGroupId: string, direction: CenterSplitDirection): string | undefined {
    const id = this.#presenting(() => this.center.moveTabToNewGroup(tabId, targetGroupId, direction));
    if (id === undefined) return undefined;
    this.#host.requestLayoutSettled('center-structure', [id]);
    this.#save();
    return id;
  }

  closeEmptyCenterGroup(groupId: string): boolean {
    const closed = this.#presenting(() => this.center.closeEmptyGroup(groupId));
    if (!closed) return false;
    this.#host.requestLayoutSettled('center-structure', [groupId]);
    this.#save();
    return true;
  }

  updateTabModuleState(tabId: string, state: unknown): void {
    const tab = this.center.tabs.get(tabId);
    if (!tab?.moduleInstance) return;
    tab.updateModuleState(state);
    this.#save();
  }

  // ---------------------------------------------------------------------------------------------
  // Between dock and centre

  movePanelModuleToCenter(instanceId: string, groupId: string, index?: number): boolean {
    const found = this.#host.docks.findModule(instanceId);
    if (!found || !this.#host.registry.canPlaceInPosition(found.instance.type, 'center')) return false;
    const layoutBefore = this.#host.docks.layout;
    const extracted = this.#host.docks.extractModule(instanceId);
    if (!extracted) return false;
    const tab = this.#host.tabs.createFromModuleInstance(extracted.instance);
    try {
      this.#presenting(() => this.center.addTab(tab, { groupId, index }));
    } catch (error) {
      this.#host.docks.restoreExtracted(extracted, layoutBefore);
      throw error;
    }
    tab.init();
    this.#host.requestLayoutSettled('center-structure', [groupId]);
    this.#save();
    return true;
  }

  movePanelModuleToNewCenterGroup(instanceId: string, targetGroupId: string, direction: CenterSplitDirection): boolean {
    const found = this.#host.docks.findModule(instanceId);
    if (!found || !this.#host.registry.canPlaceInPosition(found.instance.type, 'center')) return false;
    if (!this.center.canSplitGroup(targetGroupId, direction)) return false;
    const newGroupId = this.#newId();
    this.center.splitGroup(targetGroupId, newGroupId, direction);
    this.#host.requestLayoutSettled('center-structure', [targetGroupId, newGroupId]);
    return this.movePanelModuleToCenter(instanceId, newGroupId);
  }

  #toDock(tabId: string, position: DockPosition, adopt: (instance: ModuleInstance) => boolean): boolean {
    const tab = this.center.tabs.get(tabId);
    const instance = tab?.moduleInstance;
    if (!tab || !instance || !this.#host.registry.canPlaceInPosition(instance.type, position)) return false;
    if (!adopt(instance)) return false;
    this.#presenting(() => this.center.removeTab(tabId));
    this.#cancelFrame(tabId);
    tab.destroy();
    this.#save();
    return true;
  }

  moveCenterModuleToPanel(tabId: string, position: DockPosition, groupId?: string, index?: number): boolean {
    return this.#toDock(tabId, position, (instance) => this.#host.docks.adoptModule(instance, position, { groupId, index }));
  }

  moveCenterModuleToNewPanelGroup(tabId: string, position: DockPosition, targetGroupId: string, placement: SplitPlacement): boolean {
    return this.#toDock(tabId, position, (instance) =>
      this.#host.docks.adoptModuleInNewGroup(instance, position, targetGroupId, placement),
    );
  }

  // ---------------------------------------------------------------------------------------------
  // Whole-centre replacement and the fresh centre of a new Layout

  replaceCenterTree(snapshot: CenterLayoutSnapshotV1, hooks: CenterCommitHooks = {}): Promise<boolean> {
    return replaceCenterTree(
      {
        center: this.center,
        createStagedManager: () => new CenterLayoutManager(this.#newId),
        buildTab: (record) => this.#host.tabs.fromCenterSnapshot(record, { loadPane: false }),
        isPanelHosted: (id) => this.#host.docks.isPanelHosted(id),
        finalizerFor: (tab) => {
          const finalize = this.#host.registry.getModuleByType(tab.moduleInstance!.type)?.finalizeCenterTab;
          return finalize ? (t) => finalize(t.moduleInstance!) : undefined;
        },
        setSaveSuppressed: (suppressed) => (this.#suppressSaves = suppressed),
        endModuleInstance: (tab) => this.#host.endModuleInstance(tab.moduleInstance!),
        afterReplace: (tabs) => this.#afterReplace(tabs),
        log: (message, error) => this.#host.log(message, error),
      },
      snapshot,
      hooks,
    );
  }

  /** Settles once the folders of the tabs on screen after the last whole-centre replacement have loaded (or failed). */
  restoredLoads(): Promise<void> {
    return this.#restoredLoads;
  }

  #afterReplace(tabs: readonly TabContext[]): void {
    for (const id of [...this.#pendingFrames.keys()]) this.#cancelFrame(id);
    const presented = this.center.presentedExplorerTabs;
    for (const tab of tabs) {
      if (!tab.isFileExplorer) continue;
      if (presented.includes(tab)) tab.directoryHost.onTabActivated();
      else tab.directoryHost.onTabDeactivated();
    }
    this.#restoredLoads = hydrateWithConcurrency(presented, (tab) => tab.ensureLoaded()).then((results) => {
      for (const r of results) if (r.status === 'rejected') this.#host.log('Could not load the folder of a restored tab', r.reason);
    });
    this.#host.requestLayoutSettled('center-structure', []);
  }

  /** One group with one explorer tab at the default folder (the fresh centre of a new Layout). */
  async createDefaultCenter(): Promise<CenterLayoutSnapshotV1> {
    if (!(this.#host.defaultNewTabDir() ?? '').trim() && !this.#host.homePath()) await this.#host.loadSystemPaths();
    const path = resolveNewLayoutStartPath(this.#host.defaultNewTabDir(), this.#host.homePath());
    const groupId = this.#newId();
    const tabId = this.#newId();
    const pane: PaneSnapshot = {
      ...this.#host.defaultPaneRecord(),
      id: this.#newId(),
      path,
      historyStack: [path],
      historyIndex: 0,
      selectedPaths: [],
    };
    return {
      version: 1,
      root: { kind: 'group', id: groupId, tabIds: [tabId], activeTabId: tabId },
      activeGroupId: groupId,
      tabs: [{ kind: 'explorer', id: tabId, pinned: false, pane }],
    };
  }

  // ---------------------------------------------------------------------------------------------
  // Openers

  openModule(moduleType: string, state: unknown, options?: CenterOpenOptions): Promise<TabContext> {
    return this.centerTabs.open(moduleType, state, options);
  }

  async openFolderTab(path: string): Promise<TabContext> {
    const existing = this.centerTabs.resolveExistingExplorerAtPath(path);
    if (existing) {
      this.switchToTab(existing.id);
      return existing;
    }
    return this.createTab(path);
  }

  async openExternalLocation(path: string, options: { disposition?: string } = {}): Promise<TabContext> {
    const existing = this.centerTabs.resolveExistingExplorerAtPath(path, options.disposition);
    if (existing) {
      this.switchToTab(existing.id);
      return existing;
    }
    const reuseId = this.centerTabs.resolveExternalLocationReuseTabId(options.disposition);
    const reuse = reuseId !== undefined ? this.center.tabs.get(reuseId) : undefined;
    if (reuse?.pane) {
      this.switchToTab(reuse.id);
      await reuse.pane.navigation.navigateTo(path);
      this.#save();
      return reuse;
    }
    return this.createTab(path);
  }

  async resolveReplaceableExplorerInActiveGroup(options: { disposition?: string; createPath?: string } = {}): Promise<TabContext> {
    const reuseId = this.centerTabs.resolveExternalLocationReuseTabId(options.disposition);
    const reuse = reuseId !== undefined ? this.center.tabs.get(reuseId) : undefined;
    if (reuse) {
      this.switchToTab(reuse.id);
      return reuse;
    }
    return this.createTab(options.createPath);
  }

  findExplorerPaneById(paneId: string): PaneContext | undefined {
    if (!paneId) return undefined;
    return this.center.tabsArray.find((t) => t.pane?.id === paneId)?.pane;
  }

  get fileExplorerTabs(): TabContext[] {
    return this.center.tabsArray.filter((t) => t.isFileExplorer);
  }
}

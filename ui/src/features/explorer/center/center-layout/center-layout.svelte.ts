// The reactive owner of the centre: the split tree, the active group, the tab registry and the
// activation recency. Every change replaces records as a whole so views can tell by identity.

import type { TabContext, PaneContext } from '../tab-context';
import {
  closeCenterTab,
  closeEmptyCenterGroup,
  createEmptyCenterGroup,
  insertCenterTab,
  isRootGroup,
  listCenterGroups,
  listCenterTabIds,
  moveCenterTab,
  moveCenterTabToNewGroup,
  normalizeCenterTree,
  reorderCenterTab,
  setCenterBranchRatio,
  setCenterGroupActiveTab,
  splitCenterGroup,
  type CenterBranchPath,
  type CenterSplitDirection,
  type CenterSplitTreeNode,
  type CenterTabGroupNode,
  type MoveCenterTabOptions,
} from './center-layout.logic';
import {
  createCenterLayoutSnapshot,
  normalizeCenterLayoutSnapshot,
  validateCenterLayoutSnapshot,
  type CenterLayoutSnapshotV1,
} from './center-persistence.logic';
import { canSplitCenterGroup, type CenterNodeMinimumSize } from './center-layout-view.logic';
import { uuidv4 } from '$shared/utils/uuid';

export interface AddTabOptions {
  groupId?: string;
  index?: number;
  activate?: boolean;
}

/** Everything a replacement needs to put the centre back as it was. */
export interface CenterLayoutSavedState {
  readonly root: CenterSplitTreeNode;
  readonly activeGroupId: string;
  readonly registry: Map<string, TabContext>;
  readonly activationRecency: readonly string[];
  readonly explorerRecency: readonly string[];
}

export class CenterLayoutManager {
  root: CenterSplitTreeNode = $state.raw(createEmptyCenterGroup(''));
  activeGroupId: string = $state.raw('');
  #registry = $state.raw<Map<string, TabContext>>(new Map());
  #activationRecency = $state.raw<readonly string[]>([]);
  #explorerRecency = $state.raw<readonly string[]>([]);
  #groupSizes = new Map<string, CenterNodeMinimumSize>();
  #liveReorder: { root: CenterSplitTreeNode; activeGroupId: string } | undefined;

  private readonly newId: () => string;

  constructor(newId: () => string = uuidv4) {
    this.newId = newId;
    const group = createEmptyCenterGroup(this.newId());
    this.root = group;
    this.activeGroupId = group.id;
  }

  // ---------------------------------------------------------------------------------------------
  // Derived values

  get tabs(): Map<string, TabContext> {
    return this.#registry;
  }

  get tabsArray(): TabContext[] {
    return [...this.#registry.values()];
  }

  get groups(): CenterTabGroupNode[] {
    return listCenterGroups(this.root);
  }

  get activeGroup(): CenterTabGroupNode {
    const groups = listCenterGroups(this.root);
    return groups.find((g) => g.id === this.activeGroupId) ?? groups[0];
  }

  get activeTab(): TabContext | undefined {
    const id = this.activeGroup.activeTabId;
    return id === undefined ? undefined : this.#registry.get(id);
  }

  get activeExplorerPane(): PaneContext | undefined {
    const tab = this.activeTab;
    return tab && tab.isFileExplorer ? tab.pane : undefined;
  }

  get inspectorExplorerPane(): PaneContext | undefined {
    for (let i = this.#explorerRecency.length - 1; i >= 0; i -= 1) {
      const tab = this.#registry.get(this.#explorerRecency[i]);
      if (tab?.isFileExplorer && tab.pane) return tab.pane;
    }
    for (const tab of this.#registry.values()) if (tab.isFileExplorer && tab.pane) return tab.pane;
    return undefined;
  }

  get explorerRecencyOldestFirst(): readonly string[] {
    return this.#explorerRecency;
  }

  get activationRecencyOldestFirst(): readonly string[] {
    return this.#activationRecency;
  }

  get presentedTabs(): TabContext[] {
    const out: TabContext[] = [];
    for (const group of listCenterGroups(this.root)) {
      if (group.activeTabId === undefined) continue;
      const tab = this.#registry.get(group.activeTabId);
      if (tab) out.push(tab);
    }
    return out;
  }

  get presentedExplorerTabs(): TabContext[] {
    return this.presentedTabs.filter((t) => t.isFileExplorer);
  }

  get isLiveReorderActive(): boolean {
    return this.#liveReorder !== undefined;
  }

  groupForTab(tabId: string): CenterTabGroupNode | undefined {
    return listCenterGroups(this.root).find((g) => g.tabIds.includes(tabId));
  }

  groupForExplorerPane(paneId: string): CenterTabGroupNode | undefined {
    for (const tab of this.#registry.values()) {
      if (tab.isFileExplorer && tab.pane?.id === paneId) return this.groupForTab(tab.id);
    }
    return undefined;
  }

  groupForModuleInstance(instanceId: string): CenterTabGroupNode | undefined {
    for (const tab of this.#registry.values()) {
      if (tab.moduleInstance?.id === instanceId) return this.groupForTab(tab.id);
    }
    return undefined;
  }

  hasGroup(groupId: string): boolean {
    return listCenterGroups(this.root).some((g) => g.id === groupId);
  }

  // ---------------------------------------------------------------------------------------------
  // Bookkeeping

  #recordActivation(tabId: string | undefined): void {
    if (tabId === undefined) return;
    const tab = this.#registry.get(tabId);
    if (!tab) return;
    this.#activationRecency = [...this.#activationRecency.filter((id) => id !== tabId), tabId];
    if (tab.isFileExplorer) this.#explorerRecency = [...this.#explorerRecency.filter((id) => id !== tabId), tabId];
  }

  #rebuildRegistry(): void {
    const next = new Map<string, TabContext>();
    for (const id of listCenterTabIds(this.root)) {
      const tab = this.#registry.get(id);
      if (tab) next.set(id, tab);
    }
    this.#registry = next;
  }

  #setTree(root: CenterSplitTreeNode, activeGroupId: string = this.activeGroupId): void {
    const normalized = normalizeCenterTree(root, activeGroupId);
    this.root = normalized.root;
    this.activeGroupId = normalized.activeGroupId;
  }

  // ---------------------------------------------------------------------------------------------
  // Operations

  clear(): void {
    const group = createEmptyCenterGroup(this.newId());
    this.#registry = new Map();
    this.#activationRecency = [];
    this.#explorerRecency = [];
    this.#liveReorder = undefined;
    this.root = group;
    this.activeGroupId = group.id;
  }

  addTab(tab: TabContext, options: AddTabOptions = {}): void {
    if (this.#registry.has(tab.id) || listCenterTabIds(this.root).includes(tab.id)) {
      throw new Error(`Duplicate center tab id: ${tab.id}`);
    }
    const groupId = options.groupId ?? this.activeGroup.id;
    if (!this.hasGroup(groupId)) throw new Error(`Unknown center tab group: ${groupId}`);
    const activate = options.activate ?? true;
    const root = insertCenterTab(this.root, groupId, tab.id, options.index, activate);
    const registry = new Map(this.#registry);
    registry.set(tab.id, tab);
    this.#registry = registry;
    if (activate) {
      this.#setTree(root, groupId);
      this.#recordActivation(tab.id);
    } else {
      this.#setTree(root);
      if (tab.isFileExplorer) this.#explorerRecency = [...this.#explorerRecency, tab.id];
    }
  }

  removeTab(tabId: string): TabContext | undefined {
    const tab = this.#registry.get(tabId);
    const group = this.groupForTab(tabId);
    if (!tab || !group) return undefined;
    let preferred: string | undefined;
    if (group.activeTabId === tabId) {
      for (let i = this.#activationRecency.length - 1; i >= 0; i -= 1) {
        const id = this.#activationRecency[i];
        if (id !== tabId && group.tabIds.includes(id)) {
          preferred = id;
          break;
        }
      }
    }
    this.#setTree(closeCenterTab(this.root, tabId, preferred));
    const registry = new Map(this.#registry);
    registry.delete(tabId);
    this.#registry = registry;
    this.#activationRecency = this.#activationRecency.filter((id) => id !== tabId);
    this.#explorerRecency = this.#explorerRecency.filter((id) => id !== tabId);
    this.#recordActivation(this.activeGroup.activeTabId);
    return tab;
  }

  activateTab(tabId: string): boolean {
    const group = this.groupForTab(tabId);
    if (!group || !this.#registry.has(tabId)) return false;
    if (group.id === this.activeGroup.id && group.activeTabId === tabId) return false;
    this.root = setCenterGroupActiveTab(this.root, group.id, tabId);
    this.activeGroupId = group.id;
    this.#recordActivation(tabId);
    return true;
  }

  activateGroup(groupId: string): boolean {
    const group = listCenterGroups(this.root).find((g) => g.id === groupId);
    if (!group || group.id === this.activeGroup.id) return false;
    this.activeGroupId = groupId;
    this.#recordActivation(group.activeTabId);
    return true;
  }

  setBranchRatio(path: CenterBranchPath, ratio: number): void {
    this.root = setCenterBranchRatio(this.root, path, ratio);
  }

  reorderTab(tabId: string, toIndex: number): void {
    const group = this.groupForTab(tabId);
    if (!group) return;
    this.#setTree(reorderCenterTab(this.root, group.id, tabId, toIndex));
    this.#rebuildRegistry();
  }

  moveTab(tabId: string, targetGroupId: string, index?: number, options?: MoveCenterTabOptions): void {
    this.#setTree(moveCenterTab(this.root, tabId, targetGroupId, index, options), targetGroupId);
    this.#rebuildRegistry();
    if (this.groupForTab(tabId)?.activeTabId === tabId) this.#recordActivation(tabId);
  }

  moveTabToNewGroup(tabId: string, targetGroupId: string, direction: CenterSplitDirection, newGroupId?: string): string | undefined {
    const target = listCenterGroups(this.root).find((g) => g.id === targetGroupId);
    if (!target || !this.groupForTab(tabId)) return undefined;
    if (!this.canSplitGroup(targetGroupId, direction)) return undefined;
    if (target.tabIds.length === 1 && target.tabIds[0] === tabId) return undefined;
    newGroupId ??= this.newId();
    this.#setTree(moveCenterTabToNewGroup(this.root, tabId, targetGroupId, newGroupId, direction), newGroupId);
    this.#rebuildRegistry();
    this.#recordActivation(tabId);
    return newGroupId;
  }

  splitGroup(groupId: string, newGroupId: string, direction: CenterSplitDirection): void {
    this.#setTree(splitCenterGroup(this.root, groupId, createEmptyCenterGroup(newGroupId), direction, 0.5), newGroupId);
  }

  closeEmptyGroup(groupId: string): boolean {
    const group = listCenterGroups(this.root).find((g) => g.id === groupId);
    if (!group || group.tabIds.length > 0 || isRootGroup(this.root, groupId)) return false;
    this.#setTree(closeEmptyCenterGroup(this.root, groupId));
    this.#groupSizes.delete(groupId);
    return true;
  }

  setGroupMeasuredSize(groupId: string, size: CenterNodeMinimumSize): void {
    const previous = this.#groupSizes.get(groupId);
    if (previous && previous.width === size.width && previous.height === size.height) return;
    this.#groupSizes.set(groupId, { width: size.width, height: size.height });
  }

  getGroupMeasuredSize(groupId: string): CenterNodeMinimumSize | undefined {
    return this.#groupSizes.get(groupId);
  }

  canSplitGroup(groupId: string, direction: CenterSplitDirection): boolean {
    if (!this.hasGroup(groupId)) return false;
    const size = this.#groupSizes.get(groupId);
    return size === undefined ? true : canSplitCenterGroup(size, direction);
  }

  // ---------------------------------------------------------------------------------------------
  // Drag previews

  #holdLiveReorder(): void {
    if (!this.#liveReorder) this.#liveReorder = { root: this.root, activeGroupId: this.activeGroupId };
  }

  previewReorderTab(tabId: string, toIndex: number): void {
    this.#holdLiveReorder();
    this.reorderTab(tabId, toIndex);
  }

  previewMoveTab(tabId: string, targetGroupId: string, index?: number): void {
    this.#holdLiveReorder();
    this.moveTab(tabId, targetGroupId, index, { preserveEmptySource: true });
  }

  /** Makes a drag preview final and removes the groups the drag emptied. */
  commitLiveReorder(): boolean {
    const held = this.#liveReorder;
    if (!held) return false;
    this.#liveReorder = undefined;
    const wasFilled = new Set(
      listCenterGroups(held.root)
        .filter((g) => g.tabIds.length > 0)
        .map((g) => g.id),
    );
    for (const group of listCenterGroups(this.root)) {
      if (group.tabIds.length === 0 && wasFilled.has(group.id)) this.closeEmptyGroup(group.id);
    }
    return true;
  }

  cancelLiveReorder(): boolean {
    const held = this.#liveReorder;
    if (!held) return false;
    this.#liveReorder = undefined;
    this.root = held.root;
    this.activeGroupId = held.activeGroupId;
    this.#rebuildRegistry();
    return true;
  }

  // ---------------------------------------------------------------------------------------------
  // Snapshots

  restore(snapshot: CenterLayoutSnapshotV1, tabs: readonly TabContext[]): void {
    const { errors } = validateCenterLayoutSnapshot(snapshot);
    if (errors.length > 0) throw new Error(errors.join('; '));
    const normalized = normalizeCenterLayoutSnapshot(snapshot);
    const byId = new Map(tabs.map((t) => [t.id, t] as const));
    if (byId.size !== normalized.tabs.length || tabs.length !== normalized.tabs.length) {
      throw new Error('Center tab registry does not match the snapshot');
    }
    for (const record of normalized.tabs) {
      if (!byId.has(record.id)) throw new Error(`Missing restored center tab: ${record.id}`);
    }
    this.#liveReorder = undefined;
    this.root = normalized.root;
    this.activeGroupId = normalized.activeGroupId;
    this.#registry = byId;
    this.#explorerRecency = tabs.filter((t) => t.isFileExplorer).map((t) => t.id);
    this.#activationRecency = [];
    this.#rebuildRegistry();
    this.#recordActivation(this.activeGroup.activeTabId);
  }

  saveState(): CenterLayoutSavedState {
    return {
      root: this.root,
      activeGroupId: this.activeGroupId,
      registry: this.#registry,
      activationRecency: this.#activationRecency,
      explorerRecency: this.#explorerRecency,
    };
  }

  restoreSavedState(state: CenterLayoutSavedState): void {
    this.#liveReorder = undefined;
    this.root = state.root;
    this.activeGroupId = state.activeGroupId;
    this.#registry = state.registry;
    this.#activationRecency = state.activationRecency;
    this.#explorerRecency = state.explorerRecency;
  }

  toSnapshot(): CenterLayoutSnapshotV1 {
    return createCenterLayoutSnapshot(
      this.root,
      this.activeGroupId,
      this.tabsArray.map((t) => t.toCenterSnapshot()),
    );
  }
}

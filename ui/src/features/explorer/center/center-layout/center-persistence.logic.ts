// The centre snapshot (version 1): the split tree, the active group and one record per placed tab.
// This is exactly what a saved Layout stores.

import {
  CENTER_LAYOUT_SNAPSHOT_VERSION,
  type CenterSplitTreeNode,
  listCenterGroups,
  normalizeCenterTree,
  setCenterGroupActiveTab,
  validateCenterTree,
  type CenterTreeValidationResult,
} from './center-layout.logic';

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

/** The explorer pane's own record; this layer only carries it. */
export interface PaneSnapshot {
  id: string;
  path: string;
  historyStack?: string[];
  historyIndex?: number;
  viewMode?: string;
  sortMode?: string;
  sortOrder?: string;
  sortCriteria?: JsonValue;
  filterGroup?: JsonValue;
  selectedPaths?: string[];
  columnConfig?: JsonValue;
  groupBy?: JsonValue;
  groupDirection?: string;
  collapsedGroups?: JsonValue;
  filterScope?: JsonValue;
  showFiles?: boolean;
  activeSavedViewsByScope?: Record<string, string>;
  activeSubToolbarId?: string | null;
  viewConfigurationPanelOpen?: true;
  [key: string]: unknown;
}

export interface ModuleInstanceSnapshot {
  id: string;
  type: string;
  title?: string;
  state?: unknown;
}

export interface ExplorerTabSnapshot {
  kind: 'explorer';
  id: string;
  pinned: boolean;
  pinnedLocation?: string;
  pane: PaneSnapshot;
}

export interface ModuleTabSnapshot {
  kind: 'module';
  id: string;
  pinned: boolean;
  module: ModuleInstanceSnapshot;
}

export type CenterTabSnapshot = ExplorerTabSnapshot | ModuleTabSnapshot;

export interface CenterLayoutSnapshotV1 {
  version: 1;
  root: CenterSplitTreeNode;
  activeGroupId: string;
  tabs: CenterTabSnapshot[];
}

export type LayoutCenterSnapshot = CenterLayoutSnapshotV1;

export const PAGE_TAB_MODULE_TYPE = 'korvel.module.page-tab';

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function deepCopy<T>(value: T): T {
  return JSON.parse(JSON.stringify(value)) as T;
}

export function isPageTabModuleType(type: unknown): boolean {
  return type === PAGE_TAB_MODULE_TYPE || type === 'page-tab';
}

/** Quick shape test of parsed stored text. */
export function isCenterLayoutSnapshot(value: unknown): value is CenterLayoutSnapshotV1 {
  return (
    isRecord(value) &&
    value.version === CENTER_LAYOUT_SNAPSHOT_VERSION &&
    'root' in value &&
    Array.isArray(value.tabs) &&
    typeof value.activeGroupId === 'string'
  );
}

export function validateCenterLayoutSnapshot(snapshot: unknown): CenterTreeValidationResult {
  if (!isRecord(snapshot)) return { valid: false, errors: ['Center layout snapshot is not an object'] };
  const errors = [...validateCenterTree(snapshot.root).errors];
  if (snapshot.version !== CENTER_LAYOUT_SNAPSHOT_VERSION) {
    errors.push(`Unsupported center layout version: ${String(snapshot.version)}`);
  }

  const placed = new Set<string>();
  const groupIds = new Set<string>();
  const walk = (node: unknown, seen: Set<unknown>): void => {
    if (!isRecord(node) || seen.has(node)) return;
    seen.add(node);
    if (node.kind === 'group') {
      if (typeof node.id === 'string') groupIds.add(node.id);
      if (Array.isArray(node.tabIds)) for (const id of node.tabIds) if (typeof id === 'string' && id !== '') placed.add(id);
    } else if (node.kind === 'branch') {
      walk(node.first, seen);
      walk(node.second, seen);
    }
  };
  walk(snapshot.root, new Set());

  if (typeof snapshot.activeGroupId !== 'string' || !groupIds.has(snapshot.activeGroupId)) {
    errors.push(`Unknown active center tab group: ${String(snapshot.activeGroupId)}`);
  }

  if (!Array.isArray(snapshot.tabs)) {
    errors.push('Center layout snapshot tabs must be a list');
    return { valid: false, errors };
  }
  const recorded = new Set<string>();
  for (const record of snapshot.tabs as unknown[]) {
    const id = isRecord(record) ? record.id : undefined;
    if (typeof id !== 'string' || id === '') {
      errors.push('Center tab snapshot has an invalid id');
      continue;
    }
    if (recorded.has(id)) {
      errors.push(`Duplicate center tab snapshot id: ${id}`);
      continue;
    }
    recorded.add(id);
    if (!placed.has(id)) errors.push(`Center tab snapshot ${id} is not placed in the tree`);
  }
  for (const id of placed) if (!recorded.has(id)) errors.push(`Center tree tab ${id} has no snapshot`);
  return { valid: errors.length === 0, errors };
}

function assertValidSnapshot(snapshot: unknown): asserts snapshot is CenterLayoutSnapshotV1 {
  const { errors } = validateCenterLayoutSnapshot(snapshot);
  if (errors.length > 0) throw new Error(errors.join('; '));
}

/** Deep copy with the tree normalised (ratios clamped, active tabs and active group repaired). */
export function normalizeCenterLayoutSnapshot(snapshot: CenterLayoutSnapshotV1): CenterLayoutSnapshotV1 {
  if (!isRecord(snapshot)) throw new Error('Center layout snapshot is not an object');
  const copy = deepCopy(snapshot) as CenterLayoutSnapshotV1;
  const activeGroupId = typeof copy.activeGroupId === 'string' ? copy.activeGroupId : undefined;
  const tree = normalizeCenterTree(copy.root, activeGroupId);
  const result = {
    ...copy,
    version: CENTER_LAYOUT_SNAPSHOT_VERSION,
    root: tree.root,
    activeGroupId: tree.activeGroupId,
  } as CenterLayoutSnapshotV1;
  assertValidSnapshot(result);
  return result;
}

export function createCenterLayoutSnapshot(
  root: CenterSplitTreeNode,
  activeGroupId: string,
  tabs: readonly CenterTabSnapshot[],
): CenterLayoutSnapshotV1 {
  const parsed = JSON.parse(JSON.stringify({ version: CENTER_LAYOUT_SNAPSHOT_VERSION, root, activeGroupId, tabs })) as unknown;
  assertValidSnapshot(parsed);
  return normalizeCenterLayoutSnapshot(parsed);
}

/** Changes only the focus of a stored snapshot. */
export function patchCenterLayoutActiveIdentity(
  snapshot: CenterLayoutSnapshotV1,
  activeGroupId: string,
  activeTabId?: string | null,
): CenterLayoutSnapshotV1 {
  assertValidSnapshot(snapshot);
  const group = listCenterGroups(snapshot.root).find((g) => g.id === activeGroupId);
  if (!group) throw new Error(`Unknown active center tab group: ${activeGroupId}`);
  let root = snapshot.root;
  if (activeTabId !== undefined && activeTabId !== null) {
    if (!group.tabIds.includes(activeTabId)) {
      throw new Error(`Tab ${activeTabId} is not in active center tab group ${activeGroupId}`);
    }
    root = setCenterGroupActiveTab(normalizeCenterTree(root).root, activeGroupId, activeTabId);
  }
  return normalizeCenterLayoutSnapshot({ ...snapshot, root, activeGroupId });
}

/** Every module instance id of a snapshot's module tabs. */
export function snapshotModuleInstanceIds(snapshot: CenterLayoutSnapshotV1): string[] {
  return snapshot.tabs.flatMap((t) => (t.kind === 'module' && t.module && typeof t.module.id === 'string' ? [t.module.id] : []));
}

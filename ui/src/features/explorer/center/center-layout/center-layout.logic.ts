// The centre's split tree: a binary tree of branches whose leaves are tab groups.
//
// Every record here is plain and frozen; operations return new trees, rebuilding the branches on the
// way to a change and sharing every subtree that did not change. Invalid input raises one Error whose
// message lists every problem found, joined by "; ".

export type CenterBranchDirection = 'horizontal' | 'vertical';
export type CenterSplitDirection = 'left' | 'right' | 'above' | 'below';
export type CenterBranchStep = 'first' | 'second';
export type CenterBranchPath = readonly CenterBranchStep[];

export interface CenterTabGroupNode {
  readonly kind: 'group';
  readonly id: string;
  readonly tabIds: readonly string[];
  readonly activeTabId?: string;
}

export interface CenterSplitBranchNode {
  readonly kind: 'branch';
  readonly direction: CenterBranchDirection;
  readonly ratio: number;
  readonly first: CenterSplitTreeNode;
  readonly second: CenterSplitTreeNode;
}

export type CenterSplitTreeNode = CenterTabGroupNode | CenterSplitBranchNode;

export interface CenterTabLocation {
  readonly group: CenterTabGroupNode;
  readonly groupId: string;
  readonly index: number;
}

export interface CenterTreeValidationResult {
  valid: boolean;
  errors: string[];
}

export interface NormalizedCenterTree {
  root: CenterSplitTreeNode;
  activeGroupId: string;
}

export const CENTER_LAYOUT_SNAPSHOT_VERSION = 1;
export const CENTER_SPLIT_RATIO_MIN = 0.1;
export const CENTER_SPLIT_RATIO_MAX = 0.9;
export const CENTER_GROUP_MIN_WIDTH = 240;
export const CENTER_GROUP_MIN_HEIGHT = 160;
export const CENTER_SPLIT_DIVIDER_SIZE = 4;
export const CENTER_RESTORE_HYDRATION_CONCURRENCY = 3;

// ---------------------------------------------------------------------------------------------
// Records

function freezeGroup(id: string, tabIds: readonly string[], activeTabId?: string): CenterTabGroupNode {
  const group: { kind: 'group'; id: string; tabIds: readonly string[]; activeTabId?: string } = {
    kind: 'group',
    id,
    tabIds: Object.isFrozen(tabIds) ? tabIds : Object.freeze([...tabIds]),
  };
  if (activeTabId !== undefined) group.activeTabId = activeTabId;
  return Object.freeze(group);
}

function freezeBranch(
  direction: CenterBranchDirection,
  ratio: number,
  first: CenterSplitTreeNode,
  second: CenterSplitTreeNode,
): CenterSplitBranchNode {
  return Object.freeze({ kind: 'branch', direction, ratio, first, second });
}

export function createEmptyCenterGroup(id: string): CenterTabGroupNode {
  return freezeGroup(id, Object.freeze([]));
}

/** A group with the given tabs; the active tab defaults to the first one. */
export function createCenterGroup(id: string, tabIds: readonly string[], activeTabId?: string): CenterTabGroupNode {
  const active = tabIds.length === 0 ? undefined : activeTabId !== undefined && tabIds.includes(activeTabId) ? activeTabId : tabIds[0];
  return freezeGroup(id, tabIds, active);
}

export function clampCenterSplitRatio(ratio: number): number {
  if (typeof ratio !== 'number' || !Number.isFinite(ratio)) return 0.5;
  return Math.min(CENTER_SPLIT_RATIO_MAX, Math.max(CENTER_SPLIT_RATIO_MIN, ratio));
}

export function branchDirectionOf(direction: CenterSplitDirection): CenterBranchDirection {
  return direction === 'left' || direction === 'right' ? 'horizontal' : 'vertical';
}

function newGroupGoesFirst(direction: CenterSplitDirection): boolean {
  return direction === 'left' || direction === 'above';
}

// ---------------------------------------------------------------------------------------------
// Validation

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

export function validateCenterTree(root: unknown): CenterTreeValidationResult {
  const errors: string[] = [];
  const seenNodes = new Set<object>();
  const groupIds = new Set<string>();
  const tabIds = new Set<string>();
  let groupCount = 0;

  const visit = (node: unknown, path: string): void => {
    if (!isRecord(node)) {
      errors.push(`${path} is not a center tree node`);
      return;
    }
    if (seenNodes.has(node)) {
      errors.push(`Cycle detected at ${path}`);
      return;
    }
    seenNodes.add(node);

    if (node.kind === 'group') {
      groupCount += 1;
      const id = typeof node.id === 'string' ? node.id : '';
      if (id === '') errors.push(`${path} has an empty group id`);
      else if (groupIds.has(id)) errors.push(`Duplicate center tab group id: ${id}`);
      else groupIds.add(id);

      if (!Array.isArray(node.tabIds)) {
        errors.push(`Center tab group ${id} has invalid tabIds`);
        return;
      }
      for (const tabId of node.tabIds as unknown[]) {
        if (typeof tabId !== 'string' || tabId === '') {
          errors.push(`Center tab group ${id} has an empty tab id`);
        } else if (tabIds.has(tabId)) {
          errors.push(`Duplicate center tab id: ${tabId}`);
        } else {
          tabIds.add(tabId);
        }
      }
      const active = node.activeTabId;
      const hasActive = active !== undefined && active !== null;
      if (node.tabIds.length === 0) {
        if (hasActive) errors.push(`Empty center tab group ${id} has an active tab`);
      } else if (!hasActive) {
        errors.push(`Center tab group ${id} has no active tab`);
      } else if (!(node.tabIds as unknown[]).includes(active)) {
        errors.push(`Center tab group ${id} has invalid active tab ${String(active)}`);
      }
      return;
    }

    if (node.kind === 'branch') {
      if (node.direction !== 'horizontal' && node.direction !== 'vertical') {
        errors.push(`${path} has an invalid branch direction`);
      }
      if (typeof node.ratio !== 'number' || !Number.isFinite(node.ratio)) {
        errors.push(`${path} has a non-finite branch ratio`);
      } else if (node.ratio < CENTER_SPLIT_RATIO_MIN || node.ratio > CENTER_SPLIT_RATIO_MAX) {
        errors.push(`${path} has an out-of-range branch ratio`);
      }
      visit(node.first, `${path}.first`);
      visit(node.second, `${path}.second`);
      return;
    }

    errors.push(`${path} has an unknown center tree node kind`);
  };

  visit(root, 'root');
  if (groupCount === 0) errors.push('Center tree must contain at least one group');
  return { valid: errors.length === 0, errors };
}

const REPAIRABLE_ERROR_MARKERS = ['invalid active tab', 'has no active tab', 'has an active tab', 'branch ratio'];

/** The errors that normalisation cannot repair (active tabs and ratios are repairable). */
export function structuralCenterTreeErrors(root: unknown): string[] {
  return validateCenterTree(root).errors.filter((e) => !REPAIRABLE_ERROR_MARKERS.some((m) => e.includes(m)));
}

export function assertValidCenterTree(root: unknown): asserts root is CenterSplitTreeNode {
  const { errors } = validateCenterTree(root);
  if (errors.length > 0) throw new Error(errors.join('; '));
}

export function assertStructuralCenterTree(root: unknown): asserts root is CenterSplitTreeNode {
  const errors = structuralCenterTreeErrors(root);
  if (errors.length > 0) throw new Error(errors.join('; '));
}

// ---------------------------------------------------------------------------------------------
// Traversal

function collectGroups(node: CenterSplitTreeNode, out: CenterTabGroupNode[]): void {
  if (node.kind === 'group') out.push(node);
  else {
    collectGroups(node.first, out);
    collectGroups(node.second, out);
  }
}

/** Groups in traversal order: depth first, `first` before `second`. Input is trusted. */
export function listCenterGroups(root: CenterSplitTreeNode): CenterTabGroupNode[] {
  const out: CenterTabGroupNode[] = [];
  collectGroups(root, out);
  return out;
}

export function traverseCenterGroups(root: CenterSplitTreeNode): CenterTabGroupNode[] {
  assertStructuralCenterTree(root);
  return listCenterGroups(root);
}

export function findCenterGroup(root: CenterSplitTreeNode, groupId: string): CenterTabGroupNode | undefined {
  assertStructuralCenterTree(root);
  return listCenterGroups(root).find((g) => g.id === groupId);
}

export function findCenterTab(root: CenterSplitTreeNode, tabId: string): CenterTabLocation | undefined {
  assertStructuralCenterTree(root);
  return locateTab(root, tabId);
}

function locateTab(root: CenterSplitTreeNode, tabId: string): CenterTabLocation | undefined {
  for (const group of listCenterGroups(root)) {
    const index = group.tabIds.indexOf(tabId);
    if (index >= 0) return { group, groupId: group.id, index };
  }
  return undefined;
}

function requireGroup(root: CenterSplitTreeNode, groupId: string): CenterTabGroupNode {
  const group = listCenterGroups(root).find((g) => g.id === groupId);
  if (!group) throw new Error(`Unknown center tab group: ${groupId}`);
  return group;
}

/** Rebuilds the tree with `fn` applied to every group; untouched subtrees are shared. */
function mapGroups(node: CenterSplitTreeNode, fn: (group: CenterTabGroupNode) => CenterSplitTreeNode): CenterSplitTreeNode {
  if (node.kind === 'group') return fn(node);
  const first = mapGroups(node.first, fn);
  const second = mapGroups(node.second, fn);
  if (first === node.first && second === node.second) return node;
  return freezeBranch(node.direction, node.ratio, first, second);
}

function replaceGroupNode(root: CenterSplitTreeNode, groupId: string, replacement: CenterSplitTreeNode): CenterSplitTreeNode {
  return mapGroups(root, (g) => (g.id === groupId ? replacement : g));
}

/** Removes a group by letting its sibling take the parent branch's place; a root group stays. */
function pruneGroup(node: CenterSplitTreeNode, groupId: string): CenterSplitTreeNode {
  if (node.kind === 'group') return node;
  if (node.first.kind === 'group' && node.first.id === groupId) return node.second;
  if (node.second.kind === 'group' && node.second.id === groupId) return node.first;
  const first = pruneGroup(node.first, groupId);
  const second = pruneGroup(node.second, groupId);
  if (first === node.first && second === node.second) return node;
  return freezeBranch(node.direction, node.ratio, first, second);
}

function clampIndex(index: number | undefined, max: number): number {
  if (index === undefined || Number.isNaN(index)) return max;
  return Math.min(max, Math.max(0, Math.trunc(index)));
}

function withoutTab(group: CenterTabGroupNode, tabId: string): readonly string[] {
  return Object.freeze(group.tabIds.filter((id) => id !== tabId));
}

function insertAt(ids: readonly string[], index: number, tabId: string): readonly string[] {
  const next = [...ids];
  next.splice(index, 0, tabId);
  return Object.freeze(next);
}

// ---------------------------------------------------------------------------------------------
// Normalisation

function normalizeNode(node: CenterSplitTreeNode): CenterSplitTreeNode {
  if (node.kind === 'group') {
    const tabIds = node.tabIds;
    const active =
      tabIds.length === 0
        ? undefined
        : typeof node.activeTabId === 'string' && tabIds.includes(node.activeTabId)
          ? node.activeTabId
          : tabIds[0];
    const clean =
      Object.isFrozen(node) &&
      Object.isFrozen(tabIds) &&
      node.activeTabId === active &&
      Object.keys(node).every((k) => k === 'kind' || k === 'id' || k === 'tabIds' || k === 'activeTabId') &&
      (active !== undefined || !('activeTabId' in node));
    return clean ? node : freezeGroup(node.id, [...tabIds], active);
  }
  const first = normalizeNode(node.first);
  const second = normalizeNode(node.second);
  const ratio = clampCenterSplitRatio(node.ratio);
  const clean =
    Object.isFrozen(node) && first === node.first && second === node.second && ratio === node.ratio && Object.keys(node).length === 5;
  return clean ? node : freezeBranch(node.direction, ratio, first, second);
}

export function normalizeCenterTree(root: CenterSplitTreeNode, activeGroupId?: string): NormalizedCenterTree {
  assertStructuralCenterTree(root);
  const normalized = normalizeNode(root);
  const groups = listCenterGroups(normalized);
  const active = groups.some((g) => g.id === activeGroupId) ? (activeGroupId as string) : groups[0].id;
  assertValidCenterTree(normalized);
  return { root: normalized, activeGroupId: active };
}

function finish(root: CenterSplitTreeNode): CenterSplitTreeNode {
  return normalizeCenterTree(root).root;
}

// ---------------------------------------------------------------------------------------------
// Operations

export function replaceCenterGroup(root: CenterSplitTreeNode, groupId: string, replacement: CenterSplitTreeNode): CenterSplitTreeNode {
  assertStructuralCenterTree(root);
  assertStructuralCenterTree(replacement);
  requireGroup(root, groupId);
  const next = replaceGroupNode(root, groupId, replacement);
  assertValidCenterTree(next);
  return next;
}

export function splitCenterGroup(
  root: CenterSplitTreeNode,
  targetGroupId: string,
  newGroup: CenterTabGroupNode,
  direction: CenterSplitDirection,
  ratio = 0.5,
): CenterSplitTreeNode {
  assertValidCenterTree(root);
  const groups = listCenterGroups(root);
  if (groups.some((g) => g.id === newGroup.id)) throw new Error(`Duplicate center tab group id: ${newGroup.id}`);
  const target = requireGroup(root, targetGroupId);
  const fresh = normalizeNode(newGroup);
  const branch = newGroupGoesFirst(direction)
    ? freezeBranch(branchDirectionOf(direction), clampCenterSplitRatio(ratio), fresh, target)
    : freezeBranch(branchDirectionOf(direction), clampCenterSplitRatio(ratio), target, fresh);
  const next = replaceGroupNode(root, targetGroupId, branch);
  assertValidCenterTree(next);
  return next;
}

export function setCenterBranchRatio(root: CenterSplitTreeNode, path: CenterBranchPath, ratio: number): CenterSplitTreeNode {
  assertValidCenterTree(root);
  const apply = (node: CenterSplitTreeNode, depth: number): CenterSplitTreeNode => {
    if (node.kind === 'group') {
      throw new Error(
        depth === path.length ? 'Center branch path points to a tab group' : 'Center branch path traverses through a tab group',
      );
    }
    if (depth === path.length) {
      const clamped = clampCenterSplitRatio(ratio);
      return clamped === node.ratio ? node : freezeBranch(node.direction, clamped, node.first, node.second);
    }
    const step = path[depth];
    if (step === 'first') {
      const first = apply(node.first, depth + 1);
      return first === node.first ? node : freezeBranch(node.direction, node.ratio, first, node.second);
    }
    const second = apply(node.second, depth + 1);
    return second === node.second ? node : freezeBranch(node.direction, node.ratio, node.first, second);
  };
  return apply(root, 0);
}

export function reorderCenterTab(root: CenterSplitTreeNode, groupId: string, tabId: string, toIndex: number): CenterSplitTreeNode {
  assertValidCenterTree(root);
  const group = requireGroup(root, groupId);
  const from = group.tabIds.indexOf(tabId);
  if (from < 0) throw new Error(`Tab ${tabId} is not in center tab group ${groupId}`);
  const rest = withoutTab(group, tabId);
  const to = clampIndex(toIndex, rest.length);
  if (to === from) return root;
  const reordered = freezeGroup(group.id, insertAt(rest, to, tabId), group.activeTabId);
  return replaceGroupNode(root, groupId, reordered);
}

export interface MoveCenterTabOptions {
  preserveEmptySource?: boolean;
}

export function moveCenterTab(
  root: CenterSplitTreeNode,
  tabId: string,
  targetGroupId: string,
  toIndex?: number,
  options: MoveCenterTabOptions = {},
): CenterSplitTreeNode {
  assertValidCenterTree(root);
  const location = locateTab(root, tabId);
  if (!location) throw new Error(`Unknown center tab: ${tabId}`);
  const target = requireGroup(root, targetGroupId);
  if (location.groupId === targetGroupId) {
    return reorderCenterTab(root, targetGroupId, tabId, toIndex ?? target.tabIds.length - 1);
  }
  const source = location.group;
  const sourceIds = withoutTab(source, tabId);
  const sourceActive = source.activeTabId === tabId ? sourceIds[0] : source.activeTabId;
  const targetIds = insertAt(target.tabIds, clampIndex(toIndex, target.tabIds.length), tabId);
  let next = mapGroups(root, (g) => {
    if (g.id === source.id) return freezeGroup(g.id, sourceIds, sourceActive);
    if (g.id === target.id) return freezeGroup(g.id, targetIds, tabId);
    return g;
  });
  if (sourceIds.length === 0 && !options.preserveEmptySource) next = pruneGroup(next, source.id);
  return finish(next);
}

export function moveCenterTabToNewGroup(
  root: CenterSplitTreeNode,
  tabId: string,
  targetGroupId: string,
  newGroupId: string,
  direction: CenterSplitDirection,
): CenterSplitTreeNode {
  assertValidCenterTree(root);
  const location = locateTab(root, tabId);
  if (!location) throw new Error(`Unknown center tab: ${tabId}`);
  requireGroup(root, targetGroupId);
  if (listCenterGroups(root).some((g) => g.id === newGroupId)) {
    throw new Error(`Duplicate center tab group id: ${newGroupId}`);
  }
  const source = location.group;
  const sourceIds = withoutTab(source, tabId);
  const sourceActive = source.activeTabId === tabId ? sourceIds[0] : source.activeTabId;
  const withoutMoved = replaceGroupNode(root, source.id, freezeGroup(source.id, sourceIds, sourceActive));
  const target = requireGroup(withoutMoved, targetGroupId);
  const fresh = freezeGroup(newGroupId, Object.freeze([tabId]), tabId);
  const branch = newGroupGoesFirst(direction)
    ? freezeBranch(branchDirectionOf(direction), 0.5, fresh, target)
    : freezeBranch(branchDirectionOf(direction), 0.5, target, fresh);
  return finish(replaceGroupNode(withoutMoved, targetGroupId, branch));
}

export function neighborActiveTabAfterClose(tabIds: readonly string[], closedIndex: number, closedTabId: string): string | undefined {
  const remaining = tabIds.filter((id) => id !== closedTabId);
  if (remaining.length === 0) return undefined;
  return remaining[Math.min(Math.max(0, closedIndex), remaining.length - 1)];
}

export function closeCenterTab(root: CenterSplitTreeNode, tabId: string, preferredActiveTabId?: string): CenterSplitTreeNode {
  assertValidCenterTree(root);
  const location = locateTab(root, tabId);
  if (!location) return root;
  const group = location.group;
  const ids = withoutTab(group, tabId);
  let active = group.activeTabId;
  if (active === tabId) {
    active =
      preferredActiveTabId !== undefined && ids.includes(preferredActiveTabId)
        ? preferredActiveTabId
        : neighborActiveTabAfterClose(group.tabIds, location.index, tabId);
  }
  let next = replaceGroupNode(root, group.id, freezeGroup(group.id, ids, active));
  if (ids.length === 0) next = pruneGroup(next, group.id);
  return finish(next);
}

export function closeEmptyCenterGroup(root: CenterSplitTreeNode, groupId: string): CenterSplitTreeNode {
  assertValidCenterTree(root);
  const group = requireGroup(root, groupId);
  if (group.tabIds.length > 0) throw new Error(`Center tab group ${groupId} is not empty`);
  return finish(pruneGroup(root, groupId));
}

/** Updates one group's active tab (trusted input: the tab must be in the group). */
export function setCenterGroupActiveTab(root: CenterSplitTreeNode, groupId: string, tabId: string): CenterSplitTreeNode {
  return mapGroups(root, (g) => (g.id === groupId && g.activeTabId !== tabId ? freezeGroup(g.id, g.tabIds, tabId) : g));
}

/** Adds a tab to a group at an index (trusted input). */
export function insertCenterTab(
  root: CenterSplitTreeNode,
  groupId: string,
  tabId: string,
  index: number | undefined,
  activate: boolean,
): CenterSplitTreeNode {
  assertValidCenterTree(root);
  const group = requireGroup(root, groupId);
  const ids = insertAt(group.tabIds, clampIndex(index, group.tabIds.length), tabId);
  const active = activate || group.activeTabId === undefined ? tabId : group.activeTabId;
  const next = replaceGroupNode(root, groupId, freezeGroup(groupId, ids, active));
  assertValidCenterTree(next);
  return next;
}

/** Every tab id of the tree in traversal and bar order. */
export function listCenterTabIds(root: CenterSplitTreeNode): string[] {
  return listCenterGroups(root).flatMap((g) => [...g.tabIds]);
}

/** True when the whole tree is this one group. */
export function isRootGroup(root: CenterSplitTreeNode, groupId: string): boolean {
  return root.kind === 'group' && root.id === groupId;
}

// Pixel rules of the centre: minimum sizes, when a group may split, and divider limits.

import {
  CENTER_GROUP_MIN_HEIGHT,
  CENTER_GROUP_MIN_WIDTH,
  CENTER_SPLIT_DIVIDER_SIZE,
  type CenterSplitDirection,
  type CenterSplitTreeNode,
} from './center-layout.logic';

export interface CenterNodeMinimumSize {
  width: number;
  height: number;
}

export function getCenterNodeMinimumSize(node: CenterSplitTreeNode): CenterNodeMinimumSize {
  if (node.kind === 'group') return { width: CENTER_GROUP_MIN_WIDTH, height: CENTER_GROUP_MIN_HEIGHT };
  const a = getCenterNodeMinimumSize(node.first);
  const b = getCenterNodeMinimumSize(node.second);
  if (node.direction === 'horizontal') {
    return { width: a.width + b.width + CENTER_SPLIT_DIVIDER_SIZE, height: Math.max(a.height, b.height) };
  }
  return { width: Math.max(a.width, b.width), height: a.height + b.height + CENTER_SPLIT_DIVIDER_SIZE };
}

export function canSplitCenterGroup(size: CenterNodeMinimumSize, direction: CenterSplitDirection): boolean {
  if (direction === 'left' || direction === 'right') {
    return size.width >= 2 * CENTER_GROUP_MIN_WIDTH + CENTER_SPLIT_DIVIDER_SIZE;
  }
  return size.height >= 2 * CENTER_GROUP_MIN_HEIGHT + CENTER_SPLIT_DIVIDER_SIZE;
}

/** Keeps a divider where both sides get their minimum; a branch too small stays at the middle. */
export function clampCenterRatioToMinimums(ratio: number, available: number, firstMinimum: number, secondMinimum: number): number {
  const r = Number.isFinite(ratio) ? ratio : 0.5;
  if (!(available > 0)) return 0.5;
  const low = Math.min(0.5, firstMinimum / available);
  const high = Math.max(0.5, 1 - secondMinimum / available);
  return Math.min(high, Math.max(low, r));
}

export function diffPresentedExplorerTabs(previous: Iterable<string>, next: Iterable<string>): { hidden: string[]; presented: string[] } {
  const before = new Set(previous);
  const after = new Set(next);
  return {
    hidden: [...before].filter((id) => !after.has(id)),
    presented: [...after].filter((id) => !before.has(id)),
  };
}

// Fitting the path bar's items to its width: first hide separators, then collapse labelled items to
// their icon in ascending priority, then move whole items into the "More actions" menu, again lowest
// priority first. Back, forward, up, the breadcrumb and commands placed as fixed never move there.
import type { PathBarItemEntry } from '$app_core/toolbar/pathbar-config.logic';
import { NAV_BACK, NAV_FORWARD, NAV_UP } from '$app_core/toolbar/pathbar-config.logic';

export const OVERFLOW_BUTTON_WIDTH = 32;
export const MIN_ITEM_WIDTH = 32;
export const BREADCRUMB_RESERVED_WIDTH = 300;
export const COLLAPSED_ITEM_WIDTH = 32;
export const MEASURE_BATCH_MS = 32;

export type PathBarItemState = 'expanded' | 'collapsed';

/** What the fitting needs of one item. */
export interface OverflowItem {
  key: string;
  kind: PathBarItemEntry['type'];
  priority: number;
  fullWidth: number;
  collapsedWidth: number;
  fixed: boolean;
  collapsible: boolean;
}

export interface OverflowLayout {
  /** Keys drawn in the bar, in layout order. */
  visible: string[];
  /** Keys moved into the overflow menu, in layout order. */
  overflowed: string[];
  /** Per drawn key: full (expanded) or icon only (collapsed). */
  states: Record<string, PathBarItemState>;
}

/** What the runtime knows of a command for the fitting (its toolbar placement, its icon). */
export interface OverflowCommandFacts {
  priority?: number;
  fixed?: boolean;
  hasIcon: boolean;
}

/** The item's key: stable across renders so that measurements follow the item. */
export function pathBarItemKey(entry: PathBarItemEntry, index: number): string {
  switch (entry.type) {
    case 'command':
      return `cmd:${entry.commandId}`;
    case 'separator':
      return `sep:${index}`;
    case 'spacer':
      return `spacer:${index}`;
    case 'breadcrumb':
      return 'breadcrumb';
    case 'customDropdown':
      return `dropdown:${entry.groupId}`;
    case 'builtinButtonGroup':
      return `builtin:${entry.preset}:${index}`;
  }
}

export interface MeasuredWidths {
  /** Last width measured while the item was expanded. */
  expanded?: number;
  /** Last width measured in any state. */
  last?: number;
}

/** Builds the fitting's view of the runtime items. */
export function describeOverflowItems(
  items: readonly PathBarItemEntry[],
  measured: ReadonlyMap<string, MeasuredWidths>,
  command: (id: string) => OverflowCommandFacts | undefined,
): OverflowItem[] {
  return items.map((entry, index) => {
    const key = pathBarItemKey(entry, index);
    const m = measured.get(key);
    const width = m?.expanded ?? m?.last ?? MIN_ITEM_WIDTH;
    let priority = 0;
    let fixed = false;
    let collapsible = false;
    let fullWidth = width;
    switch (entry.type) {
      case 'breadcrumb':
        priority = 100;
        fixed = true;
        fullWidth = BREADCRUMB_RESERVED_WIDTH;
        break;
      case 'separator':
        priority = -1;
        break;
      case 'spacer':
        priority = 0;
        fullWidth = MIN_ITEM_WIDTH;
        break;
      case 'command': {
        const facts = command(entry.commandId);
        priority = facts?.priority ?? 0;
        fixed = entry.commandId === NAV_BACK || entry.commandId === NAV_FORWARD || entry.commandId === NAV_UP || facts?.fixed === true;
        collapsible = facts?.hasIcon === true || !!entry.config?.customIcon;
        break;
      }
      case 'customDropdown':
        priority = 10;
        collapsible = true;
        break;
      case 'builtinButtonGroup':
        priority = 58;
        break;
    }
    return {
      key,
      kind: entry.type,
      priority,
      fullWidth,
      collapsedWidth: collapsible ? COLLAPSED_ITEM_WIDTH : fullWidth,
      fixed,
      collapsible,
    };
  });
}

/** Items in ascending priority, ties in layout order. */
function byPriority(items: readonly OverflowItem[]): OverflowItem[] {
  return items
    .map((item, index) => ({ item, index }))
    .sort((a, b) => a.item.priority - b.item.priority || a.index - b.index)
    .map((x) => x.item);
}

/** Fits the items into `width`; a width of 0 (not measured yet) shows everything expanded. */
export function computePathBarOverflow(items: readonly OverflowItem[], width: number): OverflowLayout {
  const states: Record<string, PathBarItemState> = {};
  for (const item of items) states[item.key] = 'expanded';
  const all = items.map((i) => i.key);
  if (!(width > 0)) return { visible: all, overflowed: [], states };

  const hidden = new Set<string>();
  const moved = new Set<string>();
  const total = () =>
    items.reduce((sum, item) => {
      if (hidden.has(item.key) || moved.has(item.key)) return sum;
      return sum + (states[item.key] === 'collapsed' ? item.collapsedWidth : item.fullWidth);
    }, 0);

  if (total() > width) {
    for (const item of items) {
      if (total() <= width) break;
      if (item.kind === 'separator') hidden.add(item.key);
    }
  }
  if (total() > width) {
    for (const item of byPriority(items)) {
      if (total() <= width) break;
      if (item.collapsible && !hidden.has(item.key)) states[item.key] = 'collapsed';
    }
  }
  if (total() > width) {
    const room = width - OVERFLOW_BUTTON_WIDTH;
    for (const item of byPriority(items)) {
      if (total() <= room) break;
      if (!item.fixed && !hidden.has(item.key)) moved.add(item.key);
    }
  }
  const visible = all.filter((k) => !hidden.has(k) && !moved.has(k));
  const overflowed = all.filter((k) => moved.has(k));
  for (const k of [...hidden, ...moved]) delete states[k];
  return { visible, overflowed, states };
}

/**
 * Records a measured width; a width reported while expanded is also the item's expanded width.
 * Returns whether anything changed.
 */
export function recordMeasurement(measured: Map<string, MeasuredWidths>, key: string, width: number, state: PathBarItemState): boolean {
  const w = Math.round(width);
  if (!(w > 0)) return false;
  const prev = measured.get(key) ?? {};
  const next: MeasuredWidths = { ...prev, last: w, ...(state === 'expanded' ? { expanded: w } : {}) };
  if (prev.last === next.last && prev.expanded === next.expanded) return false;
  measured.set(key, next);
  return true;
}

// Layout rules of the saved-views strip above an explorer listing: which pills fit, which go into
// the "+ n more" menu, what a click on a pill does, and the order a drag of the pills stores.
import { applyVisibleSavedViewReorder, savedViewIdsEqual } from '$features/workspace/saved-views/saved-view-helpers';

/** The explorer's command buttons at the end of the bar, in their order. */
export const SAVED_VIEWS_BAR_COMMAND_IDS = [
  'core.view.sortFilter',
  'core.view.configure',
  'core.search',
  'core.view.generalOptions',
  'core.file.new',
] as const;

export type SavedViewsOverflowMode = 'expanded' | 'partial' | 'collapsed';

export interface SavedViewsOverflowLayout {
  mode: SavedViewsOverflowMode;
  visibleIds: string[];
  hiddenIds: string[];
}

export interface MeasuredSavedView {
  id: string;
  width: number;
}

/** Gap between two items of the strip, in pixels. */
export const SAVED_VIEWS_STRIP_GAP = 8;

function rowWidth(widths: readonly number[]): number {
  if (widths.length === 0) return 0;
  return widths.reduce((a, b) => a + b, 0) + SAVED_VIEWS_STRIP_GAP * (widths.length - 1);
}

/**
 * The strip's layout for the width it has. Pills are kept in list order; in a partial layout the
 * active view always stays visible (it takes the place of the last visible pill).
 */
export function resolveSavedViewsOverflow(
  available: number,
  items: readonly MeasuredSavedView[],
  activeId: string | null,
  createWidth: number,
  emptyCreateWidth: number,
  moreWidth: number,
): SavedViewsOverflowLayout {
  const all = items.map((i) => i.id);
  if (!(available > 0)) return { mode: 'expanded', visibleIds: all, hiddenIds: [] };
  if (items.length === 0) return { mode: emptyCreateWidth <= available ? 'expanded' : 'collapsed', visibleIds: [], hiddenIds: [] };
  if (rowWidth([...items.map((i) => i.width), createWidth]) <= available) return { mode: 'expanded', visibleIds: all, hiddenIds: [] };
  const byId = new Map(items.map((i) => [i.id, i]));
  const activeIndex = activeId ? all.indexOf(activeId) : -1;
  for (let count = items.length - 1; count >= 2; count--) {
    const visible = all.slice(0, count);
    if (activeIndex >= count) visible[count - 1] = all[activeIndex];
    const widths = visible.map((id) => byId.get(id)!.width);
    if (rowWidth([...widths, moreWidth, createWidth]) <= available) {
      const shown = new Set(visible);
      return { mode: 'partial', visibleIds: visible, hiddenIds: all.filter((id) => !shown.has(id)) };
    }
  }
  return { mode: 'collapsed', visibleIds: [], hiddenIds: all };
}

/** A click on the active pill opens its menu; on any other pill it activates that view. */
export function savedViewPrimaryAction(activeId: string | null, targetId: string): 'open-menu' | 'activate' {
  return activeId === targetId ? 'open-menu' : 'activate';
}

/** Where a pill's menu opens: under the pill, at its left edge. */
export function savedViewMenuPosition(rect: { left: number; bottom: number }): { x: number; y: number; anchor: 'bottom-start' } {
  return { x: rect.left, y: rect.bottom + 4, anchor: 'bottom-start' };
}

/** The width left for the strip in a bar of `inner` pixels holding `segments` other items. */
export function savedViewsStripAvailableWidth(inner: number, segmentWidths: readonly number[]): number {
  const items = 2 + segmentWidths.length; // strip + spacer + segments
  return inner - segmentWidths.reduce((a, b) => a + b, 0) - SAVED_VIEWS_STRIP_GAP * (items - 1);
}

/**
 * The full order a drag of the visible pills stores, or null when it is the current one: in a partial
 * layout the dragged visible order goes into the slots the visible views held, hidden views stay.
 */
export function savedViewsDragOrder(
  fullOrder: readonly string[],
  layout: SavedViewsOverflowLayout,
  draft: readonly string[],
): string[] | null {
  const order = layout.mode === 'partial' ? applyVisibleSavedViewReorder(fullOrder, layout.visibleIds, draft) : [...draft];
  return savedViewIdsEqual(order, fullOrder) ? null : order;
}

// The geometry of a block drag: which drop a pointer position means, given the boxes of the rows and
// scopes on screen, and where its indicator is drawn. Pure: the boxes are measured by the caller.
import type { ColumnLayoutIntent, DropScope, TreePlacement } from '../model/layout';

export interface Box {
  left: number;
  top: number;
  right: number;
  bottom: number;
}

export interface RowBox {
  id: string;
  depth: number;
  box: Box;
  /** The id of the row's own deepest scope. */
  scopeId: string;
  /** The dragged row and the rows inside it are no targets. */
  excluded?: boolean;
}

export interface ScopeBox {
  id: string;
  scope: DropScope;
  box: Box;
  /** Nesting depth in the element tree (deeper wins). */
  depth: number;
  /** A lane: the empty target is the lane itself. */
  laneId?: string;
  /** The column group the lane belongs to (lanes of one row sit side by side). */
  groupId?: string;
  sidePlacement: boolean;
}

export interface Indicator {
  style: 'sibling' | 'nest' | 'outdent' | 'layout';
  orientation: 'horizontal' | 'vertical';
  left: number;
  top: number;
  width: number;
  height: number;
  ticks: Array<{ left: number; width: number }>;
}

export interface ResolvedDrop {
  intent: ColumnLayoutIntent;
  indicator: Indicator;
}

export const CONTENT_INSET = 44;
export const DEFAULT_LEVEL_STEP = 16;
const SIDE_BAND = 24;
const OUTDENT_SLACK = 20;
const MIN_WIDTH = 48;

const inside = (b: Box, x: number, y: number) => x >= b.left && x <= b.right && y >= b.top && y <= b.bottom;
const area = (b: Box) => (b.right - b.left) * (b.bottom - b.top);

/** The measured distance between the content columns of depth 1 and depth 0 rows, else 16. */
export function measureLevelStep(rows: readonly RowBox[]): number {
  const d0 = rows.find((r) => r.depth === 0);
  const d1 = rows.find((r) => r.depth === 1);
  if (!d0 || !d1) return DEFAULT_LEVEL_STEP;
  const step = d1.box.left - d0.box.left;
  return step > 0 ? step : DEFAULT_LEVEL_STEP;
}

/** Whether the pointer lies in the horizontal gap between two side-by-side lanes of one row. */
export function inLaneGap(scopes: readonly ScopeBox[], x: number, y: number): boolean {
  const byGroup = new Map<string, ScopeBox[]>();
  for (const s of scopes) if (s.groupId) byGroup.set(s.groupId, [...(byGroup.get(s.groupId) ?? []), s]);
  for (const lanes of byGroup.values()) {
    const sorted = [...lanes].sort((a, b) => a.box.left - b.box.left);
    for (let i = 0; i + 1 < sorted.length; i++) {
      const a = sorted[i].box;
      const b = sorted[i + 1].box;
      const top = Math.max(a.top, b.top);
      const bottom = Math.min(a.bottom, b.bottom);
      if (x > a.right && x < b.left && y >= top && y <= bottom) return true;
    }
  }
  return false;
}

export interface ResolveOptions {
  draggedId: string;
  /** The dragged block has a parent (outdent is possible). */
  draggedNested: boolean;
  /** Whether the layout rules accept an intent (and it would change the document). */
  allowed: (intent: ColumnLayoutIntent) => boolean;
  levelStep?: number;
}

/** The drop a pointer position means, or null (no indicator, nothing happens on release). */
export function resolveDrop(
  x: number,
  y: number,
  rows: readonly RowBox[],
  scopes: readonly ScopeBox[],
  o: ResolveOptions,
): ResolvedDrop | null {
  if (inLaneGap(scopes, x, y)) return null;
  const containing = scopes.filter((s) => inside(s.box, x, y));
  const pool = containing.length ? containing : scopes.filter((s) => s.scope.kind === 'document');
  if (!pool.length) return null;
  const active = [...pool].sort((a, b) => b.depth - a.depth || area(a.box) - area(b.box))[0];
  const candidates = rows.filter((r) => r.scopeId === active.id && !r.excluded);
  const step = o.levelStep ?? measureLevelStep(rows);

  if (!candidates.length) {
    if (!active.laneId) return null;
    const intent: ColumnLayoutIntent = { kind: 'inside-lane', draggedId: o.draggedId, laneId: active.laneId };
    if (!o.allowed(intent)) return null;
    const left = active.box.left + CONTENT_INSET;
    return {
      intent,
      indicator: {
        style: 'layout',
        orientation: 'horizontal',
        left,
        top: active.box.top + 2,
        width: Math.max(MIN_WIDTH, active.box.right - left),
        height: 3,
        ticks: [],
      },
    };
  }

  let target = candidates[0];
  let best = Infinity;
  for (const r of candidates) {
    const d = Math.abs((r.box.top + r.box.bottom) / 2 - y);
    if (d < best) {
      best = d;
      target = r;
    }
  }
  const b = target.box;
  const centre = (b.top + b.bottom) / 2;
  const sibling: TreePlacement = y < centre ? 'before' : 'after';

  if (active.sidePlacement) {
    const band = Math.min(SIDE_BAND, (b.right - b.left) / 2);
    const inLeft = x >= b.left && x <= b.left + band;
    const inRight = x <= b.right && x >= b.right - band;
    let side: 'before' | 'after' | null = null;
    if (inLeft && inRight) side = x - b.left <= b.right - x ? 'before' : 'after';
    else if (inLeft) side = 'before';
    else if (inRight) side = 'after';
    if (side) {
      const intent: ColumnLayoutIntent = { kind: 'side', draggedId: o.draggedId, targetId: target.id, side, scope: active.scope };
      if (o.allowed(intent))
        return {
          intent,
          indicator: {
            style: 'layout',
            orientation: 'vertical',
            left: side === 'before' ? b.left : b.right - 3,
            top: b.top,
            width: 3,
            height: b.bottom - b.top,
            ticks: [],
          },
        };
    }
  }

  const contentLeft = b.left + CONTENT_INSET;
  const tree = (placement: TreePlacement): ColumnLayoutIntent => ({
    kind: 'tree',
    drop: { draggedId: o.draggedId, targetId: target.id, placement, scope: active.scope },
  });
  let wanted: TreePlacement = sibling;
  if (o.draggedNested && x < contentLeft - OUTDENT_SLACK) wanted = 'outdent';
  else if (x >= contentLeft + step) wanted = 'nest';
  let placement: TreePlacement | null = wanted;
  if (!o.allowed(tree(wanted))) placement = wanted !== sibling && o.allowed(tree(sibling)) ? sibling : null;
  if (!placement) return null;

  const depth = placement === 'nest' ? target.depth + 1 : placement === 'outdent' ? Math.max(0, target.depth - 1) : target.depth;
  const shift = placement === 'nest' ? step : placement === 'outdent' ? -step : 0;
  const top = placement === 'before' ? b.top - 2 : b.bottom + 2;
  const left = contentLeft + shift;
  const ticks: Indicator['ticks'] = [];
  // One tick per ancestor level of the resulting depth, from that level's content column to the next.
  for (let level = 0; level < depth; level++) {
    const from = contentLeft + shift - (depth - level) * step;
    ticks.push({ left: from, width: Math.max(4, step - 4) });
  }
  return {
    intent: tree(placement),
    indicator: {
      style: placement === 'nest' ? 'nest' : placement === 'outdent' ? 'outdent' : 'sibling',
      orientation: 'horizontal',
      left,
      top,
      width: Math.max(MIN_WIDTH, b.right - left),
      height: 3,
      ticks,
    },
  };
}

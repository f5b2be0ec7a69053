import type { Rect, Size } from '../overlay/position';

const EDGE = 8;
const GAP = 6;

/** Where the root panel of a menu goes for its point, anchor and side, kept 8 px inside the window. */
export function computeRootMenuPosition(
  point: { x: number; y: number },
  size: Size,
  anchor: 'start' | 'end',
  side: 'bottom' | 'top' | 'left' | 'right',
  viewport: Size,
): { x: number; y: number } {
  let x = point.x;
  let y = point.y;
  if (side === 'left') x -= size.width;
  else if (side !== 'right' && anchor === 'end') x -= size.width;
  if (side === 'top') y -= size.height;
  x = Math.max(EDGE, Math.min(x, viewport.width - size.width - EDGE));
  y = Math.max(EDGE, Math.min(y, viewport.height - size.height - EDGE));
  return { x, y };
}

/** Where a child panel goes beside the row that opened it: right, else left, else clamped. */
export function computeSubmenuPanelPosition(row: Rect, size: Size, viewport: Size): { x: number; y: number } {
  let x: number;
  if (row.right + GAP + size.width <= viewport.width - EDGE) x = row.right + GAP;
  else if (row.left - size.width - GAP >= EDGE) x = row.left - size.width - GAP;
  else x = Math.max(EDGE, Math.min(row.right + GAP, viewport.width - size.width - EDGE));
  const y = Math.max(EDGE, Math.min(row.top, viewport.height - size.height - EDGE));
  return { x, y };
}

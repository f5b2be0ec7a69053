import { splitPlacement, type Placement } from '../overlay/position';

/** Where a drop-down button opens its menu, derived from the button's rectangle and placement. */
export function dropdownMenuPoint(
  r: { top: number; bottom: number; left: number; right: number; width: number },
  placement: Placement,
): { x: number; y: number; anchor: 'start' | 'end'; side: 'bottom' | 'top' | 'left' | 'right' } {
  const { side, align } = splitPlacement(placement);
  switch (side) {
    case 'top':
      return {
        x: align === 'end' ? r.right : align === 'start' ? r.left : r.left + r.width / 2,
        y: r.top - 4,
        anchor: align === 'end' ? 'end' : 'start',
        side: 'top',
      };
    case 'left':
      return { x: r.left - 4, y: align === 'end' ? r.bottom : r.top, anchor: 'end', side: 'left' };
    case 'right':
      return { x: r.right + 4, y: align === 'end' ? r.bottom : r.top, anchor: 'start', side: 'right' };
    default:
      return { x: align === 'end' ? r.right : r.left, y: r.bottom + 4, anchor: align === 'end' ? 'end' : 'start', side: 'bottom' };
  }
}

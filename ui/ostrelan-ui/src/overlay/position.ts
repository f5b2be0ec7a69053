export type Side = 'top' | 'bottom' | 'left' | 'right';
export type Alignment = 'start' | 'end';
export type Placement = Side | `${Side}-${Alignment}`;

export interface Rect {
  top: number;
  left: number;
  right: number;
  bottom: number;
  width: number;
  height: number;
}

export interface Size {
  width: number;
  height: number;
}

export interface PositionOptions {
  placement?: Placement;
  offset?: number;
  flip?: boolean;
  padding?: number;
  /** The window size; defaults to the current window's inner size. */
  viewport?: Size;
}

export interface PositionResult {
  x: number;
  y: number;
  placement: Placement;
}

const OPPOSITE: Record<Side, Side> = { top: 'bottom', bottom: 'top', left: 'right', right: 'left' };

export function splitPlacement(placement: Placement): { side: Side; align: Alignment | undefined } {
  const [side, align] = placement.split('-') as [Side, Alignment | undefined];
  return { side, align };
}

export function viewportSize(): Size {
  if (typeof window === 'undefined') return { width: 0, height: 0 };
  return { width: window.innerWidth, height: window.innerHeight };
}

export function rectFrom(r: { top: number; left: number; width: number; height: number }): Rect {
  return { top: r.top, left: r.left, width: r.width, height: r.height, right: r.left + r.width, bottom: r.top + r.height };
}

function place(a: Rect, f: Size, side: Side, align: Alignment | undefined, offset: number) {
  let x = 0;
  let y = 0;
  if (side === 'top') y = a.top - f.height - offset;
  else if (side === 'bottom') y = a.bottom + offset;
  else if (side === 'left') x = a.left - f.width - offset;
  else x = a.right + offset;
  if (side === 'top' || side === 'bottom') {
    x = align === 'start' ? a.left : align === 'end' ? a.right - f.width : a.left + (a.width - f.width) / 2;
  } else {
    y = align === 'start' ? a.top : align === 'end' ? a.bottom - f.height : a.top + (a.height - f.height) / 2;
  }
  return { x, y };
}

/**
 * Places a floating box of `floating` size against `anchor`: on the asked side, flipped once to the
 * opposite side when it would leave the window, then clamped `padding` pixels inside the window.
 */
export function computePosition(anchor: Rect, floating: Size, options: PositionOptions = {}): PositionResult {
  const { placement = 'bottom', offset = 0, flip = true, padding = 8 } = options;
  const view = options.viewport ?? viewportSize();
  let { side, align } = splitPlacement(placement);
  let { x, y } = place(anchor, floating, side, align, offset);
  if (flip) {
    const overflows =
      (side === 'bottom' && y + floating.height > view.height - padding) ||
      (side === 'top' && y < padding) ||
      (side === 'right' && x + floating.width > view.width - padding) ||
      (side === 'left' && x < padding);
    if (overflows) {
      side = OPPOSITE[side];
      ({ x, y } = place(anchor, floating, side, align, offset));
    }
  }
  x = Math.max(padding, Math.min(x, view.width - floating.width - padding));
  y = Math.max(padding, Math.min(y, view.height - floating.height - padding));
  return { x, y, placement: (align ? `${side}-${align}` : side) as Placement };
}

// The guided tour's geometry: the cut-out around a step's target and where the card goes.
import type { Snippet } from 'svelte';
import { computePosition, rectFrom, splitPlacement, type Placement, type Rect, type Side, type Size } from './position';

export type TourPlacement = Placement | 'center';

export interface TourStep {
  target: () => Element | null | undefined;
  title?: string;
  description?: string;
  cover?: Snippet;
  placement?: TourPlacement;
  mask?: boolean;
  scrollIntoView?: boolean | ScrollIntoViewOptions;
  nextButtonText?: string;
  prevButtonText?: string;
}

export interface TourGap {
  offset?: number;
  radius?: number;
}

export const TOUR_DEFAULT_CARD: Size = { width: 300, height: 150 };

/** The target's rectangle grown by the gap offset on every side. */
export function cutoutRect(target: Rect, offset: number): Rect {
  return rectFrom({
    top: target.top - offset,
    left: target.left - offset,
    width: target.width + 2 * offset,
    height: target.height + 2 * offset,
  });
}

export interface CardPosition {
  x: number;
  y: number;
  /** The side of the target the card ended up on; "bottom" for a centred card. */
  side: Side;
  centred: boolean;
}

export function tourCardPosition(
  target: Rect | null,
  card: Size | null,
  placement: TourPlacement,
  offset: number,
  viewport: Size,
): CardPosition {
  const size = card ?? TOUR_DEFAULT_CARD;
  if (!target || placement === 'center') {
    return { x: (viewport.width - size.width) / 2, y: (viewport.height - size.height) / 2, side: 'bottom', centred: true };
  }
  const r = computePosition(target, size, { placement, offset: offset + 8, flip: true, viewport });
  return { x: r.x, y: r.y, side: splitPlacement(r.placement).side, centred: false };
}

/** The side of the card that faces the target (where the arrow sits). */
export function arrowSide(side: Side): Side {
  return ({ top: 'bottom', bottom: 'top', left: 'right', right: 'left' } as const)[side];
}

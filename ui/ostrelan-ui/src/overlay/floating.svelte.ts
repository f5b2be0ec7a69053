import { computePosition, rectFrom, type Placement, type Rect } from './position';

/** Positions a floating panel against an anchor: first off screen, then on the next two frames. */
export function placeFloating(
  panel: HTMLElement,
  anchor: () => HTMLElement | Rect | null | undefined,
  options: () => { placement: Placement; offset: number; flip: boolean },
): () => void {
  let frames: number[] = [];
  const apply = () => {
    const a = anchor();
    if (!a) return;
    const rect =
      a instanceof HTMLElement
        ? (() => {
            const r = a.getBoundingClientRect();
            return rectFrom({ left: r.left, top: r.top, width: r.width, height: r.height });
          })()
        : a;
    const size = panel.getBoundingClientRect();
    const o = options();
    const { x, y, placement } = computePosition(
      rect,
      { width: size.width, height: size.height },
      {
        placement: o.placement,
        offset: o.offset,
        flip: o.flip,
        padding: 8,
      },
    );
    panel.style.left = `${x}px`;
    panel.style.top = `${y}px`;
    panel.dataset.placement = placement;
  };
  panel.style.left = '-9999px';
  panel.style.top = '-9999px';
  frames.push(
    requestAnimationFrame(() => {
      apply();
      frames.push(requestAnimationFrame(apply));
    }),
  );
  return () => {
    for (const f of frames) cancelAnimationFrame(f);
    frames = [];
  };
}

export function positionNow(
  panel: HTMLElement,
  anchor: HTMLElement | Rect,
  o: { placement: Placement; offset: number; flip: boolean },
): void {
  const r = anchor instanceof HTMLElement ? anchor.getBoundingClientRect() : anchor;
  const rect = rectFrom({ left: r.left, top: r.top, width: r.width, height: r.height });
  const size = panel.getBoundingClientRect();
  const { x, y, placement } = computePosition(rect, { width: size.width, height: size.height }, { ...o, padding: 8 });
  panel.style.left = `${x}px`;
  panel.style.top = `${y}px`;
  panel.dataset.placement = placement;
}

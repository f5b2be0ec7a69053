// The image surface's arithmetic: fit, zoom steps, pan limits, zoom toward a point and the wheel.
export const IMAGE_ZOOM_STEP = 1.25;
export const IMAGE_MIN_ZOOM = 0.25;
export const IMAGE_MAX_ZOOM = 8;
export const IMAGE_DEFAULT_ZOOM = 1;
export const WHEEL_ZOOM_INTENSITY = 0.0008;

export interface Size {
  width: number;
  height: number;
}
export interface Pan {
  x: number;
  y: number;
}

export const clampZoom = (z: number) => Math.min(IMAGE_MAX_ZOOM, Math.max(IMAGE_MIN_ZOOM, z));
export const zoomInFrom = (z: number) => clampZoom(z * IMAGE_ZOOM_STEP);
export const zoomOutFrom = (z: number) => clampZoom(z / IMAGE_ZOOM_STEP);

/** The scale that fits the image into the viewport (less `inset` on each side); 1 until both are known. */
export function fitScale(image: Size, viewport: Size, inset = 0): number {
  if (image.width <= 0 || image.height <= 0 || viewport.width <= 0 || viewport.height <= 0) return 1;
  const aw = Math.max(1, viewport.width - 2 * inset);
  const ah = Math.max(1, viewport.height - 2 * inset);
  return Math.min(aw / image.width, ah / image.height);
}

/** Per axis: max(0, (fitted size × zoom − viewport) ÷ 2). */
export function panLimits(fitted: Size, zoom: number, viewport: Size): Pan {
  return {
    x: Math.max(0, (fitted.width * zoom - viewport.width) / 2),
    y: Math.max(0, (fitted.height * zoom - viewport.height) / 2),
  };
}

export function clampPan(pan: Pan, limits: Pan): Pan {
  const c = (v: number, l: number) => (l <= 0 ? 0 : Math.min(l, Math.max(-l, v)));
  return { x: c(pan.x, limits.x), y: c(pan.y, limits.y) };
}

export const canPan = (limits: Pan) => limits.x > 0 || limits.y > 0;

/** The pan that keeps the image point under (px, py) in place when the zoom goes from `from` to `to`. */
export function zoomTowardPoint(pan: Pan, from: number, to: number, point: Pan, viewport: Size): Pan {
  const r = to / from;
  const cx = viewport.width / 2;
  const cy = viewport.height / 2;
  return {
    x: point.x - cx - (point.x - cx - pan.x) * r,
    y: point.y - cy - (point.y - cy - pan.y) * r,
  };
}

/** The wheel's vertical distance in pixels (line deltas × 16, page deltas × the element's height or 400). */
export function wheelPixels(deltaY: number, deltaMode: number, elementHeight: number): number {
  if (deltaMode === 1) return deltaY * 16;
  if (deltaMode === 2) return deltaY * (elementHeight > 0 ? elementHeight : 400);
  return deltaY;
}

export const wheelZoom = (zoom: number, pixels: number) => clampZoom(zoom * Math.exp(-pixels * WHEEL_ZOOM_INTENSITY));

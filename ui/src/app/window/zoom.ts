// The interface zoom of this window's web view.
import { getCurrentWindow } from '$framework';

export const UI_ZOOM_MIN = 0.5;
export const UI_ZOOM_MAX = 3.0;

export function clampZoom(level: number): number {
  if (!Number.isFinite(level)) return 1;
  return Math.min(UI_ZOOM_MAX, Math.max(UI_ZOOM_MIN, level));
}

/**
 * Applies `level` to the web view; where the framework has no zoom operation the page scales its root
 * element instead, which looks the same to the user.
 */
export async function applyUiZoom(level: number): Promise<void> {
  const value = clampZoom(level);
  try {
    await getCurrentWindow().setZoom(value);
    if (typeof document !== 'undefined') document.documentElement.style.removeProperty('zoom');
  } catch {
    if (typeof document === 'undefined') return;
    if (value === 1) document.documentElement.style.removeProperty('zoom');
    else document.documentElement.style.setProperty('zoom', String(value));
  }
}

// Placement of the pickers' floating panels: into the container that opened them, at viewport
// coordinates.

const HOST_SELECTOR =
  '.icon-picker-trigger__panel, .markdown-inline-icon-picker, .kor-option-popover, .kor-context-menu-panel, [role="menu"], [aria-modal="true"]';

/**
 * The nearest open icon picker panel, kit context menu, menu or modal around the trigger, else the
 * body: a popover opened from inside such a container is placed inside it, so the container's own
 * outside-click and focus handling count it as inside.
 */
export function resolvePortaledOverlayHost(trigger: Element | null | undefined): HTMLElement {
  const host = trigger?.closest(HOST_SELECTOR) as HTMLElement | null | undefined;
  if (!host) return document.body;
  // A kit menu panel scrolls and blurs what lies behind it, so it would clip a panel placed in it: the
  // popover goes into the menu's own layer instead, where the menu's outside-press and focus handling
  // still count it as inside.
  if (host.matches('.kor-context-menu-panel')) return (host.closest('.kor-context-menu-layer') as HTMLElement | null) ?? host;
  return host;
}

/**
 * Puts a fixed panel at viewport coordinates even when an ancestor (a filter, transform or backdrop
 * filter) has made itself the containing block: measure where 0, 0 lands, then subtract that origin.
 */
export function applyViewportFixedPosition(panel: HTMLElement, top: number, left: number): void {
  panel.style.top = '0px';
  panel.style.left = '0px';
  const origin = panel.getBoundingClientRect();
  panel.style.top = `${top - origin.top}px`;
  panel.style.left = `${left - origin.left}px`;
}

export interface Box {
  top: number;
  left: number;
  bottom: number;
  right: number;
  width: number;
  height: number;
}

export const VIEWPORT_PAD = 8;
export const PANEL_GAP = 4;

export type PanelPlacement = 'bottom-start' | 'bottom-end' | 'top-start' | 'top-end';

/**
 * Where a panel of the given size goes next to its trigger: below (or above for "top-…"), flipped when
 * it would leave the viewport, aligned to the trigger's start (or end) edge, kept 8 px inside.
 */
export function placePanel(
  trigger: Box,
  panel: { width: number; height: number },
  viewport: { width: number; height: number },
  placement: PanelPlacement = 'bottom-start',
): { top: number; left: number } {
  const below = trigger.bottom + PANEL_GAP;
  const above = trigger.top - panel.height - PANEL_GAP;
  let top: number;
  if (placement.startsWith('top')) top = above < VIEWPORT_PAD ? below : above;
  else top = below + panel.height > viewport.height - VIEWPORT_PAD ? above : below;
  let left = placement.endsWith('end') ? trigger.right - panel.width : trigger.left;
  if (left + panel.width > viewport.width - VIEWPORT_PAD) left = viewport.width - panel.width - VIEWPORT_PAD;
  return { top: Math.max(VIEWPORT_PAD, top), left: Math.max(VIEWPORT_PAD, left) };
}

/** Re-runs `place` on the next frame and on every resize and (capturing) scroll; returns a stop. */
export function followPlacement(place: () => void): () => void {
  const frame = requestAnimationFrame(place);
  window.addEventListener('resize', place);
  window.addEventListener('scroll', place, true);
  return () => {
    cancelAnimationFrame(frame);
    window.removeEventListener('resize', place);
    window.removeEventListener('scroll', place, true);
  };
}

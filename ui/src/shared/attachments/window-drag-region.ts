// Element behaviour: pressing the primary button on the element (not on a control inside it) moves
// the window, as a title bar does.
import { getCurrentWindow } from '$framework';

const CONTROLS = 'button, a, input, textarea, select, label, [role="button"], [contenteditable=""], [contenteditable="true"]';

/** True when a press on `target` starts a window drag. */
export function pressStartsWindowDrag(event: Pick<PointerEvent, 'button' | 'target'>): boolean {
  if (event.button !== 0) return false;
  const el = event.target instanceof Element ? event.target : null;
  if (!el) return false;
  if ((el as HTMLElement).isContentEditable) return false;
  return !el.closest(CONTROLS);
}

export function windowDragRegion() {
  return (node: HTMLElement) => {
    const down = (event: PointerEvent) => {
      if (!pressStartsWindowDrag(event)) return;
      event.preventDefault();
      event.stopPropagation();
      // Outside a desktop window (a plain browser preview) there is nothing to drag.
      void Promise.resolve()
        .then(() => getCurrentWindow().startDragging())
        .catch(() => {});
    };
    node.addEventListener('pointerdown', down);
    return () => node.removeEventListener('pointerdown', down);
  };
}

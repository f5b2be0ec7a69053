// A part of the page that moves the window when the user presses on it, as a title bar does.
import { getCurrentWindow } from '$framework';

const INTERACTIVE = 'button, a, input, textarea, select, [role="button"], [role="tab"], [contenteditable], [data-no-drag]';

/** True when a press at `target` inside a drag region should move the window. */
export function startsWindowDrag(event: PointerEvent, region: Element): boolean {
  if (event.button !== 0 || event.defaultPrevented) return false;
  const target = event.target as Element | null;
  if (!target || !region.contains(target)) return false;
  const interactive = target.closest(INTERACTIVE);
  return !interactive || !region.contains(interactive);
}

/** Attachment: pressing the primary button on the element (not on a control inside it) drags the window. */
export function dragRegion(node: HTMLElement): () => void {
  const onPointerDown = (event: PointerEvent) => {
    if (!startsWindowDrag(event, node)) return;
    event.preventDefault();
    void getCurrentWindow()
      .startDragging()
      .catch(() => {});
  };
  node.addEventListener('pointerdown', onPointerDown);
  node.dataset.korDragRegion = '';
  return () => node.removeEventListener('pointerdown', onPointerDown);
}

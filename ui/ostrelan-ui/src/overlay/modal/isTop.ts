/** Whether a dialog element belongs to the interactive (top) modal layer. */
export function isTopLayer(element: HTMLElement | null): boolean {
  return !!element && element.isConnected && element.closest('[inert]') === null;
}

/**
 * Enter in a dialog of the top layer: a focused button of the dialog is activated (Enter on Cancel
 * cancels); anywhere else Enter runs `onEnter`. The key is consumed either way, before any other
 * handler of the window sees it. Returns whether the key was taken.
 */
export function handleDialogEnter(event: KeyboardEvent, root: HTMLElement | null, onEnter: () => void): boolean {
  if (event.key !== 'Enter' || event.isComposing || !isTopLayer(root)) return false;
  event.preventDefault();
  event.stopImmediatePropagation();
  const target = event.target instanceof Element ? event.target : null;
  const button = target?.closest('button');
  if (button && root!.contains(button)) {
    if (!button.disabled) button.click();
    return true;
  }
  onEnter();
  return true;
}

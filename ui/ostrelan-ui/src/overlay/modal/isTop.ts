/** Whether a dialog element belongs to the interactive (top) modal layer. */
export function isTopLayer(element: HTMLElement | null): boolean {
  return !!element && element.isConnected && element.closest('[inert]') === null;
}

import type { Attachment } from 'svelte/attachments';

/**
 * Moves an overlay element to the end of the document body, so that fixed positions are relative to
 * the window, and removes it again when the overlay goes. Usable as `{@attach portalToBody}`.
 */
export const portalToBody: Attachment<HTMLElement> = (element) => {
  if (typeof document === 'undefined') return;
  document.body.appendChild(element);
  return () => {
    element.remove();
  };
};

import type { Attachment } from 'svelte/attachments';

/** The mark of an overlay element moved to the body. */
export const PORTAL_ATTRIBUTE = 'data-kor-portal';

/**
 * Moves an overlay element to the end of the document body, so that fixed positions are relative to
 * the window, and removes it again when the overlay goes. Usable as `{@attach portalToBody}`.
 */
export const portalToBody: Attachment<HTMLElement> = (element) => {
  if (typeof document === 'undefined') return;
  // Marked, so that a focus trap lets the keyboard into an overlay opened from inside it (a select's list).
  element.setAttribute(PORTAL_ATTRIBUTE, '');
  document.body.appendChild(element);
  return () => {
    element.remove();
  };
};

import { isEditableTarget } from './cards/card-actions';

/** F2 without a modifier, typed outside a text field: the key that renames the focused entry in place. */
export function isRenameKey(e: KeyboardEvent): boolean {
  return e.key === 'F2' && !e.altKey && !e.ctrlKey && !e.metaKey && !e.shiftKey && !isEditableTarget(e.target);
}

/**
 * Renames in place on F2: `rename` starts the rename of the focused entry and says whether it did; the
 * key then stops here, since the window's own F2 (the Rename prompt) must not follow. Listens on the
 * view's file list (in the capture phase unless told otherwise) until the returned function is called.
 */
export function renameOnF2(panel: Element, rename: () => boolean, capture = true): () => void {
  const onKey = (event: Event) => {
    const e = event as KeyboardEvent;
    if (!isRenameKey(e) || !rename()) return;
    e.preventDefault();
    e.stopPropagation();
  };
  panel.addEventListener('keydown', onKey, capture);
  return () => panel.removeEventListener('keydown', onKey, capture);
}

// Keyboard guards of the editors' text fields. They listen natively: Svelte's delegated handlers run
// only once an event has reached the document, after the hosts' own listeners.

/** Space typed in a text field stays there: rows and menus around it never see it. */
export function keepSpaceInField(element: HTMLElement): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (event.key === ' ' || event.code === 'Space') event.stopPropagation();
  };
  element.addEventListener('keydown', onKey);
  return () => element.removeEventListener('keydown', onKey);
}

export function isTextFieldTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  if (target.isContentEditable) return true;
  if (target instanceof HTMLTextAreaElement) return true;
  if (target instanceof HTMLInputElement) {
    const type = target.type;
    return !['button', 'checkbox', 'radio', 'range', 'color', 'submit', 'reset', 'file', 'image'].includes(type);
  }
  return false;
}

/** Keys pressed outside text fields go no further than `element` (row-level shortcuts of the host stay quiet). */
export function containNonFieldKeys(element: HTMLElement): () => void {
  const onKey = (event: KeyboardEvent) => {
    if (!isTextFieldTarget(event.target)) event.stopPropagation();
  };
  element.addEventListener('keydown', onKey);
  return () => element.removeEventListener('keydown', onKey);
}

// Test helper: one typed character as the browser delivers it to a content-editable element. The
// beforeinput event goes first; when the page does not cancel it, the character is inserted at the
// selection (a text node, the caret after it) and the input event follows, as in the browser.
export function typeCharacter(el: HTMLElement, ch: string): void {
  const before = new InputEvent('beforeinput', { inputType: 'insertText', data: ch, bubbles: true, cancelable: true });
  if (!el.dispatchEvent(before)) return;
  const sel = el.ownerDocument.getSelection();
  const node = sel?.anchorNode;
  if (!sel || !node || node.nodeType !== 3) return;
  const at = sel.anchorOffset;
  (node as Text).insertData(at, ch);
  sel.collapse(node, at + ch.length);
  el.dispatchEvent(new InputEvent('input', { inputType: 'insertText', data: ch, bubbles: true }));
}

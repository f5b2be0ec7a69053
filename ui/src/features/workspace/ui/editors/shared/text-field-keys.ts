// Keys and focus of text fields that sit inside clickable rows. The web view turns a Space key-up
// into a click on the enclosing button, which would blur the editor and lose the typed space: Space
// presses inside a text field stop there, and their key-up does nothing else.
import type { Attachment } from 'svelte/attachments';

const isSpace = (e: KeyboardEvent) => e.key === ' ' || e.code === 'Space';

function isTextEntry(target: EventTarget | null): boolean {
  const el = target as HTMLElement | null;
  if (!el || typeof el !== 'object' || !('tagName' in el)) return false;
  if (el.isContentEditable) return true;
  return el.tagName === 'INPUT' || el.tagName === 'TEXTAREA' || el.tagName === 'SELECT';
}

/** Stops a Space key event where it is; the key-up's default action is prevented too. */
function guardSpace(event: KeyboardEvent): void {
  if (!isSpace(event)) return;
  event.stopPropagation();
  if (event.type === 'keyup') event.preventDefault();
}

/**
 * Keeps Space presses inside a text field: both phases (capture and bubble) stop them on the field.
 * Usable as `{@attach keepSpaceInTextField}`.
 */
export const keepSpaceInTextField: Attachment<HTMLElement> = (field) => {
  const onEvent = (e: Event) => guardSpace(e as KeyboardEvent);
  for (const type of ['keydown', 'keyup', 'keypress']) {
    field.addEventListener(type, onEvent, true);
    field.addEventListener(type, onEvent);
  }
  return () => {
    for (const type of ['keydown', 'keyup', 'keypress']) {
      field.removeEventListener(type, onEvent, true);
      field.removeEventListener(type, onEvent);
    }
  };
};

/**
 * The same guard at row level: a Space key event whose target is a nested input, text area, select or
 * editable element goes no further than the row. Returns true when it stopped the event.
 */
export function suppressDetailsRowSpaceActivation(event: KeyboardEvent): boolean {
  if (!isSpace(event) || !isTextEntry(event.target)) return false;
  guardSpace(event);
  return true;
}

/** Focuses a text field without scrolling the cells around it and selects its content. */
export function focusAndSelectTextField(field: HTMLInputElement | HTMLTextAreaElement | null | undefined): void {
  if (!field) return;
  field.focus({ preventScroll: true });
  try {
    field.select();
  } catch {
    // Some input types (number, email) have no selection.
  }
}

/** `focusAndSelectTextField` once the field is in the document. Usable as `{@attach focusAndSelectOnMount}`. */
export const focusAndSelectOnMount: Attachment<HTMLInputElement | HTMLTextAreaElement> = (field) => {
  queueMicrotask(() => focusAndSelectTextField(field));
};

/**
 * Keys pressed inside `element` outside its text fields go no further (the window's shortcuts and the
 * listing's keys stay quiet while a floating editor has the focus). Escape is left to travel, so the
 * editor's own close handling sees it. Usable as `{@attach containKeysOutsideTextFields}`.
 */
export const containKeysOutsideTextFields: Attachment<HTMLElement> = (element) => {
  const onKey = (event: KeyboardEvent) => {
    if (event.key === 'Escape' || isTextEntry(event.target)) return;
    event.stopPropagation();
  };
  element.addEventListener('keydown', onKey);
  return () => element.removeEventListener('keydown', onKey);
};

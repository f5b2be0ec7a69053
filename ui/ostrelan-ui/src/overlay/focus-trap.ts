import type { Attachment } from 'svelte/attachments';
import { PORTAL_ATTRIBUTE } from './portal';

const FOCUSABLE = [
  'a[href]',
  'button:not([disabled])',
  'input:not([disabled])',
  'select:not([disabled])',
  'textarea:not([disabled])',
  '[tabindex]:not([tabindex="-1"])',
  '[contenteditable]:not([contenteditable="false"])',
].join(',');

function isLaidOut(el: HTMLElement): boolean {
  const check = (el as HTMLElement & { checkVisibility?: () => boolean }).checkVisibility;
  if (typeof check === 'function') return check.call(el);
  for (let node: HTMLElement | null = el; node; node = node.parentElement) {
    if (node.hidden) return false;
    const style = getComputedStyle(node);
    if (style.display === 'none') return false;
    if (node === el && style.visibility === 'hidden') return false;
  }
  return true;
}

/** The focusable elements of a container that are currently laid out, in document order. */
export function focusableElements(container: HTMLElement): HTMLElement[] {
  return [...container.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => el.getAttribute('tabindex') !== '-1' && isLaidOut(el));
}

export interface FocusTrapOptions {
  autoFocus?: boolean;
  returnFocusOnDeactivate?: boolean;
  escapeDeactivates?: boolean;
  onEscape?: () => void;
}

export interface FocusTrap {
  (params?: { enabled?: boolean }): Attachment<HTMLElement>;
  activate(): void;
  deactivate(options?: { restoreFocus?: boolean }): void;
  readonly active: boolean;
}

/**
 * Keeps keyboard focus inside an element while active: Tab and Shift+Tab cycle through its
 * focusable elements, and focus that leaves for another element is pulled back.
 */
export function createFocusTrap(options: FocusTrapOptions = {}): FocusTrap {
  const { autoFocus = true, returnFocusOnDeactivate = true, escapeDeactivates = false, onEscape } = options;
  let container: HTMLElement | null = null;
  let active = false;
  let remembered: HTMLElement | null = null;
  let frame = 0;

  const onKeyDown = (event: KeyboardEvent) => {
    if (!container || !active) return;
    if (event.key === 'Escape' && escapeDeactivates) {
      event.stopPropagation();
      onEscape?.();
      deactivate();
      return;
    }
    if (event.key !== 'Tab') return;
    const items = focusableElements(container);
    if (items.length === 0) {
      event.preventDefault();
      return;
    }
    const current = document.activeElement as HTMLElement | null;
    const inside = !!current && container.contains(current);
    const first = items[0];
    const last = items[items.length - 1];
    if (event.shiftKey) {
      if (!inside || current === first) {
        event.preventDefault();
        last.focus();
      }
    } else if (!inside || current === last) {
      event.preventDefault();
      first.focus();
    }
  };

  const onFocusIn = (event: FocusEvent) => {
    if (!container || !active) return;
    const target = event.target as Node | null;
    // An overlay moved to the body (the open list of a select in the dialog) keeps the focus it takes.
    if (target instanceof Element && target.closest(`[${PORTAL_ATTRIBUTE}]`)) return;
    if (target && target !== document.body && !container.contains(target)) {
      focusableElements(container)[0]?.focus();
    }
  };

  function activate() {
    if (active || !container) return;
    active = true;
    if (!remembered) remembered = (document.activeElement as HTMLElement | null) ?? null;
    if (autoFocus) {
      // The first element takes focus with the next frame, unless focus is inside already: a busy
      // page may draw that frame only after the user (or the dialog itself) has focused a field.
      frame = requestAnimationFrame(() => {
        if (active && container && !container.contains(document.activeElement)) focusableElements(container)[0]?.focus();
      });
    }
    document.addEventListener('keydown', onKeyDown, true);
    document.addEventListener('focusin', onFocusIn, true);
  }

  function deactivate({ restoreFocus = returnFocusOnDeactivate }: { restoreFocus?: boolean } = {}) {
    if (!active) return;
    active = false;
    cancelAnimationFrame(frame);
    document.removeEventListener('keydown', onKeyDown, true);
    document.removeEventListener('focusin', onFocusIn, true);
    const target = remembered;
    remembered = null;
    // Focus goes back only from the trap (or from nowhere, when the trap's element has gone with the
    // focused element in it): focus the user has since given to something else stays there.
    const current = document.activeElement as HTMLElement | null;
    const fromTrap = !current || current === document.body || (!!container && container.contains(current));
    if (restoreFocus && fromTrap && target && target.isConnected) target.focus();
  }

  let generation = 0;
  const trap = ((params: { enabled?: boolean } = {}) => {
    const enabled = params.enabled ?? true;
    return (node: HTMLElement) => {
      const mine = ++generation;
      container = node;
      if (enabled) activate();
      else deactivate({ restoreFocus: false });
      return () => {
        // A parameter change re-attaches at once; only when nothing re-attaches was the element removed.
        queueMicrotask(() => {
          if (generation !== mine) return;
          if (active) deactivate();
          else remembered = null;
          if (container === node) container = null;
        });
      };
    };
  }) as FocusTrap;
  trap.activate = activate;
  trap.deactivate = deactivate;
  Object.defineProperty(trap, 'active', { get: () => active });
  return trap;
}

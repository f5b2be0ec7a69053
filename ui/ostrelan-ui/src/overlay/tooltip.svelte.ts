import type { Attachment } from 'svelte/attachments';
import type { Snippet } from 'svelte';
import type { Placement } from './position';

export const TOOLTIP_SHOW_DELAY_MS = 400;
export const TOOLTIP_HIDE_DELAY_MS = 0;

export type TooltipPlacement = 'follow-cursor' | Placement;
export type TooltipContent = string | Snippet;

/** Tooltip state of one window, drawn by TooltipOverlay. */
export class TooltipManager {
  visible = $state(false);
  content = $state<TooltipContent | null>(null);
  element = $state<HTMLElement | null>(null);
  placement = $state<TooltipPlacement>('follow-cursor');
  /** Last pointer position, for tooltips that follow the cursor. */
  pointer = $state({ x: 0, y: 0 });
  #showTimer: ReturnType<typeof setTimeout> | null = null;
  #pending: HTMLElement | null = null;
  #hideTimer: ReturnType<typeof setTimeout> | null = null;

  show(element: HTMLElement, content: TooltipContent, placement: TooltipPlacement = 'follow-cursor'): void {
    this.#clearHide();
    if (this.visible && this.element === element) return;
    if (this.visible) {
      this.#clearShow();
      this.#set(element, content, placement);
      return;
    }
    this.#clearShow();
    this.#pending = element;
    this.#showTimer = setTimeout(() => {
      this.#showTimer = null;
      this.#pending = null;
      this.#set(element, content, placement);
    }, TOOLTIP_SHOW_DELAY_MS);
  }

  hide(): void {
    this.#clearShow();
    if (!this.visible) return;
    this.#clearHide();
    this.#hideTimer = setTimeout(() => {
      this.#hideTimer = null;
      this.#reset();
    }, TOOLTIP_HIDE_DELAY_MS);
  }

  hideImmediately(): void {
    this.#clearShow();
    this.#clearHide();
    this.#reset();
  }

  #set(element: HTMLElement, content: TooltipContent, placement: TooltipPlacement) {
    this.element = element;
    this.content = content;
    this.placement = placement;
    this.visible = true;
  }

  #reset() {
    this.visible = false;
    this.element = null;
    this.content = null;
  }

  #clearShow() {
    if (this.#showTimer) clearTimeout(this.#showTimer);
    this.#showTimer = null;
    this.#pending = null;
  }

  /** Drops everything about an element that goes away: a pending show, or its shown tooltip. */
  forget(element: HTMLElement): void {
    if (this.#pending === element) this.#clearShow();
    if (this.element === element) this.hideImmediately();
  }

  #clearHide() {
    if (this.#hideTimer) clearTimeout(this.#hideTimer);
    this.#hideTimer = null;
  }
}

let tooltipManager: TooltipManager | null = null;

export function getTooltipManager(): TooltipManager {
  if (!tooltipManager) tooltipManager = new TooltipManager();
  return tooltipManager;
}

export type TooltipOptions =
  TooltipContent | null | undefined | { content: TooltipContent | null | undefined; placement?: TooltipPlacement; disabled?: boolean };

/** Element attachment that shows a tooltip while the pointer rests on the element. */
export function tooltip(options: TooltipOptions): Attachment<HTMLElement> {
  return (element) => {
    const opts =
      typeof options === 'object' && options !== null && 'content' in options
        ? options
        : { content: options as TooltipContent | null | undefined };
    const {
      content,
      placement = 'follow-cursor',
      disabled = false,
    } = opts as {
      content: TooltipContent | null | undefined;
      placement?: TooltipPlacement;
      disabled?: boolean;
    };
    if (disabled || content === null || content === undefined || content === '') return;
    const manager = getTooltipManager();
    const onEnter = (e: PointerEvent) => {
      manager.pointer = { x: e.clientX, y: e.clientY };
      manager.show(element, content, placement);
    };
    const onMove = (e: PointerEvent) => {
      manager.pointer = { x: e.clientX, y: e.clientY };
    };
    const onLeave = () => manager.hide();
    const onClick = () => manager.hideImmediately();
    const onScroll = () => {
      if (manager.element === element && manager.placement === 'follow-cursor') manager.hideImmediately();
    };
    element.addEventListener('pointerenter', onEnter);
    element.addEventListener('pointermove', onMove);
    element.addEventListener('pointerleave', onLeave);
    element.addEventListener('click', onClick);
    window.addEventListener('scroll', onScroll, true);
    return () => {
      element.removeEventListener('pointerenter', onEnter);
      element.removeEventListener('pointermove', onMove);
      element.removeEventListener('pointerleave', onLeave);
      element.removeEventListener('click', onClick);
      window.removeEventListener('scroll', onScroll, true);
      manager.forget(element);
    };
  };
}

import { getContext, setContext } from 'svelte';
import type { Attachment } from 'svelte/attachments';
import type { MenuItem, MenuItemsSource } from './types';

export const SUBMENU_OPEN_DELAY_MS = 150;
export const SUBMENU_CLOSE_DELAY_MS = 150;

export interface ContextMenuOpenOptions {
  anchor?: 'start' | 'end';
  side?: 'bottom' | 'top' | 'left' | 'right';
  trigger?: unknown;
  ariaLabel?: string;
  onClose?: () => void;
}

export interface ContextMenuState {
  source: MenuItemsSource;
  x: number;
  y: number;
  anchor: 'start' | 'end';
  side: 'bottom' | 'top' | 'left' | 'right';
  trigger: unknown;
  ariaLabel: string;
  onClose?: () => void;
}

/** One menu at a time per window, drawn by ContextMenuOverlay. */
export class ContextMenuManager {
  state = $state.raw<ContextMenuState | null>(null);
  tick = $state(0);

  get isOpen(): boolean {
    return this.state !== null;
  }

  /** Replaces any open menu (the replaced menu's onClose is not called). */
  open(source: MenuItemsSource, x: number, y: number, options: ContextMenuOpenOptions = {}): void {
    this.state = {
      source,
      x,
      y,
      anchor: options.anchor ?? 'start',
      side: options.side ?? 'bottom',
      trigger: options.trigger,
      ariaLabel: options.ariaLabel ?? 'Context menu',
      onClose: options.onClose,
    };
  }

  close(): void {
    const current = this.state;
    if (!current) return;
    this.state = null;
    current.onClose?.();
  }

  bumpTick(): void {
    this.tick++;
  }
}

export function evaluateItems(source: MenuItemsSource): MenuItem[] {
  return typeof source === 'function' ? source() : source;
}

const MENU_KEY = Symbol('kor-context-menu');

export function provideContextMenu(manager: ContextMenuManager = new ContextMenuManager()): ContextMenuManager {
  setContext(MENU_KEY, manager);
  return manager;
}

export function useContextMenuAPI(): ContextMenuManager {
  const manager = getContext<ContextMenuManager | undefined>(MENU_KEY);
  if (!manager) throw new Error('Context menu not initialized. Ensure setupOverlays() is called in the window root.');
  return manager;
}

/** Right-click on the element opens these items at the pointer, with the element as trigger. */
export function contextMenu({ api, items }: { api: ContextMenuManager; items: MenuItemsSource }): Attachment<HTMLElement> {
  return (element) => {
    const onContextMenu = (event: MouseEvent) => {
      event.preventDefault();
      event.stopPropagation();
      const list = evaluateItems(items);
      if (list.length === 0) return;
      api.open(typeof items === 'function' ? items : list, event.clientX, event.clientY, { trigger: element });
    };
    element.addEventListener('contextmenu', onContextMenu);
    return () => element.removeEventListener('contextmenu', onContextMenu);
  };
}

import { getContext, setContext, type Snippet } from 'svelte';
import type { Placement, Rect } from './position';

export interface PopoverOptions {
  anchor: HTMLElement | Rect;
  placement?: Placement;
  offset?: number;
  flip?: boolean;
  dismissible?: boolean;
  ariaLabel?: string;
  content?: Snippet;
  onClose?: () => void;
}

export interface PopoverState {
  anchor: HTMLElement | Rect;
  placement: Placement;
  offset: number;
  flip: boolean;
  dismissible: boolean;
  ariaLabel: string;
  content?: Snippet;
  onClose?: () => void;
}

/** At most one programmatic popover per window, drawn by PopoverOverlay. */
export class PopoverManager {
  state = $state<PopoverState | null>(null);
  tick = $state(0);

  get isOpen(): boolean {
    return this.state !== null;
  }

  /** Replaces whatever popover is open (the replaced one's onClose is not called). */
  open(options: PopoverOptions): void {
    this.state = {
      anchor: options.anchor,
      placement: options.placement ?? 'top',
      offset: options.offset ?? 8,
      flip: options.flip ?? true,
      dismissible: options.dismissible ?? true,
      ariaLabel: options.ariaLabel ?? 'Popover',
      content: options.content,
      onClose: options.onClose,
    };
    this.tick++;
  }

  close(): void {
    const current = this.state;
    if (!current) return;
    current.onClose?.();
    if (this.state === current) this.state = null;
  }

  bumpTick(): void {
    this.tick++;
  }
}

const POPOVER_KEY = Symbol('kor-popover-manager');
let pagePopoverManager: PopoverManager | null = null;

export function providePopoverManager(manager: PopoverManager = new PopoverManager()): PopoverManager {
  setContext(POPOVER_KEY, manager);
  pagePopoverManager = manager;
  return manager;
}

export function usePopoverAPI(): PopoverManager {
  const manager = getContext<PopoverManager | undefined>(POPOVER_KEY);
  return manager ?? getPopoverManager();
}

/** The page-wide popover manager (the one set up by setupOverlays, else a new one). */
export function getPopoverManager(): PopoverManager {
  if (!pagePopoverManager) pagePopoverManager = new PopoverManager();
  return pagePopoverManager;
}

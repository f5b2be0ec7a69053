// Help mode: while the user holds Alt, the window's help spots are outlined; hovering one shows its
// short text, Alt-clicking one its longer text. The manager keeps the registered spots and the
// mode's state; HelpModeHost feeds it the key presses and draws the overlay.
import type { CoreModule } from '$app_core/core/types';
import type { HelpSpotContent } from './help-spots';

export const HELP_MODE_ACTIVATION_DELAY_MS = 250;
export const HELP_SPOT_HIGHLIGHT_INSET = 2;

export interface HelpSpotRegistration {
  element: HTMLElement;
  content: HelpSpotContent;
}

export type HelpPopover = { kind: 'compact' | 'expanded'; spot: HelpSpotRegistration };

export function getHelpModifierLabel(platform: string = typeof navigator !== 'undefined' ? navigator.platform : ''): string {
  return /mac/i.test(platform) ? '⌥ Option' : 'Alt';
}

/** Whether a spot's element is shown and lies, at least in part, inside the window. */
export function isHelpSpotVisible(element: HTMLElement): boolean {
  if (!element.isConnected) return false;
  const style = getComputedStyle(element);
  if (style.display === 'none' || style.visibility === 'hidden' || style.opacity === '0') return false;
  const r = element.getBoundingClientRect();
  if (!(r.width > 0 && r.height > 0)) return false;
  return r.bottom > 0 && r.right > 0 && r.top < window.innerHeight && r.left < window.innerWidth;
}

export class HelpManager implements CoreModule {
  active = $state(false);
  visibleSpots = $state.raw<HelpSpotRegistration[]>([]);
  hoveredSpot = $state.raw<HelpSpotRegistration | null>(null);
  popover = $state.raw<HelpPopover | null>(null);
  layoutVersion = $state(0);

  #registrations = new Set<HelpSpotRegistration>();
  #byElement = new Map<HTMLElement, HelpSpotRegistration>();
  #savedTitles = new Map<HTMLElement, string>();
  #pending: ReturnType<typeof setTimeout> | null = null;
  #initialised = false;
  #canStart: () => boolean = () => true;
  #listening = false;

  init(): void {
    this.#initialised = true;
  }

  ready(): Promise<void> {
    return Promise.resolve();
  }

  destroy(): void {
    this.#cancelPending();
    this.deactivate();
    for (const reg of [...this.#registrations]) this.#forget(reg);
    this.#initialised = false;
  }

  get initialised(): boolean {
    return this.#initialised;
  }

  /** Help mode may start only when this says so (no tutorial open). */
  setCanStart(canStart: () => boolean): void {
    this.#canStart = canStart;
  }

  get registrations(): ReadonlySet<HelpSpotRegistration> {
    return this.#registrations;
  }

  register(element: HTMLElement, content: HelpSpotContent): () => void {
    const existing = this.#byElement.get(element);
    if (existing) this.#forget(existing);
    const reg: HelpSpotRegistration = { element, content };
    this.#registrations.add(reg);
    this.#byElement.set(element, reg);
    element.dataset.helpSpot = '';
    if (this.active) this.#recompute();
    return () => {
      if (this.#byElement.get(element) !== reg) return;
      this.#forget(reg);
      if (this.active) this.#recompute();
    };
  }

  #forget(reg: HelpSpotRegistration): void {
    const saved = this.#savedTitles.get(reg.element);
    if (saved !== undefined) {
      reg.element.setAttribute('title', saved);
      this.#savedTitles.delete(reg.element);
    }
    this.#registrations.delete(reg);
    this.#byElement.delete(reg.element);
    delete reg.element.dataset.helpSpot;
    if (this.popover?.spot === reg) this.popover = null;
    if (this.hoveredSpot === reg) this.hoveredSpot = null;
  }

  handleModifierDown(): void {
    if (this.active || this.#pending || !this.#canStart()) return;
    this.#pending = setTimeout(() => {
      this.#pending = null;
      if (this.#canStart()) this.activate();
    }, HELP_MODE_ACTIVATION_DELAY_MS);
  }

  handleModifierUp(): void {
    this.#cancelPending();
    if (this.active) this.deactivate();
  }

  /** Another key pressed with Alt is a shortcut, not a request for help: a pending start is dropped. */
  handleOtherKey(): void {
    this.#cancelPending();
  }

  get pending(): boolean {
    return this.#pending !== null;
  }

  #cancelPending(): void {
    if (this.#pending) clearTimeout(this.#pending);
    this.#pending = null;
  }

  activate(): void {
    if (this.active || !this.#canStart()) return;
    this.active = true;
    this.#recompute();
    this.#listen(true);
  }

  deactivate(): void {
    this.#cancelPending();
    if (!this.active) return;
    this.active = false;
    this.popover = null;
    this.hoveredSpot = null;
    this.#listen(false);
    this.#recompute();
  }

  #recompute(): void {
    for (const [el, title] of this.#savedTitles) el.setAttribute('title', title);
    this.#savedTitles.clear();
    if (!this.active) {
      this.visibleSpots = [];
      return;
    }
    const visible: HelpSpotRegistration[] = [];
    for (const reg of this.#registrations) {
      if (!isHelpSpotVisible(reg.element)) continue;
      visible.push(reg);
      const title = reg.element.getAttribute('title');
      if (title !== null) {
        this.#savedTitles.set(reg.element, title);
        reg.element.removeAttribute('title');
      }
    }
    this.visibleSpots = visible;
  }

  /** The registered, visible spot at or above an element. */
  spotFor(target: EventTarget | null): HelpSpotRegistration | null {
    for (let el = target instanceof Element ? target : null; el; el = el.parentElement) {
      const reg = el instanceof HTMLElement ? this.#byElement.get(el) : undefined;
      if (reg && isHelpSpotVisible(reg.element)) return reg;
    }
    return null;
  }

  #onPointerMove = (e: PointerEvent | MouseEvent) => {
    const under = typeof document.elementFromPoint === 'function' ? document.elementFromPoint(e.clientX, e.clientY) : null;
    this.pointerAt(under ?? (e.target as Element | null));
  };

  /** The pointer is over this element (help mode on). */
  pointerAt(element: Element | null): void {
    if (!this.active) return;
    const spot = this.spotFor(element);
    this.hoveredSpot = spot;
    const open = this.popover;
    if (open?.kind === 'expanded') {
      if (open.spot === spot) return;
      this.popover = null;
    }
    if (!spot) {
      if (this.popover?.kind === 'compact') this.popover = null;
      return;
    }
    if (this.popover?.kind === 'compact' && this.popover.spot === spot) return;
    this.popover = { kind: 'compact', spot };
  }

  #onClick = (e: MouseEvent) => {
    if (!this.active || !e.altKey) return;
    const spot = this.spotFor(e.target);
    if (!spot) return;
    e.preventDefault();
    e.stopImmediatePropagation();
    this.popover = { kind: 'expanded', spot };
  };

  #onLayout = () => {
    if (!this.active) return;
    this.#recompute();
    this.layoutVersion += 1;
  };

  #listen(on: boolean): void {
    if (typeof window === 'undefined' || on === this.#listening) return;
    this.#listening = on;
    const method = on ? 'addEventListener' : 'removeEventListener';
    window[method]('pointermove', this.#onPointerMove as EventListener);
    // A click in help mode is seen before anything else, so an Alt-click never reaches the control.
    window[method]('click', this.#onClick as EventListener, true);
    window[method]('pointerdown', this.#onPointerDown as EventListener, true);
    window[method]('mousedown', this.#onPointerDown as EventListener, true);
    window[method]('scroll', this.#onLayout, true);
    window[method]('resize', this.#onLayout);
  }

  // The press of an Alt-click is held back too, so the control under it does not act on the press.
  #onPointerDown = (e: PointerEvent | MouseEvent) => {
    if (!this.active || !e.altKey || !this.spotFor(e.target)) return;
    e.preventDefault();
    e.stopImmediatePropagation();
  };
}

let helpManager: HelpManager | null = null;

/** The window's one help manager (the Core holds it as `help`). */
export function getHelpManager(): HelpManager {
  if (!helpManager) helpManager = new HelpManager();
  return helpManager;
}

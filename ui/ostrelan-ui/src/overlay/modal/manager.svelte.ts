import { getContext, setContext, type Component } from 'svelte';
import AlertDialog from './AlertDialog.svelte';
import ConfirmDialog from './ConfirmDialog.svelte';
import PromptDialog from './PromptDialog.svelte';

export interface ModalOpenOptions {
  icon?: string;
  iconColor?: string;
  closeOnBackdrop?: boolean;
  closeOnEscape?: boolean;
}

export interface ModalEntry {
  id: string;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  component: Component<any>;
  props: Record<string, unknown>;
  resolve: (result: unknown) => void;
  closeOnBackdrop: boolean;
  closeOnEscape: boolean;
}

export interface AlertOptions {
  title: string;
  message?: string;
  confirmLabel?: string;
  icon?: string;
  iconColor?: string;
}

export interface ConfirmOptions {
  title: string;
  message?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  danger?: boolean;
  icon?: string;
  iconColor?: string;
}

export interface PromptOptions {
  title: string;
  message?: string;
  defaultValue?: string;
  placeholder?: string;
  confirmLabel?: string;
  cancelLabel?: string;
  icon?: string;
  iconColor?: string;
}

/** The window's stack of dialogs, bottom to top; only the top one is interactive. */
export class ModalManager {
  stack = $state<ModalEntry[]>([]);
  #counter = 0;

  get hasModals(): boolean {
    return this.stack.length > 0;
  }

  open<T = unknown>(
    // eslint-disable-next-line @typescript-eslint/no-explicit-any
    component: Component<any>,
    props: Record<string, unknown> = {},
    options: ModalOpenOptions = {},
  ): Promise<T | undefined> {
    const merged = { ...props };
    if (merged.icon === undefined && options.icon !== undefined) merged.icon = options.icon;
    if (merged.iconColor === undefined && options.iconColor !== undefined) merged.iconColor = options.iconColor;
    return new Promise<T | undefined>((resolve) => {
      this.#counter += 1;
      this.stack.push({
        id: `modal-${this.#counter}`,
        component,
        props: merged,
        resolve: resolve as (r: unknown) => void,
        closeOnBackdrop: options.closeOnBackdrop ?? true,
        closeOnEscape: options.closeOnEscape ?? true,
      });
    });
  }

  /** Resolves the top dialog's promise with `result` and removes it. */
  close(result?: unknown): void {
    const top = this.stack.at(-1);
    if (!top) return;
    this.stack.pop();
    top.resolve(result);
  }

  /**
   * Resolves the dialog `id` with `result` and removes it, wherever it is in the stack; a dialog that
   * is no longer open answers nothing (a late answer never closes another dialog).
   */
  closeEntry(id: string, result?: unknown): void {
    const at = this.stack.findIndex((e) => e.id === id);
    if (at < 0) return;
    const [entry] = this.stack.splice(at, 1);
    entry.resolve(result);
  }

  closeAll(): void {
    const entries = [...this.stack];
    this.stack.length = 0;
    for (const e of entries) e.resolve(undefined);
  }

  alert(options: AlertOptions): Promise<void> {
    return this.open(AlertDialog, { ...options }).then(() => undefined);
  }

  confirm(options: ConfirmOptions): Promise<boolean> {
    return this.open(ConfirmDialog, { ...options }, { closeOnBackdrop: false }).then((r) => r === true);
  }

  prompt(options: PromptOptions): Promise<string | undefined> {
    return this.open<string>(PromptDialog, { ...options }, { closeOnBackdrop: false }).then((r) => (typeof r === 'string' ? r : undefined));
  }
}

const MODAL_KEY = Symbol('kor-modal-manager');
let pageModalManager: ModalManager | null = null;

/** Creates the window's modal manager in the component context (done by setupOverlays). */
export function provideModalManager(manager: ModalManager = new ModalManager()): ModalManager {
  setContext(MODAL_KEY, manager);
  pageModalManager = manager;
  return manager;
}

const NOT_INITIALIZED = 'ModalManager not initialized. Ensure provideModalManager() is called before using getModalManager().';

/** The window's modal manager, for code outside components. */
export function getModalManager(): ModalManager {
  if (!pageModalManager) throw new Error(NOT_INITIALIZED);
  return pageModalManager;
}

/** The modal manager of the surrounding component tree. */
export function useModalManagerAPI(): ModalManager {
  const manager = getContext<ModalManager | undefined>(MODAL_KEY);
  if (!manager) throw new Error(NOT_INITIALIZED);
  return manager;
}

/** Forgets the page-wide manager (tests). */
export function resetModalManager(): void {
  pageModalManager = null;
}

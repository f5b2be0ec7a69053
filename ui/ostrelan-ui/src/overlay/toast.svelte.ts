export type ToastVariant = 'default' | 'success' | 'error' | 'warning' | 'info';

export interface ToastAction {
  label: string;
  onclick: () => void;
}

export interface ToastOptions {
  id?: string;
  message: string;
  description?: string;
  variant?: ToastVariant;
  /** Milliseconds; 0 or less keeps the toast until dismissed. */
  duration?: number;
  dismissible?: boolean;
  action?: ToastAction;
}

export interface Toast {
  id: string;
  message: string;
  description?: string;
  variant: ToastVariant;
  duration: number;
  dismissible: boolean;
  action?: ToastAction;
}

export const DEFAULT_TOAST_DURATION_MS = 4000;

/** The window's toasts, oldest first, at most `maxToasts` at a time. */
export class ToastManager {
  toasts = $state<Toast[]>([]);
  maxToasts: number;
  #counter = 0;
  #timers = new Map<string, ReturnType<typeof setTimeout>>();

  constructor(maxToasts = 5) {
    this.maxToasts = maxToasts;
  }

  add(options: ToastOptions): string {
    const id = options.id ?? `toast-${++this.#counter}`;
    const toast: Toast = {
      id,
      message: options.message,
      description: options.description,
      variant: options.variant ?? 'default',
      duration: options.duration ?? DEFAULT_TOAST_DURATION_MS,
      dismissible: options.dismissible ?? true,
      action: options.action,
    };
    const at = this.toasts.findIndex((t) => t.id === id);
    if (at >= 0) {
      this.#cancel(id);
      this.toasts[at] = toast;
    } else {
      this.toasts.push(toast);
    }
    while (this.toasts.length > this.maxToasts) this.dismiss(this.toasts[0].id);
    if (toast.duration > 0) {
      this.#timers.set(
        id,
        setTimeout(() => this.dismiss(id), toast.duration),
      );
    }
    return id;
  }

  success(message: string, options: Omit<ToastOptions, 'message' | 'variant'> = {}): string {
    return this.add({ ...options, message, variant: 'success' });
  }

  error(message: string, options: Omit<ToastOptions, 'message' | 'variant'> = {}): string {
    return this.add({ ...options, message, variant: 'error' });
  }

  warning(message: string, options: Omit<ToastOptions, 'message' | 'variant'> = {}): string {
    return this.add({ ...options, message, variant: 'warning' });
  }

  info(message: string, options: Omit<ToastOptions, 'message' | 'variant'> = {}): string {
    return this.add({ ...options, message, variant: 'info' });
  }

  dismiss(id: string): void {
    this.#cancel(id);
    const at = this.toasts.findIndex((t) => t.id === id);
    if (at >= 0) this.toasts.splice(at, 1);
  }

  clear(): void {
    for (const timer of this.#timers.values()) clearTimeout(timer);
    this.#timers.clear();
    this.toasts.length = 0;
  }

  #cancel(id: string) {
    const timer = this.#timers.get(id);
    if (timer) clearTimeout(timer);
    this.#timers.delete(id);
  }
}

let toastManager: ToastManager | null = null;

/** The window's toast manager, created on first call (with `maxToasts` of that call). */
export function getToastManager(maxToasts?: number): ToastManager {
  if (!toastManager) toastManager = new ToastManager(maxToasts ?? 5);
  return toastManager;
}

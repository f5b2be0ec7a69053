// Toasts raised by the core. The ready shell connects the kit's toast host; until it has (or in a
// window without one), notices go to the developer console.

export type ToastKind = 'error' | 'warning' | 'info' | 'success';

export interface ToastRequest {
  kind: ToastKind;
  title: string;
  description?: string;
  durationMs?: number;
}

type Presenter = (toast: ToastRequest) => void;

let presenter: Presenter | null = null;

export function setToastPresenter(p: Presenter | null): void {
  presenter = p;
}

export function notify(toast: ToastRequest): void {
  if (presenter) {
    try {
      presenter(toast);
      return;
    } catch (err) {
      console.error('Could not show a notice', err);
    }
  }
  const line = toast.description ? `${toast.title}: ${toast.description}` : toast.title;
  if (toast.kind === 'error') console.error(line);
  else console.warn(line);
}

export function notifyError(title: string, description?: string, durationMs?: number): void {
  notify({ kind: 'error', title, description, durationMs });
}

export function notifyWarning(title: string, description?: string, durationMs?: number): void {
  notify({ kind: 'warning', title, description, durationMs });
}

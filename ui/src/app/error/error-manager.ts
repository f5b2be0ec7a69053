// Small error helpers for plugin surfaces and document editors.
import { notifyError } from '../shell/notify';

export type PluginSurfaceKind = 'module' | 'preview' | 'fullscreen' | 'view' | 'thumbnail';

export interface ErrorContext {
  kind?: PluginSurfaceKind;
  label?: string;
}

export type TryCatchResult<T> = { data: T; err: null } | { data: null; err: Error };

function asError(e: unknown): Error {
  return e instanceof Error ? e : new Error(typeof e === 'string' ? e : String(e));
}

/** Runs `fn` and returns its value or its error instead of throwing. */
export function tryCatch<T>(fn: () => Promise<T>): Promise<TryCatchResult<T>>;
export function tryCatch<T>(fn: () => T): TryCatchResult<T>;
export function tryCatch<T>(fn: () => T | Promise<T>): TryCatchResult<T> | Promise<TryCatchResult<T>> {
  try {
    const out = fn();
    if (out && typeof (out as Promise<T>).then === 'function') {
      return (out as Promise<T>).then(
        (data) => ({ data, err: null }),
        (e) => ({ data: null, err: asError(e) }),
      );
    }
    return { data: out as T, err: null };
  } catch (e) {
    return { data: null, err: asError(e) };
  }
}

export function logError(error: unknown, notify = false, context: ErrorContext = {}): void {
  console.error(error, context);
  if (!notify) return;
  notifyError(context.label ? `${context.label} failed to load` : 'A plugin failed to load');
}

/** What every manager of the Core implements. Constructing a manager performs no input or output. */
import { errorText } from '$framework/errors';
export interface CoreModule {
  /** Starts loading and subscriptions; calling it again does nothing. */
  init(): void;
  /** Releases timers and subscriptions. */
  destroy(): void;
  /** For managers that load asynchronously: resolves when the first load has finished. */
  ready?(): Promise<void>;
}

export type CoreShell = 'main' | 'settings' | 'author';

export interface Deferred<T> {
  promise: Promise<T>;
  resolve(value: T): void;
  reject(err: unknown): void;
}

export function deferred<T = void>(): Deferred<T> {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((res, rej) => {
    resolve = res;
    reject = rej;
  });
  return { promise, resolve, reject };
}

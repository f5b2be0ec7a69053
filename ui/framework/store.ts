// Key-value store files: one JSON object per file, kept by the native half for every window, so a
// value set in one window is what another reads. Relative paths are under the application data folder.
import { invoke } from './core';

export class Store {
  private constructor(
    readonly path: string,
    private readonly rid: number,
  ) {}

  static async load(path: string, options: { defaults?: Record<string, unknown> } = {}): Promise<Store> {
    const rid = await invoke<number>('plugin:store|load', { path, options });
    return new Store(path, rid);
  }

  /** A store the native half has already opened for `path` (a command that opens one answers its id). */
  static opened(path: string, rid: number): Store {
    return new Store(path, rid);
  }

  /** The store already loaded for `path`, if any window loaded it. */
  static async get(path: string): Promise<Store | null> {
    const rid = await invoke<number | null>('plugin:store|get_store', { path });
    return rid === null ? null : new Store(path, rid);
  }

  private call<T>(op: string, args: Record<string, unknown> = {}): Promise<T> {
    return invoke<T>(`plugin:store|${op}`, { rid: this.rid, ...args });
  }

  async get<T = unknown>(key: string): Promise<T | null> {
    const v = await this.call<T | null>('get', { key });
    return v === undefined ? null : v;
  }
  set(key: string, value: unknown): Promise<void> {
    return this.call('set', { key, value });
  }
  has(key: string): Promise<boolean> {
    return this.call('has', { key });
  }
  delete(key: string): Promise<boolean> {
    return this.call('delete', { key });
  }
  clear(): Promise<void> {
    return this.call('clear');
  }
  reset(): Promise<void> {
    return this.call('reset');
  }
  keys(): Promise<string[]> {
    return this.call('keys');
  }
  values<T = unknown>(): Promise<T[]> {
    return this.call('values');
  }
  entries<T = unknown>(): Promise<Array<[string, T]>> {
    return this.call('entries');
  }
  length(): Promise<number> {
    return this.call('length');
  }
  reload(): Promise<void> {
    return this.call('reload');
  }
  save(): Promise<void> {
    return this.call('save');
  }
}

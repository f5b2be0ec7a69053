// A key-value store file of the framework: one JSON object whose members are the keys. The native half
// keeps one store per file for every window, so a value set by one window is what another reads.
import { invoke } from '$framework';

export class KvStore {
  private constructor(
    readonly path: string,
    private readonly rid: number,
  ) {}

  static async open(path: string): Promise<KvStore> {
    const rid = await invoke<number>('plugin:store|load', { path });
    return new KvStore(path, rid);
  }

  /** The value of `key`, or null when absent. */
  async get<T = unknown>(key: string): Promise<T | null> {
    const v = await invoke<T | null>('plugin:store|get', { rid: this.rid, key });
    return v === undefined ? null : v;
  }

  async set(key: string, value: unknown): Promise<void> {
    await invoke('plugin:store|set', { rid: this.rid, key, value });
  }

  async delete(key: string): Promise<boolean> {
    return invoke<boolean>('plugin:store|delete', { rid: this.rid, key });
  }

  async save(): Promise<void> {
    await invoke('plugin:store|save', { rid: this.rid });
  }
}

// Plugin key/value storage: one store file ("plugin-data" in the state folder) for every plugin of the
// window, each key kept as "{pluginId}:{key}".
import type { Store } from '$framework';
import { korvelPaths } from '$app_core/paths/korvel-paths';
import { isJsonSafe } from './json-safe';

export const PLUGIN_DATA_STATE_FILE = 'plugin-data';
const KEY = /^[A-Za-z][A-Za-z0-9._-]{0,127}$/;
const BAD_KEY =
  "Plugin storage keys must start with a letter, be at most 128 characters, and contain only letters, digits, '.', '_', or '-'";

let store: Promise<Store> | null = null;
function openStore(): Promise<Store> {
  if (!store) {
    const p = korvelPaths.openStateStore(PLUGIN_DATA_STATE_FILE).then((o) => o.store);
    store = p;
    p.catch(() => {
      if (store === p) store = null; // the next use opens it again
    });
  }
  return store;
}
/** Opens the store ahead of the plugins' first use (a failure is met again by that use). */
export function preparePluginStorage(): void {
  void openStore().catch(() => {});
}
/** Forgets the opened store (tests). */
export function resetPluginStorageForTests(): void {
  store = null;
}

export class PluginStorage {
  static #apis = new Map<string, PluginStorage>();
  static forPlugin(pluginId: string): PluginStorage {
    let s = this.#apis.get(pluginId);
    if (!s) this.#apis.set(pluginId, (s = new PluginStorage(pluginId)));
    return s;
  }

  private constructor(readonly pluginId: string) {}

  #key(key: string): string {
    if (typeof key !== 'string' || !KEY.test(key)) throw new Error(BAD_KEY);
    return `${this.pluginId}:${key}`;
  }

  async get(key: string): Promise<unknown> {
    const k = this.#key(key);
    return (await (await openStore()).get(k)) ?? null;
  }
  async set(key: string, value: unknown): Promise<void> {
    const k = this.#key(key);
    if (!isJsonSafe(value)) throw new Error(`Plugin storage value for "${key}" is not JSON-safe`);
    const s = await openStore();
    await s.set(k, value);
    await s.save();
  }
  async delete(key: string): Promise<void> {
    const k = this.#key(key);
    const s = await openStore();
    await s.delete(k);
    await s.save();
  }
  async keys(): Promise<string[]> {
    const prefix = `${this.pluginId}:`;
    return (await (await openStore()).keys()).filter((k) => k.startsWith(prefix)).map((k) => k.slice(prefix.length));
  }
  async clear(): Promise<void> {
    const s = await openStore();
    const prefix = `${this.pluginId}:`;
    for (const k of await s.keys()) if (k.startsWith(prefix)) await s.delete(k);
    await s.save();
  }
}

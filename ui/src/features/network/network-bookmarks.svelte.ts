// The window's list of saved network shares, loaded once at start and changed only through its own
// operations (a change made in another window shows after the next load).
import { invoke } from '$framework';

export interface NetworkBookmark {
  id: string;
  host: string;
  share: string;
  port: number | null;
  label: string;
  canonicalUrl: string;
}

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export class NetworkBookmarksManager {
  items = $state<NetworkBookmark[]>([]);
  loaded = $state(false);
  readonly canonicalUrls = $derived(new Set(this.items.map((b) => b.canonicalUrl)));
  #invoke: Invoke;
  #first: Promise<void> | null = null;

  constructor(call: Invoke = invoke as Invoke) {
    this.#invoke = call;
  }

  /** Starts the first load without waiting for it (once). */
  init(): void {
    if (this.#first) return;
    this.#first = this.load();
  }

  destroy(): void {}

  /** Resolves when the first load has finished (started by `init`). */
  ready(): Promise<void> {
    return this.#first ?? Promise.resolve();
  }

  async load(): Promise<void> {
    try {
      const list = await this.#invoke<NetworkBookmark[]>('list_network_bookmarks_cmd');
      this.items = Array.isArray(list) ? list : [];
      this.loaded = true;
    } catch {
      this.items = [];
    }
  }

  async upsertFromConnect(host: string, share: string, port?: number): Promise<NetworkBookmark> {
    const req: Record<string, unknown> = { host, share };
    if (port !== undefined) req.port = port;
    const saved = await this.#invoke<NetworkBookmark>('upsert_network_bookmark_cmd', { req });
    const at = this.items.findIndex((b) => b.id === saved.id);
    if (at >= 0) this.items[at] = saved;
    else this.items.push(saved);
    return saved;
  }

  async rename(id: string, label: string): Promise<void> {
    await this.#invoke('rename_network_bookmark_cmd', { id, label });
    const item = this.items.find((b) => b.id === id);
    if (item) item.label = label.trim();
  }

  async delete(id: string): Promise<void> {
    await this.#invoke('delete_network_bookmark_cmd', { id });
    this.items = this.items.filter((b) => b.id !== id);
  }
}

// One list per window: the Core starts it, the Navigator and the connect dialog read and change it.
let manager: NetworkBookmarksManager | null = null;
export function getNetworkBookmarks(): NetworkBookmarksManager {
  if (!manager) manager = new NetworkBookmarksManager();
  return manager;
}

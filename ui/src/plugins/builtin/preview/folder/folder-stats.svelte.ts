// The statistics of one shown folder: the cached figures first (so a folder seen before paints at
// once), then a fresh statistics walk under a scan id of its own, cancelled when the view goes away.
import { errorText } from '$framework/errors';
import { invoke as frameworkInvoke } from '$framework';

export interface FileTypeStats {
  category: string;
  count: number;
  bytes: number;
  percentage: number;
  color: string;
}

export interface FolderStats {
  total_files: number;
  total_folders: number;
  total_size: number;
  hidden_files: number;
  file_types: FileTypeStats[];
  oldest_modified: number | null;
  newest_modified: number | null;
}

export interface FolderCounts {
  total_files: number;
  total_folders: number;
}

/** The part of the plugin database the statistics use. */
export interface FolderCacheDatabase {
  query(sql: string, values?: unknown[]): Promise<Record<string, unknown>[]>;
  execute(sql: string, values?: unknown[]): Promise<unknown>;
}

export interface FolderStatsDeps {
  invoke?: <T>(command: string, args: Record<string, unknown>) => Promise<T>;
  database?: FolderCacheDatabase | null;
  now?: () => number;
}

export const FOLDER_CACHE_UPSERT =
  'INSERT INTO folder_cache (path, updated_at, counts_json, stats_json) VALUES (?, ?, ?, ?) ' +
  'ON CONFLICT(path) DO UPDATE SET updated_at = excluded.updated_at, counts_json = excluded.counts_json, stats_json = excluded.stats_json';

export function makeScanId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  return `folder-scan-${Date.now()}-${Math.random().toString(36).slice(2)}`;
}

function parse<T>(text: unknown): T | null {
  if (typeof text !== 'string') return null;
  try {
    const v = JSON.parse(text);
    return v && typeof v === 'object' ? (v as T) : null;
  } catch {
    return null;
  }
}

export class FolderFilesystemStats {
  counts = $state<FolderCounts | null>(null);
  stats = $state<FolderStats | null>(null);
  countsLoading = $state(true);
  statsLoading = $state(true);
  compositionOpen = $state(true);
  detailsOpen = $state(false);

  readonly path: string;
  readonly scanId = makeScanId();
  /** Settles when the walk has ended (tests wait for it). */
  readonly done: Promise<void>;
  #destroyed = false;
  readonly #invoke: NonNullable<FolderStatsDeps['invoke']>;
  readonly #db: FolderCacheDatabase | null;
  readonly #now: () => number;

  constructor(path: string, deps: FolderStatsDeps = {}) {
    this.path = path;
    this.#invoke = deps.invoke ?? frameworkInvoke;
    this.#db = deps.database ?? null;
    this.#now = deps.now ?? Date.now;
    this.done = this.#run();
  }

  get destroyed(): boolean {
    return this.#destroyed;
  }

  async #readCache(): Promise<{ counts: boolean; stats: boolean }> {
    const from = { counts: false, stats: false };
    if (!this.#db) return from;
    try {
      const rows = await this.#db.query('SELECT * FROM folder_cache WHERE path = ?', [this.path]);
      const row = rows[0];
      if (!row || this.#destroyed) return from;
      const counts = parse<FolderCounts>(row.counts_json);
      if (counts) {
        this.counts = counts;
        this.countsLoading = false;
        from.counts = true;
      }
      const stats = parse<FolderStats>(row.stats_json);
      if (stats) {
        this.stats = stats;
        this.statsLoading = false;
        from.stats = true;
      }
    } catch {
      // A cache that cannot be read only costs the instant paint.
    }
    return from;
  }

  async #run(): Promise<void> {
    const cached = await this.#readCache();
    if (this.#destroyed) return;
    if (!cached.counts) this.countsLoading = true;
    if (!cached.stats) this.statsLoading = true;
    try {
      const stats = await this.#invoke<FolderStats>('get_folder_stats_cmd', { path: this.path, scanId: this.scanId });
      if (this.#destroyed) return;
      const counts = { total_files: stats.total_files, total_folders: stats.total_folders };
      this.counts = counts;
      this.stats = stats;
      void this.#writeCache(counts, stats);
    } catch (err) {
      if (this.#destroyed || errorText(err) === 'cancelled') return;
      if (!cached.counts) this.counts = null;
      if (!cached.stats) this.stats = null;
      console.warn(`Folder statistics of ${this.path} failed: ${errorText(err)}`);
    } finally {
      if (!this.#destroyed) {
        this.countsLoading = false;
        this.statsLoading = false;
      }
    }
  }

  async #writeCache(counts: FolderCounts, stats: FolderStats): Promise<void> {
    if (!this.#db) return;
    try {
      await this.#db.execute(FOLDER_CACHE_UPSERT, [this.path, this.#now(), JSON.stringify(counts), JSON.stringify(stats)]);
    } catch {
      // The next visit walks again.
    }
  }

  /** Marks the view gone and cancels its walk without waiting. */
  destroy(): void {
    if (this.#destroyed) return;
    this.#destroyed = true;
    this.#invoke('cancel_folder_scan_cmd', { scanId: this.scanId }).catch(() => {});
  }
}

// The Recents list: visited folders and opened files, newest first, at most 100, kept in the plugin
// database of "korvel.recents".
import type { PluginDatabaseAPI } from '$plugins/host/database/plugin-database';
import type { PluginDatabaseSchema } from '$plugins/host/database/schema';

export const RECENTS_LIMIT = 100;
export type RecentType = 'file' | 'directory';
export interface RecentEntry {
  id: number;
  path: string;
  type: RecentType;
  accessed_at: number;
}

export const recentsSchema: PluginDatabaseSchema = {
  version: 1,
  tables: [
    {
      name: 'recents',
      columns: [
        { name: 'id', type: 'INTEGER', primaryKey: true, autoIncrement: true },
        { name: 'path', type: 'TEXT', notNull: true, unique: true },
        { name: 'type', type: 'TEXT', notNull: true },
        { name: 'accessed_at', type: 'INTEGER', notNull: true },
      ],
      indexes: [{ name: 'accessed_at', columns: ['accessed_at'] }],
    },
  ],
};

type Listener = () => void;

/** The plugin's database while it is active, and the open panels that reload after each change. */
export class RecentsStore {
  db: PluginDatabaseAPI | null = null;
  #listeners = new Set<Listener>();
  now: () => number = () => Date.now();

  subscribe(listener: Listener): () => void {
    this.#listeners.add(listener);
    return () => this.#listeners.delete(listener);
  }

  #changed(): void {
    for (const l of [...this.#listeners]) l();
  }

  async #write(work: (db: PluginDatabaseAPI) => Promise<unknown>): Promise<void> {
    const db = this.db;
    if (!db) return;
    try {
      await work(db);
    } catch (err) {
      // A failed write leaves the list as it was.
      console.warn('Recents could not be updated', err);
      return;
    }
    this.#changed();
  }

  add(path: string, type: RecentType): Promise<void> {
    return this.#write(async (db) => {
      await db.deleteFrom('recents', 'path = ?', [path]);
      await db.insert('recents', { path, type, accessed_at: this.now() });
      await db.execute('DELETE FROM recents WHERE id NOT IN (SELECT id FROM recents ORDER BY accessed_at DESC LIMIT ?)', [RECENTS_LIMIT]);
    });
  }

  remove(path: string): Promise<void> {
    return this.#write((db) => db.deleteFrom('recents', 'path = ?', [path]));
  }

  rename(oldPath: string, newPath: string): Promise<void> {
    return this.#write(async (db) => {
      await db.deleteFrom('recents', 'path = ?', [newPath]);
      await db.update('recents', { path: newPath }, 'path = ?', [oldPath]);
    });
  }

  async list(): Promise<RecentEntry[]> {
    if (!this.db) return [];
    try {
      return (await this.db.query('SELECT * FROM recents ORDER BY accessed_at DESC LIMIT 100')) as unknown as RecentEntry[];
    } catch {
      return [];
    }
  }
}

export const recentsStore = new RecentsStore();

/** The age of an entry as the list shows it. */
export function formatRecentAge(accessedAt: number, now: number, locale?: string): string {
  const minutes = Math.floor((now - accessedAt) / 60000);
  if (minutes < 1) return 'Just now';
  if (minutes < 60) return `${minutes}m ago`;
  const hours = Math.floor(minutes / 60);
  if (hours < 24) return `${hours}h ago`;
  const days = Math.floor(hours / 24);
  if (days < 7) return `${days}d ago`;
  return new Date(accessedAt).toLocaleDateString(locale);
}

/** The last non-empty segment of a path, and its parent folder. */
export function splitRecentPath(path: string): { name: string; parent: string } {
  const parts = path.split('/').filter(Boolean);
  const name = parts.at(-1) ?? path;
  const parent = parts.length > 1 ? `/${parts.slice(0, -1).join('/')}` : '/';
  return { name, parent };
}

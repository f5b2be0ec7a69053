// Saved searches: named queries kept in the session record's `savedSearches`, written whole after
// every change. The Navigator lists them (pinned first) and applies one to a pane.
import { normalizeSearchQuery, normalizeSearchQueryForStorage, type SearchQuery } from '../services/search-query';

export interface SavedSearch {
  id: string;
  name: string;
  query: SearchQuery;
  createdAt: number;
  updatedAt: number;
  pinned?: boolean;
  originPath?: string;
}

export interface SavedSearchesStore {
  ready(): Promise<void>;
  readonly savedSearches: unknown[];
  setSavedSearches(items: unknown[]): Promise<void> | void;
}

export interface SavedSearchTarget {
  navigateTo?(path: string): Promise<void> | void;
  openSearch(options: { reset: boolean }): void;
  replaceQuery(q: SearchQuery): void;
}

function uuid(): string {
  return globalThis.crypto?.randomUUID?.() ?? `${Date.now()}-${Math.random()}`;
}

function readEntry(raw: unknown): SavedSearch | null {
  if (!raw || typeof raw !== 'object') return null;
  const o = raw as Record<string, unknown>;
  if (typeof o.id !== 'string' || typeof o.name !== 'string' || !o.query || typeof o.query !== 'object') return null;
  const e: SavedSearch = {
    id: o.id,
    name: o.name,
    query: normalizeSearchQuery(o.query as SearchQuery),
    createdAt: typeof o.createdAt === 'number' ? o.createdAt : 0,
    updatedAt: typeof o.updatedAt === 'number' ? o.updatedAt : 0,
  };
  if (o.pinned === true) e.pinned = true;
  if (typeof o.originPath === 'string') e.originPath = o.originPath;
  return e;
}

export class SavedSearchesManager {
  #items = $state.raw<SavedSearch[]>([]);
  #store: SavedSearchesStore | null;
  #loaded = false;

  constructor(store: SavedSearchesStore | null = null) {
    this.#store = store;
  }

  /** Binds the state store (the Core's) when none was given. */
  attach(store: SavedSearchesStore) {
    this.#store ??= store;
  }

  init(): void {
    const store = this.#store;
    if (!store || this.#loaded) return;
    this.#loaded = true;
    void store
      .ready()
      .then(() => {
        this.#items = (store.savedSearches ?? []).map(readEntry).filter((e): e is SavedSearch => e !== null);
      })
      .catch(() => {});
  }

  destroy(): void {}
  ready(): Promise<void> {
    return this.#store ? this.#store.ready() : Promise.resolve();
  }

  list(): SavedSearch[] {
    return [...this.#items.filter((e) => e.pinned), ...this.#items.filter((e) => !e.pinned)].map((e) => structuredClone(e));
  }
  get(id: string): SavedSearch | undefined {
    const e = this.#items.find((x) => x.id === id);
    return e ? structuredClone(e) : undefined;
  }

  async #persist(items: SavedSearch[]) {
    this.#items = items;
    await this.#store?.setSavedSearches(items.map((e) => structuredClone(e)));
  }

  async save(query: SearchQuery, name: string, panePath?: string | null): Promise<SavedSearch> {
    const trimmed = name.trim();
    if (!trimmed) throw new Error('Saved search name is required');
    const now = Date.now();
    const entry: SavedSearch = {
      id: uuid(),
      name: trimmed,
      query: normalizeSearchQueryForStorage(structuredClone(query)),
      createdAt: now,
      updatedAt: now,
    };
    if (query.scope.kind === 'pane' && panePath) entry.originPath = panePath;
    await this.#persist([...this.#items, entry]);
    return structuredClone(entry);
  }

  async update(id: string, patch: Partial<Omit<SavedSearch, 'id'>>) {
    const items = this.#items.map((e) => {
      if (e.id !== id) return e;
      const next: SavedSearch = { ...e, ...patch, id, updatedAt: Date.now() };
      if (patch.query) next.query = normalizeSearchQueryForStorage(structuredClone(patch.query));
      return next;
    });
    await this.#persist(items);
  }

  async rename(id: string, name: string) {
    const t = name.trim();
    if (!t) return;
    await this.update(id, { name: t });
  }

  async delete(id: string) {
    await this.#persist(this.#items.filter((e) => e.id !== id));
  }

  async duplicate(id: string) {
    const i = this.#items.findIndex((e) => e.id === id);
    if (i < 0) return;
    const src = this.#items[i];
    const now = Date.now();
    const copy: SavedSearch = {
      id: uuid(),
      name: `Copy of ${src.name}`,
      query: normalizeSearchQueryForStorage(structuredClone(src.query)),
      createdAt: now,
      updatedAt: now,
    };
    if (src.originPath !== undefined) copy.originPath = src.originPath;
    const items = [...this.#items];
    items.splice(i + 1, 0, copy);
    await this.#persist(items);
  }

  async reorder(ids: string[]) {
    const byId = new Map(this.#items.map((e) => [e.id, e]));
    const first = ids.map((id) => byId.get(id)).filter((e): e is SavedSearch => !!e);
    const rest = this.#items.filter((e) => !ids.includes(e.id));
    await this.#persist([...first, ...rest]);
  }

  async togglePinned(id: string) {
    const e = this.#items.find((x) => x.id === id);
    if (e) await this.update(id, { pinned: !e.pinned });
  }

  async applyToPane(id: string, pane: SavedSearchTarget): Promise<boolean> {
    const e = this.#items.find((x) => x.id === id);
    if (!e) return false;
    if (e.originPath && e.query.scope.kind === 'pane' && pane.navigateTo) await pane.navigateTo(e.originPath);
    pane.openSearch({ reset: false });
    pane.replaceQuery(structuredClone(e.query));
    return true;
  }
}

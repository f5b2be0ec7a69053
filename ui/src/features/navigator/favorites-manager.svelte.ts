// `core.favorites`: the favourites list of the saved state, with the file favourites' availability,
// drag previews and the rules that keep favourites on their targets when Korvel renames or moves them.
import { invoke } from '$framework';
import type { FavoriteItem } from '$app_core/state/session-record';
import { defaultFavorites } from '$app_core/state/session-record';
import type { CustomColor } from '$app_core/state/custom-color';
import type { EventSubscription } from '$app_core/events/event-manager';
import {
  applyMovedPaths,
  compactScope,
  getScopedSiblings,
  isFavoriteFile,
  isFavoriteTarget,
  isGroup,
  isLocation,
  mergeFavoriteChanges,
  mergeScopedIntoItems,
  moveItemTo,
  normalizeFavoritesItems,
  relocatedPath,
  reorderScopedList,
  resolveGroupParentId,
  type PathMove,
} from './favorites.logic';

/** What the manager needs of the window: the saved list, the system folders, the file bus. */
export interface FavoritesHost {
  storageReady(): Promise<void>;
  storedItems(): readonly FavoriteItem[];
  /** `merge` applies this change to a list another window stored meanwhile. */
  write(items: FavoriteItem[], merge?: (stored: FavoriteItem[]) => FavoriteItem[]): Promise<void>;
  /** Calls `listener` when another window's change was read in; answers the unsubscription. */
  onStoredChange?(listener: () => void): () => void;
  systemPath(key: string): string | undefined;
  pathExists(path: string): Promise<boolean>;
  subscribe?(): EventSubscription[];
}

function leaf(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? '';
}

export function fileIconFor(name: string): string {
  const ext = name.includes('.') ? name.split('.').pop()!.toLowerCase() : '';
  if (['png', 'jpg', 'jpeg', 'gif', 'webp', 'svg', 'heic', 'bmp'].includes(ext)) return 'mdi:file-image-outline';
  if (['mp4', 'mov', 'mkv', 'webm', 'avi'].includes(ext)) return 'mdi:file-video-outline';
  if (['mp3', 'wav', 'flac', 'ogg', 'm4a'].includes(ext)) return 'mdi:file-music-outline';
  if (['pdf'].includes(ext)) return 'mdi:file-pdf-box';
  if (['md', 'txt'].includes(ext)) return 'mdi:file-document-outline';
  return 'mdi:file-outline';
}

export const FOLDER_ICON = 'mdi:folder';

export class FavoritesManager {
  #host: FavoritesHost | null;
  #items = $state.raw<FavoriteItem[]>(normalizeFavoritesItems(defaultFavorites()));
  #availability = $state.raw<Record<string, boolean>>({});
  #checks = new Map<string, Promise<boolean>>();
  #snapshot: FavoriteItem[] | null = null;
  #subscriptions: EventSubscription[] = [];
  #initialised = false;
  #ready: Promise<void> = Promise.resolve();
  #seq = 0;
  #writes = 0;
  #writing = 0;

  constructor(host: FavoritesHost | null = null) {
    this.#host = host;
  }

  setHost(host: FavoritesHost): void {
    this.#host = host;
  }

  init(): void {
    if (this.#initialised || !this.#host) return;
    this.#initialised = true;
    const host = this.#host;
    this.#ready = host
      .storageReady()
      .then(() => {
        const stored = host.storedItems();
        if (stored.length > 0) this.#items = normalizeFavoritesItems(stored);
        this.#subscriptions = host.subscribe?.() ?? [];
        const unwatch = host.onStoredChange?.(() => this.#adoptStored());
        if (unwatch) this.#subscriptions.push({ unsubscribe: unwatch } as EventSubscription);
        void this.refreshFileAvailability();
      })
      .catch(() => {});
  }

  ready(): Promise<void> {
    return this.#ready;
  }

  destroy(): void {
    for (const s of this.#subscriptions) s.unsubscribe();
    this.#subscriptions = [];
  }

  // --- views ----------------------------------------------------------------------------------------

  get items(): FavoriteItem[] {
    return this.#items;
  }
  get topLevelItems(): FavoriteItem[] {
    return getScopedSiblings(this.#items, null);
  }
  get locationItems(): FavoriteItem[] {
    return this.#items.filter(isLocation);
  }
  get fileItems(): FavoriteItem[] {
    return this.#items.filter(isFavoriteFile);
  }
  get targetItems(): FavoriteItem[] {
    return this.#items.filter(isFavoriteTarget);
  }
  getItems(parentId: string | null): FavoriteItem[] {
    return getScopedSiblings(this.#items, parentId);
  }
  getChildren(groupId: string): FavoriteItem[] {
    return getScopedSiblings(this.#items, groupId);
  }

  getItemPath(item: FavoriteItem): string | null {
    if (isGroup(item)) return null;
    if (item.path) return item.path;
    return item.systemKey ? (this.#host?.systemPath(item.systemKey) ?? null) : null;
  }

  findByPath(path: string): FavoriteItem | undefined {
    return this.#items.find((i) => isFavoriteTarget(i) && (i.path === path || this.getItemPath(i) === path));
  }
  getByPath(path: string): FavoriteItem | undefined {
    return this.findByPath(path);
  }
  hasPath(path: string): boolean {
    return this.findByPath(path) !== undefined;
  }

  // --- availability ---------------------------------------------------------------------------------

  fileAvailability(item: FavoriteItem): boolean | undefined {
    return this.#availability[item.id];
  }

  async refreshFileAvailability(item?: FavoriteItem): Promise<boolean> {
    if (!item) {
      const all = await Promise.all(this.fileItems.map((f) => this.refreshFileAvailability(f)));
      return all.every(Boolean);
    }
    if (!isFavoriteFile(item) || !item.path || !this.#host) return false;
    const running = this.#checks.get(item.id);
    if (running) return running;
    const path = item.path;
    const check = this.#host
      .pathExists(path)
      .catch(() => false)
      .then((ok) => {
        this.#checks.delete(item.id);
        const now = this.#items.find((i) => i.id === item.id);
        if (now && isFavoriteFile(now) && now.path === path) this.#availability = { ...this.#availability, [item.id]: ok };
        return ok;
      });
    this.#checks.set(item.id, check);
    return check;
  }

  markUnavailableByPath(path: string): void {
    const next = { ...this.#availability };
    let changed = false;
    for (const f of this.fileItems) {
      if (f.path && relocatedPath(f.path, path, path) !== null) {
        next[f.id] = false;
        changed = true;
      }
    }
    if (changed) this.#availability = next;
  }

  // --- changes --------------------------------------------------------------------------------------

  /** The list as stored now (another window changed it), unless a change of this window is on its way. */
  #adoptStored(): void {
    if (this.#writing > 0 || this.#snapshot || !this.#host) return;
    const stored = this.#host.storedItems();
    if (stored.length > 0) this.#items = normalizeFavoritesItems(stored);
  }

  async #write(items: FavoriteItem[]): Promise<void> {
    const base = this.#items;
    const mine = normalizeFavoritesItems(items);
    this.#items = mine;
    const host = this.#host;
    if (!host) return;
    const seq = ++this.#writes;
    this.#writing++;
    try {
      await host.write(mine, (stored) => mergeFavoriteChanges(base, mine, stored));
    } finally {
      this.#writing--;
    }
    // What was written: this change on top of what another window stored meanwhile.
    const stored = host.storedItems();
    if (seq === this.#writes && stored.length > 0) this.#items = normalizeFavoritesItems(stored);
  }

  /** Writes, and on failure restores the list as it was (unless another change came meanwhile). */
  async #writeOrRollback(items: FavoriteItem[]): Promise<void> {
    const before = this.#items;
    const seq = ++this.#seq;
    try {
      await this.#write(items);
    } catch (err) {
      if (seq === this.#seq) this.#items = before;
      throw err;
    }
  }

  #newId(prefix: string): string {
    // Random as well as timed: another window may add one in the same millisecond, and the lists of
    // two windows are merged by id.
    const make = () => `${prefix}-${Date.now()}-${Math.floor(Math.random() * 1e9).toString(36)}`;
    let id = make();
    while (this.#items.some((i) => i.id === id)) id = make();
    return id;
  }

  async createGroup(label: string, collapsed = false): Promise<FavoriteItem> {
    const group: FavoriteItem = {
      id: this.#newId('group'),
      kind: 'group',
      label: label.trim() || 'New Group',
      path: null,
      icon: FOLDER_ICON,
      order: this.topLevelItems.length,
      parentId: null,
      collapsed,
    };
    await this.#write([...this.#items, group]).catch(() => {});
    return group;
  }

  async updateGroup(
    id: string,
    changes: { label?: string; collapsed?: boolean; icon?: string; iconColor?: CustomColor | null },
  ): Promise<void> {
    const group = this.#items.find((i) => i.id === id && isGroup(i));
    if (!group) return;
    await this.#writeOrRollback(this.#items.map((i) => (i.id === id ? applyChanges(i, changes) : i)));
  }

  async updateItem(
    id: string,
    changes: { label?: string; icon?: string; iconColor?: CustomColor | null; path?: string | null },
  ): Promise<void> {
    if (!this.#items.some((i) => i.id === id)) return;
    await this.#writeOrRollback(this.#items.map((i) => (i.id === id ? applyChanges(i, changes) : i)));
  }

  async removeGroup(id: string, mode: 'delete-all' | 'promote-children' = 'delete-all'): Promise<void> {
    const group = this.#items.find((i) => i.id === id && isGroup(i));
    if (!group) return;
    const children = this.getChildren(id);
    let rest = this.#items.filter((i) => i.id !== id && i.parentId !== id);
    if (mode === 'promote-children') {
      const top = getScopedSiblings(rest, null);
      top.splice(group.order, 0, ...children.map((c) => ({ ...c, parentId: null })));
      rest = mergeScopedIntoItems(
        rest,
        null,
        top.map((i, order) => ({ ...i, order })),
      );
    } else {
      rest = compactScope(rest, null);
    }
    await this.#write(rest).catch(() => {});
  }

  async addItem(path: string, label?: string, parentId?: string | null): Promise<FavoriteItem> {
    const existing = this.findByPath(path);
    if (existing) return existing;
    const parent = resolveGroupParentId(this.#items, parentId);
    const item: FavoriteItem = {
      id: this.#newId('custom'),
      kind: 'location',
      label: label?.trim() || leaf(path) || 'Folder',
      path,
      icon: FOLDER_ICON,
      order: this.getItems(parent).length,
      parentId: parent,
    };
    await this.#write([...this.#items, item]).catch(() => {});
    return item;
  }

  async addFile(path: string, label?: string, parentId?: string | null): Promise<FavoriteItem> {
    const existing = this.findByPath(path);
    if (existing) return existing;
    const parent = resolveGroupParentId(this.#items, parentId);
    const name = leaf(path) || label || 'File';
    const item: FavoriteItem = {
      id: this.#newId('custom'),
      kind: 'file',
      label: label?.trim() || name,
      path,
      icon: fileIconFor(name),
      order: this.getItems(parent).length,
      parentId: parent,
    };
    this.#availability = { ...this.#availability, [item.id]: true };
    await this.#write([...this.#items, item]).catch(() => {});
    return item;
  }

  async removeItem(id: string): Promise<void> {
    const item = this.#items.find((i) => i.id === id);
    if (!item) return;
    const { [id]: _gone, ...rest } = this.#availability;
    this.#availability = rest;
    const remaining = isGroup(item) ? this.#items.filter((i) => i.id !== id && i.parentId !== id) : this.#items.filter((i) => i.id !== id);
    await this.#write(compactScope(remaining, item.parentId ?? null)).catch(() => {});
  }

  async removeByPath(path: string): Promise<boolean> {
    const item = this.findByPath(path);
    if (!item) return false;
    await this.removeItem(item.id);
    return true;
  }

  async updateMovedPaths(moves: PathMove[], label?: string): Promise<number> {
    const r = applyMovedPaths(this.#items, moves, label);
    if (r.changed === 0) return 0;
    if (r.available.length) {
      const next = { ...this.#availability };
      for (const id of r.available) next[id] = true;
      this.#availability = next;
    }
    await this.#write(r.items).catch(() => {});
    return r.changed;
  }

  async updatePath(oldPath: string, newPath: string, label?: string): Promise<boolean> {
    return (await this.updateMovedPaths([{ source: oldPath, destination: newPath }], label)) > 0;
  }

  async setAlias(id: string, alias: string): Promise<void> {
    const label = alias.trim();
    if (!label) return;
    await this.updateItem(id, { label }).catch(() => {});
  }

  #moved(id: string, parentId: string | null, index: number): FavoriteItem[] {
    return moveItemTo(this.#items, id, parentId, index);
  }

  async moveItem(id: string, parentId: string | null, index: number): Promise<void> {
    await this.#write(this.#moved(id, parentId, index)).catch(() => {});
  }

  previewMoveItem(id: string, parentId: string | null, index: number): void {
    if (!this.#snapshot) this.#snapshot = this.#items;
    this.#items = normalizeFavoritesItems(this.#moved(id, parentId, index));
  }

  async reorderItem(id: string, newIndex: number): Promise<void> {
    const item = this.#items.find((i) => i.id === id);
    if (!item) return;
    const from = this.getItems(item.parentId ?? null).findIndex((i) => i.id === id);
    if (from < 0 || from === newIndex) return;
    await this.reorderByIndex(item.parentId ?? null, from, from < newIndex ? newIndex - 1 : newIndex);
  }

  #reordered(parentId: string | null, from: number, to: number): FavoriteItem[] {
    const siblings = reorderScopedList(this.getItems(parentId), from, to);
    return mergeScopedIntoItems(this.#items, parentId, siblings);
  }

  async reorderByIndex(parentId: string | null, from: number, to: number): Promise<void> {
    await this.#write(this.#reordered(parentId, from, to)).catch(() => {});
  }

  previewReorderByIndex(parentId: string | null, from: number, to: number): void {
    if (!this.#snapshot) this.#snapshot = this.#items;
    this.#items = normalizeFavoritesItems(this.#reordered(parentId, from, to));
  }

  async commitReorder(): Promise<void> {
    if (!this.#snapshot) return;
    this.#snapshot = null;
    await this.#write(this.#items).catch(() => {});
  }

  cancelReorder(): void {
    if (!this.#snapshot) return;
    this.#items = this.#snapshot;
    this.#snapshot = null;
  }

  async resetToDefaults(): Promise<void> {
    await this.#write(defaultFavorites()).catch(() => {});
  }
}

function applyChanges(
  item: FavoriteItem,
  changes: { label?: string; collapsed?: boolean; icon?: string; iconColor?: CustomColor | null; path?: string | null },
): FavoriteItem {
  const next: FavoriteItem = { ...item };
  if (changes.label !== undefined && changes.label.trim()) next.label = changes.label.trim();
  if (changes.collapsed !== undefined) next.collapsed = changes.collapsed;
  if (changes.icon !== undefined) next.icon = changes.icon;
  if (changes.iconColor !== undefined) {
    if (changes.iconColor === null) delete next.iconColor;
    else next.iconColor = changes.iconColor;
  }
  if (changes.path !== undefined) next.path = changes.path;
  return next;
}

/** The host of the window's Core: the state manager, the system folders, the file bus. */
export function coreFavoritesHost(): FavoritesHost {
  // Imported lazily: the Core creates this manager while it is being constructed.
  const core = () => import('$app_core/core/core.svelte').then((m) => m.getCore());
  let cached: import('$app_core/core/core.svelte').Core | null = null;
  void core()
    .then((c) => (cached = c))
    .catch(() => {});
  return {
    storageReady: async () => {
      const c = await core();
      cached = c;
      await c.state.ready();
      await c.loadSystemPaths();
    },
    storedItems: () => cached?.state.favoritesItems ?? [],
    write: async (items, merge) => {
      const c = cached ?? (await core());
      await c.state.setFavoritesItems(items, merge);
    },
    onStoredChange: (listener) => (cached ? cached.state.onReload(listener) : () => {}),
    systemPath: (key) => (cached?.systemPaths as Record<string, string | undefined> | undefined)?.[key],
    pathExists: (path) =>
      invoke('get_path_entry_cmd', { path }).then(
        () => true,
        () => false,
      ),
    subscribe: () => {
      const c = cached;
      if (!c) return [];
      const fav = c.favorites as unknown as FavoritesManager;
      return [
        c.events.on('core.file.renamed', (p) => void fav.updatePath(p.oldPath, p.newPath)),
        c.events.on('core.directory.renamed', (p) => void fav.updatePath(p.oldPath, p.newPath)),
        c.events.on('core.file.deleted', (p) => p.paths.forEach((path) => fav.markUnavailableByPath(path))),
        c.events.on('core.directory.deleted', (p) => fav.markUnavailableByPath(p.path)),
      ];
    },
  };
}

/** The manager as the Core creates it: bound to the Core's state and events. */
export class CoreFavoritesManager extends FavoritesManager {
  constructor() {
    super(coreFavoritesHost());
  }
}

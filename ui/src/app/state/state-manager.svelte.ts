// The window's session record, kept under "state" in state/session.json (a framework key-value store).
// Every window has its own manager over the same file. Each setter changes memory first and then writes
// the whole record.
//
// Windows keep each other current: every write is announced to the other windows
// ("korvel-session-changed"), which read the record again; and a write first looks at what is stored
// and, when another window changed it meanwhile, puts only this window's own changes on top of it. So
// a window never writes a stale copy over another window's changes.
//
// A stored record that cannot be read (a malformed colour, an unreadable file) does not leave the
// window waiting in silence: the load error is shown, and the first load finishes only when the user
// retries successfully or chooses to continue with the defaults. Until the user then changes
// something, nothing is written, so the stored text stays as it is.
import { errorText } from '$framework/errors';
import { emit, listen, type UnlistenFn } from '$framework';
import { workspaceReads } from '../folder-store/workspace-reads';
import { getEventManager } from '../events/event-manager';
import { korvelPaths, type OpenedStateStore } from '../paths/korvel-paths';
import { deferred, type CoreModule, type Deferred } from '../core/types';
import { KvStore } from './kv-store';
import { mergeKnownWorkspaces, type WorkspaceFolderSummary } from './known-workspaces';
import {
  RECENT_COMMANDS_LIMIT,
  defaultSessionRecord,
  migrateSessionRecord,
  savedViewActiveKey,
  type ColorLibrary,
  type FavoriteItem,
  type KnownWorkspaceEntry,
  type NavigatorSections,
  type SessionField,
  type SessionRecord,
} from './session-record';

export const SESSION_STATE_FILE = 'session';
export const SESSION_STATE_KEY = 'state';
/** Sent to every window after a write of state/session.json; the payload names the writer. */
export const SESSION_CHANGED_EVENT = 'korvel-session-changed';
export const SELECTION_WRITE_DELAY_MS = 400;

export interface SessionChangedPayload {
  writer: string;
}

export interface StateManagerHooks {
  /** Drops every workspace tag index (after each load and after the known list is saved). */
  invalidateWorkspaceTagIndexes?(): void;
  /** Warms the folder presentation index from fresh workspace summaries. */
  warmFolderPresentation?(summaries: WorkspaceFolderSummary[]): void;
}

function newWriterId(): string {
  return typeof crypto !== 'undefined' && crypto.randomUUID ? crypto.randomUUID() : `w-${Date.now()}-${Math.random()}`;
}

function sameSections(a: NavigatorSections, b: NavigatorSections): boolean {
  return (
    a.favorites === b.favorites &&
    a.drives === b.drives &&
    a.collections === b.collections &&
    a.layouts === b.layouts &&
    a.savedSearches === b.savedSearches
  );
}

interface LoadOptions {
  /** Run the deferred workspace-summary refresh after the load. */
  refresh: boolean;
}

export class StateManager implements CoreModule {
  #record = $state.raw<SessionRecord>(defaultSessionRecord());
  #loadError = $state<string | null>(null);
  #summaries = $state.raw<WorkspaceFolderSummary[]>([]);

  readonly #writer = newWriterId();
  readonly #hooks: StateManagerHooks;
  #initialized = false;
  #firstLoad: Deferred<void> = deferred<void>();
  #firstLoadDone = false;
  #storePromise: Promise<KvStore> | null = null;
  /** Fields changed here and not yet written. */
  #dirty = new Set<SessionField>();
  /** For a dirty field: how this window's change applies to a value another window stored meanwhile. */
  #mergers = new Map<SessionField, (stored: unknown) => unknown>();
  #reloadListeners = new Set<() => void>();
  /** The stored text as this window last read or wrote it. */
  #syncedText: string | null = null;
  #writeChain: Promise<void> = Promise.resolve();
  #loading: Promise<void> | null = null;
  #selectionTimer: ReturnType<typeof setTimeout> | null = null;
  /** Set after "continue with defaults": automatic writes wait for the user's first change. */
  #provisional = false;
  #unlisten: UnlistenFn | null = null;
  #destroyed = false;

  constructor(hooks: StateManagerHooks = {}) {
    this.#hooks = hooks;
  }

  // --- lifecycle ---------------------------------------------------------------------------------

  init(): void {
    if (this.#initialized) return;
    this.#initialized = true;
    this.#destroyed = false;
    void listen<SessionChangedPayload>(SESSION_CHANGED_EVENT, (e) => {
      if (e.payload?.writer === this.#writer) return;
      void this.#reloadQuietly();
    }).then(
      (un) => {
        if (this.#destroyed) un();
        else this.#unlisten = un;
      },
      () => {},
    );
    void this.#runLoad({ refresh: true }).catch(() => {});
  }

  /** Resolves when the first load has finished (after a failure: once the user retried or went on). */
  ready(): Promise<void> {
    this.init();
    return this.#firstLoad.promise;
  }

  /** Loads again; rejects with the load's error. */
  reload(): Promise<void> {
    this.#initialized = true;
    return this.#runLoad({ refresh: true });
  }

  destroy(): void {
    this.#destroyed = true;
    this.#unlisten?.();
    this.#unlisten = null;
    if (this.#selectionTimer !== null) {
      clearTimeout(this.#selectionTimer);
      this.#selectionTimer = null;
      void this.#write().catch(() => {});
    }
  }

  /** The message of a first load that failed, until the user retries successfully or goes on. */
  get loadError(): string | null {
    return this.#loadError;
  }

  retryLoad(): Promise<void> {
    return this.#runLoad({ refresh: true });
  }

  /** Goes on with the default record; the stored text is kept until the user changes something. */
  continueWithDefaults(): void {
    if (this.#firstLoadDone) return;
    this.#record = defaultSessionRecord();
    this.#provisional = true;
    this.#loadError = null;
    this.#finishFirstLoad();
  }

  #finishFirstLoad(): void {
    if (this.#firstLoadDone) return;
    this.#firstLoadDone = true;
    this.#firstLoad.resolve();
  }

  // --- loading -----------------------------------------------------------------------------------

  #store(): Promise<KvStore> {
    return this.#storePromise ?? this.#open().then((o) => o.store);
  }

  /** Opens the store, the record read along with it (one round trip). */
  #open(): Promise<OpenedStateStore> {
    const opened = korvelPaths.openStateStore(SESSION_STATE_FILE, SESSION_STATE_KEY);
    const p = opened.then((o) => o.store as KvStore);
    this.#storePromise = p;
    p.catch(() => {
      if (this.#storePromise === p) this.#storePromise = null; // a later load asks again
    });
    return opened;
  }

  #runLoad(options: LoadOptions): Promise<void> {
    const p = this.#load(options);
    this.#loading = p.catch(() => {});
    return p;
  }

  async #reloadQuietly(): Promise<void> {
    try {
      await this.#runLoad({ refresh: false });
    } catch (err) {
      console.error('Could not read the session after another window changed it', errorText(err));
    }
  }

  async #load(options: LoadOptions): Promise<void> {
    let migrated: ReturnType<typeof migrateSessionRecord>;
    let stored: unknown;
    let store: KvStore;
    try {
      if (this.#storePromise) {
        store = await this.#storePromise;
        stored = await store.get(SESSION_STATE_KEY);
      } else {
        ({ store, value: stored } = await this.#open());
      }
      migrated = migrateSessionRecord(stored);
    } catch (err) {
      const message = errorText(err);
      if (!this.#firstLoadDone) this.#loadError = message;
      throw typeof err === 'string' ? new Error(err) : err;
    }
    const previousKnown = this.#record.knownCollections;
    const record = migrated.record;
    for (const field of this.#dirty) {
      const merge = this.#mergers.get(field);
      const target = record as unknown as Record<string, unknown>;
      target[field] = merge ? merge(target[field]) : this.#record[field];
    }
    this.#record = record;
    this.#syncedText = JSON.stringify(stored ?? null);
    this.#provisional = false;
    this.#loadError = null;
    this.#finishFirstLoad();
    if (stored !== null && stored !== undefined && migrated.needsRewrite) {
      // Runs once this load has finished (writes wait for loads in flight).
      void this.#write(true).catch((err) => console.error('Could not rewrite the session record', errorText(err)));
    }
    this.#hooks.invalidateWorkspaceTagIndexes?.();
    for (const listener of this.#reloadListeners) {
      try {
        listener();
      } catch (err) {
        console.error('A session listener failed', errorText(err));
      }
    }
    if (!options.refresh && JSON.stringify(previousKnown) !== JSON.stringify(record.knownCollections)) {
      emitKnownWorkspaces(record.knownCollections);
    }
    if (options.refresh) {
      // After one turn of the task queue, so that a just-restored shell paints first.
      setTimeout(() => {
        if (this.#destroyed) return;
        void this.refreshWorkspaceFolderSummaries().catch((err) => console.error('Could not list the Workspace Folders', errorText(err)));
      }, 0);
    }
  }

  // --- writing -----------------------------------------------------------------------------------

  #cancelSelectionTimer(): void {
    if (this.#selectionTimer !== null) {
      clearTimeout(this.#selectionTimer);
      this.#selectionTimer = null;
    }
  }

  /** Writes the whole record; automatic writes wait while the window runs on provisional defaults. */
  #write(automatic = false): Promise<void> {
    this.#cancelSelectionTimer();
    if (automatic && this.#provisional) return Promise.resolve();
    if (!automatic) this.#provisional = false;
    const run = async () => {
      if (this.#loading) await this.#loading;
      const store = await this.#store();
      const stored = await store.get(SESSION_STATE_KEY);
      const storedText = JSON.stringify(stored ?? null);
      if (this.#syncedText !== null && storedText !== this.#syncedText) {
        // Another window wrote since this one last looked: keep its changes, put ours on top.
        try {
          const fresh = migrateSessionRecord(stored).record;
          for (const field of this.#dirty) {
            const merge = this.#mergers.get(field);
            const target = fresh as unknown as Record<string, unknown>;
            target[field] = merge ? merge(target[field]) : this.#record[field];
          }
          this.#record = fresh;
        } catch {
          // What is stored cannot be read: this window's record replaces it.
        }
      }
      const record = this.#record;
      const dirty = [...this.#dirty];
      const mergers = new Map(this.#mergers);
      this.#dirty.clear();
      this.#mergers.clear();
      try {
        await store.set(SESSION_STATE_KEY, record);
        await store.save();
      } catch (err) {
        for (const f of dirty) this.#dirty.add(f);
        for (const [f, m] of mergers) if (!this.#mergers.has(f)) this.#mergers.set(f, m);
        throw err;
      }
      this.#syncedText = JSON.stringify(record);
      this.#announce();
    };
    const p = this.#writeChain.then(run, run);
    this.#writeChain = p.catch(() => {});
    return p;
  }

  #announce(): void {
    emit(SESSION_CHANGED_EVENT, { writer: this.#writer } satisfies SessionChangedPayload).catch(() => {});
  }

  #change<K extends SessionField>(field: K, value: SessionRecord[K]): void {
    this.#record = { ...this.#record, [field]: value };
    this.#dirty.add(field);
  }

  #set<K extends SessionField>(field: K, value: SessionRecord[K], merge?: (stored: SessionRecord[K]) => SessionRecord[K]): Promise<void> {
    this.#change(field, value);
    if (merge) this.#mergers.set(field, merge as (stored: unknown) => unknown);
    else this.#mergers.delete(field);
    return this.#write();
  }

  /** Calls `listener` after each load of the stored record (another window's change read in). */
  onReload(listener: () => void): () => void {
    this.#reloadListeners.add(listener);
    return () => this.#reloadListeners.delete(listener);
  }

  // --- reading -----------------------------------------------------------------------------------

  get record(): Readonly<SessionRecord> {
    return this.#record;
  }
  get sessionVersion() {
    return this.#record.sessionVersion;
  }
  get lastExplorerPath() {
    return this.#record.lastExplorerPath;
  }
  get lastSelectedPath() {
    return this.#record.lastSelectedPath;
  }
  get favoritesItems() {
    return this.#record.favoritesItems;
  }
  get colorLibrary() {
    return this.#record.colorLibrary;
  }
  get knownCollections() {
    return this.#record.knownCollections;
  }
  get knownWorkspaces() {
    return this.#record.knownCollections;
  }
  get detailsViewColumns() {
    return this.#record.detailsViewColumns;
  }
  get navigatorCollapsedSections() {
    return this.#record.navigatorCollapsedSections;
  }
  get navigatorSectionVisibility() {
    return this.#record.navigatorSectionVisibility;
  }
  get hiddenContextMenuEntryKeys() {
    return this.#record.hiddenContextMenuEntryKeys;
  }
  get hiddenToolbarCommands() {
    return this.#record.hiddenToolbarCommands;
  }
  get toolbarCommandOrder() {
    return this.#record.toolbarCommandOrder;
  }
  get recentCommands() {
    return this.#record.recentCommands;
  }
  get hiddenFromCommandBar() {
    return this.#record.hiddenFromCommandBar;
  }
  get searchDisplayInExplorer() {
    return this.#record.searchDisplayInExplorer;
  }
  get savedSearches() {
    return this.#record.savedSearches;
  }
  get savedViewActiveByPaneScope() {
    return this.#record.savedViewActiveByPaneScope;
  }
  get workspaceFolderSummaries() {
    return this.#summaries;
  }

  getSavedViewActive(paneId: string, scopePath: string): string | undefined {
    return this.#record.savedViewActiveByPaneScope[savedViewActiveKey(paneId, scopePath)];
  }

  // --- setters -----------------------------------------------------------------------------------

  setLastExplorerPath(path: string) {
    return this.#set('lastExplorerPath', path);
  }

  /** Memory at once; the write follows 400 ms after the last change of a burst. */
  setLastSelectedPath(path: string): void {
    if (path === this.#record.lastSelectedPath) return;
    this.#change('lastSelectedPath', path);
    this.#cancelSelectionTimer();
    this.#selectionTimer = setTimeout(() => {
      this.#selectionTimer = null;
      void this.#write().catch((err) => console.error('Could not save the selection', errorText(err)));
    }, SELECTION_WRITE_DELAY_MS);
  }

  /**
   * With `merge`, a list another window stored meanwhile is not overwritten: `merge` applies this
   * window's change to it, and its answer is written.
   */
  setFavoritesItems(items: FavoriteItem[], merge?: (stored: FavoriteItem[]) => FavoriteItem[]) {
    return this.#set('favoritesItems', items, merge);
  }
  setColorLibrary(library: ColorLibrary) {
    return this.#set('colorLibrary', library);
  }

  setKnownWorkspaces(entries: KnownWorkspaceEntry[]): Promise<void> {
    return this.#setKnownWorkspaces(entries, false);
  }

  async #setKnownWorkspaces(entries: KnownWorkspaceEntry[], automatic: boolean): Promise<void> {
    this.#change('knownCollections', [...entries]);
    await this.#write(automatic);
    this.#hooks.invalidateWorkspaceTagIndexes?.();
    emitKnownWorkspaces(this.#record.knownCollections);
  }

  reorderKnownWorkspaces(from: number, to: number): Promise<void> {
    const list = this.#record.knownCollections;
    if (from === to || from < 0 || to < 0 || from >= list.length || to >= list.length) return Promise.resolve();
    const next = [...list];
    const [moved] = next.splice(from, 1);
    next.splice(to, 0, moved);
    return this.setKnownWorkspaces(next);
  }

  async refreshWorkspaceFolderSummaries(): Promise<WorkspaceFolderSummary[]> {
    const summaries = await workspaceReads().folderSummaries<WorkspaceFolderSummary[]>();
    this.#summaries = summaries;
    const merged = mergeKnownWorkspaces(this.#record.knownCollections, summaries);
    // Every start lists the summaries; a list they leave as it was is not written again.
    if (JSON.stringify(merged) === JSON.stringify(this.#record.knownCollections)) this.#hooks.invalidateWorkspaceTagIndexes?.();
    else await this.#setKnownWorkspaces(merged, true);
    this.#hooks.warmFolderPresentation?.(summaries);
    return summaries;
  }

  setDetailsViewColumns(columns: unknown[]) {
    return this.#set('detailsViewColumns', columns);
  }

  setNavigatorCollapsedSections(sections: NavigatorSections): Promise<void> {
    if (sameSections(sections, this.#record.navigatorCollapsedSections)) return Promise.resolve();
    return this.#set('navigatorCollapsedSections', { ...sections });
  }

  setNavigatorSectionVisibility(sections: NavigatorSections): Promise<void> {
    if (sameSections(sections, this.#record.navigatorSectionVisibility)) return Promise.resolve();
    return this.#set('navigatorSectionVisibility', { ...sections });
  }

  setHiddenContextMenuEntryKeys(keys: string[]) {
    return this.#set('hiddenContextMenuEntryKeys', [...new Set(keys)]);
  }
  setHiddenToolbarCommands(ids: string[]) {
    return this.#set('hiddenToolbarCommands', [...ids]);
  }
  toggleToolbarCommandHidden(id: string, hidden: boolean) {
    return this.#set('hiddenToolbarCommands', toggled(this.#record.hiddenToolbarCommands, id, hidden));
  }
  setToolbarCommandOrder(ids: string[] | null) {
    return this.#set('toolbarCommandOrder', ids ? [...ids] : null);
  }
  resetToolbarCommandOrder() {
    return this.#set('toolbarCommandOrder', null);
  }

  addRecentCommand(id: string) {
    const next = [id, ...this.#record.recentCommands.filter((c) => c !== id)].slice(0, RECENT_COMMANDS_LIMIT);
    return this.#set('recentCommands', next);
  }
  clearRecentCommands() {
    return this.#set('recentCommands', []);
  }
  setHiddenFromCommandBar(ids: string[]) {
    return this.#set('hiddenFromCommandBar', [...ids]);
  }
  toggleCommandBarCommandHidden(id: string, hidden: boolean) {
    return this.#set('hiddenFromCommandBar', toggled(this.#record.hiddenFromCommandBar, id, hidden));
  }

  setSearchDisplayInExplorer(flag: boolean): Promise<void> {
    if (flag === this.#record.searchDisplayInExplorer) return Promise.resolve();
    return this.#set('searchDisplayInExplorer', flag);
  }
  setSavedSearches(items: unknown[]) {
    return this.#set('savedSearches', [...items]);
  }
  setSavedViewActive(paneId: string, scopePath: string, viewId: string) {
    return this.#set('savedViewActiveByPaneScope', {
      ...this.#record.savedViewActiveByPaneScope,
      [savedViewActiveKey(paneId, scopePath)]: viewId,
    });
  }

  // --- other members of session.json --------------------------------------------------------------

  async get<T = unknown>(key: string): Promise<T | null> {
    const store = await this.#store();
    return store.get<T>(key);
  }

  /** Every member of session.json at once (one read, which opens the store when it is not yet open). */
  async entries(): Promise<Map<string, unknown>> {
    return new Map(await korvelPaths.stateStoreEntries(SESSION_STATE_FILE));
  }

  /** `quiet`: a member only this window reads (its own entry), so the other windows are not told. */
  async set(key: string, value: unknown, options: { quiet?: boolean } = {}): Promise<void> {
    const store = await this.#store();
    await store.set(key, value);
    await store.save();
    if (!options.quiet) this.#announce();
  }

  async remove(key: string): Promise<void> {
    const store = await this.#store();
    await store.delete(key);
    await store.save();
    this.#announce();
  }
}

function toggled(list: string[], id: string, hidden: boolean): string[] {
  if (hidden) return list.includes(id) ? list : [...list, id];
  return list.filter((x) => x !== id);
}

function emitKnownWorkspaces(entries: KnownWorkspaceEntry[]): void {
  const bus = getEventManager();
  if (!bus.hasEvent('core.known-workspaces.changed')) return;
  bus.emit('core.known-workspaces.changed', { paths: entries.map((e) => e.path) });
}

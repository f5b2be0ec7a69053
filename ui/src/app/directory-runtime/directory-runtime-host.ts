// The window's one client of the native directory sessions. The listing of a folder lives once in a
// `PathBucket` shared by every pane that shows it, whichever tab it is in. A tab on screen turns into
// open demand (`open_directory_cmd`) for the folders of its panes; a folder that no tab on screen shows
// any more is released (`release_directory_cmd`). "directory-change" events are applied to the buckets
// and each listing is pushed to the panes bound to it.
//
// Each demand has a name (`demand`, made here and unique to this page): the opens of a bucket name it
// until it is released, and the release names it, so the native side ends that demand only, whichever
// of the two commands runs first (a release sent just before the open of the folder's next demand can
// run after it).
//
// Buckets are keyed by the session key the native side answers (the folder's canonical path), not by
// the text a pane navigated with: change events name the session key, so a folder reached through a
// symbolic link would otherwise never see its changes. Until the first answer a bucket is keyed by the
// compare form of the typed path; the answer re-keys it (and merges it into a bucket that already holds
// the same folder).
import { errorText } from '$framework/errors';
import { invoke as frameworkInvoke, listen as frameworkListen } from '$framework';
import { notifyError } from '$app_core/shell/notify';
import { normalizeForCompare } from '$shared/utils/path';
import { shouldReuseLoadedListing } from './listing-presentation.logic';
import {
  UNAVAILABLE_FOLDER_MESSAGE,
  type DirectoryChangePayload,
  type DirectoryListingRevision,
  type DirectoryOpenResult,
  type FileEntry,
} from './types';

export interface ListingUpdate {
  isLoading: boolean;
  loadError: string | null;
  loaded: boolean;
  /** Why an unavailable folder could not be read, when the native side says. */
  unavailableReason: string | null;
}

/** What the host needs of a pane. */
export interface RuntimePane {
  readonly id: string;
  readonly navigation: { readonly currentPath: string };
  readonly fileSystem: { notifySharedListingUpdated(files: readonly FileEntry[], path: string, update: ListingUpdate): void };
}

export interface DirectoryRuntimeDeps {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  listen(event: string, handler: (payload: unknown) => void): Promise<() => void>;
  notifyError(title: string, description?: string): void;
}

export class PathBucket {
  files: readonly FileEntry[] = [];
  isLoading = false;
  loadError: string | null = null;
  loaded = false;
  folderUnavailable = false;
  unavailableReason: string | null = null;
  revision: DirectoryListingRevision | null = null;
  readonly boundPaneIds = new Set<string>();
  readonly watchTabIds = new Set<string>();
  /** A path text that reaches the folder, for commands (the first one a pane navigated with). */
  requestPath: string;
  /** The open demands its opens named since its last release (two or more once buckets of one folder merged). */
  demands: string[] = [];
  constructor(
    public key: string,
    requestPath: string,
  ) {
    this.requestPath = requestPath;
  }
}

/** How long a listing asked for ahead waits for its pane before it is released. */
export const LISTING_AHEAD_KEEP_MS = 10000;

interface ListingAhead {
  /** The path as asked (the answer's session key may differ). */
  path: string;
  demand: string;
  answer: Promise<DirectoryOpenResult>;
  /** The compare form of the answer's session key, once it is in. */
  sessionKey: string | null;
  /** The folder's listing as its latest change since the answer gave it. */
  latest: DirectoryOpenResult | null;
  timer: ReturnType<typeof setTimeout>;
}

const defaultDeps: DirectoryRuntimeDeps = {
  invoke: (cmd, args) => frameworkInvoke(cmd, args),
  listen: (event, handler) => frameworkListen(event, (e) => handler(e.payload)),
  notifyError: (title, description) => notifyError(title, description),
};

export class DirectoryRuntimeHost {
  readonly #deps: DirectoryRuntimeDeps;
  readonly #buckets = new Map<string, PathBucket>();
  /** Compare form of a typed path → the session key the native side answered for it. */
  readonly #aliases = new Map<string, string>();
  readonly #panePaths = new Map<string, string>();
  readonly #panes = new Map<string, RuntimePane>();
  readonly #paneTabs = new Map<string, string>();
  readonly #inFlight = new Map<string, Promise<void>>();
  readonly #activeWatchTabs = new Set<string>();
  /** Listings asked for before any pane shows their folder, by the key of the folder as asked. */
  readonly #ahead = new Map<string, ListingAhead>();
  #unlisten: (() => void) | null = null;
  #listening: Promise<void> | null = null;
  /** Demand names: this page's own prefix (a page loaded again must not repeat the names of the last one) and a count. */
  readonly #demandPrefix = `${Date.now().toString(36)}.${Math.random().toString(36).slice(2, 10)}`;
  #demandCount = 0;

  constructor(deps: DirectoryRuntimeDeps = defaultDeps) {
    this.#deps = deps;
  }

  /** The key of the bucket a path belongs to. */
  keyOf(path: string): string {
    const cmp = normalizeForCompare(path);
    return this.#aliases.get(cmp) ?? cmp;
  }

  getBucket(path: string): PathBucket | undefined {
    return this.#buckets.get(this.keyOf(path));
  }

  getListingForPane(pane: { id: string }): PathBucket | undefined {
    const key = this.#panePaths.get(pane.id);
    return key === undefined ? undefined : this.#buckets.get(key);
  }

  getBoundPathForPane(pane: { id: string }): string | undefined {
    return this.#panePaths.get(pane.id);
  }

  isPathLoaded(path: string): boolean {
    const b = this.getBucket(path);
    return !!b && b.loaded && !b.loadError && !b.folderUnavailable;
  }

  isTabWatchActive(tabId: string): boolean {
    return this.#activeWatchTabs.has(tabId);
  }

  // ---------------------------------------------------------------------------------------------
  // Binding

  /** Binds a pane to a folder; `loading` says a load follows at once (so no separate demand open is sent). */
  bindPane(pane: RuntimePane, path: string, tabId?: string, options: { loading?: boolean } = {}): void {
    this.#bind(pane, path, tabId, options.loading !== true);
  }

  #bind(pane: RuntimePane, path: string, tabId: string | undefined, demand: boolean): PathBucket | undefined {
    if (!path) return undefined;
    const consumer = tabId || pane.id;
    const key = this.keyOf(path);
    const previous = this.#panePaths.get(pane.id);
    if (previous !== undefined && previous !== key) this.#unbindFromPath(pane.id, previous, false);
    this.#panes.set(pane.id, pane);
    this.#paneTabs.set(pane.id, consumer);
    let bucket = this.#buckets.get(key);
    if (!bucket) {
      bucket = new PathBucket(key, path);
      this.#buckets.set(key, bucket);
    }
    bucket.boundPaneIds.add(pane.id);
    this.#panePaths.set(pane.id, key);
    this.#sync(pane, bucket);
    if (demand && this.#activeWatchTabs.has(consumer)) void this.#ensureOpenDemand(bucket, consumer);
    return bucket;
  }

  unbindPane(pane: { id: string }): void {
    const key = this.#panePaths.get(pane.id);
    if (key === undefined) {
      this.#forgetPane(pane.id);
      return;
    }
    this.#unbindFromPath(pane.id, key, true);
  }

  #forgetPane(paneId: string): void {
    const consumer = this.#paneTabs.get(paneId);
    this.#panePaths.delete(paneId);
    this.#panes.delete(paneId);
    this.#paneTabs.delete(paneId);
    if (consumer !== undefined && ![...this.#paneTabs.values()].includes(consumer)) this.#activeWatchTabs.delete(consumer);
  }

  #unbindFromPath(paneId: string, key: string, forget: boolean): void {
    if (forget) this.#forgetPane(paneId);
    else this.#panePaths.delete(paneId);
    const bucket = this.#buckets.get(key);
    if (!bucket) return;
    bucket.boundPaneIds.delete(paneId);
    if (bucket.boundPaneIds.size === 0) {
      bucket.watchTabIds.clear();
      this.#buckets.delete(key);
      for (const [alias, target] of this.#aliases) if (target === key) this.#aliases.delete(alias);
      // A load still running is this bucket's: a pane that comes back to the folder starts its own.
      this.#inFlight.delete(key);
      this.#release(bucket);
    } else {
      this.#reevaluateDemand(bucket);
    }
  }

  /** The name of the bucket's open demand (a new one after a release). */
  #demandOf(bucket: PathBucket): string {
    if (bucket.demands.length === 0) bucket.demands.push(this.#newDemand());
    return bucket.demands[0];
  }

  #newDemand(): string {
    return `${this.#demandPrefix}:${++this.#demandCount}`;
  }

  #release(bucket: PathBucket): void {
    for (const demand of bucket.demands) this.#deps.invoke('release_directory_cmd', { path: bucket.key, demand }).catch(() => {});
    bucket.demands = [];
  }

  // ---------------------------------------------------------------------------------------------
  // Open demand

  async #ensureListener(): Promise<void> {
    if (this.#unlisten) return;
    this.#listening ??= this.#deps
      .listen('directory-change', (payload) => this.#onChange(payload as DirectoryChangePayload))
      .then((unlisten) => {
        this.#unlisten = unlisten;
      })
      .catch((error) => {
        this.#listening = null;
        console.error('Could not listen to directory changes', error);
      });
    await this.#listening;
  }

  async #ensureOpenDemand(bucket: PathBucket, tabId: string): Promise<void> {
    const had = bucket.watchTabIds.has(tabId);
    bucket.watchTabIds.add(tabId);
    if (bucket.folderUnavailable) return;
    if (had && bucket.loaded) return;
    // A load of the folder is running: it opens the session itself (unless its demand was released since).
    if (this.#inFlight.has(bucket.key) && bucket.demands.length > 0) return;
    if (had) return;
    try {
      await this.#ensureListener();
      const result = await this.#deps.invoke<DirectoryOpenResult>('open_directory_cmd', {
        path: bucket.requestPath,
        activeWorkspaceRoot: null,
        force: false,
        demand: this.#demandOf(bucket),
      });
      markListingArrived(result);
      if (this.#buckets.get(bucket.key) !== bucket) return;
      this.#apply(this.#rekey(bucket, result.path), result);
    } catch {
      // the loads report failures
    }
  }

  #reevaluateDemand(bucket: PathBucket): void {
    for (const tab of [...bucket.watchTabIds]) if (!this.#activeWatchTabs.has(tab)) bucket.watchTabIds.delete(tab);
    const shown = [...bucket.boundPaneIds].some((id) => {
      const tab = this.#paneTabs.get(id);
      return tab !== undefined && this.#activeWatchTabs.has(tab);
    });
    if (!shown && bucket.watchTabIds.size === 0) {
      this.#release(bucket);
    }
  }

  #bucketsOfTab(tabId: string): PathBucket[] {
    const out = new Set<PathBucket>();
    for (const [paneId, tab] of this.#paneTabs) {
      if (tab !== tabId) continue;
      const key = this.#panePaths.get(paneId);
      const bucket = key === undefined ? undefined : this.#buckets.get(key);
      if (bucket) out.add(bucket);
    }
    return [...out];
  }

  setTabWatchActive(tabId: string, active: boolean): void {
    if (active) {
      this.#activeWatchTabs.add(tabId);
      void this.#ensureListener();
      for (const bucket of this.#bucketsOfTab(tabId)) void this.#ensureOpenDemand(bucket, tabId);
    } else {
      if (!this.#activeWatchTabs.delete(tabId)) return;
      for (const bucket of this.#bucketsOfTab(tabId)) this.#reevaluateDemand(bucket);
    }
  }

  ensureWatch(path: string, tabId: string): void {
    const bucket = this.getBucket(path);
    if (bucket && this.#activeWatchTabs.has(tabId)) void this.#ensureOpenDemand(bucket, tabId);
  }

  // ---------------------------------------------------------------------------------------------
  // Listings ahead of their panes

  /**
   * Asks for a folder's listing before any pane shows it (the start asks for the restored tabs'
   * folders while the rest of the window starts): the first pane that loads the folder takes the
   * answer instead of asking again. A listing no pane takes within `keepMs`, or when
   * `dropListingsAhead` is called, is released.
   */
  listAhead(path: string, keepMs = LISTING_AHEAD_KEEP_MS): void {
    const key = path ? this.keyOf(path) : '';
    if (!key || this.#buckets.has(key) || this.#ahead.has(key)) return;
    const demand = this.#newDemand();
    const ask = async (): Promise<DirectoryOpenResult> => {
      await this.#ensureListener();
      const answer = await this.#deps.invoke<DirectoryOpenResult>('open_directory_cmd', {
        path,
        activeWorkspaceRoot: null,
        force: false,
        demand,
      });
      markListingArrived(answer);
      ahead.sessionKey = normalizeForCompare(answer?.path || path);
      return answer;
    };
    const ahead: ListingAhead = {
      path,
      demand,
      sessionKey: null,
      latest: null,
      timer: setTimeout(() => this.#dropAhead(key), keepMs),
      answer: ask(),
    };
    // A failed ask is forgotten: the pane asks itself (and reports a failure of its own).
    ahead.answer.catch(() => this.#takeAhead(key));
    this.#ahead.set(key, ahead);
  }

  /** Releases every listing asked for ahead that no pane has taken. */
  dropListingsAhead(): void {
    for (const key of [...this.#ahead.keys()]) this.#dropAhead(key);
  }

  #takeAhead(key: string): ListingAhead | undefined {
    const ahead = this.#ahead.get(key);
    if (!ahead) return undefined;
    this.#ahead.delete(key);
    clearTimeout(ahead.timer);
    return ahead;
  }

  #dropAhead(key: string): void {
    const ahead = this.#takeAhead(key);
    if (ahead) this.#releaseAhead(ahead);
  }

  #releaseAhead(ahead: ListingAhead): void {
    ahead.answer.then(
      (answer) =>
        this.#deps
          .invoke('release_directory_cmd', { path: normalizeForCompare(answer?.path || ahead.path), demand: ahead.demand })
          .catch(() => {}),
      () => {},
    );
  }

  // ---------------------------------------------------------------------------------------------
  // Loading

  async loadForPane(pane: RuntimePane, path: string, tabId?: string, options: { force?: boolean } = {}): Promise<void> {
    if (!path) return;
    const consumer = tabId || pane.id;
    this.#activeWatchTabs.add(consumer);
    let bucket = this.#bind(pane, path, consumer, false);
    if (!bucket) return;
    const force = options.force === true;
    if (shouldReuseLoadedListing(bucket.loaded, force, bucket.loadError, bucket.folderUnavailable)) {
      bucket.watchTabIds.add(consumer);
      this.#sync(pane, bucket);
      return;
    }
    const running = this.#inFlight.get(bucket.key);
    if (running && !force) {
      await running;
    } else {
      const load = this.#load(bucket, { force, background: false, tabId: consumer });
      this.#inFlight.set(bucket.key, load);
      await load;
      for (const [key, p] of this.#inFlight) if (p === load) this.#inFlight.delete(key);
    }
    const key = this.#panePaths.get(pane.id);
    bucket = key === undefined ? undefined : this.#buckets.get(key);
    if (bucket) this.#sync(pane, bucket);
  }

  async #load(bucket: PathBucket, options: { force: boolean; background: boolean; tabId: string }): Promise<void> {
    // A failed listing is read again (the native session would otherwise answer its old failure).
    const force = options.force || bucket.folderUnavailable || bucket.loadError !== null;
    // Named at once: a demand open asked for while this load runs sees that it is held.
    const demand = this.#demandOf(bucket);
    if (!options.background) {
      bucket.isLoading = true;
      bucket.loadError = null;
      bucket.folderUnavailable = false;
      bucket.unavailableReason = null;
      this.#syncAll(bucket);
    }
    let target = bucket;
    // The listing asked for ahead of this pane is its answer (with the changes seen since), under the
    // demand the ask named.
    let ahead = force ? undefined : this.#takeAhead(bucket.key);
    if (ahead && bucket.demands.length === 1 && bucket.demands[0] === demand) bucket.demands[0] = ahead.demand;
    else if (ahead) {
      this.#releaseAhead(ahead);
      ahead = undefined;
    }
    try {
      await this.#ensureListener();
      bucket.watchTabIds.add(options.tabId);
      this.#activeWatchTabs.add(options.tabId);
      const ask = async () => {
        const answer = await this.#deps.invoke<DirectoryOpenResult>('open_directory_cmd', {
          path: bucket.requestPath,
          activeWorkspaceRoot: null,
          force,
          demand: bucket.demands[0] ?? demand,
        });
        markListingArrived(answer);
        return answer;
      };
      const taken = ahead;
      // An ask ahead that failed is asked again, as if there had been none.
      const result = taken ? await taken.answer.then((answer) => taken.latest ?? answer, ask) : await ask();
      if (this.#buckets.get(bucket.key) !== bucket) return; // unbound meanwhile
      target = this.#rekey(bucket, result.path);
      target.isLoading = options.background ? target.isLoading : false;
      this.#apply(target, result);
    } catch (error) {
      const text = errorText(error);
      target.files = [];
      target.loadError = text;
      target.loaded = true;
      target.isLoading = false;
      this.#deps.notifyError(`Could not refresh folder: ${text}`);
      this.#syncAll(target);
    } finally {
      if (!options.background && target.isLoading) {
        target.isLoading = false;
        this.#syncAll(target);
      }
    }
  }

  /** Moves a bucket to the session key the native side answered (merging into an existing one). */
  #rekey(bucket: PathBucket, sessionKey: string | undefined): PathBucket {
    if (!sessionKey) return bucket;
    const to = normalizeForCompare(sessionKey);
    const from = bucket.key;
    if (from === to) return bucket;
    this.#aliases.set(from, to);
    for (const [alias, target] of this.#aliases) if (target === from) this.#aliases.set(alias, to);
    this.#buckets.delete(from);
    let target = this.#buckets.get(to);
    if (target) {
      for (const id of bucket.boundPaneIds) target.boundPaneIds.add(id);
      for (const id of bucket.watchTabIds) target.watchTabIds.add(id);
      // Either demand may be the one the native side holds: the release names both.
      for (const d of bucket.demands) if (!target.demands.includes(d)) target.demands.push(d);
    } else {
      target = bucket;
      bucket.key = to;
      this.#buckets.set(to, bucket);
    }
    for (const [paneId, key] of this.#panePaths) if (key === from) this.#panePaths.set(paneId, to);
    const running = this.#inFlight.get(from);
    if (running) {
      this.#inFlight.delete(from);
      if (!this.#inFlight.has(to)) this.#inFlight.set(to, running);
    }
    return target;
  }

  #apply(
    bucket: PathBucket,
    result: { entries: FileEntry[]; revision: DirectoryListingRevision | null; folderUnavailable: boolean },
  ): void {
    bucket.files = Array.isArray(result.entries) ? result.entries : [];
    bucket.revision = result.revision ?? null;
    bucket.folderUnavailable = result.folderUnavailable === true;
    bucket.loaded = true;
    bucket.loadError = bucket.folderUnavailable ? UNAVAILABLE_FOLDER_MESSAGE : null;
    if (!bucket.folderUnavailable) bucket.unavailableReason = null;
    this.#syncAll(bucket);
    if (bucket.folderUnavailable) void this.#learnUnavailableReason(bucket);
  }

  /**
   * Asks why a folder could not be read (permission, gone, not a folder) so the pane can say it under
   * the fixed message. A folder that reads now (the empty mount point of an ejected volume, a slow read
   * that has finished) has no reason to add: the fixed message alone stands.
   */
  async #learnUnavailableReason(bucket: PathBucket): Promise<void> {
    let reason: string | null = null;
    try {
      await this.#deps.invoke('read_directory', { path: bucket.requestPath });
    } catch (error) {
      reason = errorText(error);
    }
    if (this.#buckets.get(bucket.key) !== bucket || !bucket.folderUnavailable) return;
    bucket.unavailableReason = reason;
    this.#syncAll(bucket);
  }

  async reloadPath(path: string, options: { listingOnly?: boolean } = {}): Promise<void> {
    const bucket = this.getBucket(path);
    if (!bucket || bucket.boundPaneIds.size === 0) return;
    const lead = [...bucket.boundPaneIds][0];
    const tabId = this.#paneTabs.get(lead) ?? '';
    const background = options.listingOnly === true && bucket.loaded && !bucket.loadError;
    const load = this.#load(bucket, { force: true, background, tabId });
    this.#inFlight.set(bucket.key, load);
    try {
      await load;
    } finally {
      for (const [key, p] of this.#inFlight) if (p === load) this.#inFlight.delete(key);
    }
    const now = this.#buckets.get(bucket.key);
    if (now) this.#syncAll(now);
  }

  async catchUpTab(tabId: string): Promise<void> {
    await Promise.all(
      this.#bucketsOfTab(tabId)
        .filter((b) => !b.folderUnavailable)
        .map((b) => this.reloadPath(b.requestPath, { listingOnly: true }).catch(() => {})),
    );
  }

  destroyTab(tabId: string): void {
    this.#activeWatchTabs.delete(tabId);
    for (const [paneId, tab] of [...this.#paneTabs]) {
      if (tab !== tabId) continue;
      this.unbindPane({ id: paneId });
    }
  }

  bindClonePane(source: RuntimePane, target: RuntimePane, path: string, tabId?: string): Promise<void> {
    const bucket = this.getBucket(path);
    if (bucket && shouldReuseLoadedListing(bucket.loaded, false, bucket.loadError, bucket.folderUnavailable)) {
      this.#bind(target, path, tabId, true);
      return Promise.resolve();
    }
    return this.loadForPane(target, path, tabId);
  }

  // ---------------------------------------------------------------------------------------------
  // Changes and pushing

  #onChange(payload: DirectoryChangePayload): void {
    if (!payload || typeof payload.path !== 'string') return;
    const changed = normalizeForCompare(payload.path);
    for (const ahead of this.#ahead.values())
      if (ahead.sessionKey === changed)
        ahead.latest = {
          path: payload.path,
          entries: payload.entries,
          revision: payload.revision ?? null,
          folderUnavailable: payload.folderUnavailable === true,
        };
    const bucket = this.#buckets.get(this.keyOf(payload.path));
    if (!bucket || bucket.boundPaneIds.size === 0 || bucket.isLoading) return;
    this.#apply(bucket, payload);
  }

  #syncAll(bucket: PathBucket): void {
    for (const id of bucket.boundPaneIds) {
      const pane = this.#panes.get(id);
      if (pane) this.#sync(pane, bucket);
    }
  }

  #sync(pane: RuntimePane, bucket: PathBucket): void {
    if (this.#panePaths.get(pane.id) !== bucket.key) return;
    const current = pane.navigation.currentPath;
    if (current && this.keyOf(current) !== bucket.key) return;
    pane.fileSystem.notifySharedListingUpdated(bucket.files, bucket.key, {
      isLoading: bucket.isLoading,
      loadError: bucket.loadError,
      loaded: bucket.loaded,
      unavailableReason: bucket.unavailableReason,
    });
  }

  /** Pushes the listing of the folder a pane is bound to, as it stands. */
  syncPane(pane: RuntimePane): void {
    const key = this.#panePaths.get(pane.id);
    const bucket = key === undefined ? undefined : this.#buckets.get(key);
    if (bucket) this.#sync(pane, bucket);
  }

  /** For tests: forget everything (the listener stays). */
  resetForTests(): void {
    for (const ahead of this.#ahead.values()) clearTimeout(ahead.timer);
    this.#ahead.clear();
    this.#buckets.clear();
    this.#aliases.clear();
    this.#panePaths.clear();
    this.#panes.clear();
    this.#paneTabs.clear();
    this.#inFlight.clear();
    this.#activeWatchTabs.clear();
  }
}

export const directoryRuntimeHost = new DirectoryRuntimeHost();

/** A timeline mark when an open answer has reached the page (the benchmarks measure from it). */
function markListingArrived(result: DirectoryOpenResult): void {
  if (typeof performance === 'undefined' || typeof performance.mark !== 'function') return;
  try {
    performance.mark('korvel:listing-arrived', { detail: { path: result?.path ?? '', entries: result?.entries?.length ?? 0 } });
  } catch {
    // a timeline without detail support
  }
}

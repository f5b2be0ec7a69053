// A pane's folder and history, and the navigation pipeline every change of folder runs: commit the
// path (pending listing, history, binding), bind the folder's saved views, load and watch the listing,
// clear the selection, record the folder as the last explorer path, report.
// A newer run supersedes an older one: the older stops at its next step and reports nothing.
import { isFilesystemRoot, normalizePath, parentDir } from '$shared/utils/path';
import { startTrace, waitPaint } from '$app_core/debug/perf-trace';

export interface NavigationPane {
  readonly id: string;
  readonly fileSystem: {
    beginPending(): void;
    /** Keeps listing updates of the shared folder away from the pane until the returned release runs. */
    holdListing?(): () => void;
    /** Pushes the pane's bound listing as it stands (after a hold, for a load that ran under it). */
    pushListing?(): void;
    loadDirectory(path: string, options?: { force?: boolean }): Promise<void>;
    startWatching(path: string): void;
  };
  bindPath(path: string): void;
  /** Binds the folder's saved views (their view state applies before the listing arrives). */
  bindSavedViews?(path: string, options?: { restore?: boolean }): Promise<void>;
  /** Stores the folder as the last explorer path. */
  recordLastPath?(path: string): void;
  /** Whether the loaded listing holds an entry with this path. */
  hasEntry?(path: string): boolean;
  reloadPath(path: string): Promise<void>;
  clearSelection(): void;
  /** True when a pinned tab opened the path elsewhere (this pane then stays). */
  redirectPinnedNavigation(path: string): boolean;
  onNavigated(path: string): void;
  /** Binds the folder's workspace presentation (when it is a Workspace Folder) before the listing. */
  bindWorkspace?(path: string): Promise<void>;
  /** Opens the bound workspace's member catalog (runs beside the listing). */
  demandWorkspaceCatalog?(): Promise<void>;
  /** The view sorts, filters, groups or places by a workspace property. */
  demandsPropertyArrange?(): boolean;
  requestActiveViewSemanticCells?(): Promise<void>;
}

export class NavigationManager {
  currentPath = $state('');
  history: readonly string[] = $state.raw([]);
  historyIndex = $state(-1);
  navigationRevision = $state(0);
  isInitialized = $state(false);
  #generation = 0;
  readonly #pane: NavigationPane;

  constructor(pane: NavigationPane) {
    this.#pane = pane;
  }

  get canBack(): boolean {
    return this.historyIndex > 0;
  }
  get canForward(): boolean {
    return this.historyIndex < this.history.length - 1;
  }
  get canUp(): boolean {
    return this.currentPath !== '' && !isFilesystemRoot(this.currentPath);
  }

  #commitPath(path: string): void {
    this.currentPath = path;
    this.navigationRevision++;
    this.#pane.bindPath(path);
  }

  /** Runs the pipeline; answers whether this run completed (was not superseded). */
  async #run(target: string, commit: () => void, options: { force?: boolean } = {}): Promise<boolean> {
    const generation = ++this.#generation;
    const current = () => generation === this.#generation && this.currentPath === target;
    // The listing is asked for at once, beside the folder's saved views and its workspace binding, but
    // no listing reaches the pane until both are applied (another pane on the same folder may refresh
    // it meanwhile), so rows never show under the previous folder's view state and a change made on
    // them is not undone by the binding. Then the pane gets the listing as it stands.
    const release = this.#pane.fileSystem.holdListing?.();
    let listing: Promise<void>;
    let catalog: { catalog: Promise<void> } | null;
    try {
      this.#pane.fileSystem.beginPending();
      commit();
      listing = this.#pane.fileSystem.loadDirectory(target, { force: options.force });
      if (this.#pane.bindSavedViews) {
        await this.#bindSavedViews(target);
        if (!current()) {
          listing.catch(() => {});
          return false;
        }
      }
      catalog = await this.#bindWorkspace(target);
    } finally {
      release?.();
    }
    if (release) this.#pane.fileSystem.pushListing?.();
    await this.#awaitWithCatalog(listing, catalog, current);
    if (!current()) return false;
    this.#pane.fileSystem.startWatching(target);
    this.#pane.clearSelection();
    this.#pane.recordLastPath?.(target);
    this.#pane.onNavigated(target);
    return true;
  }

  /**
   * Loads the listing beside the catalog demand; when the view arranges by a property it waits for
   * both and then asks for the cells that arrangement needs (else the catalog loads in the background).
   */
  async #loadWithCatalog(
    target: string,
    bound: { catalog: Promise<void> } | null,
    current: () => boolean,
    loadOptions?: { force?: boolean },
  ): Promise<void> {
    const listing = loadOptions ? this.#pane.fileSystem.loadDirectory(target, loadOptions) : this.#pane.fileSystem.loadDirectory(target);
    await this.#awaitWithCatalog(listing, bound, current);
  }

  /** Waits for a listing beside the catalog demand (see `#loadWithCatalog`). */
  async #awaitWithCatalog(listing: Promise<void>, bound: { catalog: Promise<void> } | null, current: () => boolean): Promise<void> {
    if (bound && this.#pane.demandsPropertyArrange?.()) {
      await Promise.all([listing, bound.catalog]);
      if (current()) void this.#pane.requestActiveViewSemanticCells?.();
    } else await listing;
  }

  /** Binds the workspace; answers the catalog demand started after it (null without a binder). */
  async #bindWorkspace(path: string): Promise<{ catalog: Promise<void> } | null> {
    if (!this.#pane.bindWorkspace) return null;
    try {
      await this.#pane.bindWorkspace(path);
    } catch (error) {
      console.error(`The Workspace Folder of ${path} could not be bound`, error);
    }
    const demand = this.#pane.demandWorkspaceCatalog?.();
    return demand ? { catalog: demand.catch((error) => console.error(`The catalog of ${path} could not be opened`, error)) } : null;
  }

  async #bindSavedViews(path: string, options: { restore?: boolean } = {}): Promise<void> {
    try {
      await this.#pane.bindSavedViews?.(path, options);
    } catch (error) {
      console.error(`The saved views of ${path} could not be bound`, error);
    }
  }

  async navigateTo(path: string, options: { force?: boolean } = {}): Promise<boolean> {
    if (typeof path !== 'string' || path.trim() === '') return false;
    const target = normalizePath(path.trim());
    if (this.#pane.redirectPinnedNavigation(target)) return false;
    return this.#traced(target, () =>
      this.#run(
        target,
        () => {
          const kept = this.historyIndex >= 0 ? this.history.slice(0, this.historyIndex + 1) : [];
          this.history = [...kept, target];
          this.historyIndex = this.history.length - 1;
          this.#commitPath(target);
          this.isInitialized = true;
        },
        options,
      ),
    );
  }

  /** Development builds with "nav" tracing time a navigation up to its paint; elsewhere it only runs. */
  async #traced(target: string, run: () => Promise<boolean>): Promise<boolean> {
    const trace = startTrace('nav', `navigate ${target}`);
    if (!trace) return run();
    try {
      const done = await run();
      if (!done) {
        trace.cancel();
        return done;
      }
      trace.measure('navigation');
      waitPaint((ms) => {
        trace.logStep('paint wait', ms);
        trace.end('ok');
      });
      return done;
    } catch (error) {
      trace.end('error', error);
      throw error;
    }
  }

  async #goTo(index: number): Promise<boolean> {
    const target = this.history[index];
    return this.#run(target, () => {
      this.historyIndex = index;
      this.#commitPath(target);
    });
  }

  back(): Promise<boolean> {
    return this.canBack ? this.#goTo(this.historyIndex - 1) : Promise.resolve(false);
  }

  forward(): Promise<boolean> {
    return this.canForward ? this.#goTo(this.historyIndex + 1) : Promise.resolve(false);
  }

  up(): Promise<boolean> {
    return this.canUp ? this.navigateTo(parentDir(this.currentPath)) : Promise.resolve(false);
  }

  async refresh(): Promise<void> {
    if (this.currentPath) await this.#pane.reloadPath(this.currentPath);
  }

  /** A saved pane: its folder and history, loaded unless `loadDirectory` is false. */
  async restoreState(path: string, history: readonly string[], index: number, options: { loadDirectory?: boolean } = {}): Promise<void> {
    const target = path ? normalizePath(path) : '';
    this.history = history.map((p) => normalizePath(p));
    this.historyIndex = index;
    this.currentPath = target;
    this.isInitialized = true;
    if (options.loadDirectory === false || !target) return;
    const generation = ++this.#generation;
    this.#pane.fileSystem.beginPending();
    this.#commitPath(target);
    if (this.#pane.bindSavedViews) {
      // The snapshot's view state stands: the folder's views are bound without applying one.
      await this.#bindSavedViews(target, { restore: true });
      if (generation !== this.#generation || this.currentPath !== target) return;
    }
    const catalog = await this.#bindWorkspace(target);
    if (generation !== this.#generation || this.currentPath !== target) return;
    await this.#loadWithCatalog(target, catalog, () => generation === this.#generation && this.currentPath === target);
    if (generation === this.#generation && this.currentPath === target) this.#pane.fileSystem.startWatching(target);
  }

  /**
   * The start folder of a pane that has none yet: the last explorer path, else the home folder, else
   * "/"; listed like a navigation, with the last selected entry selected again when it is listed.
   */
  async initialize(start: {
    ready(): Promise<void>;
    lastExplorerPath(): string;
    home(): string;
    lastSelectedPath?(): string;
    select?(path: string): void;
  }): Promise<void> {
    if (this.isInitialized) return;
    await start.ready();
    if (this.isInitialized) return;
    const target = normalizePath(start.lastExplorerPath() || start.home() || '/');
    const generation = ++this.#generation;
    this.history = [target];
    this.historyIndex = 0;
    const release = this.#pane.fileSystem.holdListing?.();
    try {
      this.#pane.fileSystem.beginPending();
      this.#commitPath(target);
      this.isInitialized = true;
      await this.#bindSavedViews(target);
      if (generation !== this.#generation) return;
    } finally {
      release?.();
    }
    const catalog = await this.#bindWorkspace(target);
    if (generation !== this.#generation) return;
    await this.#loadWithCatalog(target, catalog, () => generation === this.#generation && this.currentPath === target);
    if (generation !== this.#generation || this.currentPath !== target) return;
    this.#pane.fileSystem.startWatching(target);
    this.#pane.recordLastPath?.(target);
    const selected = start.lastSelectedPath?.();
    if (selected && this.#pane.hasEntry?.(selected)) start.select?.(selected);
  }

  /** A pane split from another: the folder with a one-entry history, not loaded. */
  splitCloneToPath(path: string): void {
    const target = normalizePath(path);
    this.history = [target];
    this.historyIndex = 0;
    this.currentPath = target;
    this.isInitialized = true;
  }
}

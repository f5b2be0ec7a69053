// A pane's listing: what the shared directory runtime pushes for the pane's folder, the loading state
// (pending after a path commit, the overlay over stale rows after 100 ms, or at once with no rows),
// the error of a folder that could not be read, and the recursive listing of the flatten scope.
import { invoke as frameworkInvoke } from '$framework';
import type { DirectoryRuntimeHost, ListingUpdate } from '$app_core/directory-runtime/directory-runtime-host';
import type { FileEntry } from '$app_core/directory-runtime/types';
import {
  isListingSettled,
  LISTING_LOADING_CHROME_DELAY_MS,
  shouldKeepStaleListing,
  shouldShowLoadingChromeImmediately,
} from '$app_core/directory-runtime/listing-presentation.logic';

export interface FileSystemPane {
  readonly id: string;
  readonly tabId: string | undefined;
  readonly navigation: { readonly currentPath: string };
}

export class FileSystemManager {
  files: readonly FileEntry[] = $state.raw([]);
  isLoading = $state(false);
  isPending = $state(false);
  showLoadingChrome = $state(false);
  loadError: string | null = $state(null);
  unavailableReason: string | null = $state(null);
  recursiveFiles: readonly FileEntry[] = $state.raw([]);
  isRecursiveLoading = $state(false);
  recursiveLoadedPath = $state('');
  recursiveLastError: string | null = $state(null);
  #loadedPath = '';
  #chromeTimer: ReturnType<typeof setTimeout> | null = null;
  #recursiveRequest = '';
  readonly #pane: FileSystemPane;
  readonly #host: DirectoryRuntimeHost;
  readonly #invoke: <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;

  constructor(
    pane: FileSystemPane,
    host: DirectoryRuntimeHost,
    invoke: <T>(cmd: string, args: Record<string, unknown>) => Promise<T> = frameworkInvoke,
  ) {
    this.#pane = pane;
    this.#host = host;
    this.#invoke = invoke;
  }

  get loadedPath(): string {
    return this.#loadedPath;
  }

  #clearTimer(): void {
    if (this.#chromeTimer !== null) clearTimeout(this.#chromeTimer);
    this.#chromeTimer = null;
  }

  beginPending(): void {
    this.#clearTimer();
    this.isPending = true;
    this.loadError = null;
    this.unavailableReason = null;
    if (shouldShowLoadingChromeImmediately(this.files.length)) {
      this.showLoadingChrome = true;
      return;
    }
    this.showLoadingChrome = false;
    this.#chromeTimer = setTimeout(() => {
      this.#chromeTimer = null;
      if (this.isPending) this.showLoadingChrome = true;
    }, LISTING_LOADING_CHROME_DELAY_MS);
  }

  #holds = 0;

  /**
   * Holds back the shared folder's listing updates until the returned release runs (a navigation
   * applies the folder's view state first); the next load brings the listing.
   */
  holdListing(): () => void {
    this.#holds++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.#holds--;
    };
  }

  pushListing(): void {
    this.#host.syncPane(this.#pane as never);
  }

  notifySharedListingUpdated(files: readonly FileEntry[], path: string, update: Partial<ListingUpdate> = {}): void {
    if (this.#holds > 0) return;
    const bound = this.#host.getBoundPathForPane(this.#pane);
    if (bound !== undefined && bound !== this.#host.keyOf(path)) return;
    const current = this.#pane.navigation.currentPath;
    if (current && this.#host.keyOf(current) !== this.#host.keyOf(path)) return;
    if (update.isLoading !== undefined) this.isLoading = update.isLoading;
    const loadError = update.loadError !== undefined ? update.loadError : this.loadError;
    const settled = isListingSettled(update.loaded, this.isLoading);
    if (shouldKeepStaleListing(settled, loadError)) return;
    this.#clearTimer();
    this.isPending = false;
    this.showLoadingChrome = false;
    this.loadError = loadError;
    this.unavailableReason = update.unavailableReason ?? null;
    this.#loadedPath = path;
    this.files = files;
  }

  async loadDirectory(path: string, options: { force?: boolean } = {}): Promise<void> {
    if (typeof path !== 'string' || path === '') {
      this.#clearTimer();
      this.isPending = false;
      this.showLoadingChrome = false;
      this.files = [];
      return;
    }
    await this.#host.loadForPane(this.#pane as never, path, this.#pane.tabId, { force: options.force });
  }

  /**
   * The recursive listing of the flatten scope. An answer for a folder that is no longer the latest
   * request is dropped, so fast navigation never leaves an older folder's rows on screen.
   */
  async loadDirectoryRecursive(path: string, options: { force?: boolean } = {}): Promise<void> {
    if (!path) return;
    if (!options.force && this.recursiveLoadedPath === path && this.recursiveFiles.length > 0) return;
    this.#recursiveRequest = path;
    this.isRecursiveLoading = true;
    try {
      const files = await this.#invoke<FileEntry[]>('read_directory_recursive_cmd', { path });
      if (this.#recursiveRequest !== path) return;
      this.recursiveFiles = Array.isArray(files) ? files : [];
      this.recursiveLoadedPath = path;
      this.recursiveLastError = null;
    } catch (error) {
      if (this.#recursiveRequest !== path) return;
      this.recursiveFiles = [];
      this.recursiveLoadedPath = '';
      this.recursiveLastError =
        error instanceof Error ? error.message || 'Unknown error' : typeof error === 'string' && error ? error : 'Unknown error';
    } finally {
      if (this.#recursiveRequest === path) this.isRecursiveLoading = false;
    }
  }

  clearRecursiveCache(): void {
    this.#recursiveRequest = '';
    this.recursiveFiles = [];
    this.recursiveLoadedPath = '';
    this.recursiveLastError = null;
    this.isRecursiveLoading = false;
  }

  startWatching(path: string): void {
    if (this.#pane.tabId) this.#host.ensureWatch(path, this.#pane.tabId);
  }

  stopWatching(): void {}

  init(): void {}

  destroy(): void {
    this.#clearTimer();
    this.#host.unbindPane(this.#pane);
  }
}

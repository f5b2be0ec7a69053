// A cached copy of the property browser snapshot (global tags, ratings and calendar values of every
// registered workspace), refreshed 50 ms after the last invalidation. Overlapping refreshes share one
// loop, and invalidations during a load cost one more load; a failed load keeps the last good data.
import type { CoreModule } from '$app_core/core/types';
import { folderStoreClient } from '$app_core/folder-store/folder-store-client';

export const REFRESH_DEBOUNCE_MS = 50;

export interface WorkspacePropertyProjectionFile {
  path: string;
  workspaceId: string;
  fileId: string;
  workspaceRootPath: string;
  workspaceDisplayName: string;
  isDir: boolean;
  available: boolean;
  tags: string[];
  rating: number | null;
  calendar: { start: number; end: number | null; includeTime: boolean } | null;
}

export interface WorkspaceTagProjectionOption {
  value: string;
  color?: unknown;
  icon?: string;
}

export interface WorkspacePropertyBrowserProjectionSnapshot {
  files?: WorkspacePropertyProjectionFile[];
  tagsByPath?: Record<string, string[]>;
  options?: WorkspaceTagProjectionOption[];
  optionLabels?: string[];
}

export class WorkspaceTagIndexService implements CoreModule {
  #initialized = $state(false);
  #tagIndex: Readonly<Record<string, string[]>> = $state.raw({});
  #files: readonly WorkspacePropertyProjectionFile[] = $state.raw([]);
  #options: readonly WorkspaceTagProjectionOption[] = $state.raw([]);
  #labels: readonly string[] = $state.raw([]);
  #dirty = true;
  #inFlight: Promise<void> | null = null;
  #timer: ReturnType<typeof setTimeout> | null = null;
  readonly #load: () => Promise<WorkspacePropertyBrowserProjectionSnapshot>;

  constructor(load: () => Promise<WorkspacePropertyBrowserProjectionSnapshot> = () => folderStoreClient.propertyBrowserSnapshot()) {
    this.#load = load;
  }

  get initialized(): boolean {
    return this.#initialized;
  }
  get allWorkspacesTagIndex(): Readonly<Record<string, string[]>> {
    return this.#tagIndex;
  }
  get tagFiles(): readonly WorkspacePropertyProjectionFile[] {
    return this.#files;
  }
  get propertyFiles(): readonly WorkspacePropertyProjectionFile[] {
    return this.#files;
  }
  get tagOptions(): readonly WorkspaceTagProjectionOption[] {
    return this.#options;
  }
  get tagFilterChipValues(): readonly string[] {
    return this.#labels;
  }

  init(): void {
    this.#initialized = true;
    this.invalidateAllWorkspacesTagIndex();
  }

  destroy(): void {
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = null;
  }

  ready(): Promise<void> {
    return Promise.resolve();
  }

  /** Marks the index stale and (re)starts the debounce after which it is fetched again. */
  invalidateAllWorkspacesTagIndex(): void {
    this.#dirty = true;
    if (this.#timer !== null) clearTimeout(this.#timer);
    this.#timer = setTimeout(() => {
      this.#timer = null;
      void this.ensureAllWorkspacesTagIndexFresh();
    }, REFRESH_DEBOUNCE_MS);
  }

  /** The name the session's hooks use. */
  invalidateAll(): void {
    this.invalidateAllWorkspacesTagIndex();
  }

  ensureAllWorkspacesTagIndexFresh(): Promise<void> {
    if (!this.#dirty) return this.#inFlight ?? Promise.resolve();
    if (!this.#inFlight) {
      this.#inFlight = this.#loop().finally(() => {
        this.#inFlight = null;
      });
    }
    return this.#inFlight;
  }

  async #loop(): Promise<void> {
    while (this.#dirty) {
      this.#dirty = false;
      try {
        const snapshot = await this.#load();
        this.#tagIndex = snapshot?.tagsByPath ?? {};
        this.#files = snapshot?.files ?? [];
        this.#options = snapshot?.options ?? [];
        this.#labels = snapshot?.optionLabels ?? [];
      } catch {
        // The last good snapshot stays.
      }
    }
  }
}

// An explorer pane: its folder and history (navigation), its listing (file system), its selection and
// the visible, sorted entries the surface shows and the commands see (`sortedFiles`, `selectedPaths`).
import { getLeafName } from '$shared/utils/path';
import type { DirectoryRuntimeHost } from '$app_core/directory-runtime/directory-runtime-host';
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { PaneContext, PaneNavigation } from '../center/tab-context';
import type { PaneSnapshot } from '../center/center-layout/center-persistence.logic';
import { uuidv4 } from '../center/center-layout/uuid';
import { FileSystemManager } from './file-system-manager.svelte';
import { NavigationManager } from './navigation-manager.svelte';
import { compileHiddenGlobMatchers, isExplorerEntryGloballyVisible, type CompiledHiddenGlobs } from './file-visibility';

/** What a pane reads of the window: the visibility settings and where navigation is reported. */
export interface ExplorerPaneEnvironment {
  host: DirectoryRuntimeHost;
  showHiddenFiles(): boolean;
  hiddenFileGlobs(): readonly string[];
  navigationChanged?(path: string, paneId: string): void;
  invoke?<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

/** Folders first, then by name (natural order). The views bring their own sorting later. */
export function sortEntries(files: readonly FileEntry[]): FileEntry[] {
  return [...files].sort((a, b) => {
    if (a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
    return collator.compare(a.name, b.name) || (a.name < b.name ? -1 : a.name > b.name ? 1 : 0);
  });
}

export class ExplorerPane implements PaneContext {
  readonly id: string;
  readonly navigation: NavigationManager & PaneNavigation;
  readonly fileSystem: FileSystemManager;
  selectedPaths: ReadonlySet<string> = $state.raw(new Set());
  /** The entry the keyboard moves from (the last one selected). */
  focusedPath: string | null = $state(null);
  readonly isWorkspace = false;
  readonly hasPropertySchema = false;
  tabId: string | undefined;
  /** Set by the tab: a pinned tab opens other folders elsewhere. */
  onPinnedNavigate: ((path: string) => void) | undefined;
  pinnedPath: () => string | undefined = () => undefined;
  #record: Record<string, unknown>;
  #restorePending = false;
  #restoreRun: Promise<void> | null = null;
  readonly #env: ExplorerPaneEnvironment;
  #globsSource: readonly string[] | null = null;
  #globs: CompiledHiddenGlobs | null = null;

  constructor(env: ExplorerPaneEnvironment, record: Partial<PaneSnapshot> = {}) {
    this.#env = env;
    this.#record = { ...record };
    this.id = typeof record.id === 'string' && record.id !== '' ? record.id : uuidv4();
    const pane = this;
    this.fileSystem = new FileSystemManager(this, env.host, env.invoke);
    this.navigation = new NavigationManager({
      id: this.id,
      get fileSystem() {
        return pane.fileSystem;
      },
      bindPath: (path) => env.host.bindPane(pane, path, pane.tabId, { loading: true }),
      reloadPath: (path) => env.host.reloadPath(path),
      clearSelection: () => pane.clearSelection(),
      redirectPinnedNavigation: (path) => pane.redirectPinnedNavigation(path),
      onNavigated: (path) => env.navigationChanged?.(path, pane.id),
    }) as NavigationManager & PaneNavigation;
  }

  get displayName(): string {
    const path = this.navigation.currentPath;
    return path ? getLeafName(path) || path : 'New Pane';
  }

  #compiledGlobs(): CompiledHiddenGlobs {
    const globs = this.#env.hiddenFileGlobs();
    if (globs !== this.#globsSource || !this.#globs) {
      this.#globsSource = globs;
      this.#globs = compileHiddenGlobMatchers(globs);
    }
    return this.#globs;
  }

  /** The visible entries in display order. */
  /** A folder picker's pane lists folders only. */
  foldersOnly = $state(false);

  readonly #sorted: readonly FileEntry[] = $derived.by(() => {
    const show = this.#env.showHiddenFiles();
    const globs = this.#compiledGlobs();
    const foldersOnly = this.foldersOnly;
    return sortEntries(
      this.fileSystem.files.filter((f) => (!foldersOnly || f.is_dir) && isExplorerEntryGloballyVisible(f.name, f.path, show, globs)),
    );
  });

  get sortedFiles(): readonly FileEntry[] {
    return this.#sorted;
  }

  get selectedFiles(): FileEntry[] {
    if (this.selectedPaths.size === 0) return [];
    return this.sortedFiles.filter((f) => this.selectedPaths.has(f.path));
  }

  select(paths: Iterable<string>, focus?: string | null): void {
    this.selectedPaths = new Set(paths);
    if (focus !== undefined) this.focusedPath = focus;
  }

  clearSelection(): void {
    if (this.selectedPaths.size > 0) this.selectedPaths = new Set();
    this.focusedPath = null;
  }

  redirectPinnedNavigation(path: string): boolean {
    const pinned = this.pinnedPath();
    if (!pinned || !this.onPinnedNavigate) return false;
    if (this.#env.host.keyOf(pinned) === this.#env.host.keyOf(path)) return false;
    // The pinned tab stays where it is until it has shown its folder once.
    if (!this.navigation.currentPath) return false;
    this.onPinnedNavigate(path);
    return true;
  }

  /** Opens an entry: a folder is navigated into; a file is left to the file commands. */
  async openEntry(entry: FileEntry): Promise<boolean> {
    if (!entry.is_dir) return false;
    return this.navigation.navigateTo(entry.path);
  }

  init(): void {
    this.fileSystem.init();
  }

  destroy(): void {
    this.fileSystem.destroy();
  }

  /** Restores the snapshot's folder and history; lists it now or, when `loadDirectory` is false, when first shown. */
  restore(loadDirectory: boolean): void {
    const record = this.#record;
    const path = typeof record.path === 'string' ? record.path : '';
    const history = Array.isArray(record.historyStack) ? record.historyStack.filter((p): p is string => typeof p === 'string') : [];
    let index = typeof record.historyIndex === 'number' && Number.isFinite(record.historyIndex) ? Math.trunc(record.historyIndex) : 0;
    index = Math.max(0, Math.min(index, history.length - 1));
    const fullHistory = history.length > 0 ? history : path ? [path] : [];
    void this.navigation.restoreState(path, fullHistory, fullHistory.length > 0 ? index : -1, { loadDirectory });
    if (path && !loadDirectory) this.#restorePending = true;
  }

  async ensureRestoredDirectoryLoaded(): Promise<void> {
    if (!this.#restorePending) return;
    if (this.#restoreRun) return this.#restoreRun;
    this.#restoreRun = (async () => {
      await this.navigation.restoreState(this.navigation.currentPath, this.navigation.history, this.navigation.historyIndex, { loadDirectory: true });
      this.#restorePending = false;
      this.#restoreRun = null;
    })();
    return this.#restoreRun;
  }

  get hasPendingRestore(): boolean {
    return this.#restorePending;
  }

  toSnapshot(): PaneSnapshot {
    return {
      ...this.#record,
      id: this.id,
      path: this.navigation.currentPath,
      historyStack: [...this.navigation.history],
      historyIndex: Math.max(0, this.navigation.historyIndex),
      selectedPaths: [...this.selectedPaths],
    } as PaneSnapshot;
  }
}

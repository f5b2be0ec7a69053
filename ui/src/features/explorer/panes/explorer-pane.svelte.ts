// An explorer pane: its folder and history (navigation), its listing (file system) and its view
// manager (view mode, sorting, grouping, filtering and selection). The surface and the commands read
// the view manager's list through `sortedFiles` and the selection through `selectedPaths`.
import { untrack } from 'svelte';
import { getLeafName } from '$shared/utils/path';
import type { DirectoryRuntimeHost } from '$app_core/directory-runtime/directory-runtime-host';
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { PaneContext, PaneNavigation } from '../center/tab-context';
import type { PaneSnapshot } from '../center/center-layout/center-persistence.logic';
import { uuidv4 } from '$shared/utils/uuid';
import { FileSystemManager } from './file-system-manager.svelte';
import { NavigationManager } from './navigation-manager.svelte';
import { ViewManager, type ViewLookup, type ViewSearchSource } from '../views/manager/view-manager.svelte';
import { getMetadataRegistry } from '$plugins/host/metadata-registry';
import { ColumnService } from '../views/columns/column-service.svelte';
import type { ColumnLayoutChangedPayload, DirectoryColumnLayoutBundle } from '../views/services/column-layout-bundle.logic';
import { pathBarSubToolbarSnapshot } from '$app_core/toolbar/pathbar-sub-toolbar.svelte';
import { MetadataValueCache } from './metadata-value-cache.svelte';
import { afterNextFrame } from '$app_core/window/first-rows-mark';
import type { PluginFileEntry } from '$plugins/host/types';
import { resolveMetadataLogicValue } from '../views/details/details-metadata';
import { PanePanels, type SortFilterSection } from '../configuration/pane-panels.svelte';
import { parseMetadataColumnId } from '../views/columns/column-definitions';
import type { FilterPropertySources } from '../views/manager/filter.logic';
import type { DirectoryViewState } from '$app_core/config/config-manager.svelte';
import type { SavedWorkspaceView } from '$app_core/folder-presentation/saved-workspace-view';
import { SavedViewBinding, type DirectoryExplicitViewState, type SavedViewsStore } from './saved-view-binding.svelte';
import { invoke as frameworkInvoke } from '$framework';
import { compileHiddenGlobMatchers, isExplorerEntryGloballyVisible } from './file-visibility';
import {
  collectSavedViewSubdirectoryScopes,
  propagateSavedViewToSubdirectories,
  type SavedViewPropagationDeps,
  type SavedViewPropagationMode,
  type SavedViewPropagationOptions,
  type SavedViewPropagationSummary,
} from '$features/workspace/saved-views/saved-view-propagation';
import { WorkspaceManager, paneDemandsPropertyArrange } from '$features/workspace/manager/workspace-manager.svelte';
import type { WorkspaceManagerHost } from '$features/workspace/manager/manager-host';
import { workspacePropertyColumns } from '$features/workspace/details/property-columns';
import { normalizeWorkspacePath } from '$features/workspace/model/workspace-repository';

const samePanePath = (a: string | null | undefined, b: string | null | undefined): boolean =>
  !!a && !!b && normalizeWorkspacePath(a) === normalizeWorkspacePath(b);

/** Where a pane keeps the column layout of an ordinary folder (the window's directory column layout service). */
export interface ColumnLayoutStore {
  get(directoryPath: string): Promise<DirectoryColumnLayoutBundle | null>;
  set(directoryPath: string, bundle: DirectoryColumnLayoutBundle): Promise<void>;
}

/** What a pane reads of the window: the visibility settings and where navigation is reported. */
export interface ExplorerPaneEnvironment {
  host: DirectoryRuntimeHost;
  showHiddenFiles(): boolean;
  hiddenFileGlobs(): readonly string[];
  navigationChanged?(path: string, paneId: string): void;
  invoke?<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  /** The per-folder column layouts; without it the columns live in memory only. */
  columnLayout?: ColumnLayoutStore;
  /** Announces a stored column layout to the other panes ("core.columns.layout.changed"). */
  columnLayoutChanged?(payload: ColumnLayoutChangedPayload): void;
  /** The pane's snapshot changed (its folder, view mode, sorting, grouping, filter): the window saves its Layout. */
  snapshotChanged?(): void;
  foldersFirst?(): boolean;
  showParentDirectory?(): boolean;
  defaultItemSize?(): number;
  views?(): ViewLookup | null;
  recordLastSelectedPath?(path: string): void;
  /** The saved views of folders; without it a pane keeps one view state wherever it goes. */
  savedViews?(): SavedViewsStore | null;
  /** The explorer's default view state (what a folder without saved views shows). */
  defaultDirectoryViewState?(): DirectoryViewState;
  /** The active view the session remembers for a pane and folder. */
  lastActiveSavedView?(paneId: string, scope: string): string | null;
  /** The Workspace Folder root whose own store keeps a scope's saved views (null: the profile store). */
  savedViewsWorkspaceRoot?(scope: string, browsedPath: string, loadedWorkspacePath: string | null): string | null;
  /** Resolves once the window's state storage and configuration are loaded. */
  storageReady?(): Promise<void>;
  /** Records the folder a navigation completed in (the start folder of the next launch). */
  recordLastExplorerPath?(path: string): void;
  /** Where a pane restored without a folder starts: the recorded folder, else home, and the entry selected last. */
  startFolder?(): { lastExplorerPath: string; home: string; lastSelectedPath: string };
  /** Opens a file in a page tab; false when none can show it. */
  openFullscreen?(file: FileEntry, options: { sourcePaneId: string; previewProviderId?: string; keepHostTab?: boolean }): Promise<boolean>;
  /** What the pane's workspace manager uses of the window (default: the window's own). */
  workspaceHost?(): WorkspaceManagerHost;
}

export class ExplorerPane implements PaneContext {
  readonly id: string;
  readonly navigation: NavigationManager & PaneNavigation;
  readonly fileSystem: FileSystemManager;
  readonly view: ViewManager;
  readonly columns: ColumnService;
  /** The metadata values the views ask for (rows on screen, then what sorting and grouping need). */
  readonly metadataCache: MetadataValueCache;
  /** The pane's open configuration panel (Sort & filter, Configure view, General options). */
  readonly panels: PanePanels;
  /** The pane's search as the view shows it (hits instead of the listing while it is active). */
  search: ViewSearchSource | null = $state.raw(null);
  /** The Workspace Folder the pane shows (its schema, properties, cells and notes). */
  readonly workspace: WorkspaceManager;
  get isWorkspace(): boolean {
    return this.workspace.isInWorkspace;
  }
  get hasPropertySchema(): boolean {
    return this.workspace.isInWorkspace;
  }
  tabId: string | undefined;
  /** Laid out in a document (a folder embedded in a note): files open in a tab of their own beside it. */
  isDocumentFlow = false;
  /** Set by the tab: a pinned tab opens other folders elsewhere. */
  onPinnedNavigate: ((path: string) => void) | undefined;
  pinnedPath: () => string | undefined = () => undefined;
  #record: Record<string, unknown>;
  #restorePending = false;
  #restoreRun: Promise<void> | null = null;
  readonly #env: ExplorerPaneEnvironment;
  #foldersOnly = $state(false);
  #columnLoad = 0;
  #stopSnapshotWatch: (() => void) | null = null;
  #stopProfileWatch: (() => void) | null = null;
  /** The folder whose column layout the columns show (the browsed path once bound). */
  #columnPath = '';
  readonly #savedViews: SavedViewBinding;
  #stopRecursiveWatch: (() => void) | null = null;

  constructor(env: ExplorerPaneEnvironment, record: Partial<PaneSnapshot> = {}) {
    this.#env = env;
    this.#record = { ...record };
    this.id = typeof record.id === 'string' && record.id !== '' ? record.id : uuidv4();
    const pane = this;
    this.workspace = new WorkspaceManager(this, env.workspaceHost?.());
    this.metadataCache = new MetadataValueCache(
      async (entry) => (await getMetadataRegistry().extractMetadata(entry as FileEntry)).extracted,
      {
        forget: (path) => getMetadataRegistry().invalidateForPath(path),
      },
    );
    this.fileSystem = new FileSystemManager(this, env.host, env.invoke);
    this.navigation = new NavigationManager({
      id: this.id,
      get fileSystem() {
        return pane.fileSystem;
      },
      bindPath: (path) => {
        env.host.bindPane(pane, path, pane.tabId, { loading: true });
        if (env.savedViews) {
          // The folder's saved views decide its columns once they are bound.
          pane.columns.flushPendingWidth();
          pane.#columnLoad++;
          pane.#columnPath = path;
        } else pane.#loadColumnLayout(path);
      },
      bindSavedViews: env.savedViews
        ? (path: string, options?: { restore?: boolean }) => pane.bindSavedViewsForNavigation(path, options)
        : undefined,
      bindWorkspace: async (path) => {
        if (pane.foldersOnly) return;
        await pane.workspace.checkAndLoadWorkspace(path);
        // Known now: whether the folder is a Workspace Folder root, whose own store keeps its views.
        if (
          env.savedViews &&
          samePanePath(pane.workspace.workspacePath, path) &&
          (await pane.#savedViews.rebindStore(path, pane.workspace.workspacePath))
        ) {
          // The profile store's layout, still on its way, is not this folder's.
          pane.#columnLoad++;
        }
      },
      demandWorkspaceCatalog: () => pane.workspace.demandCatalog(),
      demandsPropertyArrange: () => paneDemandsPropertyArrange(pane),
      requestActiveViewSemanticCells: () => pane.workspace.requestActiveViewSemanticCells(),
      hasEntry: (path) => pane.fileSystem.files.some((f) => f.path === path),
      // The record and the event wait for the frame with the folder's rows: their writes and their
      // listeners' work do not hold that frame back.
      recordLastPath: (path) => {
        if (!pane.foldersOnly) afterNextFrame(() => env.recordLastExplorerPath?.(path));
      },
      reloadPath: async (path) => {
        await env.host.reloadPath(path);
        await pane.refreshRecursiveListing();
      },
      clearSelection: () => pane.clearSelection(),
      redirectPinnedNavigation: (path) => pane.redirectPinnedNavigation(path),
      onNavigated: (path) => {
        pane.panels.closeAll();
        afterNextFrame(() => env.navigationChanged?.(path, pane.id));
      },
    }) as NavigationManager & PaneNavigation;
    this.panels = new PanePanels({
      closeOtherPanels: () => (pane as unknown as { closeSearchPanel?: () => void }).closeSearchPanel?.(),
      pruneEphemeralGroups: () => pane.view.filter.pruneEphemeralGroups(),
    });
    this.view = new ViewManager(this, {
      showHiddenFiles: () => env.showHiddenFiles(),
      hiddenFileGlobs: () => env.hiddenFileGlobs(),
      foldersFirst: () => env.foldersFirst?.() !== false,
      showParentDirectory: () => env.showParentDirectory?.() === true,
      defaultItemSize: () => env.defaultItemSize?.() ?? 256,
      views: () => env.views?.() ?? null,
      recordLastSelectedPath: (path) => env.recordLastSelectedPath?.(path),
      workspace: () => pane.workspace.valueSource,
      openFullscreen: (file, options) => env.openFullscreen?.(file, options) ?? Promise.resolve(false),
      metadata: () => ({
        fieldType: (providerId, key) =>
          getMetadataRegistry()
            .getProvider(providerId)
            ?.schema?.fields.find((f) => f.key === key)?.type,
        value: (file, providerId, key) => {
          const field = getMetadataRegistry()
            .getProvider(providerId)
            ?.schema?.fields.find((f) => f.key === key);
          return field ? resolveMetadataLogicValue(pane.metadataCache.peekSettled(file), field) : undefined;
        },
      }),
    });
    this.view.applyState(record);
    this.columns = new ColumnService({
      viewMode: () => pane.view.viewMode,
      isFolderPicker: () => pane.foldersOnly,
      isWorkspace: () => pane.isWorkspace,
      workspaceProperties: () => pane.#columnWorkspaceProperties(),
      propertyColumnsSynced: () => pane.#savedViews.flushDeferredLayout(),
      hasSavedViews: () => pane.savedViewsCount > 0,
      savedViewStateDiffers: () => pane.isDirectoryExplicitDirty,
      activeSavedViewLayout: () => {
        const view = pane.activeSavedView;
        return view && Array.isArray(view.columnConfig)
          ? { columns: view.columnConfig, calculationRowVisible: view.calculationRowVisible === true }
          : null;
      },
      persistColumnLayout: () => pane.persistColumnLayout(),
      metadataProvider: (id) => getMetadataRegistry().getProvider(id),
    });
    this.#savedViews = new SavedViewBinding(
      {
        paneId: this.id,
        view: this.view,
        columns: this.columns,
        store: () => env.savedViews?.() ?? null,
        ready: () => env.storageReady?.() ?? Promise.resolve(),
        defaults: () => env.defaultDirectoryViewState?.() ?? null,
        lastActive: (paneId, scope) => env.lastActiveSavedView?.(paneId, scope) ?? null,
        isWorkspace: () => pane.isWorkspace,
        // The pane's loaded Workspace Folder counts (a folder bound again keeps its root's own store).
        workspaceRoot: (scope, browsedPath, loaded) =>
          env.savedViewsWorkspaceRoot?.(scope, browsedPath, loaded === undefined ? pane.workspace.workspacePath : loaded) ?? null,
        propertiesLoadedFor: (root) => pane.workspace.propertyDefsKnown && samePanePath(pane.workspace.workspacePath, root),
        isPicker: () => pane.foldersOnly,
        clearSelection: () => pane.clearSelection(),
        scheduleLayoutSave: () => env.snapshotChanged?.(),
        requestCellDemand: () => pane.requestActiveViewSemanticDemand(),
        loadPathColumnLayout: (path) => pane.#loadColumnLayout(path),
        storePathColumnLayout: (path, bundle) => {
          env.columnLayout
            ?.set(path, { columns: bundle.columns as never, calculationRowVisible: bundle.calculationRowVisible })
            .catch((error) => console.error(`The column layout of ${path} could not be stored`, error));
        },
        columnLayoutChanged: (payload) => env.columnLayoutChanged?.(payload),
      },
      record.activeSavedViewsByScope,
    );
  }

  /**
   * The properties of the Workspace Folder the columns belong to: null while the pane still holds
   * the workspace of the folder it left (the columns' folder is bound first) or has not loaded them.
   */
  #columnWorkspaceProperties(): ReturnType<typeof workspacePropertyColumns> {
    const ws = this.workspace;
    if (ws.isInWorkspace && this.#columnPath && !samePanePath(ws.workspacePath, this.#columnPath)) return null;
    return workspacePropertyColumns(ws);
  }

  /** The folder's own column layout when one is stored, else the defaults; both silently. */
  #loadColumnLayout(path: string): void {
    const run = ++this.#columnLoad;
    // A width change still waiting for its debounce belongs to the folder being left.
    this.columns.flushPendingWidth();
    this.#columnPath = path;
    if (this.foldersOnly) {
      this.columns.resetToPickerDefaults();
      return;
    }
    const store = this.#env.columnLayout;
    if (!store || this.isWorkspace || !path) {
      this.columns.resetToDefaults({ silent: true });
      return;
    }
    // A change the user makes while the stored layout is read wins over what arrives.
    const changes = this.columns.userChangeCount;
    store.get(path).then(
      (bundle) => {
        if (run !== this.#columnLoad || this.columns.userChangeCount !== changes) return;
        if (bundle && bundle.columns.length > 0) this.columns.restoreLayoutBundle(bundle, { silent: true });
        else this.columns.resetToDefaults({ silent: true });
      },
      (error) => {
        if (run !== this.#columnLoad || this.columns.userChangeCount !== changes) return;
        console.error(`The column layout of ${path} could not be read`, error);
        this.columns.resetToDefaults({ silent: true });
      },
    );
  }

  /** Loads the browsed folder's own column layout again (after a search's column overlay). */
  reloadColumnLayout(): void {
    if (this.#env.savedViews) {
      this.reloadCanonicalColumnLayout();
      return;
    }
    this.#loadColumnLayout(this.#columnPath || this.navigation.currentPath);
  }

  /** Stores the column layout for the browsed folder and tells the other panes. */
  persistColumnLayout(): void {
    if (this.columns.isBroadSearchOverlayActive || this.foldersOnly) return;
    if (this.#env.savedViews) {
      this.#savedViews.persistColumnLayout();
      return;
    }
    const path = this.#columnPath;
    if (!path) return;
    const bundle = this.columns.toLayoutBundle();
    if (!this.isWorkspace && this.#env.columnLayout) {
      this.#env.columnLayout.set(path, bundle).catch((error) => console.error(`The column layout of ${path} could not be stored`, error));
    }
    this.#env.columnLayoutChanged?.({
      browsedPath: path,
      savedViewsCount: 0,
      activeSavedViewId: null,
      columnConfig: this.columns.persistedColumns(),
      calculationRowVisible: bundle.calculationRowVisible,
      sourcePaneId: this.id,
    });
  }

  // --- saved views of the browsed folder --------------------------------------------------------------

  get savedViewsScope(): string | null {
    return this.#savedViews.scope;
  }
  get savedViews(): readonly SavedWorkspaceView[] {
    return this.#savedViews.views;
  }
  get savedViewsCount(): number {
    return this.#savedViews.views.length;
  }
  get activeSavedViewId(): string | null {
    return this.#savedViews.activeId;
  }
  get activeSavedView(): SavedWorkspaceView | null {
    return this.#savedViews.activeView;
  }
  get directoryExplicitBaseline(): DirectoryExplicitViewState | null {
    return this.#savedViews.baseline;
  }
  get isDirectoryExplicitDirty(): boolean {
    return this.#savedViews.isDirty;
  }
  /** Binds the folder's saved views (a navigation's step before the listing loads). */
  bindSavedViewsForNavigation(path: string, options: { restore?: boolean } = {}): Promise<void> {
    if (!this.#env.savedViews) return Promise.resolve();
    return this.#savedViews.bindForNavigation(path, options);
  }
  setActiveSavedViewId(id: string | null, options: { apply?: boolean } = {}): void {
    this.#savedViews.setActive(id, options);
  }
  /** A pill click: activates the view (never deactivates). */
  toggleSavedViewPill(id: string): void {
    if (this.activeSavedViewId !== id) this.#savedViews.setActive(id);
  }
  createSavedView(name: string, viewMode?: string): Promise<SavedWorkspaceView | null> {
    return this.#savedViews.create(name, viewMode);
  }
  saveExplicitToActiveView(): Promise<void> {
    return this.#savedViews.saveExplicitToActive();
  }
  saveAutoToActiveView(): void {
    this.#savedViews.saveAutoToActive();
  }
  resetActiveSavedView(): void {
    this.#savedViews.resetActive();
  }
  async renameSavedView(view: SavedWorkspaceView, name: string): Promise<SavedWorkspaceView | null> {
    return this.#savedViews.updateIdentity(view.id, { name });
  }
  async updateSavedViewIdentity(id: string, patch: { name?: string; icon?: string | null }): Promise<boolean> {
    return (await this.#savedViews.updateIdentity(id, patch)) !== null;
  }
  deleteSavedView(id: string): Promise<void> {
    return this.#savedViews.delete(id);
  }
  duplicateSavedView(view: SavedWorkspaceView, name: string): Promise<SavedWorkspaceView | null> {
    return this.#savedViews.duplicate(view, name);
  }
  reorderSavedViews(ids: readonly string[]): Promise<boolean> {
    return this.#savedViews.reorder(ids);
  }
  /** Copying a view into sub-folders is offered for ordinary folders only, never at a Workspace Folder root. */
  get canPropagateSavedViews(): boolean {
    const scope = this.#savedViews.scope;
    return !!scope && !!this.#env.savedViews?.() && this.#savedViews.workspaceRoot !== scope;
  }
  #propagationDeps(): SavedViewPropagationDeps | null {
    const store = this.#env.savedViews?.();
    if (!store) return null;
    const env = this.#env;
    const invoke = env.invoke ?? frameworkInvoke;
    const hidden = compileHiddenGlobMatchers(env.hiddenFileGlobs());
    const showHidden = env.showHiddenFiles();
    return {
      readDirectory: async (path) => {
        const answer = await invoke<FileEntry[] | { entries?: FileEntry[] }>('read_directory', { path });
        return Array.isArray(answer) ? answer : (answer?.entries ?? []);
      },
      isVisible: (entry) => isExplorerEntryGloballyVisible(entry.name, entry.path, showHidden, hidden),
      listProfileViews: (path) => store.listForScope(path, null),
      saveProfileView: (path, copy) => store.saveView(path, copy, null),
      newId: uuidv4,
    };
  }
  /** How many folders a copy of a view into the sub-folders would reach; null where it is not offered. */
  async countSavedViewPropagationTargets(mode: SavedViewPropagationMode): Promise<number | null> {
    const scope = this.#savedViews.scope;
    const deps = this.#propagationDeps();
    if (!scope || !deps || !this.canPropagateSavedViews) return null;
    return (await collectSavedViewSubdirectoryScopes(scope, mode, deps))?.length ?? 0;
  }
  /** Copies a view into the visible sub-folders (immediate or nested); null where it is not offered. */
  async propagateSavedViewToSubdirectories(
    view: SavedWorkspaceView,
    mode: SavedViewPropagationMode,
    options: SavedViewPropagationOptions = {},
  ): Promise<SavedViewPropagationSummary | null> {
    const scope = this.#savedViews.scope;
    const deps = this.#propagationDeps();
    if (!scope || !deps || !this.canPropagateSavedViews) return null;
    return propagateSavedViewToSubdirectories(scope, view, mode, deps, options);
  }
  copySessionSavedViewFromSource(source: ExplorerPane): void {
    this.#savedViews.copySessionFrom(source.#savedViews);
  }
  reloadSavedViewDefinitions(): Promise<void> {
    return this.#savedViews.reload();
  }
  reloadSavedViewDefinitionsAndRebind(): Promise<void> {
    return this.#savedViews.reloadAndRebind();
  }
  applyFormulaRetypedSavedViews(views: readonly SavedWorkspaceView[]): void {
    this.#savedViews.applyRetyped(views);
  }
  viewOptionOverrides(pluginId: string): Record<string, unknown> {
    return this.#savedViews.viewOptionOverrides(pluginId);
  }
  setViewOptionOverride(pluginId: string, key: string, value: unknown): Promise<void> {
    return this.#savedViews.setViewOptionOverride(pluginId, key, value);
  }
  clearViewOptionOverrides(pluginId: string): Promise<void> {
    return this.#savedViews.clearViewOptionOverrides(pluginId);
  }
  setDisplayAsOverride(columnId: string, formatId: string): Promise<void> {
    return this.#savedViews.setDisplayAsOverride(columnId, formatId);
  }
  clearDisplayAsOverride(columnId: string): Promise<void> {
    return this.#savedViews.clearDisplayAsOverride(columnId);
  }
  /** The active view's column layout, else the folder's own. */
  reloadCanonicalColumnLayout(): void {
    this.#savedViews.reloadCanonicalColumnLayout();
  }
  get isApplyingSavedView(): boolean {
    return this.#savedViews.isApplying;
  }
  get isDirectorySaveSuppressed(): boolean {
    return this.#savedViews.isSaveSuppressed;
  }
  runWithoutDirectorySave<T>(fn: () => T): T {
    return this.#savedViews.runWithoutSave(fn);
  }

  /** Asks again for the cells the active view sorts, filters, groups or calculates by. */
  requestActiveViewSemanticDemand(): void {
    void this.workspace.requestActiveViewSemanticCells();
  }

  /** The path bar sub-toolbar named by the pane's saved snapshot (the bar resolves it once). */
  get savedSubToolbar(): unknown {
    return this.#record.activeSubToolbarId;
  }

  // --- configuration panels ------------------------------------------------------------------------

  toggleSortFilterPanelOpen(): void {
    this.panels.toggleSortFilterPanelOpen();
  }
  toggleSortFilterPanel(section: SortFilterSection): void {
    this.panels.toggleSortFilterPanel(section);
  }
  openSortFilterPanel(section: SortFilterSection = 'sort'): void {
    this.panels.openSortFilterPanel(section);
  }
  closeSortFilterPanel(): void {
    this.panels.closeSortFilterPanel();
  }
  toggleViewConfigurationPanel(): void {
    this.panels.toggleViewConfigurationPanel();
  }
  closeViewConfigurationPanel(): void {
    this.panels.closeViewConfigurationPanel();
  }
  toggleGeneralOptionsPanel(): void {
    this.panels.toggleGeneralOptionsPanel();
  }
  closeGeneralOptionsPanel(): void {
    this.panels.closeGeneralOptionsPanel();
  }

  /**
   * What the filter field picker offers: the metadata columns defined for this pane, the providers
   * and, inside a Workspace Folder, its properties (with their options).
   */
  filterPropertySources(): FilterPropertySources {
    const metadataColumns = [];
    for (const def of this.columns.definitions) {
      const id = parseMetadataColumnId(def.id);
      if (id)
        metadataColumns.push({
          id: def.id,
          label: def.label,
          icon: def.icon,
          providerId: id.providerId,
          providerName: def.metadataProviderName,
          fieldKey: id.fieldKey,
        });
    }
    const workspaceProperties = this.isWorkspace ? (this.workspace.valueSource.properties?.() ?? []) : [];
    return { metadataColumns, providers: getMetadataRegistry().getAllProviders(), workspaceProperties };
  }

  get displayName(): string {
    const path = this.navigation.currentPath;
    return path ? getLeafName(path) || path : 'New Pane';
  }

  /** A folder picker's pane lists folders only, in Details. */
  get foldersOnly(): boolean {
    return this.#foldersOnly;
  }

  set foldersOnly(value: boolean) {
    this.#foldersOnly = value;
    this.view.filter.showFiles = !value;
    if (value) this.view.applyState({ viewMode: 'details' });
  }

  get isFolderPicker(): boolean {
    return this.#foldersOnly;
  }

  /** The visible entries in display order (the view manager's list). */
  get sortedFiles(): readonly FileEntry[] {
    return this.view.sortedFiles;
  }

  get selectedPaths(): ReadonlySet<string> {
    return this.view.selectedSet;
  }

  /** The entry the keyboard moves from (the last one selected). */
  get focusedPath(): string | null {
    return this.view.selectedFile?.path ?? null;
  }

  get selectedFiles(): FileEntry[] {
    if (this.selectedPaths.size === 0) return [];
    return this.sortedFiles.filter((f) => this.selectedPaths.has(f.path));
  }

  /** Replaces the selection; `focus` (a path, or null for none) moves the focused entry too. */
  select(paths: Iterable<string>, focus?: string | null): void {
    const view = this.view;
    view.selectedPaths = [...paths];
    if (focus === undefined) return;
    view.selectedFile = focus ? (this.sortedFiles.find((f) => f.path === focus) ?? null) : null;
  }

  clearSelection(): void {
    if (this.view.selectedCount > 0 || this.view.selectedFile) this.view.clearSelection();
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
    this.workspace.init();
    this.fileSystem.init();
    this.view.init();
    void this.columns.init();
    this.#watchSnapshot();
    this.#watchListingProfile();
    this.#watchRecursiveListing();
  }

  /**
   * The flatten scope filters the folder and everything below it: while it is on with a condition,
   * the pane asks for the folder's recursive listing (once per folder; a refresh forces it again).
   */
  #watchRecursiveListing(): void {
    if (this.#stopRecursiveWatch) return;
    this.#stopRecursiveWatch = $effect.root(() => {
      $effect(() => {
        const path = this.navigation.currentPath;
        const wanted = this.view.filterScope === 'flatten' && this.view.filterActive && !this.foldersOnly;
        if (!path || !wanted) return;
        untrack(() => void this.fileSystem.loadDirectoryRecursive(path));
      });
    });
  }

  /** Reads the folder again, and its recursive listing too while the flatten scope uses it. */
  async refreshRecursiveListing(): Promise<void> {
    const path = this.navigation.currentPath;
    if (path && this.view.filterScope === 'flatten' && this.view.filterActive)
      await this.fileSystem.loadDirectoryRecursive(path, { force: true });
  }

  /**
   * When a listing arrives: the metadata cache forgets other folders' values, and the columns learn
   * which metadata providers the folder's files match (a cheap profile, then one refined by sampling).
   */
  #watchListingProfile(): void {
    if (this.#stopProfileWatch) return;
    this.#stopProfileWatch = $effect.root(() => {
      $effect(() => {
        const files = this.fileSystem.files;
        const recursive = this.fileSystem.recursiveFiles;
        const hits = this.search?.hitEntries ?? [];
        const path = this.fileSystem.loadedPath;
        untrack(() => {
          this.metadataCache.pruneToListing(recursive.length || hits.length ? [...files, ...recursive, ...hits] : files);
          const registry = getMetadataRegistry();
          if (registry.getAllProviders().length === 0 || this.foldersOnly) return;
          const listed = files as unknown as PluginFileEntry[];
          const profile = registry.getDirectoryMetadataProfile(listed, { path });
          this.columns.syncMetadataColumns(profile);
          void registry.refineDirectoryMetadataProfile(listed, profile).then(
            (refined) => {
              if (this.fileSystem.files === files && refined !== profile) this.columns.syncMetadataColumns(refined);
            },
            (error) => console.error(`The metadata profile of ${path} could not be refined`, error),
          );
        });
      });
    });
  }

  /** Tells the window when what `toSnapshot` writes (but the selection) changes. */
  #watchSnapshot(): void {
    if (this.#stopSnapshotWatch || !this.#env.snapshotChanged) return;
    const changed = this.#env.snapshotChanged;
    this.#stopSnapshotWatch = $effect.root(() => {
      let last: string | null = null;
      $effect(() => {
        const key = JSON.stringify([this.navigation.currentPath, this.navigation.historyIndex, this.view.toSnapshotFields()]);
        if (last !== null && key !== last) untrack(changed);
        last = key;
      });
    });
  }

  destroy(): void {
    this.view.destroy();
    this.fileSystem.destroy();
    this.columns.destroy();
    this.#stopSnapshotWatch?.();
    this.#stopSnapshotWatch = null;
    this.#stopProfileWatch?.();
    this.#stopProfileWatch = null;
    this.#stopRecursiveWatch?.();
    this.#stopRecursiveWatch = null;
    this.metadataCache.destroy();
    this.workspace.destroy();
  }

  /** Restores the snapshot's folder and history; lists it now or, when `loadDirectory` is false, when first shown. */
  restore(loadDirectory: boolean): void {
    const record = this.#record;
    const path = typeof record.path === 'string' ? record.path : '';
    const history = Array.isArray(record.historyStack) ? record.historyStack.filter((p): p is string => typeof p === 'string') : [];
    let index = typeof record.historyIndex === 'number' && Number.isFinite(record.historyIndex) ? Math.trunc(record.historyIndex) : 0;
    index = Math.max(0, Math.min(index, history.length - 1));
    const fullHistory = history.length > 0 ? history : path ? [path] : [];
    const start = this.#env.startFolder;
    if (!path && start && !this.foldersOnly && loadDirectory) {
      void this.navigation.initialize({
        ready: () => this.#env.storageReady?.() ?? Promise.resolve(),
        lastExplorerPath: () => start().lastExplorerPath,
        home: () => start().home,
        lastSelectedPath: () => start().lastSelectedPath,
        select: (p) => this.select([p], p),
      });
      return;
    }
    void this.navigation.restoreState(path, fullHistory, fullHistory.length > 0 ? index : -1, { loadDirectory });
    if (path && !loadDirectory) this.#restorePending = true;
  }

  async ensureRestoredDirectoryLoaded(): Promise<void> {
    if (!this.#restorePending) return;
    if (this.#restoreRun) return this.#restoreRun;
    this.#restoreRun = (async () => {
      await this.navigation.restoreState(this.navigation.currentPath, this.navigation.history, this.navigation.historyIndex, {
        loadDirectory: true,
      });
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
      ...this.view.toSnapshotFields(),
      selectedPaths: [...this.view.selectedPaths],
      activeSavedViewsByScope: this.#savedViews.snapshot(),
      ...pathBarSubToolbarSnapshot(this.id),
    } as unknown as PaneSnapshot;
  }
}

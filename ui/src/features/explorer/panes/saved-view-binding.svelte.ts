// A pane's binding to the saved views of the folder it browses. Every navigation binds the folder:
// its views are loaded when the folder changed, and the view this pane last had active there (else the
// one the session remembers, else the first) is applied; a folder without views gets the explorer's
// default view state and its own column layout. So sorting, filtering and grouping set in one folder
// stay with that folder (or its view) instead of following the pane everywhere.
import type { DirectoryViewState } from '$app_core/config/config-manager.svelte';
import type { SavedWorkspaceView } from '$app_core/folder-presentation/saved-workspace-view';
import type { ViewManager } from '../views/manager/view-manager.svelte';
import type { ColumnService } from '../views/columns/column-service.svelte';
import { uuidv4 } from '$shared/utils/uuid';
import { normalizeFilterTree } from '../views/manager/filter.logic';
import {
  resolveActiveSavedViewId,
  savedViewsCanonicalStoreKey,
  shouldReloadSavedViewsDefinitions,
} from '$features/workspace/saved-views/saved-views-scope';
import {
  withDisplayAsOverride,
  withDisplayAsOverrideCleared,
  withSavedViewIdentity,
  withViewOptionOverride,
  withViewOptionOverridesCleared,
} from '$features/workspace/saved-views/saved-view-helpers';

/**
 * Where the views of a folder are kept (the window's saved-views service). `workspaceRoot` is the
 * Workspace Folder root whose own store keeps the scope's views (the scope equals it), else none.
 */
export interface SavedViewsStore {
  listForScope(scopePath: string, workspaceRoot?: string | null): Promise<SavedWorkspaceView[]>;
  saveView(scopePath: string, view: SavedWorkspaceView, workspaceRoot?: string | null): Promise<SavedWorkspaceView>;
  deleteView(scopePath: string, viewId: string, workspaceRoot?: string | null): Promise<void>;
  reorderViews(scopePath: string, viewIds: readonly string[], workspaceRoot?: string | null): Promise<void>;
  /** The views a process-wide cache holds for the scope, when it holds them. */
  cachedForScope?(scopePath: string, workspaceRoot?: string | null): SavedWorkspaceView[] | undefined;
}

/** The template slice of a pane: what only an explicit "Save view" writes into a view. */
export interface DirectoryExplicitViewState {
  viewMode: string;
  sortCriteria: { property: string; order: 'asc' | 'desc' }[];
  filterGroup: unknown;
  groupBy: string | null;
  groupDirection: 'asc' | 'desc';
  filterScope: 'current' | 'flatten';
  showFiles: boolean;
}

/** What the binding uses of the pane and the window. */
export interface SavedViewBindingHost {
  readonly paneId: string;
  readonly view: ViewManager;
  readonly columns: ColumnService;
  store(): SavedViewsStore | null;
  /** Waits until the window's state storage and configuration are loaded. */
  ready(): Promise<void>;
  defaults(): DirectoryViewState | null;
  /** The active view the session remembers for the pane and folder. */
  lastActive(paneId: string, scope: string): string | null;
  isWorkspace(): boolean;
  /**
   * The Workspace Folder root whose store keeps the scope's views, or null for the profile store;
   * `loadedWorkspacePath` is the root of the Workspace Folder the pane has bound, once it has.
   */
  workspaceRoot?(scope: string, browsedPath: string, loadedWorkspacePath?: string | null): string | null;
  /** Whether the properties of the Workspace Folder at `root` are loaded in the pane (its columns can be written). */
  propertiesLoadedFor?(root: string): boolean;
  isPicker(): boolean;
  clearSelection(): void;
  scheduleLayoutSave(): void;
  requestCellDemand(): void;
  /** The folder's own column layout (or the defaults), silently. */
  loadPathColumnLayout(path: string): void;
  /** Stores the folder's own column layout (a folder without views). */
  storePathColumnLayout(path: string, bundle: { columns: readonly unknown[]; calculationRowVisible: boolean }): void;
  /** Emits "core.columns.layout.changed". */
  columnLayoutChanged(payload: {
    browsedPath: string;
    savedViewsCount: number;
    activeSavedViewId: string | null;
    columnConfig: Record<string, unknown>[];
    calculationRowVisible: boolean;
    sourcePaneId: string;
  }): void;
}

/** The serialised form two explicit states are compared in (filters in their normalised tree form). */
function explicitKey(state: DirectoryExplicitViewState): string {
  return JSON.stringify({ ...state, filterGroup: normalizeFilterTree(state.filterGroup), groupDirection: state.groupDirection ?? 'asc' });
}

function copy<T>(value: T): T {
  return value === undefined ? value : (JSON.parse(JSON.stringify(value)) as T);
}

/** The sort keys of a view: its criteria, else one from the older single sort, else name ascending. */
function viewCriteria(view: SavedWorkspaceView): { property: string; order: 'asc' | 'desc' }[] {
  if (Array.isArray(view.sortCriteria) && view.sortCriteria.length > 0) {
    return view.sortCriteria
      .filter((c) => typeof c === 'object' && c !== null)
      .map((c) => ({
        property: typeof c.property === 'string' && c.property ? c.property : 'name',
        order: c.order === 'desc' ? 'desc' : 'asc',
      }));
  }
  return [
    {
      property: typeof view.sortBy === 'string' && view.sortBy ? view.sortBy : 'name',
      order: view.sortDirection === 'desc' ? 'desc' : 'asc',
    },
  ];
}

/** A view's template as the pane's explicit state. */
export function explicitStateOfView(view: SavedWorkspaceView, fallbackMode: string): DirectoryExplicitViewState {
  return {
    viewMode: typeof view.viewMode === 'string' && view.viewMode ? view.viewMode : fallbackMode,
    sortCriteria: viewCriteria(view),
    filterGroup: copy(view.filterGroup ?? { logic: 'and', children: [] }),
    groupBy: typeof view.groupByProperty === 'string' && view.groupByProperty ? view.groupByProperty : null,
    groupDirection: view.groupDirection === 'desc' ? 'desc' : 'asc',
    filterScope: view.filterScope === 'flatten' ? 'flatten' : 'current',
    showFiles: view.showFiles !== false,
  };
}

function explicitStateOfDefaults(d: DirectoryViewState): DirectoryExplicitViewState {
  return {
    viewMode: d.viewMode,
    sortCriteria: d.sortCriteria.map((c) => ({ property: c.property, order: c.order === 'desc' ? 'desc' : 'asc' })),
    filterGroup: copy(d.filterGroup),
    groupBy: d.groupBy,
    groupDirection: 'asc',
    filterScope: d.filterScope,
    showFiles: d.showFiles,
  };
}

export class SavedViewBinding {
  readonly #host: SavedViewBindingHost;
  scope: string | null = $state(null);
  storeKey: string | null = $state(null);
  /** The Workspace Folder root whose store keeps the current scope's views; null for the profile store. */
  workspaceRoot: string | null = $state(null);
  views: readonly SavedWorkspaceView[] = $state.raw([]);
  /** The active view per folder for the life of the pane (written into the pane's snapshot). */
  activeByScope: Record<string, string | null> = $state({});
  baseline: DirectoryExplicitViewState | null = $state.raw(null);
  #applying = false;
  #suppressSave = 0;
  /** A layout change held back until the Workspace Folder's properties are loaded. */
  #deferredLayout = false;
  /** Whether the last binding kept a restored pane's view state. */
  #restoredBind = false;
  /** The folder the pane browses (empty before the first binding). */
  #browsedPath = '';

  constructor(host: SavedViewBindingHost, activeByScope: unknown) {
    this.#host = host;
    if (typeof activeByScope === 'object' && activeByScope !== null && !Array.isArray(activeByScope)) {
      for (const [scope, id] of Object.entries(activeByScope)) if (typeof id === 'string' || id === null) this.activeByScope[scope] = id;
    }
  }

  get activeId(): string | null {
    return this.scope ? (this.activeByScope[this.scope] ?? null) : null;
  }

  get activeView(): SavedWorkspaceView | null {
    const id = this.activeId;
    return id ? (this.views.find((v) => v.id === id) ?? null) : null;
  }

  get isApplying(): boolean {
    return this.#applying;
  }

  get isSaveSuppressed(): boolean {
    return this.#suppressSave > 0;
  }

  get browsedPath(): string {
    return this.#browsedPath;
  }

  /** Runs `fn` with saving suppressed (nests; restored when `fn` throws too). */
  runWithoutSave<T>(fn: () => T): T {
    this.#suppressSave++;
    try {
      return fn();
    } finally {
      this.#suppressSave--;
    }
  }

  // --- binding ------------------------------------------------------------------------------------

  /**
   * Binds the folder the pane now browses. A restored pane (`restore`) keeps the view state its
   * snapshot brought: the folder's active view is selected and becomes the baseline, nothing is applied.
   */
  async bindForNavigation(path: string, options: { restore?: boolean } = {}): Promise<void> {
    if (!path) return;
    this.#browsedPath = path;
    const host = this.#host;
    if (host.isPicker()) {
      this.baseline = null;
      return;
    }
    await host.ready();
    if (this.#browsedPath !== path) return;
    const scope = path;
    const root = host.workspaceRoot?.(scope, path) ?? null;
    const storeKey = savedViewsCanonicalStoreKey(scope, root);
    const changed = shouldReloadSavedViewsDefinitions({ scope: this.scope, storeKey: this.storeKey }, { scope, storeKey });
    this.scope = scope;
    this.storeKey = storeKey;
    this.workspaceRoot = root;
    this.#restoredBind = options.restore === true;
    if (changed) {
      this.#deferredLayout = false;
      this.views = [];
      const cached = host.store()?.cachedForScope?.(scope, root);
      const views = cached ?? (await this.#list(scope));
      if (this.scope !== scope || this.storeKey !== storeKey) return;
      this.views = views;
    }
    this.#activateResolved({ apply: !options.restore });
  }

  /**
   * Binds the store again once the pane knows whether its folder is a Workspace Folder root: the
   * first binding may have run before the window knew the folder (at start, before the known
   * Workspace Folders are read), and so looked in the profile store. Nothing happens when the store
   * stays the same.
   */
  async rebindStore(path: string, loadedWorkspacePath: string | null): Promise<boolean> {
    const host = this.#host;
    if (!path || host.isPicker() || this.#browsedPath !== path || this.scope !== path) return false;
    const root = host.workspaceRoot?.(path, path, loadedWorkspacePath) ?? null;
    const storeKey = savedViewsCanonicalStoreKey(path, root);
    if (storeKey === this.storeKey) return false;
    this.storeKey = storeKey;
    this.workspaceRoot = root;
    this.#deferredLayout = false;
    const cached = host.store()?.cachedForScope?.(path, root);
    const views = cached ?? (await this.#list(path));
    if (this.scope !== path || this.storeKey !== storeKey) return false;
    this.views = views;
    this.#activateResolved({ apply: !this.#restoredBind });
    return true;
  }

  /** Writes a layout change held back while the Workspace Folder's properties were loading. */
  flushDeferredLayout(): void {
    if (!this.#deferredLayout || !this.#columnsWritable()) return;
    this.#deferredLayout = false;
    this.persistColumnLayout();
  }

  /** False while the scope is a Workspace Folder root whose properties the pane has not loaded yet. */
  #columnsWritable(): boolean {
    const root = this.workspaceRoot;
    return !root || root !== this.scope || !this.#host.propertiesLoadedFor || this.#host.propertiesLoadedFor(root);
  }

  /** The workspace root for a scope the binding holds (none for any other scope). */
  #rootFor(scope: string): string | null {
    return scope === this.scope ? this.workspaceRoot : null;
  }

  async #list(scope: string): Promise<SavedWorkspaceView[]> {
    const store = this.#host.store();
    if (!store) return [];
    try {
      return await store.listForScope(scope, this.#rootFor(scope));
    } catch (error) {
      console.error(`The saved views of ${scope} could not be read`, error);
      return [];
    }
  }

  /** The view this pane last had active here, else the session's, else the first; none without views. */
  #activateResolved(options: { apply?: boolean } = {}): void {
    const scope = this.scope;
    if (!scope) return;
    if (this.views.length === 0) {
      this.setActive(null, options);
      // A restored pane keeps its view state; its columns still come from the folder.
      if (options.apply === false) this.loadPathColumnLayout();
      return;
    }
    const remembered = this.#host.lastActive(this.#host.paneId, scope);
    this.setActive(resolveActiveSavedViewId(this.views, this.activeByScope[scope], remembered), options);
    if (options.apply === false) {
      const view = this.activeView;
      this.baseline = view ? explicitStateOfView(view, this.#host.view.viewMode) : null;
      this.reloadCanonicalColumnLayout();
    }
  }

  setActive(id: string | null, options: { apply?: boolean } = {}): void {
    const scope = this.scope;
    if (!scope) return;
    const resolved = id && this.views.some((v) => v.id === id) ? id : (this.views[0]?.id ?? null);
    const previous = this.activeByScope[scope] ?? null;
    this.activeByScope[scope] = resolved;
    if (resolved !== previous) this.#host.clearSelection();
    this.#host.scheduleLayoutSave();
    if (options.apply === false) return;
    const view = this.activeView;
    if (view) this.#applyView(view);
    else this.#applyUnsaved();
  }

  /** A view's template and state onto the pane, nothing saved back; its template becomes the baseline. */
  #applyView(view: SavedWorkspaceView): void {
    const host = this.#host;
    this.#applying = true;
    try {
      this.runWithoutSave(() => {
        const explicit = explicitStateOfView(view, host.view.viewMode);
        const mode = explicit.viewMode;
        host.view.applyState({
          viewMode: mode,
          sortCriteria: explicit.sortCriteria,
          filterGroup: explicit.filterGroup,
          filterScope: explicit.filterScope,
          showFiles: explicit.showFiles,
          groupBy: explicit.groupBy,
          groupDirection: explicit.groupDirection,
          collapsedGroups: Array.isArray(view.collapsedGroups) ? view.collapsedGroups : [],
          compactRows: view.compactRows === true,
        });
        host.view.itemSize =
          mode === 'details' ? null : typeof view.itemSize === 'number' ? view.itemSize : host.view.defaultItemSizeForViewMode(mode);
        host.view.applyBoardsTemplateFromSavedView(view);
        host.view.applyCalendarTemplateFromSavedView(view);
        host.view.applyCalendarStateFromSavedView(view);
        if (Array.isArray(view.columnConfig) && view.columnConfig.length > 0) {
          host.columns.restoreLayoutBundle(
            { columns: view.columnConfig, calculationRowVisible: view.calculationRowVisible === true },
            { silent: true },
          );
        } else {
          host.columns.resetToDefaults({ silent: true });
        }
        this.baseline = explicitStateOfView(view, mode);
      });
    } finally {
      this.#applying = false;
    }
    host.requestCellDemand();
  }

  /** No view: the explorer defaults and the folder's own column layout. */
  #applyUnsaved(): void {
    const host = this.#host;
    this.baseline = null;
    const d = host.defaults();
    if (d) {
      this.runWithoutSave(() => {
        const mode = d.viewMode;
        host.view.applyState({ ...d, sortCriteria: d.sortCriteria, collapsedGroups: [] });
        host.view.itemSize = mode === 'details' ? null : host.view.defaultItemSizeForViewMode(mode);
        host.view.resetBoardsDefaultsForPane();
        host.view.resetCalendarDefaultsForPane();
      });
    }
    this.loadPathColumnLayout();
    host.requestCellDemand();
  }

  /** The folder's own column layout; nothing while the folder has views. */
  loadPathColumnLayout(): void {
    if (!this.#browsedPath || this.views.length > 0) return;
    this.#host.loadPathColumnLayout(this.#browsedPath);
  }

  /** The active view's columns, else the folder's own layout (after the broad-search overlay). */
  reloadCanonicalColumnLayout(): void {
    const view = this.activeView;
    if (this.views.length > 0 && view && Array.isArray(view.columnConfig) && view.columnConfig.length > 0) {
      this.#host.columns.restoreLayoutBundle(
        { columns: view.columnConfig, calculationRowVisible: view.calculationRowVisible === true },
        { silent: true },
      );
      return;
    }
    this.loadPathColumnLayout();
  }

  // --- dirty state --------------------------------------------------------------------------------

  /** The pane's explicit state now. */
  currentExplicit(): DirectoryExplicitViewState {
    const f = this.#host.view.toSnapshotFields();
    return {
      viewMode: f.viewMode,
      sortCriteria: f.sortCriteria.map((c) => ({ property: c.property, order: c.order === 'desc' ? 'desc' : 'asc' })),
      filterGroup: copy(f.filterGroup),
      groupBy: f.groupBy,
      groupDirection: f.groupDirection === 'desc' ? 'desc' : 'asc',
      filterScope: f.filterScope === 'flatten' ? 'flatten' : 'current',
      showFiles: f.showFiles,
    };
  }

  get isDirty(): boolean {
    const view = this.activeView;
    const d = this.#host.defaults();
    const baseline = view ? this.baseline : d ? explicitStateOfDefaults(d) : null;
    if (!baseline) return false;
    const current = this.currentExplicit();
    if (explicitKey(current) !== explicitKey(baseline)) return true;
    const v = this.#host.view;
    if (current.viewMode === 'calendar') {
      const source = typeof view?.calendarDateSource === 'string' && view.calendarDateSource ? view.calendarDateSource : 'modified';
      const scope = typeof view?.calendarScope === 'string' && view.calendarScope ? view.calendarScope : 'month';
      if (v.calendarDateSource !== source || v.calendarScope !== scope) return true;
    }
    if (current.viewMode === 'boards') {
      const column = typeof view?.boardsColumnProperty === 'string' ? view.boardsColumnProperty : null;
      if ((v.boardsColumnProperty ?? null) !== column) return true;
    }
    return false;
  }

  // --- changing views -----------------------------------------------------------------------------

  async reload(): Promise<void> {
    const scope = this.scope;
    if (!scope) return;
    const views = await this.#list(scope);
    if (this.scope === scope) this.views = views;
  }

  async reloadAndRebind(): Promise<void> {
    if (!this.scope) return;
    await this.reload();
    this.#activateResolved();
  }

  #templateAndState(view: SavedWorkspaceView, withTemplate: boolean): SavedWorkspaceView {
    const v = this.#host.view;
    const columns = this.#host.columns;
    const bundle = columns.toLayoutBundle();
    const mode = v.viewMode;
    const next: SavedWorkspaceView = {
      ...copy(view),
      collapsedGroups: [...v.group.collapsedGroups],
      columnConfig: columns.persistedColumns(),
      calculationRowVisible: bundle.calculationRowVisible,
      calendarAnchorDate: v.calendarAnchorDate,
      calendarUnscheduledPanelOpen: v.calendarUnscheduledPanelOpen,
      itemSize: mode === 'details' ? null : v.itemSize,
    };
    if (v.compactRows) next.compactRows = true;
    else delete next.compactRows;
    if (withTemplate) {
      const e = this.currentExplicit();
      Object.assign(next, {
        viewMode: e.viewMode,
        sortCriteria: e.sortCriteria,
        sortBy: e.sortCriteria[0]?.property ?? 'name',
        sortDirection: e.sortCriteria[0]?.order ?? 'asc',
        filterGroup: e.filterGroup,
        groupByProperty: e.groupBy,
        groupDirection: e.groupDirection,
        filterScope: e.filterScope,
        showFiles: e.showFiles,
        boardsColumnProperty: v.boardsColumnProperty ?? null,
        calendarDateSource: v.calendarDateSource,
        calendarScope: v.calendarScope,
      });
    }
    return next;
  }

  #requireStore(): SavedViewsStore {
    const store = this.#host.store();
    if (!store) throw new Error('Saved views are unavailable');
    return store;
  }

  async create(name: string, viewMode?: string): Promise<SavedWorkspaceView | null> {
    const scope = this.scope;
    if (!scope) return null;
    const d = this.#host.defaults();
    const mode = viewMode || d?.viewMode || 'details';
    const seed = this.#host.columns.captureFactorySeedForCreate(mode);
    const criteria = d?.sortCriteria.map((c) => ({
      property: c.property,
      order: c.order === 'desc' ? ('desc' as const) : ('asc' as const),
    })) ?? [{ property: 'name', order: 'asc' as const }];
    const record: SavedWorkspaceView = {
      id: uuidv4(),
      name: name.trim(),
      viewMode: mode,
      sortCriteria: criteria,
      sortBy: criteria[0]?.property ?? 'name',
      sortDirection: criteria[0]?.order ?? 'asc',
      filterGroup: copy(d?.filterGroup ?? { logic: 'and', children: [] }),
      groupByProperty: d?.groupBy ?? null,
      groupDirection: 'asc',
      filterScope: d?.filterScope ?? 'current',
      showFiles: d?.showFiles ?? true,
      collapsedGroups: [],
      columnConfig: seed.columns as unknown as Record<string, unknown>[],
      calculationRowVisible: seed.calculationRowVisible,
      itemSize: mode === 'details' ? null : this.#host.view.defaultItemSizeForViewMode(mode),
    };
    const saved = await this.#requireStore().saveView(scope, record, this.#rootFor(scope));
    await this.reload();
    this.setActive(saved.id, { apply: false });
    const view = this.activeView;
    if (view) this.#applyView(view);
    return saved;
  }

  async saveExplicitToActive(): Promise<void> {
    const view = this.activeView;
    const scope = this.scope;
    if (this.isSaveSuppressed || !scope || !view) return;
    const saved = await this.#requireStore().saveView(scope, this.#templateAndState(view, true), this.#rootFor(scope));
    await this.reload();
    this.baseline = explicitStateOfView(saved, this.#host.view.viewMode);
    this.persistColumnLayout();
  }

  saveAutoToActive(): void {
    const view = this.activeView;
    const scope = this.scope;
    if (this.isSaveSuppressed || this.#applying || !scope || !view) return;
    // Columns read before the properties are known would be written as they were guessed.
    if (!this.#columnsWritable()) {
      this.#deferredLayout = true;
      return;
    }
    const store = this.#host.store();
    if (!store) return;
    store.saveView(scope, this.#templateAndState(view, false), this.#rootFor(scope)).then(
      () => this.reload(),
      (error) => console.error(`The view "${view.name}" could not be saved`, error),
    );
  }

  /** Stores the column layout where it belongs (the active view, or the folder) and tells the other panes. */
  persistColumnLayout(): void {
    const host = this.#host;
    const path = this.#browsedPath;
    if (this.isSaveSuppressed || host.columns.isBroadSearchOverlayActive || !path) return;
    const hasViews = this.views.length > 0;
    if (hasViews && this.isDirty) return;
    if (!this.#columnsWritable()) {
      this.#deferredLayout = true;
      return;
    }
    const bundle = host.columns.toLayoutBundle();
    if (hasViews) this.saveAutoToActive();
    else if (!host.isWorkspace() && !this.workspaceRoot) host.storePathColumnLayout(path, bundle);
    host.columnLayoutChanged({
      browsedPath: path,
      savedViewsCount: this.views.length,
      activeSavedViewId: this.activeId,
      columnConfig: host.columns.persistedColumns(),
      calculationRowVisible: bundle.calculationRowVisible,
      sourcePaneId: host.paneId,
    });
  }

  resetActive(): void {
    const view = this.activeView;
    if (view) this.#applyView(view);
  }

  async updateIdentity(id: string, patch: { name?: string; icon?: string | null }): Promise<SavedWorkspaceView | null> {
    const scope = this.scope;
    const view = this.views.find((v) => v.id === id);
    if (!scope || !view) return null;
    const next = withSavedViewIdentity(copy(view), patch.name, patch.icon);
    if (!next) return null;
    const saved = await this.#requireStore().saveView(scope, next, this.#rootFor(scope));
    await this.reload();
    return saved;
  }

  async delete(id: string): Promise<void> {
    const scope = this.scope;
    if (!scope) return;
    const deleted = this.views.find((v) => v.id === id) ?? null;
    const wasActive = this.activeId === id;
    await this.#requireStore().deleteView(scope, id, this.#rootFor(scope));
    await this.reload();
    if (
      wasActive &&
      this.views.length === 0 &&
      deleted &&
      Array.isArray(deleted.columnConfig) &&
      deleted.columnConfig.length > 0 &&
      !this.#host.isWorkspace() &&
      !this.#rootFor(scope)
    ) {
      this.#host.storePathColumnLayout(this.#browsedPath || scope, {
        columns: deleted.columnConfig,
        calculationRowVisible: deleted.calculationRowVisible === true,
      });
    }
    if (wasActive) {
      if (this.activeByScope[scope] === id) this.activeByScope[scope] = null;
      this.#activateResolved();
    }
  }

  async duplicate(view: SavedWorkspaceView, name: string): Promise<SavedWorkspaceView | null> {
    const scope = this.scope;
    if (!scope) return null;
    const saved = await this.#requireStore().saveView(scope, { ...copy(view), id: uuidv4(), name: name.trim() }, this.#rootFor(scope));
    await this.reload();
    return saved;
  }

  async reorder(ids: readonly string[]): Promise<boolean> {
    const scope = this.scope;
    if (!scope || ids.length < 2) return false;
    try {
      await this.#requireStore().reorderViews(scope, ids, this.#rootFor(scope));
    } catch (error) {
      console.error(`The saved views of ${scope} could not be reordered`, error);
      await this.reload();
      return false;
    }
    await this.reload();
    return true;
  }

  /** A whole changed record of the active view, saved at once. */
  async #saveActive(change: (view: SavedWorkspaceView) => SavedWorkspaceView): Promise<void> {
    const scope = this.scope;
    const view = this.activeView;
    if (!scope || !view) return;
    await this.#requireStore().saveView(scope, change(copy(view)), this.#rootFor(scope));
    await this.reload();
  }

  viewOptionOverrides(pluginId: string): Record<string, unknown> {
    return { ...(this.activeView?.viewOptionOverrides?.[pluginId] ?? {}) };
  }

  setViewOptionOverride(pluginId: string, key: string, value: unknown): Promise<void> {
    return this.#saveActive((v) => withViewOptionOverride(v, pluginId, key, value));
  }

  clearViewOptionOverrides(pluginId: string): Promise<void> {
    return this.#saveActive((v) => withViewOptionOverridesCleared(v, pluginId));
  }

  setDisplayAsOverride(columnId: string, formatId: string): Promise<void> {
    return this.#saveActive((v) => withDisplayAsOverride(v, columnId, formatId));
  }

  clearDisplayAsOverride(columnId: string): Promise<void> {
    return this.#saveActive((v) => withDisplayAsOverrideCleared(v, columnId));
  }

  /** A split pane starts on the source pane's active view of the source's folder. */
  copySessionFrom(source: SavedViewBinding): void {
    if (source.scope) this.activeByScope[source.scope] = source.activeByScope[source.scope] ?? null;
  }

  /** Views retyped elsewhere: the list and the baseline follow, the pane is not re-applied. */
  applyRetyped(views: readonly SavedWorkspaceView[]): void {
    this.views = [...views];
    const view = this.activeView;
    this.baseline = view ? explicitStateOfView(view, this.#host.view.viewMode) : null;
  }

  snapshot(): Record<string, string | null> {
    return { ...this.activeByScope };
  }
}

// A pane's columns: which fields it presents and how (visibility, width, order, frozen prefix,
// wrapping, calculations, the calculation row), seeded from the view mode's factory layout, with new
// workspace properties and matching metadata fields added, and every change handed to the pane to
// store (`persistColumnLayout`). A silent restore never persists, so live sync between panes does not
// echo.
import type { DirectoryMetadataProfile } from '$plugins/host/metadata-registry';
import { BUILTIN_COLUMNS, type ColumnDefinition, type WorkspacePropertyInfo, propertyColumnDefinition } from './column-definitions';
import {
  columnConfigToPersisted,
  EMPTY_METADATA_PROFILE,
  factoryFileColumnConfigForViewMode,
  gridTemplateColumns,
  isColumnWrapped,
  isEmptyProfile,
  isThumbnailFamily,
  mergeColumnStates,
  mergeWithDefaults,
  metadataDefinitionsForProfile,
  moveColumn,
  moveVisibleColumn,
  normalizeColumns,
  readColumnConfigs,
  setColumnFrozen,
  storedMetadataDefinitions,
  syncMetadataColumnList,
  syncPropertyColumnList,
  type ColumnLayoutBundle,
  type ColumnState,
  type DetailsViewColumnConfig,
  type ProviderLookup,
} from './column-layout.logic';

export const WIDTH_PERSIST_DEBOUNCE_MS = 500;

/** What the service reads of its pane. */
export interface ColumnServiceHost {
  viewMode(): string;
  isFolderPicker(): boolean;
  isWorkspace(): boolean;
  /** The Workspace Folder's properties; null while they have not been loaded. */
  workspaceProperties(): readonly WorkspacePropertyInfo[] | null;
  /** Called once the property columns agree with the loaded properties of the Workspace Folder. */
  propertyColumnsSynced?(): void;
  hasSavedViews(): boolean;
  /** True while the pane's view state differs from the active saved view's template. */
  savedViewStateDiffers?(): boolean;
  /** The column layout stored with the active saved view, when it has one. */
  activeSavedViewLayout?(): { columns: readonly unknown[]; calculationRowVisible?: boolean } | null;
  persistColumnLayout(): void;
  requestActiveViewCellDemand?(): void;
  metadataProvider: ProviderLookup;
  /** Resolves when the window's UI state store is ready (init waits for it). */
  storageReady?(): Promise<void>;
}

export interface RestoreOptions {
  silent?: boolean;
  calculationRowVisible?: boolean;
}

export class ColumnService {
  readonly #host: ColumnServiceHost;
  #config: DetailsViewColumnConfig[] = $state.raw(factoryFileColumnConfigForViewMode('details'));
  #calculationRow = $state(false);
  #profile: DirectoryMetadataProfile = $state.raw(EMPTY_METADATA_PROFILE);
  #overlay = $state(false);
  /** Bumped when the workspace's properties change, so definitions are read again. */
  #propertiesRevision = $state(0);
  #initialized = false;
  #suppress = false;
  #seenProperties = new Set<string>();
  #widthTimer: ReturnType<typeof setTimeout> | null = null;
  #userChanges = 0;

  constructor(host: ColumnServiceHost) {
    this.#host = host;
  }

  // --- reading -------------------------------------------------------------------------------------

  readonly definitions: readonly ColumnDefinition[] = $derived.by(() => {
    void this.#propertiesRevision;
    const out: ColumnDefinition[] = [...BUILTIN_COLUMNS];
    for (const p of this.#host.workspaceProperties() ?? []) out.push(propertyColumnDefinition(p));
    const profile = this.#profile;
    const meta = isEmptyProfile(profile)
      ? storedMetadataDefinitions(this.#config, this.#host.metadataProvider)
      : metadataDefinitionsForProfile(profile, this.#host.metadataProvider);
    out.push(...meta);
    return out;
  });

  readonly #definitionMap: ReadonlyMap<string, ColumnDefinition> = $derived(new Map(this.definitions.map((d) => [d.id, d])));

  readonly allColumns: readonly ColumnState[] = $derived.by(() =>
    mergeColumnStates(this.#config, this.#definitionMap, this.#host.isWorkspace()),
  );

  readonly visibleColumns: readonly ColumnState[] = $derived(this.allColumns.filter((c) => c.visible));

  get gridTemplateColumns(): string {
    return gridTemplateColumns(this.visibleColumns);
  }

  get config(): readonly DetailsViewColumnConfig[] {
    return this.#config;
  }

  getDefinition(id: string): ColumnDefinition | undefined {
    return this.#definitionMap.get(id);
  }

  isColumnVisible(id: string): boolean {
    return this.visibleColumns.some((c) => c.id === id);
  }

  isColumnFrozen(id: string): boolean {
    return this.#config.find((c) => c.id === id)?.frozen === true;
  }

  isColumnWrapped(id: string): boolean {
    const c = this.#config.find((x) => x.id === id);
    return c ? isColumnWrapped(c) : false;
  }

  getColumnCalculation(id: string): string {
    return this.#config.find((c) => c.id === id)?.calculation ?? 'none';
  }

  get calculationRowVisible(): boolean {
    return this.#calculationRow;
  }

  get isBroadSearchOverlayActive(): boolean {
    return this.#overlay;
  }

  get metadataProfile(): DirectoryMetadataProfile {
    return this.#profile;
  }

  /** Counts the changes the user made (widths, order, visibility…; a call that changes nothing is none); a stored layout that arrives after one is stale. */
  get userChangeCount(): number {
    return this.#userChanges;
  }

  // --- changing ------------------------------------------------------------------------------------

  #mode(): string {
    return this.#host.viewMode();
  }

  #persist(): void {
    if (this.#suppress) return;
    this.#host.persistColumnLayout();
  }

  #set(list: DetailsViewColumnConfig[], persist = true): void {
    this.#config = list;
    if (persist) this.#persist();
  }

  setColumnVisible(id: string, visible: boolean): void {
    const c = this.#config.find((x) => x.id === id);
    if (!c) return;
    if (id === 'name' && !visible && !isThumbnailFamily(this.#mode())) return;
    this.#userChanges++;
    const next = this.#config.map((x) =>
      x.id === id ? { ...x, visible, ...(x.id.startsWith('meta:') ? { visibilitySource: 'user' as const } : {}) } : x,
    );
    this.#set(normalizeColumns(next, this.#mode()));
    this.#host.requestActiveViewCellDemand?.();
  }

  setColumnWidth(id: string, width: number): void {
    if (!this.#config.some((x) => x.id === id)) return;
    const min = this.getDefinition(id)?.minWidth ?? 50;
    const w = Math.max(min, Math.round(Number.isFinite(width) ? width : min));
    if (this.#config.find((x) => x.id === id)?.width === w) return;
    this.#userChanges++;
    this.#config = this.#config.map((x) => (x.id === id ? { ...x, width: w } : x));
    if (this.#widthTimer) clearTimeout(this.#widthTimer);
    this.#widthTimer = setTimeout(() => {
      this.#widthTimer = null;
      this.#persist();
    }, WIDTH_PERSIST_DEBOUNCE_MS);
  }

  /** Writes a width change that is still waiting for its debounce. */
  flushPendingWidth(): void {
    if (!this.#widthTimer) return;
    clearTimeout(this.#widthTimer);
    this.#widthTimer = null;
    this.#persist();
  }

  moveColumn(id: string, newOrder: number): void {
    this.#userChanges++;
    this.#set(moveColumn(this.#config, id, newOrder, this.#mode()));
  }

  moveVisibleColumn(id: string, toIndex: number): void {
    const ids = this.visibleColumns.map((c) => c.id);
    if (ids.length < 2) return;
    this.#userChanges++;
    this.#set(moveVisibleColumn(this.#config, ids, id, toIndex, this.#mode()));
  }

  setColumnFrozen(id: string, frozen: boolean): void {
    const c = this.#config.find((x) => x.id === id);
    if (!c || !c.visible) return;
    this.#userChanges++;
    this.#set(setColumnFrozen(this.#config, id, frozen, this.#mode()));
  }

  setColumnWrapped(id: string, wrap: boolean): void {
    const c = this.#config.find((x) => x.id === id);
    if (!c || isColumnWrapped(c) === wrap) return;
    this.#userChanges++;
    this.#set(this.#config.map((x) => (x.id === id ? { ...x, wrap } : x)));
  }

  setColumnCalculation(id: string, kind: string): void {
    const c = this.#config.find((x) => x.id === id);
    if (!c || (c.calculation ?? 'none') === kind) return;
    this.#userChanges++;
    this.#set(this.#config.map((x) => (x.id === id ? { ...x, calculation: kind } : x)));
  }

  setCalculationRowVisible(visible: boolean): void {
    if (this.#calculationRow === visible) return;
    this.#userChanges++;
    this.#calculationRow = visible;
    this.#persist();
  }

  // --- loading and seeding -------------------------------------------------------------------------

  async init(): Promise<void> {
    if (this.#initialized) return;
    this.#initialized = true;
    await this.#host.storageReady?.();
    // The layout starts as the Details factory; a folder's stored layout may already have replaced it.
    this.#withoutPersist(() => {
      this.syncPropertyColumns();
      this.syncMetadataColumns(this.#profile);
    });
  }

  #withoutPersist(fn: () => void): void {
    const before = this.#suppress;
    this.#suppress = true;
    try {
      fn();
    } finally {
      this.#suppress = before;
    }
  }

  restoreConfig(list: readonly unknown[], options: RestoreOptions = {}): void {
    if (this.#overlay) return;
    const run = () => {
      if (options.calculationRowVisible !== undefined) this.#calculationRow = options.calculationRowVisible;
      const read = readColumnConfigs(list);
      if (read.length > 0) {
        const merged = mergeWithDefaults(read, this.#mode());
        this.#config = merged;
        for (const c of merged) if (c.id.startsWith('prop_')) this.#seenProperties.add(c.id.slice(5));
        this.#profile = EMPTY_METADATA_PROFILE;
        this.#withoutPersist(() => {
          this.syncPropertyColumns();
          this.syncMetadataColumns(this.#profile);
        });
        this.#persist();
      }
    };
    if (options.silent) this.#withoutPersist(run);
    else run();
    this.#host.requestActiveViewCellDemand?.();
  }

  restoreLayoutBundle(bundle: { columns: readonly unknown[]; calculationRowVisible?: boolean }, options: RestoreOptions = {}): void {
    this.restoreConfig(Array.isArray(bundle.columns) ? bundle.columns : [], {
      ...options,
      calculationRowVisible: options.calculationRowVisible ?? bundle.calculationRowVisible === true,
    });
  }

  /** The bundle the per-folder store receives: every configuration with its calculation filled in. */
  toLayoutBundle(): ColumnLayoutBundle {
    return {
      columns: this.#config.map((c) => ({ ...c, calculation: c.calculation ?? 'none' })),
      calculationRowVisible: this.#calculationRow,
    };
  }

  /** The reduced form written into saved views and sent with the layout-change event. */
  persistedColumns(): Record<string, unknown>[] {
    return this.#config.map(columnConfigToPersisted);
  }

  resetToDefaults(options: { silent?: boolean } = {}): void {
    if (this.#overlay) {
      this.applyBroadSearchOverlayForViewMode(this.#mode());
      return;
    }
    const run = () => {
      this.#seenProperties.clear();
      this.#calculationRow = false;
      const userMeta = this.#config.filter((c) => c.id.startsWith('meta:') && c.visibilitySource === 'user');
      this.#config = normalizeColumns(factoryFileColumnConfigForViewMode(this.#mode()), this.#mode());
      this.#withoutPersist(() => {
        this.syncPropertyColumns();
        this.syncMetadataColumns(this.#profile);
      });
      if (userMeta.length > 0) {
        const byId = new Map(userMeta.map((c) => [c.id, c]));
        this.#config = this.#config.map((c) => (byId.has(c.id) ? { ...c, visible: byId.get(c.id)!.visible, visibilitySource: 'user' } : c));
      }
      this.#persist();
    };
    if (options.silent) this.#withoutPersist(run);
    else run();
  }

  /** The layout a new saved view of `mode` starts with; the live layout is left exactly as it was. */
  captureFactorySeedForCreate(mode: string): ColumnLayoutBundle {
    let list = normalizeColumns(factoryFileColumnConfigForViewMode(mode), mode);
    const props = this.#host.workspaceProperties();
    if (props && !this.#host.isFolderPicker()) list = syncPropertyColumnList(list, props, new Set(), mode).list;
    if (!this.#host.isFolderPicker())
      list = syncMetadataColumnList(list, this.#profile, this.#host.metadataProvider, {
        mode,
        hasSavedViews: true,
        forceAutomatic: true,
      }).list;
    return { columns: list.map((c) => ({ ...c })), calculationRowVisible: false };
  }

  resetToPickerDefaults(): void {
    this.#config = normalizeColumns(factoryFileColumnConfigForViewMode('details'), 'details');
  }

  /**
   * Seeds the factory columns of `target` on a view-mode switch. In a folder with saved views, a pane
   * whose state differs from the active view keeps the seeded layout in memory only; one that is back
   * on the active view's template (its mode switched away and back) gets that view's stored columns.
   */
  applyViewModeFactoryForUnsavedState(target: string): void {
    if (this.#overlay) {
      this.applyBroadSearchOverlayForViewMode(target);
      return;
    }
    const factory = factoryFileColumnConfigForViewMode(target);
    const byId = new Map(factory.map((f) => [f.id, f]));
    const thumbs = isThumbnailFamily(target);
    const list = this.#config.map((c) => {
      const f = byId.get(c.id);
      if (f) return { ...c, visible: f.visible, width: f.width, order: f.order, frozen: f.frozen };
      return thumbs ? { ...c, visible: false } : c;
    });
    for (const f of factory) if (!list.some((c) => c.id === f.id)) list.push({ ...f });
    // Factory columns keep their factory positions; the others follow them in their old order.
    const others = list.filter((c) => !byId.has(c.id)).sort((a, b) => a.order - b.order);
    others.forEach((c, i) => (c.order = factory.length + i));
    this.#set(normalizeColumns(list, target), false);
    if (this.#host.hasSavedViews()) {
      if (this.#host.savedViewStateDiffers?.()) return;
      const saved = this.#host.activeSavedViewLayout?.();
      if (saved && saved.columns.length > 0) {
        // A mode switch brings no new listing: the folder's metadata profile stays what it was.
        const profile = this.#profile;
        this.restoreLayoutBundle(saved, { silent: true });
        if (!isEmptyProfile(profile)) this.#withoutPersist(() => this.syncMetadataColumns(profile));
        return;
      }
    }
    this.#withoutPersist(() => this.syncMetadataColumns(this.#profile));
    this.#persist();
  }

  /**
   * Adds hidden columns for new properties and drops those of deleted ones, once the properties of
   * the Workspace Folder the columns belong to are known. Until then (and outside a Workspace Folder)
   * property columns stay exactly as they are: a layout restored before its folder's workspace is
   * bound keeps what the user chose.
   */
  syncPropertyColumns(): void {
    if (this.#overlay || this.#host.isFolderPicker()) return;
    this.#propertiesRevision++;
    if (!this.#host.isWorkspace()) return;
    const props = this.#host.workspaceProperties();
    if (props === null) return;
    const { list, changed } = syncPropertyColumnList(this.#config, props, this.#seenProperties, this.#mode());
    if (changed) this.#set(list);
    this.#host.propertyColumnsSynced?.();
  }

  clearPropertyColumnTracking(): void {
    this.#seenProperties.clear();
  }

  syncMetadataColumns(profile: DirectoryMetadataProfile, options: { forceAutomatic?: boolean } = {}): void {
    if (this.#host.isFolderPicker() || this.#overlay) return;
    this.#profile = profile;
    const { list, changed } = syncMetadataColumnList(this.#config, profile, this.#host.metadataProvider, {
      mode: this.#mode(),
      hasSavedViews: this.#host.hasSavedViews(),
      forceAutomatic: options.forceAutomatic,
    });
    if (changed) this.#set(list);
  }

  // --- broad-search overlay ------------------------------------------------------------------------

  enterBroadSearchOverlay(mode: string): void {
    this.#overlay = true;
    this.#suppress = true;
    this.applyBroadSearchOverlayForViewMode(mode);
  }

  exitBroadSearchOverlay(): void {
    this.#overlay = false;
    this.#suppress = false;
  }

  applyBroadSearchOverlayForViewMode(mode: string): void {
    if (!this.#overlay) return;
    this.#config = normalizeColumns(factoryFileColumnConfigForViewMode(mode), mode);
  }

  destroy(): void {
    this.flushPendingWidth();
  }
}

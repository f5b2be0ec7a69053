// The core of a pane's Workspace Folder model: its state, read-outs, lifecycle, the loading of its
// folder's catalog into the shared repository record, and the cells its views demand. The writes and
// operations build on it (manager-values, manager-properties, workspace-manager).
import { errorText } from '$framework/errors';
import { getLeafName, normalizeForCompare } from '$shared/utils/path';
import type { CoreModule } from '$app_core/core/types';
import {
  normalizeWorkspacePath,
  type CellChange,
  type PropertyValue,
  type RequestCounts,
  type WorkspaceCellDemand,
  type WorkspaceCellRef,
  type WorkspaceFile,
  type WorkspacePropertyDef,
  type WorkspaceRepositoryRecord,
  type WorkspaceValueCellState,
} from '../model/workspace-repository';
import type { FolderPresentation } from '$app_core/folder-presentation/folder-presentation-index';
import { mergeGlobalProperties } from '../global-tags/global-properties';
import { windowWorkspaceManagerHost, type WorkspaceManagerHost } from './manager-host';
import { workspaceClient, type WorkspaceClient } from '../model/workspace-client';
import { workspaceValueSource } from './value-source';
import type { WorkspaceValueSource } from '$features/explorer/views/manager/sort.logic';
import {
  PROP_COLUMN_PREFIX,
  propertyIdOfKey,
  defaultWorkspaceSchema,
  filterConditionProperties,
  hasValue,
  normalizeWorkspacePageConfig,
  sortKeyOf,
  type SavedViewLike,
  type WorkspacePageConfig,
  type WorkspaceSchema,
} from './manager-helpers';

export const VALUES_CHANGED_EVENT = 'core.workspace-values.changed';
/** How long changed cells wait for a frame before they are shown without one. */
const CELL_FRAME_FALLBACK_MS = 100;
export const FILE_NOTE_SAVED_EVENT = 'core.file-note.saved';
export const PAGE_CONFIG_CHANGED_EVENT = 'core.workspace-page-config.changed';
export const PROPERTIES_CHANGED_EVENT = 'core.workspace-properties.changed';
export const FORMULA_OUTPUT_TYPES_CHANGED_EVENT = 'core.workspace-formula-output-types.changed';

export type ReconcileMode = 'foreground' | 'background' | 'skip';

export interface LoadWorkspaceOptions {
  reconcile?: ReconcileMode;
  showLoading?: boolean;
  catalogOnly?: boolean;
}

export interface WorkspaceContext {
  path: string;
  schema: WorkspaceSchema;
  files: WorkspaceFile[];
  loading: boolean;
  storageMode?: string;
}

export type PropertyDef = WorkspacePropertyDef & {
  name: string;
  displayName?: string;
  icon?: string | null;
  sortOrder?: number;
};

export interface PropertyValueMutation {
  propertyId: string;
  value: PropertyValue | null;
}

export type EnsureWorkspaceTarget = { type: 'file'; path: string } | { type: string; path: string };

export interface RelationPropertyCreation {
  targetWorkspacePath: string;
  displayName: string;
  counterpartDisplayName?: string | null;
  direction: 'one-way' | 'two-way';
}

/** What the manager uses of its pane; every member is optional so page tabs and tests can host one. */
export interface WorkspaceManagerPane {
  readonly id: string;
  navigation?: { currentPath: string; refresh?(): Promise<unknown> };
  fileSystem?: { files?: readonly PaneEntry[]; recursiveFiles?: readonly PaneEntry[] };
  search?: { results?: readonly PaneEntry[]; hitEntries?: readonly PaneEntry[] } | null;
  view?: {
    viewMode?: string;
    sort?: { criteria?: ReadonlyArray<{ property: string; order?: string }> };
    filter?: { conditions?: ReadonlyArray<{ property?: string }>; filterGroup?: unknown };
    group?: { groupBy?: string | null };
    boardsColumnProperty?: string | null;
    calendarDateSource?: string;
  };
  columns?: {
    config?: ReadonlyArray<{ id: string; calculation?: string }>;
    calculationRowVisible?: boolean;
    syncPropertyColumns?(): void;
    clearPropertyColumnTracking?(): void;
    setColumnVisible?(id: string, visible: boolean): void;
    setColumnCalculation?(id: string, calculation: string): void;
  };
  calculations?: { invalidatePath?(path: string, reason: string): void };
  runWithoutDirectorySave?<T>(fn: () => T): T;
  persistColumnLayout?(): void;
  persistCalendarAutoSave?(): void;
  saveAutoToActiveView?(): void;
  bindSavedViewsForNavigation?(path: string): Promise<unknown>;
  applyFormulaRetypedSavedViews?(views: readonly unknown[]): void;
  requestActiveViewSemanticDemand?(): void;
}

interface PaneEntry {
  path: string;
  name?: string;
  is_dir?: boolean;
  is_file?: boolean;
}

export abstract class WorkspaceManagerCore implements CoreModule {
  readonly pane: WorkspaceManagerPane;
  readonly host: WorkspaceManagerHost;
  /** The workspace commands over the host's channel. */
  readonly client: WorkspaceClient;
  /** The cells as the pane's sorting, grouping and filtering read them. */
  readonly valueSource: WorkspaceValueSource = workspaceValueSource(this);

  protected context: WorkspaceContext | null = $state.raw(null);
  #initialized = $state(false);
  #localProperties: PropertyDef[] = $state.raw([]);
  protected heldRecord: WorkspaceRepositoryRecord | null = $state.raw(null);
  /** Raised when the held record's catalog, properties or schema change, so read-outs of them re-run. */
  protected recordTick = $state(0);
  /** Raised when cells of the held record change: only cell read-outs re-run (a write at 10,000
   *  members does not make every reader of the member list or the properties run again). */
  protected cellTick = $state(0);
  protected notedPaths: ReadonlySet<string> = $state.raw(new Set());
  protected propertyMutationError: string | null = $state(null);
  #unsubscribeRecord: (() => void) | null = null;
  #cellFrame: { frame: number | null; timer: ReturnType<typeof setTimeout> } | null = null;
  #changedCellPaths = new Set<string>();
  #subscriptions: Array<{ unsubscribe(): void }> = [];
  #loadGeneration = 0;
  #resolvedNavigationPath: string | null = null;
  #resolvedNavigationRoot: string | null = null;

  constructor(pane: WorkspaceManagerPane, host: WorkspaceManagerHost = windowWorkspaceManagerHost()) {
    this.pane = pane;
    this.host = host;
    this.client = workspaceClient(host);
  }

  // Written by the later layers of the model.
  protected abstract onFileNoteSaved(payload: any): void;
  protected abstract onPageConfigChanged(payload: any): void;
  protected abstract onValuesChanged(payload: any): void;
  protected abstract onPropertiesChanged(payload: any): void;
  protected abstract onFormulaOutputTypesChanged(payload: any): void;
  abstract registerKnownWorkspace(path: string, name: string, icon?: string | null, iconColor?: unknown, refresh?: boolean): Promise<void>;

  // ---- read-outs ---------------------------------------------------------------------------------

  get initialized(): boolean {
    return this.#initialized;
  }
  get currentWorkspace(): WorkspaceContext | null {
    return this.context;
  }
  get isInWorkspace(): boolean {
    return this.context !== null;
  }
  /** The name the presentation demand helpers read. */
  get isWorkspaceFolder(): boolean {
    return this.context !== null;
  }
  get workspacePath(): string | null {
    return this.context?.path ?? null;
  }
  get workspaceId(): string | null {
    this.recordTick;
    return this.heldRecord?.workspaceId || (this.schema?.workspaceId as string | undefined) || null;
  }
  get storageMode(): string | undefined {
    this.recordTick;
    return this.heldRecord?.snapshot.storageMode ?? this.heldRecord?.snapshot.descriptor.storageMode ?? this.context?.storageMode;
  }
  get schema(): WorkspaceSchema | null {
    this.recordTick;
    return (this.heldRecord?.snapshot.schema as WorkspaceSchema | undefined) ?? this.context?.schema ?? null;
  }
  get files(): readonly WorkspaceFile[] {
    this.recordTick;
    return this.heldRecord?.files ?? this.context?.files ?? [];
  }
  get properties(): readonly PropertyDef[] {
    this.recordTick;
    return (this.heldRecord?.snapshot.properties as PropertyDef[] | undefined) ?? this.#localProperties;
  }
  /** False between binding a folder and opening its catalog: the properties are unknown then. */
  get propertyDefsKnown(): boolean {
    this.recordTick;
    const ctx = this.context;
    return !!ctx && !!this.heldRecord && normalizeWorkspacePath(this.heldRecord.rootPath) === normalizeWorkspacePath(ctx.path);
  }
  get notedFilePaths(): ReadonlySet<string> {
    return this.notedPaths;
  }
  get lastPropertyMutationError(): string | null {
    return this.propertyMutationError;
  }
  get pageConfig(): WorkspacePageConfig {
    return normalizeWorkspacePageConfig(this.properties, this.schema?.page);
  }
  get savedViews(): readonly SavedViewLike[] {
    return this.schema?.savedViews ?? [];
  }
  /** The shared record this pane holds (none before the catalog is open). */
  get record(): WorkspaceRepositoryRecord | null {
    return this.heldRecord;
  }

  // ---- lifecycle ---------------------------------------------------------------------------------

  init(): void {
    for (const s of this.#subscriptions.splice(0)) s.unsubscribe();
    const on = (name: string, handler: (payload: any) => unknown) => {
      try {
        this.#subscriptions.push(this.host.events.on(name, handler));
      } catch (err) {
        console.error(`The workspace manager could not listen to ${name}`, err);
      }
    };
    on('core.file-note.saved', (p) => this.onFileNoteSaved(p));
    on('core.workspace-page-config.changed', (p) => this.onPageConfigChanged(p));
    on('core.workspace-values.changed', (p) => this.onValuesChanged(p));
    on('core.workspace-properties.changed', (p) => this.onPropertiesChanged(p));
    on('core.workspace-formula-output-types.changed', (p) => this.onFormulaOutputTypesChanged(p));
    this.#initialized = true;
  }

  destroy(): void {
    for (const s of this.#subscriptions.splice(0)) s.unsubscribe();
    this.#loadGeneration++;
    this.context = null;
    this.#dropRecord();
    this.notedPaths = new Set();
    this.#initialized = false;
  }

  #ownerPrefix(): string {
    return `${this.pane.id}:`;
  }

  ownerId(name: string): string {
    return `${this.pane.id}:${name}`;
  }

  #hold(record: WorkspaceRepositoryRecord): void {
    this.#unsubscribeRecord?.();
    const previous = this.heldRecord;
    this.heldRecord = record;
    this.#unsubscribeRecord = record.subscribe((changes) => {
      // A notice that names no cell follows a new snapshot (members may have joined).
      if (changes.length === 0) this.recordTick++;
      else this.#cellsChanged(changes);
    });
    this.recordTick++;
    if (previous && previous !== record) this.#release(previous);
  }

  #release(record: WorkspaceRepositoryRecord): void {
    record.releaseDemandOwners(this.#ownerPrefix());
    this.host.repository.release(record);
  }

  /** Cells of the held record changed. Their read-outs re-run once per frame: a burst of writes (each
   *  changes its cell when sent and again when answered) is shown a frame at a time, with every value
   *  of that frame, instead of re-running every cell reader and calculation twice per write. */
  #cellsChanged(changes: readonly CellChange[]): void {
    for (const c of changes) if (c.filePath) this.#changedCellPaths.add(c.filePath);
    if (this.#cellFrame) return;
    const show = () => {
      this.#cancelCellFrame();
      const paths = [...this.#changedCellPaths];
      this.#changedCellPaths.clear();
      this.cellTick++;
      for (const path of paths) this.pane.calculations?.invalidatePath?.(path, 'workspace-cell');
    };
    // A page that is not drawn (hidden, minimised) gets no frames; its read-outs still follow soon.
    this.#cellFrame = {
      frame: typeof requestAnimationFrame === 'function' ? requestAnimationFrame(show) : null,
      timer: setTimeout(show, CELL_FRAME_FALLBACK_MS),
    };
  }

  #cancelCellFrame(): void {
    const pending = this.#cellFrame;
    if (!pending) return;
    this.#cellFrame = null;
    if (pending.frame !== null) cancelAnimationFrame(pending.frame);
    clearTimeout(pending.timer);
  }

  #dropRecord(): void {
    this.#unsubscribeRecord?.();
    this.#unsubscribeRecord = null;
    this.#cancelCellFrame();
    this.#changedCellPaths.clear();
    const record = this.heldRecord;
    this.heldRecord = null;
    this.recordTick++;
    if (record) this.#release(record);
  }

  // ---- context and loading -----------------------------------------------------------------------

  protected setContext(path: string, patch: Partial<WorkspaceContext> = {}): void {
    const prev = this.context;
    const same = !!prev && normalizeWorkspacePath(prev.path) === normalizeWorkspacePath(path);
    if (!same) this.createdProperties.clear();
    this.context = {
      path,
      schema: patch.schema ?? prev?.schema ?? defaultWorkspaceSchema(),
      files: patch.files ?? (same ? prev!.files : []),
      loading: patch.loading ?? false,
      storageMode: 'storageMode' in patch ? patch.storageMode : same ? prev?.storageMode : undefined,
    };
  }

  protected samePath(a: string | null | undefined, b: string | null | undefined): boolean {
    return !!a && !!b && normalizeWorkspacePath(a) === normalizeWorkspacePath(b);
  }

  #failLoad(options: { invalidateTags: boolean }): void {
    this.context = null;
    this.#dropRecord();
    this.#localProperties = [];
    this.notedPaths = new Set();
    if (options.invalidateTags) this.host.invalidateTagIndex();
  }

  async #fetchRecord(path: string, refreshHeld: boolean): Promise<WorkspaceRepositoryRecord> {
    const held = this.heldRecord;
    if (held && this.samePath(held.rootPath, path) && !held.disposed) {
      if (refreshHeld) await this.host.repository.refresh(held);
      return held;
    }
    return this.host.repository.acquireByPath(path);
  }

  // Properties this manager created, numbered in the order their creation was confirmed. A record
  // fetched before a creation was confirmed does not list it yet: applying it keeps those.
  protected createdProperties = new Map<string, { def: PropertyDef; seq: number }>();
  protected creationSeq = 0;

  /** Applies what a fetched record says; false when the load was superseded meanwhile. */
  #applyRecord(record: WorkspaceRepositoryRecord, generation: number, fetchedAfterSeq = this.creationSeq): boolean {
    if (generation !== this.#loadGeneration) {
      if (record !== this.heldRecord) this.host.repository.release(record);
      return false;
    }
    if (record !== this.heldRecord) this.#hold(record);
    const snapshot = record.snapshot;
    this.setContext(this.context?.path ?? record.rootPath, {
      schema: (snapshot.schema as WorkspaceSchema | undefined) ?? this.context?.schema,
      files: record.files,
      loading: false,
      storageMode: snapshot.storageMode ?? snapshot.descriptor.storageMode,
    });
    this.notedPaths = this.#collectNotedFilePaths(record.files, snapshot.notedFileIds ?? []);
    const properties = snapshot.properties as PropertyDef[];
    const listed = new Set(properties.map((p) => p.id));
    const newer: PropertyDef[] = [];
    for (const [id, entry] of this.createdProperties) {
      if (entry.seq <= fetchedAfterSeq) this.createdProperties.delete(id);
      else if (!listed.has(id)) newer.push(entry.def);
    }
    this.setProperties(newer.length > 0 ? [...properties, ...newer] : properties);
    return true;
  }

  #collectNotedFilePaths(files: readonly WorkspaceFile[], notedIds: readonly string[]): Set<string> {
    const ids = new Set(notedIds);
    return new Set(files.filter((f) => ids.has(f.id)).map((f) => normalizeForCompare(f.path)));
  }

  async loadWorkspace(path: string, options: LoadWorkspaceOptions = {}): Promise<void> {
    const reconcile = options.reconcile ?? 'background';
    const showLoading = options.showLoading ?? true;
    const generation = ++this.#loadGeneration;
    const started = Date.now();
    this.pane.columns?.clearPropertyColumnTracking?.();
    const differs = !this.samePath(this.context?.path, path);
    if (showLoading || differs) {
      if (differs) this.notedPaths = new Set();
      this.setContext(path, { schema: differs ? defaultWorkspaceSchema() : undefined, loading: showLoading });
    }
    try {
      await this.host.whenReady?.();
      if (generation !== this.#loadGeneration) return;
      if (!options.catalogOnly) {
        const bound = await this.host.ensurePortableWorkspaceBound(path);
        if (generation !== this.#loadGeneration) return;
        if (!bound) {
          this.context = null;
          return;
        }
        await this.host.globalTags()?.ready();
        if (generation !== this.#loadGeneration) return;
      }
      if (reconcile === 'foreground') {
        await this.client.reconcile(path, true);
        if (generation !== this.#loadGeneration) return;
      }
      const creationsBefore = this.creationSeq;
      const record = await this.#fetchRecord(path, true);
      if (!this.#applyRecord(record, generation, creationsBefore)) return;
      if (!options.catalogOnly) {
        const schema = this.schema;
        await this.registerKnownWorkspace(path, schema?.name?.trim() || getLeafName(path), schema?.icon ?? null, schema?.iconColor ?? null);
      }
      this.pane.columns?.syncPropertyColumns?.();
      if (this.pane.view?.viewMode !== 'details') void this.requestActiveViewSemanticCells();
      if (reconcile === 'background') void this.client.queueReconcile(path).catch(() => undefined);
      this.host.recordPerf?.({
        metric: 'workspace-open',
        durationMs: Date.now() - started,
        path,
        reconcile,
        purpose: options.catalogOnly ? 'catalog' : 'load',
        files: record.files.length,
        properties: this.properties.length,
      });
    } catch (err) {
      if (generation !== this.#loadGeneration) return;
      this.#failLoad({ invalidateTags: true });
      this.host.recordPerf?.({ metric: 'workspace-open', path, status: 'error', message: errorText(err) });
      console.error(`The Workspace Folder ${path} could not be loaded`, err);
    }
  }

  /** A page tab's bind: no explorer side effects; rethrows a failure. */
  async bindPageWorkspace(path: string, _options: { fileId?: string } = {}): Promise<void> {
    const generation = ++this.#loadGeneration;
    if (!this.samePath(this.context?.path, path)) {
      this.notedPaths = new Set();
      this.setContext(path, { schema: defaultWorkspaceSchema(), loading: false });
    } else this.setContext(path, { loading: false });
    try {
      // The global tags (the Tags property's options) and the window's Core (the known Workspace
      // Folders that relation targets resolve in) come first: a tab restored at start binds early.
      await this.host.whenReady?.();
      if (generation !== this.#loadGeneration) return;
      await this.host.globalTags()?.ready();
      if (generation !== this.#loadGeneration) return;
      const creationsBefore = this.creationSeq;
      const record = await this.#fetchRecord(path, false);
      this.#applyRecord(record, generation, creationsBefore);
    } catch (err) {
      if (generation === this.#loadGeneration) this.#failLoad({ invalidateTags: false });
      throw err;
    }
  }

  /** The navigation entry: binds the folder presentation of a Workspace Folder (no member catalog). */
  async checkAndLoadWorkspace(path: string, options: LoadWorkspaceOptions = {}): Promise<void> {
    const opts = { reconcile: 'background' as ReconcileMode, ...options };
    const wasInside = this.isInWorkspace;
    this.#resolvedNavigationPath = path;
    this.#resolvedNavigationRoot = null;
    const generation = ++this.#loadGeneration;
    let presentation = this.host.folderPresentation.getByPath(path);
    if (!presentation) {
      let structured = false;
      try {
        structured = (await this.client.isWorkspace(path)) === true;
      } catch {
        structured = false;
      }
      if (generation !== this.#loadGeneration) return;
      if (structured) {
        let bound = false;
        try {
          bound = await this.host.ensurePortableWorkspaceBound(path);
        } catch (err) {
          console.error(`The portable bundle of ${path} could not be bound`, err);
        }
        if (generation !== this.#loadGeneration) return;
        if (!bound) {
          this.clearWorkspace();
          return;
        }
        presentation = await this.host.folderPresentation.discover(path);
        if (generation !== this.#loadGeneration) return;
      }
    }
    if (presentation) {
      this.#resolvedNavigationRoot = presentation.rootPath;
      this.#bindPresentation(presentation);
      if (opts.reconcile === 'foreground') await this.loadWorkspace(path, opts);
      else if (opts.reconcile === 'background') void this.client.queueReconcile(path).catch(() => undefined);
      return;
    }
    this.clearWorkspace();
    const mode = this.pane.view?.viewMode;
    if (wasInside && mode && this.pane.view) {
      const fallback = this.host.fallbackViewWithoutSchema?.(mode);
      if (fallback && fallback !== mode) this.pane.view.viewMode = fallback;
    }
  }

  #bindPresentation(p: FolderPresentation): void {
    if (!this.samePath(this.context?.path, p.rootPath)) {
      this.#dropRecord();
      this.notedPaths = new Set();
      this.#localProperties = [];
      this.pane.columns?.clearPropertyColumnTracking?.();
    }
    const schema: WorkspaceSchema = {
      ...defaultWorkspaceSchema(),
      workspaceId: p.folderId,
      name: p.name,
      icon: p.icon,
      iconColor: p.iconColor,
      savedViews: [...(p.savedViews as SavedViewLike[])],
    };
    this.setContext(p.rootPath, { schema, loading: false, storageMode: p.storageMode || undefined });
  }

  /** Opens the member catalog and property definitions of the bound workspace when not yet held. */
  async demandCatalog(): Promise<void> {
    const ctx = this.context;
    if (!ctx) return;
    if (this.heldRecord && this.samePath(this.heldRecord.rootPath, ctx.path)) {
      this.pane.columns?.syncPropertyColumns?.();
      return;
    }
    await this.loadWorkspace(ctx.path, { reconcile: 'skip', showLoading: false, catalogOnly: true });
  }

  clearWorkspace(): void {
    this.#loadGeneration++;
    this.context = null;
    this.#dropRecord();
    this.#localProperties = [];
    this.notedPaths = new Set();
    this.pane.columns?.clearPropertyColumnTracking?.();
  }

  /** The root the last navigation check found for the same path: the root, null, or undefined (unknown). */
  resolvedWorkspaceRootForNavigation(path: string): string | null | undefined {
    if (this.#resolvedNavigationPath === null || !this.samePath(this.#resolvedNavigationPath, path)) return undefined;
    return this.#resolvedNavigationRoot;
  }

  // ---- properties and schema (local state) -------------------------------------------------------

  /** Overlays the global tags catalog, stores the list and pushes it into the held record. */
  setProperties(properties: readonly PropertyDef[]): void {
    const tags = this.host.globalTags()?.tags ?? [];
    const merged = mergeGlobalProperties(properties as never[], tags) as unknown as PropertyDef[];
    this.#localProperties = merged;
    if (this.heldRecord) {
      this.heldRecord.updateProperties(merged);
      this.recordTick++;
    }
  }

  setSchema(schema: WorkspaceSchema): void {
    const ctx = this.context;
    if (!ctx) return;
    this.context = { ...ctx, schema };
    if (this.heldRecord) {
      this.heldRecord.updateSchema(schema);
      this.recordTick++;
    }
    const entry = this.host.folderPresentation.getByPath(ctx.path);
    if (entry) {
      this.host.folderPresentation.put({
        ...entry,
        name: schema.name || entry.name,
        icon: schema.icon ?? null,
        iconColor: schema.iconColor ?? null,
        savedViews: [...((schema.savedViews ?? []) as never[])],
      });
    }
  }

  getProperty(id: string): PropertyDef | undefined {
    return this.properties.find((p) => p.id === id);
  }

  // ---- cells -------------------------------------------------------------------------------------

  fileIdForPath(filePath: string): string | undefined {
    this.recordTick;
    return this.heldRecord?.fileIdForPath(filePath);
  }

  getPropertyValueState(filePath: string, propertyId: string): WorkspaceValueCellState {
    const id = this.fileIdForPath(filePath);
    return id ? this.getPropertyValueStateByFileId(id, propertyId) : { status: 'unknown' };
  }

  getPropertyValueStateByFileId(fileId: string, propertyId: string): WorkspaceValueCellState {
    this.recordTick;
    this.cellTick;
    if (!this.heldRecord || !fileId) return { status: 'unknown' };
    return this.heldRecord.state({ fileId, propertyId });
  }

  getPropertyValue(filePath: string, propertyId: string): PropertyValue | undefined {
    const s = this.getPropertyValueState(filePath, propertyId);
    return s.status === 'ready' && hasValue(s.value) ? s.value : undefined;
  }

  getPropertyValueByFileId(fileId: string, propertyId: string): PropertyValue | undefined {
    const s = this.getPropertyValueStateByFileId(fileId, propertyId);
    return s.status === 'ready' && hasValue(s.value) ? s.value : undefined;
  }

  getFilePropertyValues(filePath: string): Record<string, PropertyValue> {
    const out: Record<string, PropertyValue> = {};
    for (const p of this.properties) {
      const v = this.getPropertyValue(filePath, p.id);
      if (v) out[p.id] = v;
    }
    return out;
  }

  /** Replaces one owner's exact cell set (the owner id is used as given). */
  replaceDemand(owner: string, cells: WorkspaceCellRef[], demand: WorkspaceCellDemand): Promise<RequestCounts | null> {
    const record = this.heldRecord;
    if (!record) return Promise.resolve(null);
    return record.replaceDemand(owner, cells, demand).catch(() => null);
  }

  protected cross(fileIds: readonly string[], propertyIds: readonly string[]): WorkspaceCellRef[] {
    const out: WorkspaceCellRef[] = [];
    for (const fileId of fileIds) for (const propertyId of propertyIds) out.push({ fileId, propertyId });
    return out;
  }

  async requestPresentationCells(
    visibleFileIds: readonly string[],
    overscanFileIds: readonly string[],
    propertyIds: readonly string[],
  ): Promise<void> {
    await Promise.all([
      this.replaceDemand(this.ownerId('presentation'), this.cross(visibleFileIds, propertyIds), 'presentation'),
      this.replaceDemand(this.ownerId('overscan'), this.cross(overscanFileIds, propertyIds), 'overscan'),
    ]);
  }

  async requestPresentationOwnerCells(
    ownerId: string,
    cells: WorkspaceCellRef[],
    demand: 'presentation' | 'overscan' = 'presentation',
  ): Promise<void> {
    await this.replaceDemand(ownerId.startsWith(this.#ownerPrefix()) ? ownerId : this.ownerId(ownerId), cells, demand);
  }

  async requestSemanticCells(fileIds: readonly string[], propertyIds: readonly string[], ownerId = 'semantic'): Promise<void> {
    const owner = ownerId.startsWith(this.#ownerPrefix()) ? ownerId : this.ownerId(ownerId);
    await this.replaceDemand(owner, this.cross(fileIds, propertyIds), 'semantic');
  }

  releaseSemanticDemand(ownerId = 'semantic'): void {
    const owner = ownerId.startsWith(this.#ownerPrefix()) ? ownerId : this.ownerId(ownerId);
    void this.replaceDemand(owner, [], 'semantic');
  }

  isSemanticCellsReady(fileIds: readonly string[], propertyIds: readonly string[]): boolean {
    this.recordTick;
    this.cellTick;
    if (!this.heldRecord) return fileIds.length === 0 || propertyIds.length === 0;
    return this.heldRecord.isPopulationReady(this.cross(fileIds, propertyIds));
  }

  /** The cells the pane's sorting, filtering, grouping, calendar, boards and calculation row need. */
  activeViewSemanticProperties(): string[] {
    const view = this.pane.view;
    const props = this.properties;
    const byId = new Map(props.map((p) => [p.id, p]));
    const out = new Set<string>();
    const add = (key: string | null | undefined) => {
      const id = propertyIdOfKey(key);
      if (id && byId.has(id)) out.add(id);
    };
    for (const c of view?.sort?.criteria ?? []) add(sortKeyOf(c));
    for (const p of filterConditionProperties(view ?? {})) add(p);
    add(view?.group?.groupBy);
    add(view?.calendarDateSource);
    if (this.pane.columns?.calculationRowVisible) {
      for (const c of this.pane.columns.config ?? []) {
        if (c.id.startsWith(PROP_COLUMN_PREFIX) && (c.calculation ?? 'none') !== 'none') add(c.id);
      }
    }
    if (view?.viewMode === 'boards') {
      const stored = view.boardsColumnProperty ? byId.get(propertyIdOfKey(view.boardsColumnProperty)!) : undefined;
      const groupable = ['status', 'select', 'tags', 'multi-select'];
      if (stored && groupable.includes(stored.type)) out.add(stored.id);
      else {
        for (const type of groupable) {
          const first = props.find((p) => p.type === type);
          if (first) {
            out.add(first.id);
            break;
          }
        }
      }
    }
    return [...out];
  }

  async requestActiveViewSemanticCells(): Promise<void> {
    const record = this.heldRecord;
    if (!this.context || !record) return;
    const entries = new Map<string, PaneEntry>();
    const add = (list: readonly PaneEntry[] | undefined) => {
      for (const e of list ?? []) {
        if (!e || e.name === '..' || (!e.is_file && !e.is_dir)) continue;
        entries.set(normalizeForCompare(e.path), e);
      }
    };
    add(this.pane.fileSystem?.files);
    add(this.pane.fileSystem?.recursiveFiles);
    add(this.pane.search?.results ?? this.pane.search?.hitEntries);
    const fileIds: string[] = [];
    for (const e of entries.values()) {
      const id = record.fileIdForPath(e.path);
      if (id) fileIds.push(id);
    }
    await this.requestSemanticCells(fileIds, this.activeViewSemanticProperties(), 'active-view');
  }
}

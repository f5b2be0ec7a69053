// The model of the Workspace Folder one pane shows: whether its folder is one, its schema, property
// definitions, member files and noted files, the cells its views demand (through the shared
// repository record) and every write to them. Writes are optimistic and rolled back on failure; value,
// note, page and schema changes reach the other panes through the event bus.
//
// No operation throws: reads answer null or nothing, writes false, creations null (only
// `bindPageWorkspace` rethrows).
import { getLeafName, normalizeForCompare, parentDir } from '$shared/utils/path';
import type { CoreModule } from '$app_core/core/types';
import {
  normalizeWorkspacePath,
  type PropertyValue,
  type RequestCounts,
  type WorkspaceBatchMutationResult,
  type WorkspaceCellDelta,
  type WorkspaceCellDemand,
  type WorkspaceCellRef,
  type WorkspaceFile,
  type WorkspaceMutationResult,
  type WorkspacePropertyDef,
  type WorkspaceRepositoryRecord,
  type WorkspaceValueCellState,
  readWorkspaceSchema,
} from '../model/workspace-repository';
import type { FolderPresentation } from '../saved-views/folder-presentation-index';
import { mergeGlobalProperties, normalizeTagNames, type PropertyOption } from '../global-tags/global-properties';
import { applyWorkspaceIdentityPatch, type WorkspaceIdentityPatch } from '../identity/workspace-identity';
import { commandErrorText } from '../identity/portable-binding';
import { windowWorkspaceManagerHost, type WorkspaceManagerHost } from './manager-host';
import { workspaceValueSource } from './value-source';
import { copyDatePropertyValuesToCalendar } from '../calendar/calendar-copy';
import { formulaOutputKind, formulaScalarConsumerType, normalizeFormulaFilterGroupConsumers, normalizeFormulaSavedViewsConsumers } from './formula-consumers';
import type { WorkspaceValueSource } from '$features/explorer/views/manager/sort.logic';
import {
  dedupeMutations,
  dedupeRelationTargets,
  defaultWorkspaceSchema,
  failureMessage,
  filterConditionProperties,
  hasValue,
  isTagsProperty,
  mergeKnownEntry,
  normalizeWorkspacePageConfig,
  paneDemandsPropertyArrange,
  sortKeyOf,
  type KnownEntry,
  type PagePropertyVisibility,
  type RelationTargetLike,
  type SavedViewLike,
  type WorkspacePageConfig,
  type WorkspaceSchema,
} from './manager-helpers';

export { paneDemandsPropertyArrange } from './manager-helpers';
export type { WorkspaceSchema, WorkspacePageConfig, PagePropertyVisibility } from './manager-helpers';

export const VALUES_CHANGED_EVENT = 'core.workspace-values.changed';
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

const PROP_COLUMN_PREFIX = 'prop_';

function isPlainPath(p: unknown): p is string {
  return typeof p === 'string' && p.trim() !== '';
}

/** Strips a "prop_" column prefix from a view key. */
function propertyIdOfKey(key: string | undefined | null): string | undefined {
  if (!key) return undefined;
  return key.startsWith(PROP_COLUMN_PREFIX) ? key.slice(PROP_COLUMN_PREFIX.length) : key;
}

function uuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = Array.from({ length: 16 }, () => Math.floor(Math.random() * 256));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = b.map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** Payloads on the bus must hold only plain, defined data. */
function plain<T>(value: T): T {
  return value === undefined ? (null as T) : (JSON.parse(JSON.stringify(value)) as T);
}

const preparations = new Map<string, Promise<string>>();

export class WorkspaceManager implements CoreModule {
  readonly pane: WorkspaceManagerPane;
  readonly host: WorkspaceManagerHost;
  /** The cells as the pane's sorting, grouping and filtering read them. */
  readonly valueSource: WorkspaceValueSource = workspaceValueSource(this);

  #context: WorkspaceContext | null = $state.raw(null);
  #initialized = $state(false);
  #localProperties: PropertyDef[] = $state.raw([]);
  #record: WorkspaceRepositoryRecord | null = $state.raw(null);
  /** Raised on every record change notice so read-outs that go through the record re-run. */
  #recordTick = $state(0);
  #notedFilePaths: ReadonlySet<string> = $state.raw(new Set());
  #lastPropertyMutationError: string | null = $state(null);
  #unsubscribeRecord: (() => void) | null = null;
  #subscriptions: Array<{ unsubscribe(): void }> = [];
  #loadGeneration = 0;
  #resolvedNavigationPath: string | null = null;
  #resolvedNavigationRoot: string | null = null;

  constructor(pane: WorkspaceManagerPane, host: WorkspaceManagerHost = windowWorkspaceManagerHost()) {
    this.pane = pane;
    this.host = host;
  }

  // ---- read-outs ---------------------------------------------------------------------------------

  get initialized(): boolean {
    return this.#initialized;
  }
  get currentWorkspace(): WorkspaceContext | null {
    return this.#context;
  }
  get isInWorkspace(): boolean {
    return this.#context !== null;
  }
  /** The name the presentation demand helpers read. */
  get isWorkspaceFolder(): boolean {
    return this.#context !== null;
  }
  get workspacePath(): string | null {
    return this.#context?.path ?? null;
  }
  get workspaceId(): string | null {
    this.#recordTick;
    return this.#record?.workspaceId || (this.schema?.workspaceId as string | undefined) || null;
  }
  get storageMode(): string | undefined {
    this.#recordTick;
    return this.#record?.snapshot.storageMode ?? this.#record?.snapshot.descriptor.storageMode ?? this.#context?.storageMode;
  }
  get schema(): WorkspaceSchema | null {
    this.#recordTick;
    return (this.#record?.snapshot.schema as WorkspaceSchema | undefined) ?? this.#context?.schema ?? null;
  }
  get files(): readonly WorkspaceFile[] {
    this.#recordTick;
    return this.#record?.files ?? this.#context?.files ?? [];
  }
  get properties(): readonly PropertyDef[] {
    this.#recordTick;
    return (this.#record?.snapshot.properties as PropertyDef[] | undefined) ?? this.#localProperties;
  }
  /** False between binding a folder and opening its catalog: the properties are unknown then. */
  get propertyDefsKnown(): boolean {
    this.#recordTick;
    const ctx = this.#context;
    return !!ctx && !!this.#record && normalizeWorkspacePath(this.#record.rootPath) === normalizeWorkspacePath(ctx.path);
  }
  get notedFilePaths(): ReadonlySet<string> {
    return this.#notedFilePaths;
  }
  get lastPropertyMutationError(): string | null {
    return this.#lastPropertyMutationError;
  }
  get pageConfig(): WorkspacePageConfig {
    return normalizeWorkspacePageConfig(this.properties, this.schema?.page);
  }
  get savedViews(): readonly SavedViewLike[] {
    return this.schema?.savedViews ?? [];
  }
  /** The shared record this pane holds (none before the catalog is open). */
  get record(): WorkspaceRepositoryRecord | null {
    return this.#record;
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
    on('core.file-note.saved', (p) => this.#onFileNoteSaved(p));
    on('core.workspace-page-config.changed', (p) => this.#onPageConfigChanged(p));
    on('core.workspace-values.changed', (p) => this.#onValuesChanged(p));
    on('core.workspace-properties.changed', (p) => this.#onPropertiesChanged(p));
    on('core.workspace-formula-output-types.changed', (p) => this.#onFormulaOutputTypesChanged(p));
    this.#initialized = true;
  }

  destroy(): void {
    for (const s of this.#subscriptions.splice(0)) s.unsubscribe();
    this.#loadGeneration++;
    this.#context = null;
    this.#dropRecord();
    this.#notedFilePaths = new Set();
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
    const previous = this.#record;
    this.#record = record;
    this.#unsubscribeRecord = record.subscribe((changes) => {
      this.#recordTick++;
      for (const c of changes) if (c.filePath) this.pane.calculations?.invalidatePath?.(c.filePath, 'workspace-cell');
    });
    this.#recordTick++;
    if (previous && previous !== record) this.#release(previous);
  }

  #release(record: WorkspaceRepositoryRecord): void {
    record.releaseDemandOwners(this.#ownerPrefix());
    this.host.repository.release(record);
  }

  #dropRecord(): void {
    this.#unsubscribeRecord?.();
    this.#unsubscribeRecord = null;
    const record = this.#record;
    this.#record = null;
    this.#recordTick++;
    if (record) this.#release(record);
  }

  // ---- context and loading -----------------------------------------------------------------------

  #setContext(path: string, patch: Partial<WorkspaceContext> = {}): void {
    const prev = this.#context;
    const same = !!prev && normalizeWorkspacePath(prev.path) === normalizeWorkspacePath(path);
    if (!same) this.#createdProperties.clear();
    this.#context = {
      path,
      schema: patch.schema ?? prev?.schema ?? defaultWorkspaceSchema(),
      files: patch.files ?? (same ? prev!.files : []),
      loading: patch.loading ?? false,
      storageMode: 'storageMode' in patch ? patch.storageMode : same ? prev?.storageMode : undefined,
    };
  }

  #samePath(a: string | null | undefined, b: string | null | undefined): boolean {
    return !!a && !!b && normalizeWorkspacePath(a) === normalizeWorkspacePath(b);
  }

  #failLoad(options: { invalidateTags: boolean }): void {
    this.#context = null;
    this.#dropRecord();
    this.#localProperties = [];
    this.#notedFilePaths = new Set();
    if (options.invalidateTags) this.host.invalidateTagIndex();
  }

  async #fetchRecord(path: string, refreshHeld: boolean): Promise<WorkspaceRepositoryRecord> {
    const held = this.#record;
    if (held && this.#samePath(held.rootPath, path) && !held.disposed) {
      if (refreshHeld) await this.host.repository.refresh(held);
      return held;
    }
    return this.host.repository.acquireByPath(path);
  }

  // Properties this manager created, numbered in the order their creation was confirmed. A record
  // fetched before a creation was confirmed does not list it yet: applying it keeps those.
  #createdProperties = new Map<string, { def: PropertyDef; seq: number }>();
  #creationSeq = 0;

  /** Applies what a fetched record says; false when the load was superseded meanwhile. */
  #applyRecord(record: WorkspaceRepositoryRecord, generation: number, fetchedAfterSeq = this.#creationSeq): boolean {
    if (generation !== this.#loadGeneration) {
      if (record !== this.#record) this.host.repository.release(record);
      return false;
    }
    if (record !== this.#record) this.#hold(record);
    const snapshot = record.snapshot;
    this.#setContext(this.#context?.path ?? record.rootPath, {
      schema: (snapshot.schema as WorkspaceSchema | undefined) ?? this.#context?.schema,
      files: record.files,
      loading: false,
      storageMode: snapshot.storageMode ?? snapshot.descriptor.storageMode,
    });
    this.#notedFilePaths = this.#collectNotedFilePaths(record.files, snapshot.notedFileIds ?? []);
    const properties = snapshot.properties as PropertyDef[];
    const listed = new Set(properties.map((p) => p.id));
    const newer: PropertyDef[] = [];
    for (const [id, entry] of this.#createdProperties) {
      if (entry.seq <= fetchedAfterSeq) this.#createdProperties.delete(id);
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
    const differs = !this.#samePath(this.#context?.path, path);
    if (showLoading || differs) {
      if (differs) this.#notedFilePaths = new Set();
      this.#setContext(path, { schema: differs ? defaultWorkspaceSchema() : undefined, loading: showLoading });
    }
    try {
      await this.host.whenReady?.();
      if (generation !== this.#loadGeneration) return;
      if (!options.catalogOnly) {
        const bound = await this.host.ensurePortableWorkspaceBound(path);
        if (generation !== this.#loadGeneration) return;
        if (!bound) {
          this.#context = null;
          return;
        }
        await this.host.globalTags()?.ready();
        if (generation !== this.#loadGeneration) return;
      }
      if (reconcile === 'foreground') {
        await this.host.invoke('reconcile_workspace_cmd', { path, allowHashRecovery: true });
        if (generation !== this.#loadGeneration) return;
      }
      const creationsBefore = this.#creationSeq;
      const record = await this.#fetchRecord(path, true);
      if (!this.#applyRecord(record, generation, creationsBefore)) return;
      if (!options.catalogOnly) {
        const schema = this.schema;
        await this.registerKnownWorkspace(path, schema?.name?.trim() || getLeafName(path), schema?.icon ?? null, schema?.iconColor ?? null);
      }
      this.pane.columns?.syncPropertyColumns?.();
      if (this.pane.view?.viewMode !== 'details') void this.requestActiveViewSemanticCells();
      if (reconcile === 'background') void this.host.invoke('queue_workspace_reconcile_cmd', { path }).catch(() => undefined);
      this.host.recordPerf?.({ metric: 'workspace-open', durationMs: Date.now() - started, path, reconcile, purpose: options.catalogOnly ? 'catalog' : 'load', files: record.files.length, properties: this.properties.length });
    } catch (err) {
      if (generation !== this.#loadGeneration) return;
      this.#failLoad({ invalidateTags: true });
      this.host.recordPerf?.({ metric: 'workspace-open', path, status: 'error', message: commandErrorText(err) });
      console.error(`The Workspace Folder ${path} could not be loaded`, err);
    }
  }

  /** A page tab's bind: no explorer side effects; rethrows a failure. */
  async bindPageWorkspace(path: string, _options: { fileId?: string } = {}): Promise<void> {
    const generation = ++this.#loadGeneration;
    if (!this.#samePath(this.#context?.path, path)) {
      this.#notedFilePaths = new Set();
      this.#setContext(path, { schema: defaultWorkspaceSchema(), loading: false });
    } else this.#setContext(path, { loading: false });
    try {
      // The global tags (the Tags property's options) and the window's Core (the known Workspace
      // Folders that relation targets resolve in) come first: a tab restored at start binds early.
      await this.host.whenReady?.();
      if (generation !== this.#loadGeneration) return;
      await this.host.globalTags()?.ready();
      if (generation !== this.#loadGeneration) return;
      const creationsBefore = this.#creationSeq;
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
        structured = (await this.host.invoke<boolean>('is_workspace_cmd', { path })) === true;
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
      else if (opts.reconcile === 'background') void this.host.invoke('queue_workspace_reconcile_cmd', { path }).catch(() => undefined);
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
    if (!this.#samePath(this.#context?.path, p.rootPath)) {
      this.#dropRecord();
      this.#notedFilePaths = new Set();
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
    this.#setContext(p.rootPath, { schema, loading: false, storageMode: p.storageMode || undefined });
  }

  /** Opens the member catalog and property definitions of the bound workspace when not yet held. */
  async demandCatalog(): Promise<void> {
    const ctx = this.#context;
    if (!ctx) return;
    if (this.#record && this.#samePath(this.#record.rootPath, ctx.path)) {
      this.pane.columns?.syncPropertyColumns?.();
      return;
    }
    await this.loadWorkspace(ctx.path, { reconcile: 'skip', showLoading: false, catalogOnly: true });
  }

  clearWorkspace(): void {
    this.#loadGeneration++;
    this.#context = null;
    this.#dropRecord();
    this.#localProperties = [];
    this.#notedFilePaths = new Set();
    this.pane.columns?.clearPropertyColumnTracking?.();
  }

  /** The root the last navigation check found for the same path: the root, null, or undefined (unknown). */
  resolvedWorkspaceRootForNavigation(path: string): string | null | undefined {
    if (this.#resolvedNavigationPath === null || !this.#samePath(this.#resolvedNavigationPath, path)) return undefined;
    return this.#resolvedNavigationRoot;
  }

  // ---- properties and schema (local state) -------------------------------------------------------

  /** Overlays the global tags catalog, stores the list and pushes it into the held record. */
  setProperties(properties: readonly PropertyDef[]): void {
    const tags = this.host.globalTags()?.tags ?? [];
    const merged = mergeGlobalProperties(properties as never[], tags) as unknown as PropertyDef[];
    this.#localProperties = merged;
    if (this.#record) {
      this.#record.updateProperties(merged);
      this.#recordTick++;
    }
  }

  setSchema(schema: WorkspaceSchema): void {
    const ctx = this.#context;
    if (!ctx) return;
    this.#context = { ...ctx, schema };
    if (this.#record) {
      this.#record.updateSchema(schema);
      this.#recordTick++;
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
    this.#recordTick;
    return this.#record?.fileIdForPath(filePath);
  }

  getPropertyValueState(filePath: string, propertyId: string): WorkspaceValueCellState {
    const id = this.fileIdForPath(filePath);
    return id ? this.getPropertyValueStateByFileId(id, propertyId) : { status: 'unknown' };
  }

  getPropertyValueStateByFileId(fileId: string, propertyId: string): WorkspaceValueCellState {
    this.#recordTick;
    if (!this.#record || !fileId) return { status: 'unknown' };
    return this.#record.state({ fileId, propertyId });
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
    const record = this.#record;
    if (!record) return Promise.resolve(null);
    return record.replaceDemand(owner, cells, demand).catch(() => null);
  }

  #cross(fileIds: readonly string[], propertyIds: readonly string[]): WorkspaceCellRef[] {
    const out: WorkspaceCellRef[] = [];
    for (const fileId of fileIds) for (const propertyId of propertyIds) out.push({ fileId, propertyId });
    return out;
  }

  async requestPresentationCells(visibleFileIds: readonly string[], overscanFileIds: readonly string[], propertyIds: readonly string[]): Promise<void> {
    await Promise.all([
      this.replaceDemand(this.ownerId('presentation'), this.#cross(visibleFileIds, propertyIds), 'presentation'),
      this.replaceDemand(this.ownerId('overscan'), this.#cross(overscanFileIds, propertyIds), 'overscan'),
    ]);
  }

  async requestPresentationOwnerCells(ownerId: string, cells: WorkspaceCellRef[], demand: 'presentation' | 'overscan' = 'presentation'): Promise<void> {
    await this.replaceDemand(ownerId.startsWith(this.#ownerPrefix()) ? ownerId : this.ownerId(ownerId), cells, demand);
  }

  async requestSemanticCells(fileIds: readonly string[], propertyIds: readonly string[], ownerId = 'semantic'): Promise<void> {
    const owner = ownerId.startsWith(this.#ownerPrefix()) ? ownerId : this.ownerId(ownerId);
    await this.replaceDemand(owner, this.#cross(fileIds, propertyIds), 'semantic');
  }

  releaseSemanticDemand(ownerId = 'semantic'): void {
    const owner = ownerId.startsWith(this.#ownerPrefix()) ? ownerId : this.ownerId(ownerId);
    void this.replaceDemand(owner, [], 'semantic');
  }

  isSemanticCellsReady(fileIds: readonly string[], propertyIds: readonly string[]): boolean {
    this.#recordTick;
    if (!this.#record) return fileIds.length === 0 || propertyIds.length === 0;
    return this.#record.isPopulationReady(this.#cross(fileIds, propertyIds));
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
    const record = this.#record;
    if (!this.#context || !record) return;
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

  // ---- value writes ------------------------------------------------------------------------------

  #emit(name: string, payload: unknown): void {
    try {
      this.host.events.emit(name, plain(payload));
    } catch (err) {
      console.error(`Could not emit ${name}`, err);
    }
  }

  #broadcastDelta(cell: WorkspaceCellDelta, dependentDeltas: readonly WorkspaceCellDelta[]): void {
    this.#emit(VALUES_CHANGED_EVENT, { kind: 'delta', sourcePaneId: this.pane.id, cell, dependentDeltas: [...dependentDeltas] });
  }

  async #memberId(filePath: string, resolve: boolean): Promise<string | null> {
    const id = this.#record?.fileIdForPath(filePath);
    if (id) return id;
    if (!resolve) return null;
    return this.resolveFileId(filePath);
  }

  async setPropertyValue(filePath: string, filename: string, propertyId: string, value: PropertyValue | null): Promise<boolean> {
    const ctx = this.#context;
    if (!ctx) return false;
    try {
      const fileId = await this.#memberId(filePath, true);
      const record = this.#record;
      if (!fileId || !record) return false;
      const started = Date.now();
      const result = await record.mutateCell({ fileId, propertyId }, value, () =>
        this.host.invoke<WorkspaceMutationResult>('set_file_property_value_cmd', { workspacePath: ctx.path, filePath, filename, propertyId, value }),
      );
      this.#afterWrite([propertyId], result.cell ? [result.cell] : [], result.dependentDeltas ?? [], started);
      return true;
    } catch (err) {
      console.error('Could not write the property value', err);
      return false;
    }
  }

  async clearPropertyValue(filePath: string, propertyId: string): Promise<boolean> {
    const ctx = this.#context;
    if (!ctx) return false;
    try {
      const fileId = await this.#memberId(filePath, false);
      const record = this.#record;
      if (!fileId || !record) return false;
      const started = Date.now();
      const result = await record.mutateCell({ fileId, propertyId }, null, () =>
        this.host.invoke<WorkspaceMutationResult>('clear_file_property_value_cmd', { workspacePath: ctx.path, filePath, propertyId }),
      );
      this.#afterWrite([propertyId], result.cell ? [result.cell] : [], result.dependentDeltas ?? [], started);
      return true;
    } catch (err) {
      console.error('Could not clear the property value', err);
      return false;
    }
  }

  async setPropertyValuesAtomic(filePath: string, filename: string, mutations: readonly PropertyValueMutation[]): Promise<boolean> {
    const ctx = this.#context;
    if (!ctx || mutations.length === 0) return false;
    try {
      const fileId = await this.#memberId(filePath, true);
      const record = this.#record;
      if (!fileId || !record) return false;
      const list = dedupeMutations(mutations).map((m) => ({ propertyId: m.propertyId, value: m.value ?? null }));
      const started = Date.now();
      const result = await record.mutateCells(
        list.map((m) => ({ cell: { fileId, propertyId: m.propertyId }, value: m.value })),
        () => this.host.invoke<WorkspaceBatchMutationResult>('set_file_property_values_atomic_cmd', { workspacePath: ctx.path, filePath, filename, mutations: list }),
      );
      this.#afterWrite(list.map((m) => m.propertyId), result.cells ?? [], result.dependentDeltas ?? [], started);
      return true;
    } catch (err) {
      console.error('Could not write the property values', err);
      return false;
    }
  }

  async setFileRelations(filePath: string, filename: string, propertyId: string, targets: readonly RelationTargetLike[]): Promise<boolean> {
    const ctx = this.#context;
    if (!ctx) return false;
    try {
      const fileId = await this.#memberId(filePath, true);
      const record = this.#record;
      if (!fileId || !record) return false;
      const unique = dedupeRelationTargets(targets);
      const existing = record.value({ fileId, propertyId }) ?? {};
      const started = Date.now();
      const result = await record.mutateCell({ fileId, propertyId }, { ...existing, relations: unique }, () =>
        this.host.invoke<WorkspaceMutationResult>('set_file_relations_cmd', { workspacePath: ctx.path, filePath, filename, propertyId, targets: unique }),
      );
      this.#afterWrite([propertyId], result.cell ? [result.cell] : [], result.dependentDeltas ?? [], started);
      return true;
    } catch (err) {
      console.error('Could not write the relations', err);
      return false;
    }
  }

  #afterWrite(propertyIds: readonly string[], cells: readonly WorkspaceCellDelta[], dependents: readonly WorkspaceCellDelta[], started: number): void {
    if (propertyIds.some((id) => isTagsProperty(this.getProperty(id) ?? { id, type: '' }))) this.host.invalidateTagIndex();
    cells.forEach((cell, i) => this.#broadcastDelta(cell, i === 0 ? dependents : []));
    const last = cells.at(-1);
    this.host.recordPerf?.({ metric: 'edit-acknowledgement', durationMs: Date.now() - started, dependentCells: dependents.length, mutationVersion: last?.mutationVersion ?? 0 });
  }

  /** Refetches a scope of cells for writers that cannot answer exact deltas, and tells the other panes. */
  async requestScopedPropertyValueRefetch(scope: { filePaths: readonly string[]; propertyIds?: readonly string[]; reason: 'legacy' | 'plugin' }): Promise<void> {
    const ctx = this.#context;
    if (!ctx || !scope.filePaths || scope.filePaths.length === 0) return;
    let workspaceId = (this.schema?.workspaceId as string | undefined) || this.#record?.workspaceId || '';
    if (!workspaceId) {
      try {
        workspaceId = (await this.host.invoke<string>('get_workspace_id_cmd', { path: ctx.path })) ?? '';
      } catch {
        workspaceId = '';
      }
    }
    const event: Record<string, unknown> = {
      kind: 'refetch',
      sourcePaneId: this.pane.id,
      workspaceId,
      workspacePath: ctx.path,
      filePaths: [...new Set(scope.filePaths)],
      reason: scope.reason,
    };
    if (scope.propertyIds && scope.propertyIds.length > 0) event.propertyIds = [...new Set(scope.propertyIds)];
    await this.#refreshScope(event);
    this.#emit(VALUES_CHANGED_EVENT, event);
  }

  async #refreshScope(event: Record<string, unknown>): Promise<void> {
    const record = this.#record;
    if (!record) return;
    const ids = new Set<string>();
    for (const p of (event.filePaths as string[] | undefined) ?? []) {
      const id = record.fileIdForPath(p);
      if (id) ids.add(id);
    }
    const members = new Set(this.files.map((f) => f.id));
    for (const id of (event.fileIds as string[] | undefined) ?? []) if (members.has(id)) ids.add(id);
    if (ids.size === 0) return;
    const propertyIds = (event.propertyIds as string[] | undefined) ?? this.properties.map((p) => p.id);
    const fileIds = [...ids];
    this.host.repository.invalidateDerivedForRefetch(record.workspaceId, propertyIds, fileIds);
    const cells = this.#cross(fileIds, propertyIds);
    for (const c of cells) record.invalidate(c);
    this.#recordTick++;
    await record.request(cells, 'semantic').catch(() => undefined);
    this.host.recordPerf?.({ metric: 'edit-replay', paths: fileIds.length, reason: String(event.reason ?? '') });
  }

  #eventMatches(workspaceId: unknown, workspacePath: unknown): boolean {
    const ctx = this.#context;
    if (!ctx) return false;
    const mine = this.workspaceId;
    if (typeof workspaceId === 'string' && workspaceId && mine) return workspaceId === mine;
    return typeof workspacePath === 'string' && this.#samePath(workspacePath, ctx.path);
  }

  #onValuesChanged(payload: any): void {
    if (!this.#context || !payload || payload.sourcePaneId === this.pane.id) return;
    if (payload.kind === 'delta') {
      const deltas: WorkspaceCellDelta[] = [payload.cell, ...(payload.dependentDeltas ?? [])].filter(Boolean);
      if (!deltas.some((d) => this.#eventMatches(d.workspaceId, d.workspacePath))) return;
      this.#applyCanonicalDeltas(deltas);
    } else if (payload.kind === 'refetch') {
      if (!this.#eventMatches(payload.workspaceId, payload.workspacePath)) return;
      void this.#refreshScope(payload);
    }
  }

  #applyCanonicalDeltas(deltas: readonly WorkspaceCellDelta[]): void {
    const record = this.#record;
    if (record) {
      const own = deltas.filter((d) => this.#eventMatches(d.workspaceId, d.workspacePath));
      if (own.length > 0) record.applyCanonicalDeltas(own.map((d) => ({ ...d })));
      this.#recordTick++;
      // A value written elsewhere for a file that has just become a member (a paste, a drop): the
      // catalog is read again so that the file's cells can be found by its path.
      if (own.some((d) => d.fileId && !record.filePathForId(d.fileId))) this.host.repository.refreshCatalog?.(record.workspaceId);
    }
    this.host.repository.invalidateDerivedForDeltas(deltas);
  }

  /** After a schema change: derived cells of the property are refreshed (failures are ignored). */
  async refreshDerivedForProperty(propertyId: string): Promise<void> {
    const ctx = this.#context;
    if (!ctx) return;
    try {
      const deltas = await this.host.invoke<WorkspaceCellDelta[]>('invalidate_derived_for_property_cmd', { workspacePath: ctx.path, propertyId });
      if (Array.isArray(deltas) && deltas.length > 0) {
        this.#applyCanonicalDeltas(deltas);
        this.#broadcastDelta(deltas[0], deltas.slice(1));
      }
    } catch {
      // The schema change has committed; derived values repair themselves on the next fetch.
    }
    const id = this.workspaceId;
    if (id) this.host.repository.invalidateDerivedForPropertyChange(id, propertyId);
  }

  // ---- member identity ---------------------------------------------------------------------------

  async resolveFileId(filePath: string): Promise<string | null> {
    const norm = normalizeForCompare(filePath);
    const member = this.files.find((f) => normalizeForCompare(f.path) === norm);
    if (member) return member.id;
    const id = this.#record?.fileIdForPath(filePath);
    if (id) return id;
    const leaf = getLeafName(filePath);
    if (!leaf) return null;
    return this.addMemberToWorkspace(filePath, leaf);
  }

  async addMemberToWorkspace(filePath: string, filename: string): Promise<string | null> {
    const ctx = this.#context;
    if (!ctx) return null;
    try {
      const added = await this.host.invoke<{ id?: string } | string | null>('add_file_to_workspace_cmd', { workspacePath: ctx.path, filePath, filename });
      const files = await this.host.invoke<WorkspaceFile[]>('get_workspace_files_cmd', { path: ctx.path });
      if (Array.isArray(files)) {
        if (this.#context === ctx || this.#samePath(this.#context?.path, ctx.path)) this.#setContext(ctx.path, { files });
        this.#record?.updateFiles(files);
        this.#recordTick++;
      }
      const addedId = typeof added === 'string' ? added : added?.id;
      return this.#record?.fileIdForPath(filePath) ?? addedId ?? (Array.isArray(files) ? files.find((f) => this.#samePath(f.path, filePath))?.id : undefined) ?? null;
    } catch (err) {
      console.error(`Could not add ${filePath} to the Workspace Folder`, err);
      return null;
    }
  }

  // ---- notes -------------------------------------------------------------------------------------

  async getFileNote(filePath: string): Promise<string | null> {
    const ctx = this.#context;
    if (!ctx) return null;
    try {
      const note = await this.host.invoke<string | { content?: string } | null>('get_file_note_cmd', { workspacePath: ctx.path, filePath });
      if (typeof note === 'string') return note;
      return typeof note?.content === 'string' ? note.content : null;
    } catch {
      return null;
    }
  }

  async setFileNote(filePath: string, content: string): Promise<boolean> {
    const ctx = this.#context;
    if (!ctx) return false;
    try {
      await this.host.invoke('set_file_note_cmd', { workspacePath: ctx.path, filePath, content });
    } catch (err) {
      console.error('Could not save the note', err);
      return false;
    }
    this.#emit(FILE_NOTE_SAVED_EVENT, { path: filePath, workspacePath: ctx.path, hasNote: content.trim() !== '' });
    return true;
  }

  hasFileNote(filePath: string): boolean {
    return this.#notedFilePaths.has(normalizeForCompare(filePath));
  }

  #onFileNoteSaved(payload: any): void {
    const ctx = this.#context;
    if (!ctx || !payload || typeof payload.path !== 'string' || typeof payload.workspacePath !== 'string') return;
    if (normalizeForCompare(payload.workspacePath) !== normalizeForCompare(ctx.path)) return;
    const next = new Set(this.#notedFilePaths);
    const key = normalizeForCompare(payload.path);
    if (payload.hasNote) next.add(key);
    else next.delete(key);
    this.#notedFilePaths = next;
  }

  // ---- schema events -----------------------------------------------------------------------------

  #onPageConfigChanged(payload: any): void {
    const ctx = this.#context;
    if (!ctx || !payload || !this.#samePath(payload.workspacePath, ctx.path)) return;
    const schema = this.schema ?? defaultWorkspaceSchema();
    this.setSchema({ ...schema, page: payload.page });
  }

  #onPropertiesChanged(payload: any): void {
    const record = this.#record;
    if (!record || !payload || payload.sourcePaneId === this.pane.id) return;
    if (!Array.isArray(payload.workspaceIds) || !payload.workspaceIds.includes(record.workspaceId)) return;
    void (async () => {
      try {
        await this.host.repository.refresh(record);
        if (record !== this.#record) return;
        this.setProperties(record.snapshot.properties as PropertyDef[]);
        this.pane.columns?.syncPropertyColumns?.();
      } catch (err) {
        console.error('Failed to refresh Relation Property changes', err);
      }
    })();
  }

  #onFormulaOutputTypesChanged(payload: any): void {
    if (!payload || !this.#context || !this.#eventMatches(payload.workspaceId, payload.workspacePath)) return;
    const ids = new Set<string>(Array.isArray(payload.propertyIds) ? payload.propertyIds : []);
    const pane = this.pane;
    const run = <T>(fn: () => T) => (pane.runWithoutDirectorySave ? pane.runWithoutDirectorySave(fn) : fn());
    run(() => {
      if (Array.isArray(payload.savedViews)) pane.applyFormulaRetypedSavedViews?.(payload.savedViews);
      const view = pane.view;
      const scalar = (id: string) => formulaScalarConsumerType(this.getProperty(id)) !== undefined;
      const kindOf = (id: string) => formulaOutputKind(this.getProperty(id));
      if (view?.sort?.criteria) {
        const kept = view.sort.criteria.filter((c) => {
          const id = propertyIdOfKey(sortKeyOf(c));
          return !id || !ids.has(id) || scalar(id);
        });
        if (kept.length !== view.sort.criteria.length) view.sort.criteria = kept;
      }
      if (view?.filter && view.filter.filterGroup !== undefined) {
        const next = normalizeFormulaFilterGroupConsumers(view.filter.filterGroup, this.properties, [...ids]);
        if (next !== view.filter.filterGroup) view.filter.filterGroup = next;
      }
      const groupBy = propertyIdOfKey(view?.group?.groupBy);
      if (view?.group && groupBy && ids.has(groupBy) && !scalar(groupBy)) view.group.groupBy = null;
      const source = propertyIdOfKey(view?.calendarDateSource);
      if (view && source && ids.has(source) && !['date', 'date-range'].includes(kindOf(source) ?? '')) view.calendarDateSource = 'modified';
      for (const id of ids) pane.columns?.setColumnCalculation?.(`${PROP_COLUMN_PREFIX}${id}`, 'none');
    });
    pane.requestActiveViewSemanticDemand?.();
  }

  // ---- property operations -----------------------------------------------------------------------

  #fail(message: string, toast: boolean): void {
    this.#lastPropertyMutationError = message;
    if (toast) this.host.toastError(message);
  }

  #revealColumn(id: string, save: boolean): void {
    const pane = this.pane;
    const reveal = () => {
      pane.columns?.syncPropertyColumns?.();
      pane.columns?.setColumnVisible?.(`${PROP_COLUMN_PREFIX}${id}`, true);
    };
    if (save || !pane.runWithoutDirectorySave) reveal();
    else pane.runWithoutDirectorySave(reveal);
  }

  #syncColumnsWithoutSave(): void {
    const pane = this.pane;
    const sync = () => pane.columns?.syncPropertyColumns?.();
    if (pane.runWithoutDirectorySave) pane.runWithoutDirectorySave(sync);
    else sync();
  }

  #patchProperty(id: string, patch: (p: PropertyDef) => PropertyDef): void {
    this.setProperties(this.properties.map((p) => (p.id === id ? patch(p) : p)));
  }

  async createProperty(displayName: string, propertyType: string, config?: Record<string, unknown> | null): Promise<PropertyDef | null> {
    this.#lastPropertyMutationError = null;
    const ctx = this.#context;
    if (!ctx) {
      this.#fail('Open a Workspace Folder before adding a property.', true);
      return null;
    }
    const singletons: Record<string, string> = { tags: 'Tags', rating: 'Rating', calendar: 'Calendar' };
    if (singletons[propertyType] && this.properties.some((p) => p.type === propertyType || p.id === propertyType)) {
      this.#fail(`This Workspace Folder already has a ${singletons[propertyType]} property.`, true);
      return null;
    }
    const id = singletons[propertyType] ? propertyType : (this.host.newId?.() ?? uuid());
    let finalConfig: Record<string, unknown> | null = config ?? null;
    if (propertyType === 'tags') finalConfig = { ...(config ?? {}), options: [...(this.host.globalTags()?.tags ?? [])].map((o) => ({ ...o })) };
    const optimistic: PropertyDef = { id, name: id, displayName, type: propertyType, sortOrder: this.properties.length, ...(finalConfig ? { config: finalConfig } : {}) } as PropertyDef;
    this.setProperties([...this.properties, optimistic]);
    this.#revealColumn(id, false);
    try {
      const created = await this.host.invoke<PropertyDef>('create_property_cmd', {
        workspacePath: ctx.path,
        propertyId: id,
        name: id,
        displayName,
        propertyType,
        config: finalConfig,
      });
      const def = created && typeof created === 'object' && created.id ? created : optimistic;
      if (this.#context && this.#samePath(this.#context.path, ctx.path)) this.#createdProperties.set(def.id, { def, seq: ++this.#creationSeq });
      const list = this.properties;
      this.setProperties(list.some((p) => p.id === id) ? list.map((p) => (p.id === id ? def : p)) : [...list, def]);
      this.pane.persistColumnLayout?.();
      if (propertyType === 'tags' || propertyType === 'multi-select') this.host.invalidateTagIndex();
      // The new column was shown before the folder had the property: a Formula or Rollup cell read in
      // between was answered without its definition (no result) and is read again now.
      const record = this.#record;
      if ((propertyType === 'formula' || propertyType === 'rollup') && record && this.#samePath(record.rootPath, ctx.path)) record.refreshHydratedProperties([def.id]);
      return this.getProperty(def.id) ?? def;
    } catch (err) {
      this.setProperties(this.properties.filter((p) => p.id !== id));
      this.#syncColumnsWithoutSave();
      this.#fail(failureMessage(err, 'Could not create the property.'), true);
      return null;
    }
  }

  /** Copies a Date property's values into the Calendar property (civil dates stay days); answers the count. */
  async copyDatePropertyValuesToCalendar(sourcePropertyId: string, calendarPropertyId: string): Promise<number> {
    try {
      return await copyDatePropertyValuesToCalendar(this, sourcePropertyId, calendarPropertyId);
    } catch (err) {
      console.error('Could not copy the Date values into the Calendar', err);
      return 0;
    }
  }

  async createRelationProperty(creation: RelationPropertyCreation): Promise<PropertyDef | null> {
    this.#lastPropertyMutationError = null;
    const ctx = this.#context;
    if (!ctx) {
      this.#fail('Open a Workspace Folder before adding a Relation Property.', true);
      return null;
    }
    try {
      const answer = await this.host.invoke<{ property: PropertyDef; counterpartWorkspaceId?: string | null }>('create_relation_property_cmd', {
        workspacePath: ctx.path,
        targetWorkspacePath: creation.targetWorkspacePath,
        displayName: creation.displayName,
        counterpartDisplayName: creation.counterpartDisplayName ?? null,
        direction: creation.direction,
      });
      const property = answer.property;
      this.setProperties([...this.properties.filter((p) => p.id !== property.id), property]);
      this.#revealColumn(property.id, true);
      if (answer.counterpartWorkspaceId) {
        const ids = [this.workspaceId, answer.counterpartWorkspaceId].filter((x): x is string => !!x);
        this.#emit(PROPERTIES_CHANGED_EVENT, { workspaceIds: ids, sourcePaneId: this.pane.id });
      }
      return property;
    } catch (err) {
      this.#fail(failureMessage(err, 'Could not create the Relation Property.'), true);
      return null;
    }
  }

  async convertRelationToTwoWay(propertyId: string, counterpartDisplayName: string): Promise<boolean> {
    this.#lastPropertyMutationError = null;
    const ctx = this.#context;
    if (!ctx) return false;
    try {
      const answer = await this.host.invoke<{ property?: PropertyDef; affectedWorkspaceIds?: string[] }>('convert_relation_to_two_way_cmd', {
        workspacePath: ctx.path,
        propertyId,
        counterpartDisplayName,
      });
      if (answer?.property) this.#patchProperty(propertyId, () => answer.property!);
      this.#emit(PROPERTIES_CHANGED_EVENT, { workspaceIds: answer?.affectedWorkspaceIds ?? [], sourcePaneId: this.pane.id });
      return true;
    } catch (err) {
      this.#fail(failureMessage(err, 'Could not convert the Relation Property.'), false);
      return false;
    }
  }

  async changeTwoWayRelation(propertyId: string, keep: 'this' | 'counterpart' | 'none'): Promise<boolean> {
    this.#lastPropertyMutationError = null;
    const ctx = this.#context;
    if (!ctx) return false;
    try {
      const answer = await this.host.invoke<{ property?: PropertyDef; affectedWorkspaceIds?: string[] }>('change_two_way_relation_cmd', { workspacePath: ctx.path, propertyId, keep });
      if (keep === 'this' && answer?.property) this.#patchProperty(propertyId, () => answer.property!);
      else this.setProperties(this.properties.filter((p) => p.id !== propertyId));
      this.pane.columns?.syncPropertyColumns?.();
      this.#emit(PROPERTIES_CHANGED_EVENT, { workspaceIds: answer?.affectedWorkspaceIds ?? [], sourcePaneId: this.pane.id });
      return true;
    } catch (err) {
      this.#fail(failureMessage(err, 'Could not update the Two-way Relation.'), false);
      return false;
    }
  }

  async updateProperty(propertyId: string, patch: { displayName?: string; icon?: string | null; config?: Record<string, unknown> | null }): Promise<boolean> {
    this.#lastPropertyMutationError = null;
    const ctx = this.#context;
    if (!ctx) {
      this.#fail('Open a Workspace Folder before updating a property.', false);
      return false;
    }
    const has = (k: string) => Object.prototype.hasOwnProperty.call(patch, k) && (patch as Record<string, unknown>)[k] !== undefined;
    if (!has('displayName') && !has('icon') && !has('config')) return true;
    const applyIdentity = (p: PropertyDef): PropertyDef => {
      const next: PropertyDef = { ...p };
      if (has('displayName')) next.displayName = patch.displayName;
      if (has('icon')) {
        if (patch.icon === null) delete next.icon;
        else next.icon = patch.icon;
      }
      return next;
    };
    const current = this.getProperty(propertyId);
    try {
      if (current?.type === 'formula' && patch.config && (patch.config as { formula?: unknown }).formula) {
        return await this.#updateFormula(ctx.path, current, patch, has, applyIdentity);
      }
      const args: Record<string, unknown> = { workspacePath: ctx.path, propertyId };
      if (has('displayName')) args.displayName = patch.displayName;
      if (has('icon')) args.icon = patch.icon;
      if (has('config')) args.config = patch.config;
      await this.host.invoke('update_property_cmd', args);
      this.#patchProperty(propertyId, (p) => {
        const next = applyIdentity(p);
        if (has('config')) next.config = patch.config as PropertyDef['config'];
        return next;
      });
      this.pane.columns?.syncPropertyColumns?.();
      if (has('config')) await this.refreshDerivedForProperty(propertyId);
      return true;
    } catch (err) {
      this.#fail(failureMessage(err, 'Could not update the property.'), false);
      return false;
    }
  }

  async #updateFormula(
    workspacePath: string,
    current: PropertyDef,
    patch: { displayName?: string; icon?: string | null; config?: Record<string, unknown> | null },
    has: (k: string) => boolean,
    applyIdentity: (p: PropertyDef) => PropertyDef,
  ): Promise<boolean> {
    const config = patch.config as Record<string, unknown>;
    // The planner's code loads with the first edit (a failed load fails the edit like a failed save).
    if (this.host.planFormulaRetype) await this.host.formulaRetypeReady?.();
    const plan = this.host.planFormulaRetype ? this.host.planFormulaRetype(this.properties, current.id, config) : { ok: true as const, updates: [{ propertyId: current.id, config }] };
    if (!plan.ok) {
      const first = plan.diagnostics[0];
      const message = typeof first === 'string' ? first : first?.message;
      this.#fail(message || 'The Formula output type is incompatible with a dependent Formula.', false);
      return false;
    }
    const configs: Record<string, Record<string, unknown>> = {};
    for (const u of plan.updates) configs[u.propertyId] = u.config;
    const args: Record<string, unknown> = { workspacePath, propertyId: current.id, formulaConfigs: configs };
    if (has('displayName')) args.displayName = patch.displayName;
    if (has('icon')) args.icon = patch.icon;
    const answer = await this.host.invoke<{ semanticChanged?: boolean }>('update_formula_property_cmd', args);
    const retyped = Object.keys(configs).filter((id) => formulaOutputKind(this.getProperty(id)) !== formulaOutputKind({ id, type: 'formula', config: configs[id] }));
    this.setProperties(
      this.properties.map((p) => {
        let next = p.id === current.id ? applyIdentity(p) : p;
        if (configs[p.id]) next = { ...next, config: configs[p.id] as PropertyDef['config'] };
        return next;
      }),
    );
    this.pane.columns?.syncPropertyColumns?.();
    if (retyped.length > 0) {
      const before = this.savedViews as SavedViewLike[];
      const views = normalizeFormulaSavedViewsConsumers(before, this.properties, retyped);
      const schema = this.schema;
      if (schema) this.setSchema({ ...schema, savedViews: views });
      views.forEach((v, i) => {
        if (v !== before[i]) void this.host.saveSavedView?.(workspacePath, v)?.catch((err) => console.error('Formula saved-view normalization', err));
      });
      this.#emit(FORMULA_OUTPUT_TYPES_CHANGED_EVENT, {
        ...(this.workspaceId ? { workspaceId: this.workspaceId } : {}),
        workspacePath,
        propertyIds: retyped,
        savedViews: views,
        sourcePaneId: this.pane.id,
      });
    }
    if (answer?.semanticChanged) await this.refreshDerivedForProperty(current.id);
    return true;
  }

  async deleteProperty(propertyId: string): Promise<boolean> {
    this.#lastPropertyMutationError = null;
    const ctx = this.#context;
    if (!ctx) return false;
    const property = this.getProperty(propertyId);
    try {
      await this.host.invoke('delete_property_cmd', { workspacePath: ctx.path, propertyId });
    } catch (err) {
      console.error('Could not delete the property', err);
      return false;
    }
    this.#createdProperties.delete(propertyId);
    await this.refreshDerivedForProperty(propertyId);
    this.#invalidatePropertyCells(propertyId);
    this.setProperties(this.properties.filter((p) => p.id !== propertyId));
    if (property?.type === 'calendar') this.#moveCalendarConsumers(propertyId);
    this.pane.columns?.syncPropertyColumns?.();
    if (property && (property.type === 'tags' || property.type === 'multi-select')) this.host.invalidateTagIndex();
    return true;
  }

  #moveCalendarConsumers(propertyId: string): void {
    const ctx = this.#context;
    const schema = this.schema;
    if (!ctx || !schema) return;
    const changed: SavedViewLike[] = [];
    const views = (schema.savedViews ?? []).map((v) => {
      if (v.calendarDateSource !== propertyId) return v;
      const next = { ...v, calendarDateSource: 'modified' };
      changed.push(next);
      return next;
    });
    if (changed.length > 0) {
      this.setSchema({ ...schema, savedViews: views });
      for (const v of changed) void this.host.saveSavedView?.(ctx.path, v)?.catch((err) => console.error('Calendar saved-view fallback', err));
    }
    if (this.pane.view && propertyIdOfKey(this.pane.view.calendarDateSource) === propertyId) {
      this.pane.view.calendarDateSource = 'modified';
      (this.pane.persistCalendarAutoSave ?? this.pane.saveAutoToActiveView)?.call(this.pane);
    }
  }

  async reorderProperties(propertyIds: readonly string[]): Promise<boolean> {
    const ctx = this.#context;
    if (!ctx) return false;
    try {
      await this.host.invoke('reorder_properties_cmd', { workspacePath: ctx.path, propertyIds: [...propertyIds] });
    } catch {
      return false;
    }
    const byId = new Map(this.properties.map((p) => [p.id, p]));
    const next: PropertyDef[] = [];
    for (const id of propertyIds) {
      const p = byId.get(id);
      if (p) next.push({ ...p, sortOrder: next.length });
    }
    this.setProperties(next);
    this.pane.columns?.syncPropertyColumns?.();
    return true;
  }

  // ---- option operations -------------------------------------------------------------------------

  #optionOwner(optionId: string): { property: PropertyDef; option: PropertyOption } | null {
    for (const property of this.properties) {
      const option = ((property.config?.options as PropertyOption[] | undefined) ?? []).find((o) => o.id === optionId);
      if (option) return { property, option };
    }
    return null;
  }

  async addPropertyOption(propertyId: string, value: string, color?: unknown, optionId?: string, icon?: string | null): Promise<PropertyOption | null> {
    const ctx = this.#context;
    if (!ctx) return null;
    if (propertyId === 'tags') {
      const tags = this.host.globalTags();
      const option = await tags?.upsertOption({ id: optionId ?? this.host.newId?.() ?? uuid(), value, color: (color ?? null) as never, icon: icon ?? null });
      if (!option) return null;
      this.setProperties(this.properties);
      this.host.invalidateTagIndex();
      return option;
    }
    try {
      const option = await this.host.invoke<PropertyOption>('add_property_option_cmd', {
        workspacePath: ctx.path,
        propertyId,
        value,
        color: color ?? null,
        optionId: optionId ?? null,
        icon: icon ?? null,
      });
      this.#patchProperty(propertyId, (p) => ({ ...p, config: { ...(p.config ?? {}), options: [...((p.config?.options as PropertyOption[] | undefined) ?? []), option] } }));
      if (isTagsProperty(this.getProperty(propertyId))) this.host.invalidateTagIndex();
      await this.refreshDerivedForProperty(propertyId);
      return option;
    } catch {
      return null;
    }
  }

  async updatePropertyOption(optionId: string, value: string, color?: unknown, icon?: string | null): Promise<boolean> {
    const ctx = this.#context;
    if (!ctx) return false;
    const owner = this.#optionOwner(optionId);
    if (!owner) return false;
    const sentColor = color ?? owner.option.color ?? null;
    const sentIcon = icon === undefined ? (owner.option.icon ?? null) : icon;
    if (isTagsProperty(owner.property)) {
      const updated = await this.host.globalTags()?.upsertOption({ id: optionId, value, color: sentColor as never, icon: sentIcon });
      if (!updated) return false;
      this.setProperties(this.properties);
      this.host.invalidateTagIndex();
      await this.refreshDerivedForProperty(owner.property.id);
      return true;
    }
    try {
      await this.host.invoke('update_property_option_cmd', { workspacePath: ctx.path, optionId, value, color: sentColor, icon: sentIcon ?? null });
    } catch {
      return false;
    }
    this.setProperties(
      this.properties.map((p) => {
        const options = p.config?.options as PropertyOption[] | undefined;
        if (!options?.some((o) => o.id === optionId)) return p;
        return { ...p, config: { ...p.config, options: options.map((o) => (o.id === optionId ? { ...o, value, color: sentColor as never, icon: sentIcon } : o)) } };
      }),
    );
    await this.refreshDerivedForProperty(owner.property.id);
    return true;
  }

  #invalidatePropertyCells(propertyId: string): void {
    const record = this.#record;
    if (!record) return;
    for (const f of record.files) record.invalidate({ fileId: f.id, propertyId });
    this.#recordTick++;
  }

  async deletePropertyOption(optionId: string): Promise<boolean> {
    const ctx = this.#context;
    if (!ctx) return false;
    const owner = this.#optionOwner(optionId);
    if (!owner) return false;
    if (isTagsProperty(owner.property)) {
      const ok = (await this.host.globalTags()?.retireTag(optionId)) === true;
      if (!ok) return false;
      this.setProperties(this.properties);
      this.#invalidatePropertyCells(owner.property.id);
      this.host.invalidateTagIndex();
      await this.refreshDerivedForProperty(owner.property.id);
      return true;
    }
    try {
      await this.host.invoke('delete_property_option_cmd', { workspacePath: ctx.path, optionId });
    } catch {
      return false;
    }
    this.#patchProperty(owner.property.id, (p) => ({ ...p, config: { ...p.config, options: ((p.config?.options as PropertyOption[]) ?? []).filter((o) => o.id !== optionId) } }));
    this.#invalidatePropertyCells(owner.property.id);
    await this.refreshDerivedForProperty(owner.property.id);
    return true;
  }

  async reorderPropertyOptions(propertyId: string, optionIds: readonly string[]): Promise<boolean> {
    const ctx = this.#context;
    if (!ctx) return false;
    try {
      await this.host.invoke('reorder_property_options_cmd', { workspacePath: ctx.path, propertyId, optionIds: [...optionIds] });
    } catch {
      return false;
    }
    this.#patchProperty(propertyId, (p) => {
      const byId = new Map(((p.config?.options as PropertyOption[] | undefined) ?? []).map((o) => [o.id, o]));
      const options: PropertyOption[] = [];
      for (const id of optionIds) {
        const o = byId.get(id);
        if (o) options.push({ ...o, sortOrder: options.length });
      }
      return { ...p, config: { ...p.config, options } };
    });
    await this.refreshDerivedForProperty(propertyId);
    return true;
  }

  // ---- page configuration ------------------------------------------------------------------------

  async updatePageConfig(config: Partial<WorkspacePageConfig>): Promise<boolean> {
    const ctx = this.#context;
    if (!ctx) return false;
    const page = normalizeWorkspacePageConfig(this.properties, config);
    try {
      await this.host.invoke('update_workspace_page_config_cmd', { path: ctx.path, page });
    } catch {
      return false;
    }
    this.setSchema({ ...(this.schema ?? defaultWorkspaceSchema()), page });
    this.#emit(PAGE_CONFIG_CHANGED_EVENT, { workspacePath: ctx.path, page });
    return true;
  }

  setPagePropertyVisibility(propertyId: string, visibility: PagePropertyVisibility): Promise<boolean> {
    const current = this.pageConfig;
    const map = { ...current.propertyVisibility };
    if (visibility === 'not-empty') delete map[propertyId];
    else map[propertyId] = visibility;
    return this.updatePageConfig({ ...current, propertyVisibility: map });
  }

  setPagePropertyOrder(propertyOrder: readonly string[]): Promise<boolean> {
    return this.updatePageConfig({ ...this.pageConfig, propertyOrder: [...propertyOrder] });
  }

  async setPageCompactProperties(compact: boolean): Promise<boolean> {
    const current = this.pageConfig;
    if (current.compactProperties === compact) return true;
    return this.updatePageConfig({ ...current, compactProperties: compact });
  }

  async setPageFullWidth(fullWidth: boolean): Promise<boolean> {
    const current = this.pageConfig;
    if (current.fullWidth === fullWidth) return true;
    return this.updatePageConfig({ ...current, fullWidth });
  }

  // ---- saved views -------------------------------------------------------------------------------

  async saveView(view: SavedViewLike): Promise<SavedViewLike | null> {
    const ctx = this.#context;
    if (!ctx) return null;
    try {
      const saved = (await this.host.invoke<SavedViewLike>('save_workspace_view_cmd', { path: ctx.path, view })) ?? view;
      const views = [...this.savedViews];
      const at = views.findIndex((v) => v.id === saved.id);
      if (at >= 0) views[at] = saved;
      else views.push(saved);
      this.setSchema({ ...(this.schema ?? defaultWorkspaceSchema()), savedViews: views });
      return saved;
    } catch {
      return null;
    }
  }

  async deleteView(viewId: string): Promise<boolean> {
    const ctx = this.#context;
    if (!ctx) return false;
    try {
      await this.host.invoke('delete_workspace_view_cmd', { path: ctx.path, viewId });
    } catch {
      return false;
    }
    this.setSchema({ ...(this.schema ?? defaultWorkspaceSchema()), savedViews: this.savedViews.filter((v) => v.id !== viewId) });
    return true;
  }

  patchSchemaSavedViews(views: readonly SavedViewLike[]): void {
    const schema = this.schema;
    if (schema) this.setSchema({ ...schema, savedViews: [...views] });
  }

  // ---- schema, identity, registration ------------------------------------------------------------

  async isWorkspace(path: unknown): Promise<boolean> {
    if (!isPlainPath(path)) return false;
    try {
      return (await this.host.invoke<boolean>('is_workspace_cmd', { path })) === true;
    } catch {
      return false;
    }
  }

  async getSchema(path: string): Promise<WorkspaceSchema | null> {
    try {
      return (await readWorkspaceSchema<WorkspaceSchema>(path, this.host)) ?? null;
    } catch {
      return null;
    }
  }

  async saveSchema(path: string, schema: WorkspaceSchema): Promise<boolean> {
    try {
      await this.host.invoke('save_workspace_schema_cmd', { path, schema });
    } catch {
      return false;
    }
    if (this.#samePath(this.#context?.path, path)) this.setSchema(schema);
    this.host.invalidateTagIndex();
    return true;
  }

  async updateWorkspaceIdentity(path: string, patch: WorkspaceIdentityPatch): Promise<boolean> {
    const schema = await this.getSchema(path);
    if (!schema) return false;
    const next = applyWorkspaceIdentityPatch(schema, patch);
    if (!(await this.saveSchema(path, next))) return false;
    this.host.repository.updateOpenSchema(path, next);
    this.#recordTick++;
    await this.registerKnownWorkspace(path, next.name?.trim() || getLeafName(path), next.icon ?? null, next.iconColor ?? null);
    return true;
  }

  async initWorkspace(path: string, name?: string | null, icon?: string | null): Promise<WorkspaceSchema | null> {
    try {
      let schema = await this.host.invoke<WorkspaceSchema>('init_workspace_cmd', { path, name: name ?? null });
      if (!schema) return null;
      const trimmedIcon = icon?.trim();
      if (trimmedIcon) {
        schema = applyWorkspaceIdentityPatch(schema, { icon: trimmedIcon });
        await this.host.invoke('save_workspace_schema_cmd', { path, schema });
      }
      await this.registerKnownWorkspace(path, name?.trim() || getLeafName(path), schema.icon ?? null, schema.iconColor ?? null);
      if (this.#samePath(this.pane.navigation?.currentPath, path)) {
        await this.loadWorkspace(path);
        await this.pane.bindSavedViewsForNavigation?.(path);
      }
      return schema;
    } catch (err) {
      console.error(`Could not make ${path} a Workspace Folder`, err);
      return null;
    }
  }

  async registerKnownWorkspace(path: string, name: string, icon?: string | null, iconColor?: unknown, refresh = true): Promise<void> {
    try {
      const list = [...this.host.knownWorkspaces()];
      let workspaceId: string | undefined;
      if (await this.isWorkspace(path)) {
        try {
          const id = await this.host.invoke<string>('get_workspace_id_cmd', { path });
          if (typeof id === 'string' && id) workspaceId = id;
        } catch {
          workspaceId = undefined;
        }
      }
      const entry: KnownEntry = { path, name, lastOpened: this.host.now?.() ?? Date.now() };
      if (workspaceId) entry.workspaceId = workspaceId;
      if (typeof icon === 'string' && icon.trim()) entry.icon = icon.trim();
      if (iconColor !== undefined && iconColor !== null) entry.iconColor = iconColor;
      const next = mergeKnownEntry(list, entry, (a, b) => normalizeForCompare(a) === normalizeForCompare(b));
      await this.host.setKnownWorkspaces(next);
      if (refresh) await this.host.refreshWorkspaceFolderSummaries();
      this.host.invalidateTagIndex();
    } catch (err) {
      console.error(`Could not register ${path} as a known Workspace Folder`, err);
    }
  }

  async mergeDiscoveredWorkspacePaths(paths: readonly string[]): Promise<void> {
    const seen = new Set<string>();
    for (const p of paths) {
      if (!isPlainPath(p)) continue;
      const key = normalizeForCompare(p);
      if (seen.has(key)) continue;
      seen.add(key);
      await this.registerKnownWorkspace(p, getLeafName(p), null, null, false);
    }
    try {
      await this.host.refreshWorkspaceFolderSummaries();
    } catch (err) {
      console.error('Could not refresh the Workspace Folder summaries', err);
    }
  }

  /**
   * Makes sure the action's folder is a Workspace Folder (creating one when needed; callers for the
   * same folder share one preparation), reconciles a file target's member, refreshes the pane and runs
   * the continuation. Rejects with "Could not resolve a folder for …" / "Could not create a Workspace
   * Folder for …".
   */
  async ensureWorkspaceForAction<T>(pane: WorkspaceManagerPane | null, target: EnsureWorkspaceTarget, actionLabel: string, continuation: () => T | Promise<T>): Promise<T> {
    const isFile = target.type === 'file';
    const folder = isPlainPath(target.path) ? (isFile ? parentDir(target.path) : target.path) : '';
    if (!folder) throw new Error(`Could not resolve a folder for ${actionLabel}`);
    const manager = (pane as { workspace?: WorkspaceManager } | null)?.workspace ?? this;
    const key = normalizeForCompare(folder);
    let prep = preparations.get(key);
    if (!prep) {
      prep = (async () => {
        const loaded = manager.workspacePath;
        if (loaded && this.#containsPath(loaded, folder)) return loaded;
        if (await manager.isWorkspace(folder)) return folder;
        const created = await manager.initWorkspace(folder, getLeafName(folder));
        if (!created) throw new Error(`Could not create a Workspace Folder for ${actionLabel}`);
        return folder;
      })();
      preparations.set(key, prep);
      void prep.then(
        () => preparations.delete(key),
        () => preparations.delete(key),
      );
    }
    await prep;
    const loaded = manager.workspacePath;
    const root = loaded && this.#containsPath(loaded, folder) ? loaded : folder;
    if (isFile) await manager.host.invoke('reconcile_workspace_cmd', { path: root, allowHashRecovery: false });
    const current = (pane ?? manager.pane).navigation?.currentPath;
    if (!current || this.#samePath(current, folder)) await manager.loadWorkspace(folder, { reconcile: 'skip', showLoading: false });
    else await (pane ?? manager.pane).navigation?.refresh?.();
    manager.host.promotePageTabsForWorkspace?.(manager);
    return continuation();
  }

  #containsPath(root: string, path: string): boolean {
    const r = normalizeForCompare(root);
    const p = normalizeForCompare(path);
    return p === r || p.startsWith(r.endsWith('/') ? r : `${r}/`);
  }

  // ---- rating and tag helpers --------------------------------------------------------------------

  getRatingProperty(): PropertyDef | undefined {
    return this.properties.find((p) => p.type === 'rating');
  }
  getCalendarProperty(): PropertyDef | undefined {
    return this.properties.find((p) => p.type === 'calendar');
  }
  getTagsProperty(): PropertyDef | undefined {
    return this.properties.find((p) => p.type === 'tags');
  }
  get hasRatingProperty(): boolean {
    return !!this.getRatingProperty();
  }
  get hasCalendarProperty(): boolean {
    return !!this.getCalendarProperty();
  }
  get hasTagsProperty(): boolean {
    return !!this.getTagsProperty();
  }

  getRating(filePath: string): number {
    const p = this.getRatingProperty();
    if (!this.#context || !p) return 0;
    const n = this.getPropertyValue(filePath, p.id)?.valueNumber;
    return typeof n === 'number' && Number.isFinite(n) ? n : 0;
  }

  async setRating(filePath: string, rating: number): Promise<boolean> {
    const p = this.getRatingProperty();
    if (!p) return false;
    const value = Math.min(5, Math.max(0, Math.round(Number.isFinite(rating) ? rating : 0)));
    // 0 stars is "no rating": the value is written absent, as the rating editors write it.
    return this.setPropertyValue(filePath, getLeafName(filePath), p.id, value === 0 ? {} : { valueNumber: value });
  }

  getTagNames(filePath: string): string[] {
    const p = this.getTagsProperty();
    if (!p) return [];
    const ids = this.getPropertyValue(filePath, p.id)?.selectedOptions;
    if (!Array.isArray(ids)) return [];
    const byId = new Map(((p.config?.options as PropertyOption[] | undefined) ?? []).map((o) => [o.id, o.value]));
    return ids.map((id) => byId.get(id as string)).filter((v): v is string => typeof v === 'string');
  }

  async setTagNames(filePath: string, tags: readonly string[]): Promise<boolean> {
    const p = this.getTagsProperty();
    if (!p) return false;
    const ids: string[] = [];
    for (const name of normalizeTagNames(tags)) {
      const options = (this.getTagsProperty()?.config?.options as PropertyOption[] | undefined) ?? [];
      const found = options.find((o) => o.value.toLocaleLowerCase() === name.toLocaleLowerCase());
      if (found) ids.push(found.id);
      else {
        const added = await this.addPropertyOption(p.id, name, { kind: 'theme', token: 'gray' });
        if (added) ids.push(added.id);
      }
    }
    return this.setPropertyValue(filePath, getLeafName(filePath), p.id, { selectedOptions: ids });
  }

  async createTagsPropertyFromGlobalTags(displayName = 'Tags'): Promise<PropertyDef | null> {
    return this.getTagsProperty() ?? this.createProperty(displayName, 'tags');
  }
}

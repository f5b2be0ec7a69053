// One shared, demand-driven cache per open workspace: its open snapshot and the exact values of the
// cells some view shows or needs. Every pane and editor of a Workspace Folder goes through it, so a
// workspace is opened once, a cell fetched once, and a write seen by one view is seen by all.
import { errorText } from '$framework/errors';
import { listen as frameworkListen } from '$framework';
import {
  computeClockDependencies,
  msUntilNextLocalMidnight,
  msUntilNextMinute,
  type ClockPropertyDef,
  type FormulaClockDependency,
} from './clock';
import { workspaceClient, type WorkspaceChannel, type WorkspaceClient } from './workspace-client';

export const BATCH_RETRY_DELAYS_MS = [100, 250, 500] as const;
export const CELL_NOT_RETURNED_ERROR = 'Workspace Folder property value was not returned';
export const CATALOG_RECONCILED_EVENT = 'workspace-catalog-reconciled';

export type WorkspaceCellDemand = 'overscan' | 'presentation' | 'semantic';
const DEMAND_RANK: Record<WorkspaceCellDemand, number> = { overscan: 0, presentation: 1, semantic: 2 };

export type PropertyValue = Record<string, unknown>;

/** What sets one member's cell, as a pane's workspace manager does; true when the write was accepted. */
export interface WorkspaceValueWriter {
  setPropertyValue(filePath: string, filename: string, propertyId: string, value: PropertyValue | null): Promise<boolean>;
}

export type WorkspaceValueCellState =
  { status: 'unknown' } | { status: 'loading' } | { status: 'ready'; value: PropertyValue | null } | { status: 'error'; error: string };

export interface WorkspaceCellRef {
  fileId: string;
  propertyId: string;
}

export interface WorkspacePropertyDef extends ClockPropertyDef {
  name?: string;
  config?: {
    formula?: { source?: string; dependencies?: string[] } | null;
    targetCollection?: string | null;
    targetWorkspaceId?: string | null;
    rollupRelationPropertyId?: string | null;
    rollupSourcePropertyId?: string | null;
    [k: string]: unknown;
  } | null;
}

export interface WorkspaceFileIdentity {
  id: string;
  path: string;
  filename: string;
  status: string;
  isDir: boolean;
  isChildWorkspace: boolean;
}

export interface WorkspaceFile extends WorkspaceFileIdentity {
  createdAt: number;
}

export interface WorkspaceOpenSnapshot {
  version: number;
  descriptor: { workspaceId: string; rootPath: string; storageMode?: string; storageRoot?: string };
  storageMode?: string;
  schema: unknown;
  properties: WorkspacePropertyDef[];
  files: WorkspaceFileIdentity[];
  notedFileIds: string[];
  revisions: Record<string, number>;
}

export interface WorkspaceCellDelta {
  workspaceId?: string;
  workspacePath?: string;
  fileId: string;
  filePath?: string;
  propertyId: string;
  operation: string;
  value?: PropertyValue | null;
  mutationVersion: number;
}

export interface WorkspaceMutationResult {
  cell: WorkspaceCellDelta;
  dependentDeltas?: WorkspaceCellDelta[];
}

export interface WorkspaceBatchMutationResult {
  cells: WorkspaceCellDelta[];
  dependentDeltas?: WorkspaceCellDelta[];
}

export interface CellChange {
  fileId: string;
  propertyId: string;
  filePath?: string;
}
export type CellListener = (changes: CellChange[]) => void;

export interface RequestCounts {
  requestedCells: number;
  fetchedCells: number;
  cacheHits: number;
}

interface DemandedCell {
  cell: WorkspaceCellRef;
  demand: WorkspaceCellDemand;
  owners: Map<string, WorkspaceCellDemand>;
}

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
type Listen = (event: string, handler: (e: { payload: unknown }) => void) => Promise<() => void>;

export interface WorkspaceRepositoryDeps {
  invoke?: Invoke;
  listen?: Listen;
  /** The window whose focus and visibility refresh clock cells; null for none. */
  window?: Pick<Window, 'addEventListener' | 'removeEventListener'> | null;
  document?: Pick<Document, 'addEventListener' | 'removeEventListener' | 'visibilityState'> | null;
}

export function cellKey(fileId: string, propertyId: string): string {
  return `${fileId}\u0000${propertyId}`;
}

function splitKey(key: string): WorkspaceCellRef {
  const i = key.indexOf('\u0000');
  return { fileId: key.slice(0, i), propertyId: key.slice(i + 1) };
}

/** Trailing separator removed, separators unified; lower-cased only for paths written with "\". */
export function normalizeWorkspacePath(path: string): string {
  const backslashed = path.includes('\\');
  let p = path.replace(/\\/g, '/');
  while (p.length > 1 && p.endsWith('/')) p = p.slice(0, -1);
  return backslashed ? p.toLowerCase() : p;
}

/**
 * The stored schema of the Workspace Folder at `path`, read afresh from its bundle: the one reader of
 * schemas outside the leased records (identity, known folders, relation targets, plugins).
 */
export function readWorkspaceSchema<T = unknown>(path: string, channel?: WorkspaceChannel): Promise<T> {
  return workspaceClient(channel).schema<T>(path);
}

/** Where a cell write goes: the workspace, the member's path and the property. */
interface CellWrite {
  workspacePath: string;
  filePath: string;
  propertyId: string;
}
interface CellsWrite {
  workspacePath: string;
  filePath: string;
  filename: string;
  mutations: ReadonlyArray<{ propertyId: string; value: PropertyValue | null }>;
}
type RelationCellWrite = CellWrite & { filename: string; targets: unknown[] };

const delay = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));

export class WorkspaceRepositoryRecord {
  snapshot: WorkspaceOpenSnapshot;
  files: WorkspaceFile[] = [];
  readonly cells = new Map<string, WorkspaceValueCellState>();
  readonly inFlight = new Map<string, Promise<void>>();
  readonly cellVersions = new Map<string, number>();
  readonly pendingMutations = new Map<string, symbol>();
  readonly mutationQueues = new Map<string, Promise<unknown>>();
  readonly demanded = new Map<string, DemandedCell>();
  readonly demandKeysByOwner = new Map<string, Set<string>>();
  readonly requestGenerations = new Map<string, number>();
  clockDependencies = new Map<string, FormulaClockDependency>();
  requestRevision = 0;
  references = 0;
  disposed = false;
  #subscribers = new Set<CellListener>();
  #idByPath = new Map<string, string>();
  #pathById = new Map<string, string>();
  #minuteTimer: ReturnType<typeof setTimeout> | null = null;
  #midnightTimer: ReturnType<typeof setTimeout> | null = null;
  #client: WorkspaceClient;
  #repo: WorkspaceRepository;
  #detachWindow: () => void = () => {};

  constructor(repo: WorkspaceRepository, snapshot: WorkspaceOpenSnapshot, client: WorkspaceClient, deps: WorkspaceRepositoryDeps) {
    this.#repo = repo;
    this.#client = client;
    this.snapshot = snapshot;
    this.updateSnapshot(snapshot);
    const onFront = () => this.#onWindowFront();
    const onVisible = () => {
      if (!deps.document || deps.document.visibilityState !== 'hidden') this.#onWindowFront();
    };
    deps.window?.addEventListener('focus', onFront);
    deps.document?.addEventListener('visibilitychange', onVisible);
    this.#detachWindow = () => {
      deps.window?.removeEventListener('focus', onFront);
      deps.document?.removeEventListener('visibilitychange', onVisible);
    };
  }

  get workspaceId(): string {
    return this.snapshot.descriptor.workspaceId;
  }

  get rootPath(): string {
    return this.snapshot.descriptor.rootPath;
  }

  // ---- snapshot, files, properties ----

  updateSnapshot(snapshot: WorkspaceOpenSnapshot): void {
    this.snapshot = snapshot;
    this.updateFiles(snapshot.files.map((f) => ({ ...f, createdAt: 0 })));
    this.updateProperties(snapshot.properties);
    // Readers that look cells up by path read again: a file that has just become a member (a copy, a
    // move) has its member id only now, though a value for it may have arrived before.
    this.#notifyAll([]);
  }

  updateFiles(files: WorkspaceFile[]): void {
    this.files = files;
    this.#idByPath.clear();
    this.#pathById.clear();
    for (const f of files) {
      this.#idByPath.set(normalizeWorkspacePath(f.path), f.id);
      this.#pathById.set(f.id, f.path);
    }
    this.#dropDemands((c) => !this.#pathById.has(c.fileId));
  }

  updateProperties(properties: WorkspacePropertyDef[]): void {
    this.snapshot = { ...this.snapshot, properties };
    this.clockDependencies = computeClockDependencies(properties);
    const ids = new Set(properties.map((p) => p.id));
    this.#dropDemands((c) => !ids.has(c.propertyId));
    this.#scheduleClocks();
  }

  updateSchema(schema: unknown): void {
    this.snapshot = { ...this.snapshot, schema };
  }

  fileIdForPath(path: string): string | undefined {
    return this.#idByPath.get(normalizeWorkspacePath(path));
  }

  filePathForId(id: string): string | undefined {
    return this.#pathById.get(id);
  }

  subscribe(listener: CellListener): () => void {
    this.#subscribers.add(listener);
    return () => this.#subscribers.delete(listener);
  }

  #notify(changes: CellChange[]): void {
    if (changes.length === 0) return;
    this.#notifyAll(changes);
  }

  #notifyAll(changes: CellChange[]): void {
    for (const l of [...this.#subscribers]) {
      try {
        l(changes);
      } catch (e) {
        console.error('workspace cell listener failed', e);
      }
    }
  }

  // ---- reading ----

  state(cell: WorkspaceCellRef): WorkspaceValueCellState {
    return this.cells.get(cellKey(cell.fileId, cell.propertyId)) ?? { status: 'unknown' };
  }

  value(cell: WorkspaceCellRef): PropertyValue | null | undefined {
    const s = this.state(cell);
    return s.status === 'ready' ? s.value : undefined;
  }

  isPopulationReady(cells: readonly WorkspaceCellRef[]): boolean {
    return cells.every((c) => {
      const s = this.state(c).status;
      return s === 'ready' || s === 'error';
    });
  }

  apply(cell: WorkspaceCellRef, value: PropertyValue | null, filePath?: string): void {
    this.cells.set(cellKey(cell.fileId, cell.propertyId), { status: 'ready', value });
    this.#notify([{ ...cell, filePath }]);
  }

  #generation(key: string): number {
    return this.requestGenerations.get(key) ?? 0;
  }

  #raiseGeneration(key: string): void {
    this.requestGenerations.set(key, this.#generation(key) + 1);
  }

  async request(cells: readonly WorkspaceCellRef[], demand: WorkspaceCellDemand): Promise<RequestCounts> {
    const none = { requestedCells: 0, fetchedCells: 0, cacheHits: 0 };
    if (this.disposed) return none;
    const keys = [...new Set(cells.filter((c) => c.fileId && c.propertyId).map((c) => cellKey(c.fileId, c.propertyId)))];
    if (keys.length === 0) return none;
    let cacheHits = 0;
    const awaited = new Set<Promise<void>>();
    const missing: string[] = [];
    for (const key of keys) {
      const flight = this.inFlight.get(key);
      if (this.cells.get(key)?.status === 'ready') cacheHits++;
      else if (flight) awaited.add(flight);
      else missing.push(key);
    }
    if (missing.length > 0) {
      for (const key of missing) this.cells.set(key, { status: 'loading' });
      const revision = ++this.requestRevision;
      const generations = new Map(missing.map((k) => [k, this.#generation(k)]));
      const batch = this.#fetchBatch(missing, demand, revision, generations);
      for (const key of missing) this.inFlight.set(key, batch);
      void batch.finally(() => {
        for (const key of missing) if (this.inFlight.get(key) === batch) this.inFlight.delete(key);
      });
      awaited.add(batch);
    }
    await Promise.all(awaited);
    const counts = { requestedCells: keys.length, fetchedCells: missing.length, cacheHits };
    if (this.disposed) return counts;
    const again = keys.filter((k) => {
      const s = this.cells.get(k)?.status ?? 'unknown';
      return (s === 'loading' || s === 'unknown') && !this.inFlight.has(k);
    });
    if (again.length > 0) {
      const more = await this.request(again.map(splitKey), demand);
      counts.fetchedCells += more.fetchedCells;
      counts.cacheHits += more.cacheHits;
    }
    return counts;
  }

  async #fetchBatch(keys: string[], demand: WorkspaceCellDemand, revision: number, generations: Map<string, number>): Promise<void> {
    const pending = () => keys.filter((k) => this.cells.get(k)?.status === 'loading' && this.#generation(k) === generations.get(k));
    let lastError: string | null = null;
    for (let attempt = 0; attempt < 4; attempt++) {
      if (this.disposed) return;
      const todo = pending();
      if (todo.length === 0) return;
      try {
        const answer = await this.#client.cells<{
          cells?: Array<{ fileId: string; filePath?: string; propertyId: string; value?: PropertyValue | null }>;
        }>({
          request: { workspaceId: this.workspaceId, cells: todo.map(splitKey), demand, requestRevision: revision },
        });
        lastError = null;
        const changes: CellChange[] = [];
        for (const c of answer?.cells ?? []) {
          const key = cellKey(c.fileId, c.propertyId);
          if (!generations.has(key) || this.#generation(key) !== generations.get(key)) continue;
          if (this.cells.get(key)?.status !== 'loading') continue;
          this.cells.set(key, { status: 'ready', value: c.value ?? null });
          changes.push({ fileId: c.fileId, propertyId: c.propertyId, filePath: c.filePath });
        }
        this.#notify(changes);
      } catch (e) {
        lastError = errorText(e);
      }
      if (pending().length === 0 || this.disposed) return;
      if (attempt < BATCH_RETRY_DELAYS_MS.length) await delay(BATCH_RETRY_DELAYS_MS[attempt]);
    }
    const failed = pending();
    for (const key of failed) this.cells.set(key, { status: 'error', error: lastError ?? CELL_NOT_RETURNED_ERROR });
    this.#notify(failed.map(splitKey));
  }

  // ---- demand ----

  replaceDemand(owner: string, cells: readonly WorkspaceCellRef[], demand: WorkspaceCellDemand): Promise<RequestCounts> {
    const next = new Set(cells.filter((c) => c.fileId && c.propertyId).map((c) => cellKey(c.fileId, c.propertyId)));
    const before = this.demandKeysByOwner.get(owner) ?? new Set<string>();
    for (const key of before) if (!next.has(key)) this.#removeOwner(key, owner);
    for (const key of next) {
      let d = this.demanded.get(key);
      if (!d) {
        d = { cell: splitKey(key), demand, owners: new Map() };
        this.demanded.set(key, d);
      }
      d.owners.set(owner, demand);
      d.demand = strongest(d.owners);
    }
    if (next.size > 0) this.demandKeysByOwner.set(owner, next);
    else this.demandKeysByOwner.delete(owner);
    this.#scheduleClocks();
    return this.request([...next].map(splitKey), demand);
  }

  releaseDemandOwners(prefix: string): void {
    for (const owner of [...this.demandKeysByOwner.keys()]) {
      if (!owner.startsWith(prefix)) continue;
      for (const key of this.demandKeysByOwner.get(owner)!) this.#removeOwner(key, owner);
      this.demandKeysByOwner.delete(owner);
    }
    this.#scheduleClocks();
  }

  #removeOwner(key: string, owner: string): void {
    const d = this.demanded.get(key);
    if (!d) return;
    d.owners.delete(owner);
    if (d.owners.size === 0) this.demanded.delete(key);
    else d.demand = strongest(d.owners);
  }

  #dropDemands(gone: (c: WorkspaceCellRef) => boolean): void {
    for (const [key, d] of [...this.demanded]) {
      if (!gone(d.cell)) continue;
      this.demanded.delete(key);
      for (const owner of d.owners.keys()) {
        const set = this.demandKeysByOwner.get(owner);
        set?.delete(key);
        if (set && set.size === 0) this.demandKeysByOwner.delete(owner);
      }
    }
  }

  #requestDemanded(keys: Iterable<string>): void {
    const byDemand = new Map<WorkspaceCellDemand, WorkspaceCellRef[]>();
    for (const key of keys) {
      const d = this.demanded.get(key);
      if (!d) continue;
      const list = byDemand.get(d.demand) ?? [];
      list.push(d.cell);
      byDemand.set(d.demand, list);
    }
    for (const [demand, cells] of byDemand) void this.request(cells, demand);
  }

  // ---- invalidation ----

  invalidate(cell: WorkspaceCellRef): void {
    this.invalidateCells([cell]);
  }

  /** Forgets these cells (but one with a write under way) and tells the readers once for all of them. */
  invalidateCells(cells: readonly WorkspaceCellRef[]): void {
    const changes: CellChange[] = [];
    for (const cell of cells) {
      const key = cellKey(cell.fileId, cell.propertyId);
      if (this.pendingMutations.has(key)) continue;
      this.#raiseGeneration(key);
      this.cells.delete(key);
      changes.push(cell);
    }
    this.#notify(changes);
  }

  invalidateProperty(propertyId: string): void {
    for (const key of [...this.cells.keys()]) {
      if (splitKey(key).propertyId !== propertyId || this.pendingMutations.has(key)) continue;
      this.#raiseGeneration(key);
      this.cells.delete(key);
    }
    for (const key of this.inFlight.keys()) if (splitKey(key).propertyId === propertyId) this.#raiseGeneration(key);
  }

  deleteProperty(propertyId: string): void {
    for (const key of [...this.cells.keys()]) if (splitKey(key).propertyId === propertyId) this.cells.delete(key);
    this.#dropDemands((c) => c.propertyId === propertyId);
    this.clockDependencies.delete(propertyId);
    this.#scheduleClocks();
  }

  /** Forgets the matching cells it holds and the matching demanded ones, then requests the demanded again. */
  invalidateDerivedCells(wholeProperties: ReadonlySet<string>, scopedProperties: ReadonlySet<string>, fileId?: string): void {
    const matches = (key: string) => {
      const c = splitKey(key);
      if (wholeProperties.has(c.propertyId)) return true;
      return scopedProperties.has(c.propertyId) && (fileId === undefined || c.fileId === fileId);
    };
    const keys = new Set([...this.cells.keys(), ...this.demanded.keys()].filter(matches));
    if (keys.size === 0) return;
    const changes: CellChange[] = [];
    for (const key of keys) {
      if (this.pendingMutations.has(key)) continue;
      this.#raiseGeneration(key);
      if (this.cells.delete(key)) changes.push(splitKey(key));
    }
    this.#notify(changes);
    this.#requestDemanded([...keys].filter((k) => this.demanded.has(k) && !this.pendingMutations.has(k)));
  }

  /** Drops the cached values of these properties and refetches the demanded ones. */
  refreshHydratedProperties(propertyIds: readonly string[]): void {
    this.invalidateDerivedCells(new Set(propertyIds), new Set());
  }

  // ---- canonical deltas and writes ----

  #isOwnDelta(delta: WorkspaceCellDelta): boolean {
    if (delta.workspaceId) return delta.workspaceId === this.workspaceId;
    if (delta.workspacePath) return normalizeWorkspacePath(delta.workspacePath) === normalizeWorkspacePath(this.rootPath);
    return true;
  }

  applyCanonicalDelta(delta: WorkspaceCellDelta): number {
    return this.applyCanonicalDeltas([delta]);
  }

  applyCanonicalDeltas(deltas: readonly WorkspaceCellDelta[]): number {
    let applied = 0;
    const changes: CellChange[] = [];
    const refetch: WorkspaceCellRef[] = [];
    for (const delta of deltas) {
      if (!this.#isOwnDelta(delta)) continue;
      const key = cellKey(delta.fileId, delta.propertyId);
      const version = delta.mutationVersion ?? 0;
      if (version <= (this.cellVersions.get(key) ?? 0) && this.cellVersions.has(key)) continue;
      this.cellVersions.set(key, version);
      applied++;
      const cell = { fileId: delta.fileId, propertyId: delta.propertyId };
      if (delta.operation === 'pending' || (delta.value as { rollupPending?: boolean } | null | undefined)?.rollupPending) {
        this.#raiseGeneration(key);
        if (this.demanded.has(key)) {
          this.cells.set(key, { status: 'loading' });
          changes.push({ ...cell, filePath: delta.filePath });
          refetch.push(cell);
        } else this.cells.delete(key);
      } else {
        this.cells.set(key, { status: 'ready', value: delta.value ?? null });
        changes.push({ ...cell, filePath: delta.filePath });
      }
    }
    this.#notify(changes);
    if (refetch.length > 0) void this.request(refetch, 'presentation');
    return applied;
  }

  async mutateCell(
    cell: WorkspaceCellRef,
    optimistic: PropertyValue | null,
    write: () => Promise<WorkspaceMutationResult>,
  ): Promise<WorkspaceMutationResult> {
    const result = await this.#mutate([{ cell, value: optimistic }], async () => {
      const r = await write();
      return { cells: [r.cell], dependentDeltas: r.dependentDeltas };
    });
    return { cell: result.cells[0], dependentDeltas: result.dependentDeltas };
  }

  // ---- writes: shown at once, sent through the writer's client, rolled back when the command fails ----
  // The writer (a pane's manager) gives its own client, so its writes travel on its host's channel.

  /** One cell of the member `fileId` set to `args.value`. */
  setCell(client: WorkspaceClient, fileId: string, args: CellWrite & { filename: string; value: PropertyValue | null }) {
    const cell = { fileId, propertyId: args.propertyId };
    return this.mutateCell(cell, args.value, () => client.setPropertyValue<WorkspaceMutationResult>(args));
  }

  /** One cell of the member `fileId` cleared. */
  clearCell(client: WorkspaceClient, fileId: string, args: CellWrite) {
    const cell = { fileId, propertyId: args.propertyId };
    return this.mutateCell(cell, null, () => client.clearPropertyValue<WorkspaceMutationResult>(args));
  }

  /** Several cells of the member `fileId` written together, all or none. */
  setCells(client: WorkspaceClient, fileId: string, args: CellsWrite) {
    return this.mutateCells(
      args.mutations.map((m) => ({ cell: { fileId, propertyId: m.propertyId }, value: m.value })),
      () => client.setPropertyValuesAtomic<WorkspaceBatchMutationResult>(args),
    );
  }

  /** A Relation cell of the member `fileId` given `args.targets`, shown as `optimistic` meanwhile. */
  setRelationCell(client: WorkspaceClient, fileId: string, optimistic: PropertyValue, args: RelationCellWrite) {
    const cell = { fileId, propertyId: args.propertyId };
    return this.mutateCell(cell, optimistic, () => client.setRelations<WorkspaceMutationResult>(args));
  }

  mutateCells(
    cells: ReadonlyArray<{ cell: WorkspaceCellRef; value: PropertyValue | null }>,
    write: () => Promise<WorkspaceBatchMutationResult>,
  ): Promise<WorkspaceBatchMutationResult> {
    if (cells.length === 0) return Promise.resolve({ cells: [], dependentDeltas: [] });
    return this.#mutate(cells, write);
  }

  async #mutate(
    cells: ReadonlyArray<{ cell: WorkspaceCellRef; value: PropertyValue | null }>,
    write: () => Promise<WorkspaceBatchMutationResult>,
  ): Promise<WorkspaceBatchMutationResult> {
    const entries = cells.map(({ cell, value }) => {
      const key = cellKey(cell.fileId, cell.propertyId);
      return { key, cell, value, previous: this.cells.get(key), token: Symbol(key) };
    });
    for (const e of entries) {
      this.cells.set(e.key, { status: 'ready', value: e.value });
      this.pendingMutations.set(e.key, e.token);
    }
    this.#notify(entries.map((e) => e.cell));
    const earlier = entries.map((e) => this.mutationQueues.get(e.key)).filter(Boolean) as Promise<unknown>[];
    const run = Promise.allSettled(earlier).then(() => write());
    const settled = run.catch(() => undefined);
    for (const e of entries) this.mutationQueues.set(e.key, settled);
    void settled.then(() => {
      for (const e of entries) if (this.mutationQueues.get(e.key) === settled) this.mutationQueues.delete(e.key);
    });
    try {
      const result = await run;
      const current = entries.filter((e) => this.pendingMutations.get(e.key) === e.token);
      for (const e of current) this.pendingMutations.delete(e.key);
      const currentKeys = new Set(current.map((e) => e.key));
      const own = (result.cells ?? []).filter((d) => currentKeys.has(cellKey(d.fileId, d.propertyId)));
      this.applyCanonicalDeltas([...own, ...(result.dependentDeltas ?? [])]);
      return result;
    } catch (err) {
      const changes: CellChange[] = [];
      for (const e of entries) {
        if (this.pendingMutations.get(e.key) !== e.token) continue;
        this.pendingMutations.delete(e.key);
        if (!e.previous || e.previous.status === 'unknown') this.cells.delete(e.key);
        else this.cells.set(e.key, e.previous);
        changes.push(e.cell);
      }
      this.#notify(changes);
      throw err;
    }
  }

  // ---- clocks ----

  #demandsClock(kind: 'now' | 'today'): boolean {
    for (const d of this.demanded.values()) if (this.clockDependencies.get(d.cell.propertyId)?.[kind]) return true;
    return false;
  }

  #scheduleClocks(): void {
    if (this.disposed) return;
    if (this.#demandsClock('now')) {
      this.#minuteTimer ??= setTimeout(() => {
        this.#minuteTimer = null;
        this.#scheduleClocks();
        this.#refreshClock('now');
      }, msUntilNextMinute(Date.now()));
    } else if (this.#minuteTimer) {
      clearTimeout(this.#minuteTimer);
      this.#minuteTimer = null;
    }
    if (this.#demandsClock('today')) {
      this.#midnightTimer ??= setTimeout(() => {
        this.#midnightTimer = null;
        this.#scheduleClocks();
        this.#refreshClock('today');
      }, msUntilNextLocalMidnight(Date.now()));
    } else if (this.#midnightTimer) {
      clearTimeout(this.#midnightTimer);
      this.#midnightTimer = null;
    }
  }

  #clearClocks(): void {
    if (this.#minuteTimer) clearTimeout(this.#minuteTimer);
    if (this.#midnightTimer) clearTimeout(this.#midnightTimer);
    this.#minuteTimer = this.#midnightTimer = null;
  }

  #refreshClock(...kinds: Array<'now' | 'today'>): void {
    const keys: string[] = [];
    const changes: CellChange[] = [];
    for (const [key, d] of this.demanded) {
      const dep = this.clockDependencies.get(d.cell.propertyId);
      if (!dep || !kinds.some((k) => dep[k])) continue;
      if (this.cells.get(key)?.status === 'loading' || this.pendingMutations.has(key)) continue;
      this.#raiseGeneration(key);
      if (this.cells.delete(key)) changes.push(d.cell);
      keys.push(key);
    }
    this.#notify(changes);
    this.#requestDemanded(keys);
  }

  #onWindowFront(): void {
    if (this.disposed) return;
    this.#clearClocks();
    this.#scheduleClocks();
    this.#refreshClock('now', 'today');
  }

  dispose(): void {
    if (this.disposed) return;
    this.disposed = true;
    this.#detachWindow();
    this.#clearClocks();
    this.demanded.clear();
    this.demandKeysByOwner.clear();
    this.#subscribers.clear();
  }

  /** The repository that owns this record (for derived invalidation across workspaces). */
  get repository(): WorkspaceRepository {
    return this.#repo;
  }
}

function strongest(owners: Map<string, WorkspaceCellDemand>): WorkspaceCellDemand {
  let best: WorkspaceCellDemand = 'overscan';
  for (const d of owners.values()) if (DEMAND_RANK[d] > DEMAND_RANK[best]) best = d;
  return best;
}

export class WorkspaceRepository {
  readonly records = new Map<string, WorkspaceRepositoryRecord>();
  readonly idsByPath = new Map<string, string>();
  readonly openingsByPath = new Map<string, Promise<WorkspaceRepositoryRecord>>();
  readonly refreshesByWorkspace = new Map<string, Promise<void>>();
  readonly dirtyCatalogRefreshes = new Set<string>();
  readonly derivedMutationVersions = new Map<string, number>();
  #catalogListener: Promise<unknown> | null = null;
  #unlistenCatalog: (() => void) | null = null;
  // Catalog events counted as they come, and each workspace's last: an open whose snapshot was read
  // before an event for its workspace came (the record did not exist yet) reads it again.
  #catalogEvents = 0;
  readonly #lastCatalogEvent = new Map<string, number>();
  #client: WorkspaceClient;
  #listen: Listen;
  #deps: WorkspaceRepositoryDeps;

  constructor(deps: WorkspaceRepositoryDeps = {}) {
    this.#deps = {
      window: typeof window === 'undefined' ? null : window,
      document: typeof document === 'undefined' ? null : document,
      ...deps,
    };
    this.#client = workspaceClient(deps.invoke ? { invoke: deps.invoke } : undefined);
    this.#listen = deps.listen ?? (frameworkListen as unknown as Listen);
  }

  get catalogListenerInstalled(): boolean {
    return this.#catalogListener !== null;
  }

  #installCatalogListener(): void {
    if (this.#catalogListener) return;
    this.#catalogListener = this.#listen(CATALOG_RECONCILED_EVENT, (e) => this.#onCatalogReconciled(e.payload)).then(
      (unlisten) => (this.#unlistenCatalog = unlisten),
      () => (this.#catalogListener = null),
    );
  }

  /** Disposes every record and removes the catalog listener (the window is closing). */
  async close(): Promise<void> {
    for (const record of [...this.records.values()]) {
      record.references = 1;
      this.release(record);
    }
    await this.#catalogListener;
    this.#unlistenCatalog?.();
    this.#unlistenCatalog = null;
    this.#catalogListener = null;
  }

  async acquireByPath(path: string): Promise<WorkspaceRepositoryRecord> {
    this.#installCatalogListener();
    const norm = normalizeWorkspacePath(path);
    const known = this.idsByPath.get(norm);
    const existing = known ? this.records.get(known) : undefined;
    if (existing) {
      existing.references++;
      return existing;
    }
    const opening = this.openingsByPath.get(norm);
    if (opening) {
      const record = await opening;
      record.references++;
      return record;
    }
    const eventsBefore = this.#catalogEvents;
    const open = (async () => {
      const snapshot = await this.#client.openSnapshot<WorkspaceOpenSnapshot>({ path });
      const id = snapshot.descriptor.workspaceId;
      let record = this.records.get(id);
      if (record) record.updateSnapshot(snapshot);
      else {
        record = new WorkspaceRepositoryRecord(this, snapshot, this.#client, this.#deps);
        this.records.set(id, record);
      }
      this.idsByPath.set(norm, id);
      return record;
    })();
    this.openingsByPath.set(norm, open);
    try {
      const record = await open;
      record.references++;
      if ((this.#lastCatalogEvent.get(record.workspaceId) ?? 0) > eventsBefore) this.refreshCatalog(record.workspaceId);
      return record;
    } finally {
      this.openingsByPath.delete(norm);
    }
  }

  async refresh(record: WorkspaceRepositoryRecord): Promise<void> {
    const snapshot = await this.#client.openSnapshot<WorkspaceOpenSnapshot>({ workspaceId: record.workspaceId });
    if (!record.disposed) record.updateSnapshot(snapshot);
  }

  release(record: WorkspaceRepositoryRecord): void {
    record.references = Math.max(0, record.references - 1);
    if (record.references > 0) return;
    const id = record.workspaceId;
    if (this.records.get(id) === record) this.records.delete(id);
    for (const [p, pid] of [...this.idsByPath]) if (pid === id) this.idsByPath.delete(p);
    record.dispose();
  }

  updateOpenSchema(path: string, schema: unknown): void {
    const id = this.idsByPath.get(normalizeWorkspacePath(path));
    const record = id ? this.records.get(id) : undefined;
    record?.updateSchema(schema);
  }

  recordForPath(path: string): WorkspaceRepositoryRecord | undefined {
    const id = this.idsByPath.get(normalizeWorkspacePath(path));
    return id ? this.records.get(id) : undefined;
  }

  #onCatalogReconciled(payload: unknown): void {
    const workspaceId = (payload as { workspaceId?: unknown } | null)?.workspaceId;
    if (typeof workspaceId !== 'string' || !workspaceId) return;
    this.#lastCatalogEvent.set(workspaceId, ++this.#catalogEvents);
    this.invalidateDerivedForPropertyChange(workspaceId, 'name');
    this.refreshCatalog(workspaceId);
  }

  /**
   * Reads a leased workspace's snapshot again (members, properties); a request while one is on its
   * way costs one more after it.
   */
  refreshCatalog(workspaceId: string): void {
    const record = this.records.get(workspaceId);
    if (!record || record.references === 0) return;
    if (this.refreshesByWorkspace.has(workspaceId)) {
      this.dirtyCatalogRefreshes.add(workspaceId);
      return;
    }
    const loop = (async () => {
      do {
        this.dirtyCatalogRefreshes.delete(workspaceId);
        const current = this.records.get(workspaceId);
        if (!current || current.references === 0) break;
        try {
          await this.refresh(current);
        } catch {
          // The cached snapshot stays until the next event or refresh.
        }
      } while (this.dirtyCatalogRefreshes.has(workspaceId));
    })();
    this.refreshesByWorkspace.set(workspaceId, loop);
    void loop.finally(() => {
      if (this.refreshesByWorkspace.get(workspaceId) === loop) this.refreshesByWorkspace.delete(workspaceId);
      this.dirtyCatalogRefreshes.delete(workspaceId);
    });
  }

  // ---- derived invalidation ----

  invalidateDerivedForDeltas(deltas: readonly WorkspaceCellDelta[]): void {
    for (const d of deltas) {
      const workspaceId = d.workspaceId || (d.workspacePath ? this.idsByPath.get(normalizeWorkspacePath(d.workspacePath)) : undefined);
      if (!workspaceId) continue;
      const key = `${workspaceId}\u0000${d.fileId}\u0000${d.propertyId}`;
      const version = d.mutationVersion ?? 0;
      const last = this.derivedMutationVersions.get(key);
      if (last !== undefined && version <= last) continue;
      this.derivedMutationVersions.set(key, version);
      this.#invalidateDerived(workspaceId, d.propertyId, d.fileId);
    }
  }

  invalidateDerivedForPropertyChange(workspaceId: string, propertyId: string): void {
    this.#invalidateDerived(workspaceId, propertyId);
  }

  invalidateDerivedForRefetch(workspaceId: string, propertyIds: readonly string[], fileIds?: readonly string[]): void {
    for (const p of propertyIds) {
      if (fileIds && fileIds.length > 0) for (const f of fileIds) this.#invalidateDerived(workspaceId, p, f);
      else this.#invalidateDerived(workspaceId, p);
    }
  }

  #invalidateDerived(workspaceId: string, propertyId: string, fileId?: string): void {
    for (const record of this.records.values()) {
      const props = record.snapshot.properties;
      const whole = new Set<string>();
      let scoped = new Set<string>();
      if (record.workspaceId === workspaceId) {
        const changed = props.find((p) => p.id === propertyId);
        if (changed && (changed.type === 'formula' || changed.type === 'rollup')) scoped.add(propertyId);
        for (const id of dependentFormulas(props, new Set([propertyId]))) scoped.add(id);
        const rollups = props.filter((p) => p.type === 'rollup' && p.config?.rollupRelationPropertyId === propertyId).map((p) => p.id);
        for (const id of rollups) scoped.add(id);
        for (const id of dependentFormulas(props, new Set(rollups))) scoped.add(id);
      }
      const byId = new Map(props.map((p) => [p.id, p]));
      const crossRollups = props
        .filter((p) => {
          if (p.type !== 'rollup') return false;
          const relation = byId.get(p.config?.rollupRelationPropertyId ?? '');
          if (!relation || relation.type !== 'relation') return false;
          const target =
            relation.config?.targetWorkspaceId ||
            (relation.config?.targetCollection ? this.idsByPath.get(normalizeWorkspacePath(relation.config.targetCollection)) : undefined);
          return target === workspaceId && (p.config?.rollupSourcePropertyId || 'name') === propertyId;
        })
        .map((p) => p.id);
      for (const id of crossRollups) whole.add(id);
      for (const id of dependentFormulas(props, new Set(crossRollups))) whole.add(id);
      if (fileId === undefined) {
        for (const id of scoped) whole.add(id);
        scoped = new Set();
      }
      if (whole.size === 0 && scoped.size === 0) continue;
      record.invalidateDerivedCells(whole, scoped, fileId);
    }
  }
}

/** Every formula that depends on one of `changed`, directly or through other formulas. */
function dependentFormulas(props: readonly WorkspacePropertyDef[], changed: ReadonlySet<string>): Set<string> {
  const out = new Set<string>();
  const frontier = new Set(changed);
  while (frontier.size > 0) {
    const next = new Set<string>();
    for (const p of props) {
      if (p.type !== 'formula' || out.has(p.id)) continue;
      if ((p.config?.formula?.dependencies ?? []).some((d) => frontier.has(d))) {
        out.add(p.id);
        next.add(p.id);
      }
    }
    frontier.clear();
    for (const id of next) frontier.add(id);
  }
  return out;
}

export const workspaceRepository = new WorkspaceRepository();

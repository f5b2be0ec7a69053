// A pane's metadata values: what the views ask for by owner and priority (the rows on screen first,
// then the overscan, then what sorting, grouping and calculations need), extracted a few at a time
// through the metadata registry and kept per path, size and modified time. A job that loses its
// last owner before it starts is cancelled, so scrolling past rows costs nothing. Files read by an
// outside program (camera-raw, video) run in their own lane, one at a time by default, so they never
// hold up the native extractions; after eight visible starts in a row a lane starts one waiting
// non-visible job, so sorting and filtering are never starved. A view can ask for the rows of a new
// folder before the pane has handed the cache that folder's listing: such demand waits, by owner, until
// a listing holds its path (or its owner lets go), and is never lost.
import type { FileEntry } from '$app_core/directory-runtime/types';

export type MetadataPriority = 'visible' | 'overscan' | 'semantic';
export type MetadataStatus = 'idle' | 'loading' | 'ready' | 'error';
export type MetadataMetric =
  | { kind: 'queue-depth'; depth: number }
  | { kind: 'wait'; path: string; ms: number }
  | { kind: 'completion'; path: string; ms: number; ok: boolean }
  | { kind: 'cancellation'; path: string }
  | { kind: 'path-notification'; path: string };

type MetadataEntry = Pick<FileEntry, 'path' | 'name' | 'is_dir' | 'is_file' | 'size' | 'modified'>;

const RANK: Record<MetadataPriority, number> = { visible: 0, overscan: 1, semantic: 2 };
const PRIORITIES: MetadataPriority[] = ['visible', 'overscan', 'semantic'];
const NON_VISIBLE_FIRST: MetadataPriority[] = ['overscan', 'semantic', 'visible'];

export type MetadataExtractionLane = 'native' | 'external';
export interface MetadataConcurrencyLimits {
  native: number;
  external: number;
}
const LANES: MetadataExtractionLane[] = ['native', 'external'];
/** Visible starts in a row after which a lane starts one waiting non-visible job. */
export const MAX_HIGH_PRIORITY_BURST = 8;

/** The extensions the native side reads through an outside program (camera-raw, video). */
const EXTERNAL_EXTENSIONS = new Set([
  'raw',
  'dng',
  'cr2',
  'cr3',
  'crw',
  'nef',
  'nrw',
  'arw',
  'srf',
  'sr2',
  'orf',
  'rw2',
  'raf',
  'pef',
  'ptx',
  'rwl',
  'srw',
  'x3f',
  'dcr',
  'kdc',
  '3fr',
  'fff',
  'iiq',
  'mef',
  'mrw',
  'erf',
  'mos',
  'bay',
  'mp4',
  'webm',
  'ogg',
  'ogv',
  'mov',
  'm4v',
  'avi',
  'mkv',
  'mpeg',
  'mpg',
  '3gp',
]);

export function metadataExtractionLane(file: Pick<FileEntry, 'path'>): MetadataExtractionLane {
  const slash = Math.max(file.path.lastIndexOf('/'), file.path.lastIndexOf('\\'));
  const name = file.path.slice(slash + 1);
  const dot = name.lastIndexOf('.');
  if (dot < 0 || dot === name.length - 1) return 'native';
  return EXTERNAL_EXTENSIONS.has(name.slice(dot + 1).toLowerCase()) ? 'external' : 'native';
}

/** How often sorting and grouping see new values at most (they re-sort the whole list). */
export const SETTLED_REVISION_MS = 150;

interface Job {
  key: string;
  entry: MetadataEntry;
  owners: Map<string, MetadataPriority>;
  running: boolean;
  queuedAt: number;
  lane: MetadataExtractionLane;
  generation: number;
}

interface Stored {
  key: string;
  extracted: Record<string, unknown> | null;
  error: boolean;
}

export interface MetadataValueCacheOptions {
  /** The native lane's limit (older callers). */
  concurrency?: number;
  limits?: Partial<MetadataConcurrencyLimits>;
  now?(): number;
  /** Tells the registry to forget a path's answers (on invalidation). */
  forget?(path: string): void;
}

/** A first-in first-out list of job keys; places are taken by moving the head, and compacted now and then. */
interface Queue {
  items: string[];
  head: number;
}
const emptyQueues = (): Record<MetadataPriority, Queue> => ({
  visible: { items: [], head: 0 },
  overscan: { items: [], head: 0 },
  semantic: { items: [], head: 0 },
});
const emptyLaneQueues = (): Record<MetadataExtractionLane, Record<MetadataPriority, Queue>> => ({
  native: emptyQueues(),
  external: emptyQueues(),
});

const keyOf = (e: MetadataEntry) => `${e.path}\0${e.size ?? ''}\0${e.modified ?? ''}`;
const takesPart = (e: MetadataEntry) => !!e.path && e.name !== '..' && !e.is_dir && e.is_file !== false;

export class MetadataValueCache {
  readonly #extract: (entry: MetadataEntry) => Promise<Record<string, unknown>>;
  readonly #limits: MetadataConcurrencyLimits;
  readonly #now: () => number;
  readonly #forget: (path: string) => void;
  #values = new Map<string, Stored>();
  #jobs = new Map<string, Job>();
  #queues = emptyLaneQueues();
  #running: Record<MetadataExtractionLane, number> = { native: 0, external: 0 };
  #burst: Record<MetadataExtractionLane, number> = { native: 0, external: 0 };
  #generations = new Map<string, number>();
  #waiting = 0;
  #listing: Set<string> | null = null;
  /** The listing whose path set is built on first use (most listings never ask for metadata). */
  #listingEntries: readonly Pick<FileEntry, 'path'>[] | null = null;
  /** Demand for paths outside the current listing, by job key: taken up when a listing holds them. */
  #unlisted = new Map<string, { entry: MetadataEntry; owners: Map<string, MetadataPriority> }>();
  #pathRevisions = new Map<string, number>();
  #listeners = new Set<(metric: MetadataMetric) => void>();
  #revision = $state(0);
  #settled = $state(0);
  #settleTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(extract: (entry: MetadataEntry) => Promise<Record<string, unknown>>, options: MetadataValueCacheOptions = {}) {
    this.#extract = extract;
    this.#limits = {
      native: Math.max(1, options.limits?.native ?? options.concurrency ?? 4),
      external: Math.max(1, options.limits?.external ?? 1),
    };
    this.#now = options.now ?? (() => performance.now());
    this.#forget = options.forget ?? (() => {});
  }

  /** Changes with every finished extraction (cells read it). */
  get revision(): number {
    return this.#revision;
  }

  /** Changes at most every SETTLED_REVISION_MS (sorting and grouping read it). */
  get settledRevision(): number {
    return this.#settled;
  }

  get queueDepth(): number {
    return this.#waiting;
  }

  /** Asks for an entry's metadata for `owner`; repeating it only updates the owner's priority. */
  request(owner: string, entry: MetadataEntry, priority: MetadataPriority): void {
    if (!takesPart(entry)) return;
    const listing = this.#listed();
    const key = keyOf(entry);
    if (listing && !listing.has(entry.path)) {
      const waiting = this.#unlisted.get(key) ?? { entry, owners: new Map<string, MetadataPriority>() };
      waiting.owners.set(owner, priority);
      this.#unlisted.set(key, waiting);
      return;
    }
    const stored = this.#values.get(entry.path);
    if (stored && stored.key === key) return;
    let job = this.#jobs.get(key);
    if (!job) {
      job = {
        key,
        entry,
        owners: new Map(),
        running: false,
        queuedAt: this.#now(),
        lane: metadataExtractionLane(entry),
        generation: this.#generations.get(entry.path) ?? 0,
      };
      this.#jobs.set(key, job);
      this.#waiting++;
    }
    const before = job.owners.size > 0 ? this.#best(job) : null;
    job.owners.set(owner, priority);
    const after = this.#best(job);
    if (!job.running && before !== after) this.#queues[job.lane][after].items.push(key);
    this.#pump();
  }

  /** Drops `owner`'s interest; a queued job that nobody wants any more is cancelled. */
  release(owner: string, entry: MetadataEntry): void {
    const waiting = this.#unlisted.get(keyOf(entry));
    if (waiting?.owners.delete(owner) && waiting.owners.size === 0) this.#unlisted.delete(keyOf(entry));
    const job = this.#jobs.get(keyOf(entry));
    if (!job || !job.owners.delete(owner)) return;
    if (job.owners.size === 0 && !job.running) {
      this.#jobs.delete(job.key);
      this.#waiting--;
      this.#metric({ kind: 'cancellation', path: job.entry.path });
      this.#metric({ kind: 'queue-depth', depth: this.queueDepth });
    } else if (!job.running) {
      this.#queues[job.lane][this.#best(job)].items.push(job.key);
    }
  }

  /** Releases everything `owner` asked for. */
  releaseOwner(owner: string): void {
    for (const [key, waiting] of [...this.#unlisted])
      if (waiting.owners.delete(owner) && waiting.owners.size === 0) this.#unlisted.delete(key);
    for (const job of [...this.#jobs.values()]) if (job.owners.has(owner)) this.release(owner, job.entry);
  }

  /** The extracted metadata when ready for the entry's path, size and modified time. */
  peek(entry: MetadataEntry): Record<string, unknown> | null {
    void this.#revision;
    const stored = this.#values.get(entry.path);
    return stored && stored.key === keyOf(entry) && !stored.error ? stored.extracted : null;
  }

  /** Like `peek`, for sorting and grouping: tracks the settled revision only. */
  peekSettled(entry: MetadataEntry): Record<string, unknown> | null {
    void this.#settled;
    const stored = this.#values.get(entry.path);
    return stored && stored.key === keyOf(entry) && !stored.error ? stored.extracted : null;
  }

  getStatus(entry: MetadataEntry): MetadataStatus {
    void this.#revision;
    const key = keyOf(entry);
    const stored = this.#values.get(entry.path);
    if (stored && stored.key === key) return stored.error ? 'error' : 'ready';
    return this.#jobs.has(key) ? 'loading' : 'idle';
  }

  pathRevision(path: string): number {
    void this.#revision;
    return this.#pathRevisions.get(path) ?? 0;
  }

  onMetric(listener: (metric: MetadataMetric) => void): () => void {
    this.#listeners.add(listener);
    return () => void this.#listeners.delete(listener);
  }

  /**
   * Keeps only the listed paths: values and waiting jobs of other paths go, and later requests for them
   * wait for a listing that holds them. Demand that came before this listing and is in it starts now.
   */
  pruneToListing(entries: readonly Pick<FileEntry, 'path'>[]): void {
    this.#listingEntries = entries;
    this.#listing = null;
    if (this.#values.size === 0 && this.#jobs.size === 0 && this.#unlisted.size === 0) return;
    const listing = this.#listed()!;
    for (const path of [...this.#values.keys()]) if (!listing.has(path)) this.#values.delete(path);
    for (const job of [...this.#jobs.values()])
      if (!job.running && !listing.has(job.entry.path)) {
        this.#jobs.delete(job.key);
        this.#waiting--;
        this.#metric({ kind: 'cancellation', path: job.entry.path });
      }
    for (const [key, waiting] of [...this.#unlisted]) {
      if (!listing.has(waiting.entry.path)) continue;
      this.#unlisted.delete(key);
      for (const [owner, priority] of waiting.owners) this.request(owner, waiting.entry, priority);
    }
  }

  /**
   * A file changed on disk: its value is read again when next asked for. Waiting jobs for it are
   * cancelled and a running one's answer is dropped (it may describe the old content).
   */
  invalidatePath(path: string): void {
    this.#generations.set(path, (this.#generations.get(path) ?? 0) + 1);
    try {
      this.#forget(path);
    } catch (error) {
      console.error('The metadata registry could not forget a path', error);
    }
    const had = this.#values.delete(path);
    let cancelled = false;
    for (const job of [...this.#jobs.values()])
      if (!job.running && job.entry.path === path) {
        this.#jobs.delete(job.key);
        this.#waiting--;
        cancelled = true;
        this.#metric({ kind: 'cancellation', path });
      }
    if (cancelled) this.#metric({ kind: 'queue-depth', depth: this.queueDepth });
    if (had) this.#bump(path);
  }

  destroy(): void {
    this.#jobs.clear();
    this.#unlisted.clear();
    this.#waiting = 0;
    this.#queues = emptyLaneQueues();
    if (this.#settleTimer) clearTimeout(this.#settleTimer);
    this.#settleTimer = null;
    this.#listeners.clear();
  }

  #listed(): Set<string> | null {
    if (!this.#listing && this.#listingEntries) {
      const set = new Set<string>();
      for (const e of this.#listingEntries) set.add(e.path);
      this.#listing = set;
    }
    return this.#listing;
  }

  #best(job: Job): MetadataPriority {
    let best: MetadataPriority = 'semantic';
    for (const p of job.owners.values()) if (RANK[p] < RANK[best]) best = p;
    return best;
  }

  #next(lane: MetadataExtractionLane): Job | null {
    const job = this.#take(lane, this.#burst[lane] >= MAX_HIGH_PRIORITY_BURST ? NON_VISIBLE_FIRST : PRIORITIES);
    if (job) this.#burst[lane] = this.#best(job) === 'visible' ? this.#burst[lane] + 1 : 0;
    return job;
  }

  #take(lane: MetadataExtractionLane, order: MetadataPriority[]): Job | null {
    for (const priority of order) {
      const queue = this.#queues[lane][priority];
      while (queue.head < queue.items.length) {
        const key = queue.items[queue.head++];
        if (queue.head > 1024 && queue.head * 2 > queue.items.length) {
          queue.items = queue.items.slice(queue.head);
          queue.head = 0;
        }
        const job = this.#jobs.get(key);
        // Stale queue places (the job moved up, was cancelled or already runs) are skipped.
        if (job && !job.running && this.#best(job) === priority) return job;
      }
    }
    return null;
  }

  #pump(): void {
    for (const lane of LANES) this.#pumpLane(lane);
  }

  #pumpLane(lane: MetadataExtractionLane): void {
    while (this.#running[lane] < this.#limits[lane]) {
      const job = this.#next(lane);
      if (!job) return;
      job.running = true;
      this.#running[lane]++;
      this.#waiting--;
      this.#metric({ kind: 'queue-depth', depth: this.#waiting });
      const started = this.#now();
      this.#metric({ kind: 'wait', path: job.entry.path, ms: started - job.queuedAt });
      void this.#extract(job.entry).then(
        (extracted) => this.#finish(job, extracted && typeof extracted === 'object' ? extracted : {}, false, started),
        () => this.#finish(job, null, true, started),
      );
    }
  }

  #finish(job: Job, extracted: Record<string, unknown> | null, error: boolean, started: number): void {
    this.#running[job.lane]--;
    this.#jobs.delete(job.key);
    const path = job.entry.path;
    const listing = this.#listed();
    const current = (this.#generations.get(path) ?? 0) === job.generation;
    if (current && (!listing || listing.has(path))) {
      this.#values.set(path, { key: job.key, extracted, error });
      this.#bump(path);
    }
    this.#metric({ kind: 'completion', path, ms: this.#now() - started, ok: !error });
    this.#metric({ kind: 'queue-depth', depth: this.queueDepth });
    this.#pump();
  }

  #bump(path: string): void {
    this.#pathRevisions.set(path, (this.#pathRevisions.get(path) ?? 0) + 1);
    this.#revision++;
    this.#metric({ kind: 'path-notification', path });
    if (!this.#settleTimer)
      this.#settleTimer = setTimeout(() => {
        this.#settleTimer = null;
        this.#settled++;
      }, SETTLED_REVISION_MS);
  }

  #metric(metric: MetadataMetric): void {
    for (const listener of [...this.#listeners]) {
      try {
        listener(metric);
      } catch (error) {
        console.error('A metadata metric listener failed', error);
      }
    }
  }
}

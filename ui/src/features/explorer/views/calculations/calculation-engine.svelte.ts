// The pane's incremental owner of the active calculations. It keeps one sample per path and active
// (column, kind), re-reads only entries that are new or changed (or announced by the metadata cache),
// and keeps running totals, so a change of one entry never recomputes a column. Long passes (a new
// folder of 100,000 entries) run in slices of a few milliseconds between which the page handles
// input; results read "loading" until a pass is complete.
import { untrack } from 'svelte';
import type { FileEntry } from '$app_core/directory-runtime/types';
import {
  countPopulation,
  displayFromTotals,
  extractCalculationSample,
  normalizeColumnCalculationKind,
  SampleTotals,
  storeSample,
  type CalculationColumn,
  type CalculationKind,
  type CalculationPane,
  type PopulationCounts,
  type StoredSample,
} from './calculations';

export type CalculationResult = { state: 'idle' } | { state: 'loading' } | { state: 'ready'; display: string };

const IDLE: CalculationResult = Object.freeze({ state: 'idle' });
const LOADING_RESULT: CalculationResult = Object.freeze({ state: 'loading' });

export interface CalculationEngineColumn extends CalculationColumn {
  calculation: string;
}

/** The entries a population holds, in list order, and where each path sits. */
interface Population {
  entries: readonly FileEntry[];
  index: Map<string, number>;
}

/**
 * One active (column, kind): a sample per position of the population it is aligned with, and the
 * entry each was read from (undefined: not read yet). Arrays, not maps, and plain values, not
 * objects, keep 100,000 samples cheap to hold and to collect.
 */
interface Aggregate {
  key: string;
  column: CalculationColumn;
  kind: CalculationKind;
  pop: Population;
  samples: (StoredSample | undefined)[];
  from: (FileEntry | undefined)[];
  read: number;
  totals: SampleTotals;
  result: CalculationResult | null;
}

const EMPTY_POPULATION: Population = { entries: [], index: new Map() };

/** A metadata cache the engine listens to: it announces paths whose cached facts changed. */
export interface CalculationChangeSource {
  subscribe(listener: (path: string) => void): () => void;
}

export interface CalculationEngineOptions {
  pane?: CalculationPane;
  changes?: CalculationChangeSource;
  /** Runs the next slice of a pass later (default: a message-channel task). */
  schedule?: (run: () => void) => void;
  /** Longest slice of a pass in milliseconds. */
  sliceMs?: number;
  /** Receives the time of every full pass and invalidation. */
  report?: (what: 'pass' | 'invalidation', ms: number, stats: CalculationEngineStats) => void;
}

export interface CalculationEngineStats {
  populationRows: number;
  populationPasses: number;
  sampleReads: number;
  activeAggregates: number;
  invalidations: number;
  fullRecomputes: number;
}

/** Population version text: the folder, then per entry its path, size, times and folder flag. */
export function populationVersion(currentPath: string, files: readonly FileEntry[]): string {
  // A hash in place of the full text: the same entries give the same version, and 100,000 entries
  // cost no 10 MB string.
  let h1 = 0x811c9dc5 | 0;
  let h2 = 0x01000193 | 0;
  const mix = (s: string) => {
    for (let i = 0; i < s.length; i++) {
      const c = s.charCodeAt(i);
      h1 = Math.imul(h1 ^ c, 16777619);
      h2 = Math.imul(h2 + c, 2246822519) ^ (h2 >>> 13);
    }
    h1 = Math.imul(h1 ^ 0x1f, 16777619);
  };
  mix(currentPath);
  for (const f of files) {
    mix(f.path);
    mix(`${f.size ?? ''}|${f.modified ?? ''}|${f.created ?? ''}|${f.is_dir ? 1 : 0}`);
  }
  return `${currentPath}#${files.length}#${(h1 >>> 0).toString(36)}${(h2 >>> 0).toString(36)}`;
}

const entryChanged = (a: FileEntry, b: FileEntry) =>
  a !== b && (a.path !== b.path || a.size !== b.size || a.modified !== b.modified || a.created !== b.created || a.is_dir !== b.is_dir);

// One channel for every slice: a message task lets input and rendering in between slices, without
// the clamping of nested timers.
let channel: MessageChannel | null = null;
const queued: (() => void)[] = [];
function defaultSchedule(run: () => void): void {
  if (typeof MessageChannel === 'undefined') {
    setTimeout(run, 0);
    return;
  }
  if (!channel) {
    channel = new MessageChannel();
    channel.port1.onmessage = () => queued.shift()?.();
  }
  queued.push(run);
  channel.port2.postMessage(0);
}

export class DetailsCalculationEngine {
  /** Bumped whenever results change; calculation cells read it. */
  revision = $state(0);

  #population: Population = EMPTY_POPULATION;
  #counts: PopulationCounts = { files: 0, folders: 0 };
  #version: string | null = null;
  #aggregates = new Map<string, Aggregate>();
  #semanticReady = true;
  #pane: CalculationPane;
  #schedule: (run: () => void) => void;
  #sliceMs: number;
  #report?: CalculationEngineOptions['report'];
  #unsubscribe: (() => void) | null = null;

  /** The pass in progress; replaced (and so abandoned) by a newer sync. */
  #job: Generator<void, void, void> | null = null;
  #jobId = 0;
  #jobStarted = 0;
  #pendingFiles: readonly FileEntry[] | null = null;
  /** Paths announced while a pass ran. */
  #dirty = new Set<string>();

  readonly stats: CalculationEngineStats = {
    populationRows: 0,
    populationPasses: 0,
    sampleReads: 0,
    activeAggregates: 0,
    invalidations: 0,
    fullRecomputes: 0,
  };

  constructor(options: CalculationEngineOptions = {}) {
    this.#pane = options.pane ?? {};
    this.#schedule = options.schedule ?? defaultSchedule;
    this.#sliceMs = options.sliceMs ?? 6;
    this.#report = options.report;
    this.#unsubscribe = options.changes?.subscribe((path) => this.invalidatePath(path, 'metadata')) ?? null;
  }

  set pane(pane: CalculationPane) {
    this.#pane = pane;
  }

  /** True while a pass is still running. */
  get busy(): boolean {
    return this.#job !== null;
  }

  sync(files: readonly FileEntry[], columns: readonly CalculationEngineColumn[], version: string, semanticReady: boolean): void {
    const wanted = new Map<string, { column: CalculationColumn; kind: CalculationKind }>();
    for (const c of columns) {
      const kind = normalizeColumnCalculationKind(c, c.calculation);
      if (kind !== 'none') wanted.set(`${c.id}\u0000${kind}`, { column: c, kind });
    }
    if (wanted.size === 0) {
      this.release();
      return;
    }
    let changed = semanticReady !== this.#semanticReady;
    this.#semanticReady = semanticReady;
    for (const key of [...this.#aggregates.keys()]) {
      if (!wanted.has(key)) {
        this.#aggregates.delete(key);
        changed = true;
      }
    }
    let needsPass = false;
    for (const [key, { column, kind }] of wanted) {
      const existing = this.#aggregates.get(key);
      if (existing) {
        existing.column = column;
        continue;
      }
      this.#aggregates.set(key, this.#newAggregate(key, column, kind));
      this.stats.fullRecomputes++;
      needsPass = true;
    }
    this.stats.activeAggregates = this.#aggregates.size;
    if (version !== this.#version) {
      this.#version = version;
      this.#pendingFiles = files;
      needsPass = true;
    }
    if (needsPass || this.#job) this.#startPass();
    else if (changed) this.#publish();
  }

  result(columnId: string, kind: string): CalculationResult {
    void this.revision;
    if (!kind || kind === 'none') return IDLE;
    if (!this.#semanticReady) return LOADING_RESULT;
    for (const a of this.#aggregates.values()) if (a.column.id === columnId && a.kind === kind) return a.result ?? LOADING_RESULT;
    return LOADING_RESULT;
  }

  invalidatePath(path: string, _reason = 'changed'): void {
    if (this.#job) {
      // A pass is moving samples about: the path is read again when it ends.
      this.#dirty.add(path);
      return;
    }
    const i = this.#population.index.get(path);
    if (i === undefined) return;
    const t0 = performance.now();
    this.stats.invalidations++;
    for (const a of this.#aggregates.values()) if (a.pop === this.#population) this.#read(a, i);
    if (!this.#job) this.#publish();
    this.#report?.('invalidation', performance.now() - t0, this.stats);
  }

  release(): void {
    this.#job = null;
    this.#jobId++;
    this.#pendingFiles = null;
    this.#dirty.clear();
    this.#population = EMPTY_POPULATION;
    this.#counts = { files: 0, folders: 0 };
    this.#aggregates.clear();
    this.#version = null;
    this.stats.activeAggregates = 0;
    this.#bump();
  }

  destroy(): void {
    this.release();
    this.#unsubscribe?.();
    this.#unsubscribe = null;
  }

  /** Runs the pass in progress to its end at once (tests, and callers that must have the figures now). */
  flush(): void {
    while (this.#job && !this.#job.next().done);
    if (this.#job) this.#finishPass();
  }

  // --- passes ----------------------------------------------------------------------------------------

  #startPass(): void {
    const id = ++this.#jobId;
    this.#jobStarted = performance.now();
    this.#job = this.#pass();
    if (this.#aggregates.size > 0) this.#publish();
    const step = () => {
      if (id !== this.#jobId || !this.#job) return;
      const until = performance.now() + this.#sliceMs;
      let done = false;
      do done = !!this.#job.next().done;
      while (!done && performance.now() < until);
      if (id !== this.#jobId) return;
      if (done) this.#finishPass();
      else this.#schedule(step);
    };
    this.#schedule(step);
  }

  #finishPass(): void {
    this.#job = null;
    this.#publish();
    this.#report?.('pass', performance.now() - this.#jobStarted, this.stats);
  }

  #newAggregate(key: string, column: CalculationColumn, kind: CalculationKind): Aggregate {
    const n = this.#population.entries.length;
    return {
      key,
      column,
      kind,
      pop: this.#population,
      samples: new Array(n),
      from: new Array(n),
      read: 0,
      totals: new SampleTotals(kind === 'count-unique'),
      result: null,
    };
  }

  #read(a: Aggregate, i: number): void {
    const entry = a.pop.entries[i];
    const sample = storeSample(extractCalculationSample(entry, a.column, this.#pane));
    this.stats.sampleReads++;
    const old = a.samples[i];
    if (old !== undefined) a.totals.remove(old);
    else a.read++;
    a.samples[i] = sample;
    a.from[i] = entry;
    a.totals.add(sample);
  }

  /**
   * Aligns an aggregate with the current population: samples move by path, removed paths leave the
   * totals. The new arrays are built in slices without touching the aggregate; only the last step,
   * which swaps them in, changes it, so an abandoned pass leaves it as it was.
   */
  *#migrate(a: Aggregate): Generator<void, void, void> {
    const pop = this.#population;
    const n = pop.entries.length;
    const samples: (StoredSample | undefined)[] = new Array(n);
    const from: (FileEntry | undefined)[] = new Array(n);
    const oldSamples = a.samples;
    const carried = new Uint8Array(oldSamples.length);
    let read = 0;
    for (let i = 0; i < n; i++) {
      const j = a.pop.index.get(pop.entries[i].path);
      if (j !== undefined && oldSamples[j] !== undefined && !carried[j]) {
        samples[i] = oldSamples[j];
        from[i] = a.from[j];
        carried[j] = 1;
        read++;
      }
      if ((i & 4095) === 4095) yield;
    }
    for (let j = 0; j < oldSamples.length; j++) {
      const s = oldSamples[j];
      if (s !== undefined && !carried[j]) a.totals.remove(s);
    }
    a.pop = pop;
    a.samples = samples;
    a.from = from;
    a.read = read;
  }

  /** One pass: take the new population (if any), then bring every aggregate in step with it. Yields often. */
  *#pass(): Generator<void, void, void> {
    const files = this.#pendingFiles;
    if (files) {
      const entries = files.slice();
      const index = new Map<string, number>();
      for (let i = 0; i < entries.length; i++) {
        index.set(entries[i].path, i);
        if ((i & 2047) === 2047) yield;
      }
      this.#population = { entries, index };
      this.#counts = countPopulation(entries);
      this.#pendingFiles = null;
      this.stats.populationRows = entries.length;
      this.stats.populationPasses++;
      yield;
    }
    const pop = this.#population;
    for (const a of [...this.#aggregates.values()]) {
      if (a.pop !== pop) {
        yield* this.#migrate(a);
        yield;
      }
      const entries = pop.entries;
      for (let i = 0; i < entries.length; i++) {
        const before = a.from[i];
        if (before === undefined || entryChanged(before, entries[i])) this.#read(a, i);
        if ((i & 511) === 511) yield;
      }
    }
    for (const path of this.#dirty) {
      const i = pop.index.get(path);
      if (i !== undefined) for (const a of this.#aggregates.values()) this.#read(a, i);
    }
    this.#dirty.clear();
  }

  #bump(): void {
    this.revision = untrack(() => this.revision) + 1;
  }

  #publish(): void {
    const pop = this.#population;
    const size = pop.entries.length;
    for (const a of this.#aggregates.values()) {
      const incomplete = this.#job !== null || a.pop !== pop || a.read !== size || a.totals.loading > 0;
      if (!this.#semanticReady || incomplete) {
        a.result = LOADING_RESULT;
        continue;
      }
      const all = function* () {
        for (const s of a.samples) if (s !== undefined) yield s;
      };
      a.result = { state: 'ready', display: displayFromTotals(a.kind, a.totals, a.column, this.#counts, all) };
    }
    this.#bump();
  }
}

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
  type CalculationColumn,
  type CalculationKind,
  type CalculationPane,
  type CalculationSample,
  type PopulationCounts,
} from './calculations';

export type CalculationResult = { state: 'idle' } | { state: 'loading' } | { state: 'ready'; display: string };

const IDLE: CalculationResult = Object.freeze({ state: 'idle' });
const LOADING_RESULT: CalculationResult = Object.freeze({ state: 'loading' });

export interface CalculationEngineColumn extends CalculationColumn {
  calculation: string;
}

interface Sampled {
  entry: FileEntry;
  sample: CalculationSample;
}

interface Aggregate {
  key: string;
  column: CalculationColumn;
  kind: CalculationKind;
  samples: Map<string, Sampled>;
  totals: SampleTotals;
  result: CalculationResult | null;
}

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

function defaultSchedule(run: () => void): void {
  if (typeof MessageChannel === 'undefined') {
    setTimeout(run, 0);
    return;
  }
  const ch = new MessageChannel();
  ch.port1.onmessage = () => {
    ch.port1.close();
    run();
  };
  ch.port2.postMessage(0);
}

export class DetailsCalculationEngine {
  /** Bumped whenever results change; calculation cells read it. */
  revision = $state(0);

  #population = new Map<string, FileEntry>();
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
      this.#aggregates.set(key, { key, column, kind, samples: new Map(), totals: new SampleTotals(kind === 'count-unique'), result: null });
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
    const entry = this.#population.get(path);
    if (!entry) return;
    const t0 = performance.now();
    this.stats.invalidations++;
    for (const a of this.#aggregates.values()) this.#read(a, path, entry);
    if (!this.#job) this.#publish();
    this.#report?.('invalidation', performance.now() - t0, this.stats);
  }

  release(): void {
    this.#job = null;
    this.#jobId++;
    this.#pendingFiles = null;
    this.#population = new Map();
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
      while (!done && performance.now() < until) done = !!this.#job.next().done;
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

  #read(a: Aggregate, path: string, entry: FileEntry): void {
    const sample = extractCalculationSample(entry, a.column, this.#pane);
    this.stats.sampleReads++;
    const old = a.samples.get(path);
    if (old) a.totals.remove(old.sample);
    a.samples.set(path, { entry, sample });
    a.totals.add(sample);
  }

  /** One pass: take the new population (if any), then bring every aggregate in step with it. Yields often. */
  *#pass(): Generator<void, void, void> {
    const files = this.#pendingFiles;
    if (files) {
      const next = new Map<string, FileEntry>();
      for (let i = 0; i < files.length; i++) {
        next.set(files[i].path, files[i]);
        if ((i & 1023) === 1023) yield;
      }
      this.#population = next;
      this.#counts = countPopulation(next.values());
      this.#pendingFiles = null;
      this.stats.populationRows = next.size;
      this.stats.populationPasses++;
      yield;
    }
    const population = this.#population;
    for (const a of [...this.#aggregates.values()]) {
      let n = 0;
      for (const [path, rec] of a.samples) {
        if (!population.has(path)) {
          a.totals.remove(rec.sample);
          a.samples.delete(path);
        }
        if ((++n & 4095) === 0) yield;
      }
      for (const [path, entry] of population) {
        const rec = a.samples.get(path);
        if (!rec || entryChanged(rec.entry, entry)) this.#read(a, path, entry);
        if ((++n & 511) === 0) yield;
      }
    }
  }

  #bump(): void {
    this.revision = untrack(() => this.revision) + 1;
  }

  #publish(): void {
    const size = this.#population.size;
    for (const a of this.#aggregates.values()) {
      const incomplete = this.#job !== null || a.samples.size !== size || a.totals.loading > 0;
      if (!this.#semanticReady || incomplete) {
        a.result = LOADING_RESULT;
        continue;
      }
      const all = function* () {
        for (const r of a.samples.values()) yield r.sample;
      };
      a.result = { state: 'ready', display: displayFromTotals(a.kind, a.totals, a.column, this.#counts, all) };
    }
    this.#bump();
  }
}

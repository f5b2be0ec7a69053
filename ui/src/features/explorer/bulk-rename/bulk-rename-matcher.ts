// Runs a bulk rename pattern over file names in a worker under a time budget. File names come from
// outside, and a JavaScript regular expression can take exponential time on some of them (nested
// quantifiers such as "(a+)+$"). The worker reports its progress as it goes and gives up by itself
// on a name that took 250 ms or more; when it makes no progress for `budgetMs` (stuck inside one
// match) it is ended. Either way the run fails with the name the pattern was stuck on. The budget
// counts from the worker's "started": loading a fresh worker on a busy machine is not matching, and a
// worker that never starts is ended after `START_LIMIT_MS` without blaming any name.
import { matchSync, type MatchJob, type MatchReply, type MatchSet } from './bulk-rename.logic';

export interface WorkerLike {
  postMessage(message: MatchJob): void;
  terminate(): void;
  onmessage: ((e: { data: MatchReply }) => void) | null;
  onerror: ((e: unknown) => void) | null;
}

export type MatchOutcome =
  { kind: 'matched'; sets: MatchSet[] } | { kind: 'stopped'; target: string | null; message: string } | { kind: 'cancelled' };

export const MATCH_BUDGET_MS = 1500;
export const START_LIMIT_MS = 15000;
const EACH_UP_TO = 5000;

/** The stop message; it names the file when the worker reported every file before it. */
export function stoppedPatternMessage(target: string | null): string {
  return target === null
    ? 'The regular expression took too long and was stopped'
    : `The regular expression took too long on "${target}" and was stopped`;
}

export interface BulkRenameMatcher {
  run(source: string, flags: string, targets: string[]): Promise<MatchOutcome>;
  dispose(): void;
}

/** The page's worker (null where workers cannot be made). */
export function browserWorkerFactory(): WorkerLike | null {
  try {
    return new Worker(new URL('./bulk-rename.worker.ts', import.meta.url), { type: 'module' }) as unknown as WorkerLike;
  } catch {
    return null;
  }
}

interface Running {
  job: MatchJob;
  sets: MatchSet[];
  resolve: (o: MatchOutcome) => void;
  timer: ReturnType<typeof setTimeout> | null;
  started: boolean;
}

export class WorkerMatcher implements BulkRenameMatcher {
  #factory: () => WorkerLike | null;
  #budgetMs: number;
  #worker: WorkerLike | null = null;
  #unavailable = false;
  #running: Running | null = null;
  #nextId = 1;

  constructor(factory: () => WorkerLike | null = browserWorkerFactory, budgetMs = MATCH_BUDGET_MS) {
    this.#factory = factory;
    this.#budgetMs = budgetMs;
  }

  run(source: string, flags: string, targets: string[]): Promise<MatchOutcome> {
    this.#cancelRunning();
    const worker = this.#ensureWorker();
    if (!worker) {
      // No worker on this page: match here (the budget cannot apply).
      return Promise.resolve({ kind: 'matched', sets: matchSync(source, flags, targets) });
    }
    const job: MatchJob = { id: this.#nextId++, source, flags, targets };
    return new Promise<MatchOutcome>((resolve) => {
      this.#running = { job, sets: new Array(targets.length), resolve, timer: null, started: false };
      this.#arm(Math.max(this.#budgetMs, START_LIMIT_MS));
      worker.postMessage(job);
    });
  }

  dispose(): void {
    this.#cancelRunning();
    this.#worker?.terminate();
    this.#worker = null;
  }

  #ensureWorker(): WorkerLike | null {
    if (this.#worker || this.#unavailable) return this.#worker;
    const w = this.#factory();
    if (!w) {
      this.#unavailable = true;
      return null;
    }
    w.onmessage = (e) => this.#onReply(e.data);
    w.onerror = () => {
      // A worker that cannot load: answer the current run here and stop using workers.
      const r = this.#running;
      this.#unavailable = true;
      this.#dropWorker();
      if (r) {
        this.#finish({ kind: 'matched', sets: matchSync(r.job.source, r.job.flags, r.job.targets) });
      }
    };
    this.#worker = w;
    return w;
  }

  #arm(ms = this.#budgetMs): void {
    const r = this.#running;
    if (!r) return;
    if (r.timer) clearTimeout(r.timer);
    r.timer = setTimeout(() => this.#stop(), ms);
  }

  #onReply(reply: MatchReply): void {
    const r = this.#running;
    if (!r || reply.id !== r.job.id) return;
    if (reply.type === 'started') {
      r.started = true;
      this.#arm();
    } else if (reply.type === 'batch') {
      for (let i = 0; i < reply.sets.length; i++) r.sets[reply.from + i] = reply.sets[i];
      this.#arm();
    } else if (reply.type === 'done') {
      this.#finish({ kind: 'matched', sets: r.sets });
    } else if (reply.type === 'slow') {
      const target = r.job.targets[reply.index] ?? '';
      this.#finish({ kind: 'stopped', target, message: stoppedPatternMessage(target) });
    } else {
      this.#finish({ kind: 'stopped', target: '', message: reply.message });
    }
  }

  #stop(): void {
    const r = this.#running;
    if (!r) return;
    let next = 0;
    while (next < r.sets.length && r.sets[next] !== undefined) next++;
    // Results arrive one by one for jobs of up to EACH_UP_TO targets (see runMatchJob), so the first
    // missing one is the target the pattern is stuck on; larger jobs report in batches.
    const target = r.started && r.job.targets.length <= EACH_UP_TO ? (r.job.targets[Math.min(next, r.job.targets.length - 1)] ?? '') : null;
    this.#dropWorker();
    this.#finish({ kind: 'stopped', target, message: stoppedPatternMessage(target) });
  }

  #finish(outcome: MatchOutcome): void {
    const r = this.#running;
    if (!r) return;
    if (r.timer) clearTimeout(r.timer);
    this.#running = null;
    r.resolve(outcome);
  }

  #cancelRunning(): void {
    if (!this.#running) return;
    // The worker may be deep in a long match: only ending it frees it.
    this.#dropWorker();
    this.#finish({ kind: 'cancelled' });
  }

  #dropWorker(): void {
    if (!this.#worker) return;
    this.#worker.onmessage = null;
    this.#worker.onerror = null;
    this.#worker.terminate();
    this.#worker = null;
  }
}

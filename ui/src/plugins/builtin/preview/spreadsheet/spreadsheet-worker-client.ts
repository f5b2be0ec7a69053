// The one parsing worker, bundled from the app's own origin. A job that runs past its time limit ends
// the worker (a new one starts for the next job) and fails with a clear message.
import type { ParsedWorkbook, SpreadsheetFormat, WorkerRequest, WorkerResponse } from './spreadsheet-format';

const JOB_TIMEOUT_MS = 60_000;
let worker: Worker | null = null;
let nextId = 1;
const waiting = new Map<number, { resolve: (v: unknown) => void; reject: (e: Error) => void; timer: ReturnType<typeof setTimeout> }>();

function failAll(message: string) {
  for (const [id, w] of waiting) {
    clearTimeout(w.timer);
    w.reject(new Error(message));
    waiting.delete(id);
  }
}

function getWorker(): Worker {
  if (worker) return worker;
  const w = new Worker(new URL('./spreadsheet.worker.ts', import.meta.url), { type: 'module' });
  w.onmessage = (event: MessageEvent<WorkerResponse>) => {
    const res = event.data;
    const job = waiting.get(res.id);
    if (!job) return;
    waiting.delete(res.id);
    clearTimeout(job.timer);
    if (res.ok) job.resolve(res.result);
    else job.reject(new Error(res.error));
  };
  w.onerror = (event) => {
    event.preventDefault();
    w.terminate();
    if (worker === w) worker = null;
    failAll(event.message || 'The spreadsheet reader stopped');
  };
  worker = w;
  return w;
}

type WithoutId<T> = T extends unknown ? Omit<T, 'id'> : never;

function run<T>(req: WithoutId<WorkerRequest>): Promise<T> {
  const id = nextId++;
  const w = getWorker();
  return new Promise<T>((resolve, reject) => {
    const timer = setTimeout(() => {
      waiting.delete(id);
      w.terminate();
      if (worker === w) worker = null;
      failAll('The spreadsheet reader stopped');
      reject(new Error('Reading the spreadsheet took too long'));
    }, JOB_TIMEOUT_MS);
    waiting.set(id, { resolve: resolve as (v: unknown) => void, reject, timer });
    w.postMessage({ ...req, id } as WorkerRequest);
  });
}

export interface SpreadsheetWorkerApi {
  parse(bytes: Uint8Array, kind: 'text' | 'binary', delimiter?: string, limit?: number): Promise<ParsedWorkbook>;
  write(format: SpreadsheetFormat, original: Uint8Array | null, sheets: Record<string, unknown[][]>): Promise<Uint8Array>;
}

export const spreadsheetWorker: SpreadsheetWorkerApi = {
  parse: (bytes, kind, delimiter, limit) => run({ op: 'parse', bytes, kind, delimiter, limit }),
  write: (format, original, sheets) => run({ op: 'write', format, original, sheets }),
};

// Performance tracing for development builds: traces of named steps in the page's performance
// timeline and the developer console, per scope ("nav", "details", "metadata", "workspace-runtime").
// Configured when the interface is built (VITE_KORVEL_PERF_TRACE "1" or "true", VITE_KORVEL_PERF_SCOPES
// a comma-separated list where empty or "*" means every scope, VITE_KORVEL_PERF_DETAIL, and
// VITE_KORVEL_PERF_SLOW_MS, 500 when unset). Release builds keep only inert entry points.
import { errorText } from '$framework/errors';
import { listen } from '$framework';

export type PerfScope = 'nav' | 'details' | 'metadata' | 'workspace-runtime' | (string & {});

export interface PerfConfig {
  enabled: boolean;
  scopes: readonly string[];
  detail: boolean;
  slowMs: number;
}

export interface TraceOptions {
  groupLabel?: string;
  slowThresholdMs?: number;
  formatSummaryRow?: (row: TraceSummaryRow) => TraceSummaryRow;
}

export interface TraceStep {
  step: string;
  ms: number;
  kind: 'measure' | 'mark' | 'log';
  status?: string;
  metadata?: Record<string, unknown>;
  error?: string;
}

export interface TraceSummaryRow {
  '#': number;
  step: string;
  ms: number;
  status: string;
  notes: string;
}

export interface Trace {
  readonly id: string;
  readonly scope: string;
  readonly name: string;
  mark(step: string, metadata?: Record<string, unknown>): void;
  measure(step: string, startMark?: string): number;
  logStep(step: string, ms: number, metadata?: Record<string, unknown>): void;
  end(status?: string, error?: unknown): void;
  cancel(): void;
  readonly steps: readonly TraceStep[];
}

export interface PerfEnv {
  performance: Pick<Performance, 'mark' | 'measure' | 'now' | 'clearMarks' | 'clearMeasures'>;
  console: Pick<Console, 'groupCollapsed' | 'groupEnd' | 'log' | 'table' | 'error'>;
  now?: () => number;
}

const PREFIX = 'ostrelan-colored';
const round = (ms: number) => Math.round(ms * 100) / 100;

function flag(v: unknown): boolean {
  return v === '1' || v === 'true' || v === true;
}

export function perfConfigFrom(env: Record<string, unknown>): PerfConfig {
  const slow = Number(env.VITE_KORVEL_PERF_SLOW_MS);
  return {
    enabled: flag(env.VITE_KORVEL_PERF_TRACE),
    scopes: String(env.VITE_KORVEL_PERF_SCOPES ?? '')
      .split(',')
      .map((s) => s.trim())
      .filter(Boolean),
    detail: flag(env.VITE_KORVEL_PERF_DETAIL),
    slowMs: env.VITE_KORVEL_PERF_SLOW_MS === undefined || env.VITE_KORVEL_PERF_SLOW_MS === '' || !Number.isFinite(slow) ? 500 : slow,
  };
}

function noteOf(s: TraceStep): string {
  const notes: string[] = [];
  if (s.metadata?.cacheHit) notes.push('cache hit');
  if (s.metadata?.reusedInFlight) notes.push('reused in-flight load');
  if (s.error) notes.push(s.error);
  return notes.join(', ');
}

/** A tracer; `development` false gives the inert one of release builds. */
export function createTracer(config: PerfConfig, development: boolean, env: PerfEnv) {
  let counter = 0;
  const counters = new Map<string, number>();
  const active = development && config.enabled;

  const scopeAllowed = (scope: string) => config.scopes.length === 0 || config.scopes.includes('*') || config.scopes.includes(scope);

  function startTrace(scope: PerfScope, name: string, metadata?: Record<string, unknown>, options: TraceOptions = {}): Trace | null {
    if (!active || !scopeAllowed(scope)) return null;
    counter += 1;
    const id = `trace-${counter}-${(env.now ?? Date.now)()}`;
    const markName = (step: string) => `${PREFIX}:${id}:${step}`;
    const marks: string[] = [];
    const measures: string[] = [];
    const steps: TraceStep[] = [];
    const placeMark = (step: string) => {
      const n = markName(step);
      env.performance.mark(n);
      marks.push(n);
      return n;
    };
    const startedAt = env.performance.now();
    placeMark('start');
    let done = false;

    const clear = () => {
      for (const m of marks) env.performance.clearMarks(m);
      for (const m of measures) env.performance.clearMeasures(m);
    };

    const trace: Trace = {
      id,
      scope,
      name,
      get steps() {
        return steps;
      },
      mark(step, meta) {
        if (done) return;
        placeMark(step);
        if (meta) steps.push({ step, ms: 0, kind: 'mark', metadata: meta });
      },
      measure(step, startMark = 'start') {
        if (done) return 0;
        placeMark(`${step}:end`);
        const measureName = `${markName(step)}:measure`;
        let ms = 0;
        try {
          const m = env.performance.measure(measureName, markName(startMark), markName(`${step}:end`)) as PerformanceMeasure | undefined;
          measures.push(measureName);
          ms = m?.duration ?? 0;
        } catch {
          ms = 0; // a missing mark
        }
        steps.push({ step, ms: round(ms), kind: 'measure' });
        return round(ms);
      },
      logStep(step, ms, meta) {
        if (done) return;
        steps.push({
          step,
          ms: round(ms),
          kind: 'log',
          metadata: meta,
          status: typeof meta?.status === 'string' ? meta.status : undefined,
        });
      },
      end(status = 'ok', error) {
        if (done) return;
        done = true;
        const total = round(env.performance.now() - startedAt);
        const failure = error === undefined ? undefined : errorText(error);
        const threshold = options.slowThresholdMs ?? config.slowMs;
        if (config.detail || status === 'error' || total >= threshold) {
          env.console.groupCollapsed(options.groupLabel ?? `[perf:${scope}] ${name} (${total} ms)`);
          for (const s of steps) env.console.log(s.step, s.ms, s.metadata ?? '');
          if (failure) env.console.error(failure);
          env.console.groupEnd();
        }
        const rows: TraceSummaryRow[] = steps.map((s, i) => ({
          '#': i + 1,
          step: s.step,
          ms: s.ms,
          status: s.status ?? 'ok',
          notes: noteOf(s),
        }));
        rows.push({ '#': rows.length + 1, step: 'total', ms: total, status, notes: failure ?? '' });
        env.console.table(options.formatSummaryRow ? rows.map(options.formatSummaryRow) : rows);
        clear();
      },
      cancel() {
        if (done) return;
        done = true;
        clear();
      },
    };
    void metadata;
    return trace;
  }

  async function measureAsync<T>(scope: PerfScope, name: string, fn: () => Promise<T>): Promise<T> {
    const t = startTrace(scope, name);
    try {
      const v = await fn();
      t?.end('ok');
      return v;
    } catch (e) {
      t?.end('error', e);
      throw e;
    }
  }

  function recordLayoutPerfCounter(name: string, count = 1): void {
    if (!active) return;
    counters.set(name, (counters.get(name) ?? 0) + count);
  }

  function layoutPerfSnapshot(): Record<string, number> {
    return Object.fromEntries(counters);
  }

  return {
    active,
    scopeAllowed: (s: string) => active && scopeAllowed(s),
    startTrace,
    measureAsync,
    recordLayoutPerfCounter,
    layoutPerfSnapshot,
  };
}

/** Milliseconds until two animation frames have passed (the content is painted). */
export function waitPaint(callback: (ms: number) => void): void {
  const start = performance.now();
  requestAnimationFrame(() => requestAnimationFrame(() => callback(round(performance.now() - start))));
}

const buildConfig = perfConfigFrom(import.meta.env as unknown as Record<string, unknown>);
const tracer = createTracer(buildConfig, import.meta.env.DEV, {
  performance:
    typeof performance !== 'undefined'
      ? performance
      : ({ mark() {}, measure() {}, now: () => 0, clearMarks() {}, clearMeasures() {} } as unknown as PerfEnv['performance']),
  console,
});

export const startTrace = tracer.startTrace;
export const measureAsync = tracer.measureAsync;
export const recordLayoutPerfCounter = tracer.recordLayoutPerfCounter;
export const layoutPerfSnapshot = tracer.layoutPerfSnapshot;

/** One "metadata-extraction-metric" event of the native metadata service. */
export interface MetadataExtractionMetric {
  extractor: string;
  lane: string;
  outcome: string;
  queueWaitMs?: number;
  blockingWaitMs?: number;
  cacheReadMs?: number;
  extractMs?: number;
  cacheWriteMs?: number;
}

export function metricTotalMs(m: MetadataExtractionMetric): number {
  return round((m.queueWaitMs ?? 0) + (m.blockingWaitMs ?? 0) + (m.cacheReadMs ?? 0) + (m.extractMs ?? 0) + (m.cacheWriteMs ?? 0));
}

const detailsMetrics: Array<{ metric: string; ms: number }> = [];

/** The details view's recorded metrics (development builds). */
export function detailsPerfMetrics(): ReadonlyArray<{ metric: string; ms: number }> {
  return detailsMetrics;
}

export function handleMetadataMetric(t: typeof tracer, m: MetadataExtractionMetric, sink = detailsMetrics): void {
  const total = metricTotalMs(m);
  if (t.scopeAllowed('metadata')) {
    const trace = t.startTrace('metadata', `${m.extractor} ${m.lane}`, undefined, { slowThresholdMs: 0 });
    trace?.logStep('extract', total, { ...m });
    trace?.end(m.outcome);
  }
  if (t.scopeAllowed('details')) sink.push({ metric: 'metadata-backend', ms: total });
}

/**
 * Subscribes to "metadata-extraction-metric" when the "metadata" or "details" scope is on; otherwise
 * subscribes to nothing and gives null. The answer ends the subscription.
 */
export function setupMetadataBackendPerf(t = tracer): (() => void) | null {
  if (!t.scopeAllowed('metadata') && !t.scopeAllowed('details')) return null;
  let stop: (() => void) | null = null;
  let stopped = false;
  void listen<MetadataExtractionMetric>('metadata-extraction-metric', (e) => handleMetadataMetric(t, e.payload)).then((un) => {
    if (stopped) un();
    else stop = un;
  });
  return () => {
    stopped = true;
    stop?.();
  };
}

/** Workspace demand and maintenance work, summed per metric and workspace. */
export interface WorkspacePerfRecord {
  metric: string;
  workspaceId?: string;
  ms: number;
  workCount?: number;
  requestedCells?: number;
  returnedCells?: number;
  entriesWalked?: number;
  bytesHashed?: number;
}

export interface WorkspacePerfAggregate {
  events: number;
  workCount: number;
  requestedCells: number;
  returnedCells: number;
  entriesWalked: number;
  bytesHashed: number;
}

export function createWorkspacePerf(t = tracer) {
  const totals = new Map<string, WorkspacePerfAggregate>();
  return {
    record(r: WorkspacePerfRecord): void {
      if (!t.scopeAllowed('workspace-runtime')) return;
      const ws = r.workspaceId ?? 'unscoped';
      const key = `${r.metric} ${ws}`;
      const a = totals.get(key) ?? { events: 0, workCount: 0, requestedCells: 0, returnedCells: 0, entriesWalked: 0, bytesHashed: 0 };
      a.events += 1;
      a.workCount += r.workCount ?? 0;
      a.requestedCells += r.requestedCells ?? 0;
      a.returnedCells += r.returnedCells ?? 0;
      a.entriesWalked += r.entriesWalked ?? 0;
      a.bytesHashed += r.bytesHashed ?? 0;
      totals.set(key, a);
      const trace = t.startTrace('workspace-runtime', `${r.metric} workspace=${ws}`, undefined, { slowThresholdMs: 0 });
      trace?.logStep(r.metric, r.ms, { ...r });
      trace?.end('ok');
    },
    snapshot(): Record<string, WorkspacePerfAggregate> {
      return Object.fromEntries([...totals].map(([k, v]) => [k, { ...v }]));
    },
  };
}

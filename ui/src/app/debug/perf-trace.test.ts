import { describe, expect, it, vi } from 'vitest';
import { createTracer, createWorkspacePerf, handleMetadataMetric, perfConfigFrom, type PerfEnv } from './perf-trace';

function fakeEnv() {
  let t = 0;
  const marks = new Map<string, number>();
  const measures = new Set<string>();
  const printed: string[] = [];
  const tables: unknown[] = [];
  const env: PerfEnv = {
    performance: {
      now: () => t,
      mark: ((n: string) => void marks.set(n, t)) as unknown as Performance['mark'],
      measure: ((n: string, a: string, b: string) => {
        if (!marks.has(a) || !marks.has(b)) throw new Error('no mark');
        measures.add(n);
        return { duration: marks.get(b)! - marks.get(a)! } as PerformanceMeasure;
      }) as unknown as Performance['measure'],
      clearMarks: ((n: string) => void marks.delete(n)) as Performance['clearMarks'],
      clearMeasures: ((n: string) => void measures.delete(n)) as Performance['clearMeasures'],
    },
    console: {
      groupCollapsed: (l: string) => void printed.push(`group ${l}`),
      groupEnd: () => void printed.push('end'),
      log: (...a: unknown[]) => void printed.push(`log ${a[0]}`),
      error: (e: unknown) => void printed.push(`error ${e}`),
      table: (rows: unknown) => void tables.push(rows),
    } as unknown as PerfEnv['console'],
    now: () => 1700000000000,
  };
  return { env, marks, measures, printed, tables, advance: (ms: number) => (t += ms) };
}

describe('performance tracing', () => {
  it('reads its build configuration', () => {
    expect(perfConfigFrom({})).toEqual({ enabled: false, scopes: [], detail: false, slowMs: 500 });
    expect(
      perfConfigFrom({
        VITE_KORVEL_PERF_TRACE: 'true',
        VITE_KORVEL_PERF_SCOPES: 'nav, details',
        VITE_KORVEL_PERF_DETAIL: '1',
        VITE_KORVEL_PERF_SLOW_MS: '250',
      }),
    ).toEqual({ enabled: true, scopes: ['nav', 'details'], detail: true, slowMs: 250 });
    expect(perfConfigFrom({ VITE_KORVEL_PERF_TRACE: 'yes', VITE_KORVEL_PERF_SLOW_MS: 'soon' })).toMatchObject({
      enabled: false,
      slowMs: 500,
    });
  });

  it('is inert in release builds and for scopes not asked for', () => {
    const f = fakeEnv();
    const release = createTracer({ enabled: true, scopes: [], detail: true, slowMs: 0 }, false, f.env);
    expect(release.startTrace('nav', 'x')).toBeNull();
    release.recordLayoutPerfCounter('layout-settled.emit');
    expect(release.layoutPerfSnapshot()).toEqual({});
    const navOnly = createTracer({ enabled: true, scopes: ['nav'], detail: false, slowMs: 500 }, true, f.env);
    expect(navOnly.startTrace('details', 'x')).toBeNull();
    expect(f.marks.size).toBe(0);
    expect(f.tables).toEqual([]);
  });

  it('marks, measures and prints a slow trace, then clears its timeline entries', () => {
    const f = fakeEnv();
    const t = createTracer({ enabled: true, scopes: ['*'], detail: false, slowMs: 100 }, true, f.env);
    const trace = t.startTrace('nav', 'open /d')!;
    expect(trace.id).toBe('trace-1-1700000000000');
    expect([...f.marks.keys()]).toEqual(['ostrelan-colored:trace-1-1700000000000:start']);
    f.advance(12.3456);
    expect(trace.measure('listing load')).toBe(12.35);
    trace.mark('paint', { cacheHit: true });
    trace.logStep('directory read', 80, { reusedInFlight: true });
    expect(trace.measure('pane sync', 'missing')).toBe(0);
    f.advance(100);
    trace.end('ok');
    expect(f.printed[0]).toBe('[perf:nav] open /d (112.35 ms)'.replace(/^/, 'group '));
    expect(f.tables).toHaveLength(1);
    expect(f.tables[0]).toEqual([
      { '#': 1, step: 'listing load', ms: 12.35, status: 'ok', notes: '' },
      { '#': 2, step: 'paint', ms: 0, status: 'ok', notes: 'cache hit' },
      { '#': 3, step: 'directory read', ms: 80, status: 'ok', notes: 'reused in-flight load' },
      { '#': 4, step: 'pane sync', ms: 0, status: 'ok', notes: '' },
      { '#': 5, step: 'total', ms: 112.35, status: 'ok', notes: '' },
    ]);
    expect(f.marks.size).toBe(0);
    expect(f.measures.size).toBe(0);
    trace.end('ok');
    trace.mark('late');
    expect(f.tables).toHaveLength(1);
  });

  it('prints only the table for a fast trace, the group for an error, nothing for a cancel', () => {
    const f = fakeEnv();
    const t = createTracer({ enabled: true, scopes: [], detail: false, slowMs: 500 }, true, f.env);
    t.startTrace('details', 'fast')!.end('ok');
    expect(f.printed).toEqual([]);
    expect(f.tables).toHaveLength(1);
    t.startTrace('details', 'bad')!.end('error', new Error('boom'));
    expect(f.printed).toEqual(['group [perf:details] bad (0 ms)', 'error boom', 'end']);
    const c = t.startTrace('details', 'gone')!;
    c.cancel();
    c.end('ok');
    expect(f.tables).toHaveLength(2);
    expect(f.marks.size).toBe(0);
  });

  it('turns metadata metrics and workspace work into one-step traces', () => {
    const f = fakeEnv();
    const t = createTracer(
      { enabled: true, scopes: ['metadata', 'details', 'workspace-runtime'], detail: false, slowMs: 500 },
      true,
      f.env,
    );
    const sink: Array<{ metric: string; ms: number }> = [];
    handleMetadataMetric(
      t,
      {
        extractor: 'exif',
        lane: 'native',
        outcome: 'ok',
        queueWaitMs: 1,
        blockingWaitMs: 2,
        cacheReadMs: 3,
        extractMs: 4,
        cacheWriteMs: 5,
      },
      sink,
    );
    expect(f.printed[0]).toBe('group [perf:metadata] exif native (0 ms)');
    expect((f.tables[0] as Array<{ step: string; ms: number }>)[0]).toMatchObject({ step: 'extract', ms: 15 });
    expect(sink).toEqual([{ metric: 'metadata-backend', ms: 15 }]);

    const ws = createWorkspacePerf(t);
    ws.record({ metric: 'cells', workspaceId: 'w1', ms: 3, requestedCells: 10, returnedCells: 8 });
    ws.record({ metric: 'cells', workspaceId: 'w1', ms: 4, requestedCells: 5, returnedCells: 5 });
    ws.record({ metric: 'reconcile', ms: 1, entriesWalked: 100, bytesHashed: 4096 });
    expect(ws.snapshot()).toEqual({
      'cells w1': { events: 2, workCount: 0, requestedCells: 15, returnedCells: 13, entriesWalked: 0, bytesHashed: 0 },
      'reconcile unscoped': { events: 1, workCount: 0, requestedCells: 0, returnedCells: 0, entriesWalked: 100, bytesHashed: 4096 },
    });
    expect(f.printed.filter((l) => l.startsWith('group'))).toContain('group [perf:workspace-runtime] reconcile workspace=unscoped (0 ms)');
    vi.restoreAllMocks();
  });
});

import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { TimeStopwatchManager, type StopwatchWriteResult, type TimeStopwatchDeps } from './time-stopwatch.svelte';
import {
  formatTimeValue,
  normalizeTimeSeconds,
  secondsFromTimeParts,
  timeCommitChange,
  timePartsFromSeconds,
  timeStopwatchId,
  type TimeStopwatchTarget,
} from './time-value.logic';

describe('time values', () => {
  it('formats and splits durations with unbounded hours', () => {
    const cases: Array<[unknown, string, [number, number, number]]> = [
      [0, '00:00:00', [0, 0, 0]],
      [3909, '01:05:09', [1, 5, 9]],
      [360000, '100:00:00', [100, 0, 0]],
      [59.9, '00:00:59', [0, 0, 59]],
      [-5, '00:00:00', [0, 0, 0]],
      [Number.NaN, '00:00:00', [0, 0, 0]],
      [undefined, '00:00:00', [0, 0, 0]],
      [86399, '23:59:59', [23, 59, 59]],
    ];
    for (const [value, text, [h, m, s]] of cases) {
      expect(formatTimeValue(value), String(value)).toBe(text);
      expect(timePartsFromSeconds(value)).toEqual({ hours: h, minutes: m, seconds: s });
    }
    expect(secondsFromTimeParts(1, 5, 9)).toBe(3909);
    expect(secondsFromTimeParts(100, 0, 0)).toBe(360000);
    expect(secondsFromTimeParts(-1, 2.7, Number.NaN)).toBe(120);
    expect(normalizeTimeSeconds(Infinity)).toBe(0);
  });

  it('commits nothing for the stored value, absent for 0', () => {
    expect(timeCommitChange(3600, 3600)).toBeUndefined();
    expect(timeCommitChange(undefined, 0)).toBeUndefined();
    expect(timeCommitChange(null, 0)).toBeUndefined();
    expect(timeCommitChange(3600, 0)).toEqual({ seconds: null });
    expect(timeCommitChange(undefined, 90)).toEqual({ seconds: 90 });
  });

  it('keys stopwatches by workspace (or its path), file and property', () => {
    const base = { workspaceId: 'w1', workspacePath: '/ws', filePath: '/ws/a.txt', propertyId: 'p1' };
    expect(timeStopwatchId(base)).toBe('w1\0/ws/a.txt\0p1');
    expect(timeStopwatchId({ ...base, workspaceId: '' })).toBe('/ws\0/ws/a.txt\0p1');
  });
});

const target = (over: Partial<TimeStopwatchTarget> = {}): TimeStopwatchTarget => ({
  workspaceId: 'w1',
  workspacePath: '/ws',
  filePath: '/ws/a.txt',
  filename: 'a.txt',
  propertyId: 'p-time',
  propertyName: 'Time',
  ...over,
});

interface Call {
  args: Record<string, unknown>;
  resolve(value?: StopwatchWriteResult): void;
  reject(err: unknown): void;
}

function setup() {
  const calls: Call[] = [];
  const emitted: Array<{ name: string; payload: any }> = [];
  const toasts: string[] = [];
  const deps: TimeStopwatchDeps = {
    now: () => Date.now(),
    invoke: (_cmd, args) =>
      new Promise((resolve, reject) => {
        calls.push({
          args,
          resolve: (v) => resolve(v ?? { cell: { propertyId: args.propertyId, value: args.value }, dependentDeltas: [] }),
          reject,
        });
      }),
    emit: (name, payload) => emitted.push({ name, payload }),
    toastError: (m) => toasts.push(m),
  };
  return { manager: new TimeStopwatchManager(deps), calls, emitted, toasts };
}

const flush = async () => {
  for (let i = 0; i < 5; i++) await Promise.resolve();
};

describe('TimeStopwatchManager', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.setSystemTime(new Date('2025-03-07T10:00:00Z'));
  });
  afterEach(() => {
    vi.useRealTimers();
  });

  it('ticks only while a stopwatch runs', async () => {
    const { manager, calls } = setup();
    expect(vi.getTimerCount()).toBe(0);
    manager.start(target(), undefined);
    expect(manager.ticking).toBe(true);
    expect(vi.getTimerCount()).toBe(1);
    const entry = manager.entries[0];
    vi.advanceTimersByTime(3000);
    expect(manager.elapsedSeconds(entry)).toBe(3);
    const pausing = manager.pause(entry.id);
    expect(vi.getTimerCount()).toBe(0);
    calls[0].resolve();
    await pausing;
    const shown = manager.nowMs;
    vi.advanceTimersByTime(10_000);
    expect(manager.nowMs).toBe(shown); // a paused stopwatch does not refresh the clock
    expect(manager.elapsedSeconds(entry)).toBe(3);
    manager.resume(entry.id);
    expect(vi.getTimerCount()).toBe(1);
    void manager.stop(entry.id);
    expect(vi.getTimerCount()).toBe(0);
  });

  it('continues from the stored value and persists the total on pause, with a delta for every pane', async () => {
    const { manager, calls, emitted } = setup();
    manager.start(target(), 3600);
    expect(calls).toHaveLength(0); // starting writes nothing
    vi.advanceTimersByTime(90_000);
    const pausing = manager.pause(manager.entries[0].id);
    expect(calls).toHaveLength(1);
    expect(calls[0].args).toEqual({
      workspacePath: '/ws',
      filePath: '/ws/a.txt',
      filename: 'a.txt',
      propertyId: 'p-time',
      value: { valueNumber: 3690 },
    });
    calls[0].resolve({
      cell: { propertyId: 'p-time', value: { valueNumber: 3690 } },
      dependentDeltas: [{ propertyId: 'f', operation: 'pending' }],
    });
    expect(await pausing).toBe(true);
    expect(emitted).toEqual([
      {
        name: 'core.workspace-values.changed',
        payload: {
          kind: 'delta',
          sourcePaneId: 'time-stopwatch',
          cell: { propertyId: 'p-time', value: { valueNumber: 3690 } },
          dependentDeltas: [{ propertyId: 'f', operation: 'pending' }],
        },
      },
    ]);
    // Resuming writes nothing; starting again on the paused cell resumes it.
    manager.resume(manager.entries[0].id);
    manager.start(target(), 0);
    expect(manager.entries).toHaveLength(1);
    expect(calls).toHaveLength(1);
  });

  it('measures the elapsed time from the clock at the moment of pausing, not the last tick', async () => {
    const { manager, calls } = setup();
    manager.start(target(), 0);
    vi.advanceTimersByTime(2500); // ticks at 1 s and 2 s; the clock says 2.5 s
    void manager.pause(manager.entries[0].id);
    expect(calls[0].args.value).toEqual({ valueNumber: 2 });
    calls[0].resolve();
    await flush();
    manager.resume(manager.entries[0].id);
    vi.advanceTimersByTime(1700);
    void manager.pause(manager.entries[0].id);
    await flush();
    expect(calls[1].args.value).toEqual({ valueNumber: 3 });
  });

  it('shows the stopped total until the stored value catches up, never the old value', async () => {
    const { manager, calls } = setup();
    const t = target();
    manager.start(t, 3600);
    vi.advanceTimersByTime(90_000);
    const stopping = manager.stop(manager.entries[0].id);
    expect(manager.entries).toHaveLength(0);
    expect(vi.getTimerCount()).toBe(0);
    expect(manager.displayedSecondsAfterStop(t, 3600)).toBe(3690); // the delta has not arrived
    calls[0].resolve();
    await stopping;
    expect(manager.displayedSecondsAfterStop(t, 3600)).toBe(3690);
    expect(manager.displayedSecondsAfterStop(t, 3690)).toBe(3690); // arrived: forgotten
    expect(manager.displayedSecondsAfterStop(t, 3600)).toBe(3600);

    manager.start(t, 3690);
    vi.advanceTimersByTime(10_000);
    void manager.stop(manager.entries[0].id);
    expect(manager.displayedSecondsAfterStop(t, 42)).toBe(42); // changed otherwise: the stored value wins
    expect(manager.displayedSecondsAfterStop(t, 3690)).toBe(3690);
  });

  it('brings a stopwatch whose stop failed back, paused at the stopped total, with a toast', async () => {
    const { manager, calls, toasts } = setup();
    const t = target({ propertyName: 'Effort', filename: 'plan.md' });
    manager.start(t, 100);
    vi.advanceTimersByTime(20_000);
    const stopping = manager.stop(manager.entries[0].id);
    calls[0].reject(new Error('disk full'));
    expect(await stopping).toBe(false);
    expect(toasts).toEqual(['Could not save Effort for plan.md.']);
    expect(manager.entries).toHaveLength(1);
    expect(manager.entries[0]).toMatchObject({ baseSeconds: 120, startedAtMs: null });
    expect(manager.displayedSecondsAfterStop(t, 100)).toBe(100);
    expect(vi.getTimerCount()).toBe(0);

    // A stopwatch started again while the failing write was on its way is kept as it is.
    const again = manager.stop(manager.entries[0].id);
    manager.start(t, 0);
    calls[1].reject(new Error('disk full'));
    await again;
    expect(manager.entries).toHaveLength(1);
    expect(manager.entries[0]).toMatchObject({ baseSeconds: 0 });
    expect(manager.entries[0].startedAtMs).not.toBeNull();
  });

  it('keeps a paused stopwatch with its time when the pause write fails; the next pause writes again', async () => {
    const { manager, calls, toasts } = setup();
    manager.start(target(), 0);
    vi.advanceTimersByTime(5000);
    const id = manager.entries[0].id;
    const first = manager.pause(id);
    calls[0].reject('offline');
    expect(await first).toBe(false);
    expect(toasts).toEqual(['Could not save Time for a.txt.']);
    expect(manager.entries[0]).toMatchObject({ baseSeconds: 5, startedAtMs: null });
    manager.resume(id);
    vi.advanceTimersByTime(1000);
    void manager.pause(id);
    await flush();
    expect(calls[1].args.value).toEqual({ valueNumber: 6 });
  });

  it('runs the writes of one stopwatch one after another, whatever the outcome', async () => {
    const { manager, calls } = setup();
    manager.start(target(), 0);
    const id = manager.entries[0].id;
    vi.advanceTimersByTime(1000);
    const a = manager.pause(id);
    manager.resume(id);
    vi.advanceTimersByTime(1000);
    const b = manager.pause(id);
    manager.resume(id);
    vi.advanceTimersByTime(1000);
    const c = manager.stop(id);
    await flush();
    expect(calls.map((c) => c.args.value)).toEqual([{ valueNumber: 1 }]);
    calls[0].reject(new Error('slow failure'));
    await flush();
    expect(calls.map((c) => c.args.value)).toEqual([{ valueNumber: 1 }, { valueNumber: 2 }]);
    calls[1].resolve();
    await flush();
    expect(calls.map((c) => c.args.value)).toEqual([{ valueNumber: 1 }, { valueNumber: 2 }, { valueNumber: 3 }]);
    calls[2].resolve();
    expect(await Promise.all([a, b, c])).toEqual([false, true, true]);
  });

  it('keeps stopwatches on two properties of one file apart', async () => {
    const { manager, calls } = setup();
    const first = target({ propertyId: 'p1', propertyName: 'Design' });
    const second = target({ propertyId: 'p2', propertyName: 'Review' });
    manager.start(first, 10);
    vi.advanceTimersByTime(2000);
    manager.start(second, 0);
    vi.advanceTimersByTime(3000);
    expect(manager.entries.map((e) => e.propertyId)).toEqual(['p1', 'p2']);
    expect(manager.elapsedSeconds(manager.entryFor(first)!)).toBe(15);
    expect(manager.elapsedSeconds(manager.entryFor(second)!)).toBe(3);
    void manager.pause(manager.entryFor(first)!.id);
    expect(vi.getTimerCount()).toBe(1); // the other one still runs
    expect(calls[0].args).toMatchObject({ propertyId: 'p1', value: { valueNumber: 15 } });
    expect(manager.entryFor(second)!.startedAtMs).not.toBeNull();
  });
});

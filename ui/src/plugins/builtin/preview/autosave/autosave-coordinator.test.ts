import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { AutosaveCoordinator, type AutosaveAttemptResult } from './autosave-coordinator.svelte';

let source = '';
let writes: Array<{ at: number; source: string }> = [];
let answers: Array<AutosaveAttemptResult<string> | (() => Promise<AutosaveAttemptResult<string>>)> = [];

function coordinator() {
  return new AutosaveCoordinator<string>({
    getSource: () => source,
    write: async (s) => {
      writes.push({ at: Date.now(), source: s });
      const next = answers.shift() ?? { status: 'saved', value: `rev-${writes.length}` };
      return typeof next === 'function' ? next() : next;
    },
  });
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  source = '';
  writes = [];
  answers = [];
});
afterEach(() => vi.useRealTimers());

describe('autosave', () => {
  it('writes once 500 ms after the last of several edits, and once more for an edit during a write', async () => {
    const c = coordinator();
    for (const text of ['a', 'ab', 'abc']) {
      source = text;
      c.schedule();
      await vi.advanceTimersByTimeAsync(100);
    }
    await vi.advanceTimersByTimeAsync(399);
    expect(writes).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(writes).toEqual([{ at: 700, source: 'abc' }]);
    expect(c.isPending).toBe(false);

    // An edit while a write is in flight: exactly one more write, with the newest text.
    let release!: () => void;
    answers.push(() => new Promise((r) => (release = () => r({ status: 'saved', value: 'slow' }))));
    source = 'abcd';
    c.schedule();
    await vi.advanceTimersByTimeAsync(500);
    expect(c.saving).toBe(true);
    source = 'abcde';
    c.schedule();
    release();
    await vi.advanceTimersByTimeAsync(2000);
    expect(writes.map((w) => w.source)).toEqual(['abc', 'abcd', 'abcde']);
    expect(c.isPending).toBe(false);
  });

  it('retries an error twice, then pauses; edits stay pending until retry, which writes even with nothing pending', async () => {
    const c = coordinator();
    answers.push(
      { status: 'error', message: 'disk full' },
      { status: 'error', message: 'disk full' },
      { status: 'error', message: 'disk full' },
    );
    source = 'x';
    c.schedule();
    await vi.advanceTimersByTimeAsync(500);
    await vi.advanceTimersByTimeAsync(1250);
    expect(writes.map((w) => w.at)).toEqual([500, 750, 1750]);
    expect(c.pauseReason).toBe('error');
    expect(c.error).toBe('disk full');

    source = 'xy';
    c.schedule();
    await vi.advanceTimersByTimeAsync(2000);
    expect(writes).toHaveLength(3);
    expect(await c.retry()).toBe(true);
    expect(writes.at(-1)?.source).toBe('xy');
    expect(c.isPaused).toBe(false);
    // retry with nothing pending still writes once
    expect(await c.retry()).toBe(true);
    expect(writes).toHaveLength(5);
  });

  it.each(['conflict', 'missing'] as const)('pauses at once on %s, never retried; discard clears it without writing', async (status) => {
    const c = coordinator();
    answers.push({ status, message: status });
    source = 'y';
    expect(await (c.schedule(), c.flush())).toBe(false);
    await vi.advanceTimersByTimeAsync(3000);
    expect(writes).toHaveLength(1);
    expect(c.pauseReason).toBe(status);
    c.discardPending();
    expect(c.isPaused).toBe(false);
    expect(c.isPending).toBe(false);
    expect(writes).toHaveLength(1);
  });

  it('a thrown write counts as an error', async () => {
    const c = new AutosaveCoordinator({
      getSource: () => 's',
      write: () => Promise.reject(new Error('Failed to create autosave temp file: Permission denied')),
    });
    c.schedule();
    await vi.advanceTimersByTimeAsync(3000);
    expect(c.pauseReason).toBe('error');
    expect(c.error).toBe('Failed to create autosave temp file: Permission denied');
  });
});

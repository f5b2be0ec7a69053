// The matching worker under its time budget, with a real worker thread running the same matching
// function as the page's worker.
import { Worker } from 'node:worker_threads';
import { afterEach, describe, expect, test, vi } from 'vitest';
import { runMatchJob, type MatchReply } from './bulk-rename.logic';
import { START_LIMIT_MS, WorkerMatcher, stoppedPatternMessage, type WorkerLike } from './bulk-rename-matcher';

const workers: Worker[] = [];
afterEach(async () => {
  await Promise.all(workers.splice(0).map((w) => w.terminate()));
});

/** A worker thread whose whole program is `runMatchJob`, as the page's worker runs it. */
function threadFactory(): WorkerLike {
  const code = `const { parentPort } = require('node:worker_threads');
    const runMatchJob = ${runMatchJob.toString()};
    parentPort.on('message', (job) => runMatchJob(job, (reply) => parentPort.postMessage(reply)));`;
  const w = new Worker(code, { eval: true });
  workers.push(w);
  const like: WorkerLike = {
    onmessage: null,
    onerror: null,
    postMessage: (m) => w.postMessage(m),
    terminate: () => void w.terminate(),
  };
  w.on('message', (data: MatchReply) => like.onmessage?.({ data }));
  w.on('error', (e) => like.onerror?.(e));
  return like;
}

describe('WorkerMatcher', () => {
  test('collects matches of every target, in order', async () => {
    const m = new WorkerMatcher(threadFactory, 2000);
    const out = await m.run('(\\d)(?<n>\\d)?', 'g', ['a1b23', 'none', '']);
    m.dispose();
    expect(out.kind).toBe('matched');
    if (out.kind !== 'matched') return;
    expect(out.sets.map((s) => s.map((r) => [r.index, r.text, r.captures, r.groups]))).toEqual([
      [
        [1, '1', ['1', undefined], { n: undefined }],
        [3, '23', ['2', '3'], { n: '3' }],
      ],
      [],
      [],
    ]);
  });

  test('a catastrophic pattern on a long name is stopped, names the file, and the next pattern runs again', async () => {
    const m = new WorkerMatcher(threadFactory, 300);
    const evil = `${'a'.repeat(40)}!`;
    const started = Date.now();
    const out = await m.run('(a+)+$', '', ['short', evil, 'after']);
    expect(Date.now() - started).toBeLessThan(5000);
    expect(out).toEqual({ kind: 'stopped', target: evil, message: stoppedPatternMessage(evil) });
    expect(stoppedPatternMessage(evil)).toBe(`The regular expression took too long on "${evil}" and was stopped`);
    // A fresh worker takes over.
    const next = await m.run('a', 'g', ['banana']);
    expect(next.kind === 'matched' && next.sets[0].length).toBe(3);
    m.dispose();
  });

  test('a pattern that is merely slow on each name gives up on the first slow one', async () => {
    const replies: MatchReply[] = [];
    const slow = `${'a'.repeat(23)}!`;
    runMatchJob({ id: 7, source: '(a+)+$', flags: '', targets: ['quick', slow, 'never'] }, (r) => replies.push(r), 25, 5000, 10);
    expect(replies.map((r) => r.type)).toEqual(['started', 'batch', 'slow']);
    expect(replies.at(-1)).toMatchObject({ type: 'slow', index: 1 });
  });

  test('a newer run cancels the one in flight', async () => {
    const m = new WorkerMatcher(threadFactory, 5000);
    const first = m.run('(a+)+$', '', [`${'a'.repeat(40)}!`]);
    const second = m.run('x', '', ['x']);
    expect(await first).toEqual({ kind: 'cancelled' });
    expect((await second).kind).toBe('matched');
    m.dispose();
  });

  test('the budget counts from the start of matching: a worker slow to load is waited for, one that never starts blames no name', async () => {
    // A worker that needs 400 ms to load before it runs the job, under a budget of 100 ms.
    const slowStart = (): WorkerLike => {
      const like: WorkerLike = {
        onmessage: null,
        onerror: null,
        postMessage: (job) => void setTimeout(() => runMatchJob(job, (reply) => like.onmessage?.({ data: reply })), 400),
        terminate: () => {},
      };
      return like;
    };
    const m = new WorkerMatcher(slowStart, 100);
    const out = await m.run('a', 'g', ['short', 'banana']);
    expect(out.kind === 'matched' && out.sets.map((s) => s.length)).toEqual([0, 3]);
    m.dispose();

    vi.useFakeTimers();
    try {
      const silent = new WorkerMatcher(() => ({ onmessage: null, onerror: null, postMessage: () => {}, terminate: () => {} }), 100);
      const run = silent.run('a', '', ['first', 'second']);
      await vi.advanceTimersByTimeAsync(START_LIMIT_MS - 1);
      let settled = false;
      void run.then(() => (settled = true));
      await Promise.resolve();
      expect(settled).toBe(false);
      await vi.advanceTimersByTimeAsync(1);
      expect(await run).toEqual({ kind: 'stopped', target: null, message: stoppedPatternMessage(null) });
    } finally {
      vi.useRealTimers();
    }
  });

  test('without workers the page matches by itself', async () => {
    const m = new WorkerMatcher(() => null);
    const out = await m.run('b', 'g', ['abcb']);
    expect(out.kind === 'matched' && out.sets[0].map((r) => r.index)).toEqual([1, 3]);
  });
});

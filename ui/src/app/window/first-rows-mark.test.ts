import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { afterFirstRows, afterNextFrame, markFirstRowsPainted, resetFirstRowsMarkForTests } from './first-rows-mark';

describe('work deferred until the first rows are painted', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    vi.stubGlobal('requestAnimationFrame', (cb: FrameRequestCallback) => setTimeout(() => cb(0), 16));
    resetFirstRowsMarkForTests();
  });
  afterEach(() => {
    vi.unstubAllGlobals();
    vi.useRealTimers();
  });

  it('runs after the frame with the first rows, not before, and at once afterwards', async () => {
    const ran: string[] = [];
    void afterFirstRows(10_000).then(() => ran.push('early'));
    markFirstRowsPainted();
    await vi.advanceTimersByTimeAsync(5);
    expect(ran).toEqual([]);
    await vi.advanceTimersByTimeAsync(20);
    expect(ran).toEqual(['early']);
    void afterFirstRows(10_000).then(() => ran.push('late'));
    await vi.advanceTimersByTimeAsync(0);
    expect(ran).toEqual(['early', 'late']);
  });

  it('runs after the fallback when no rows are ever painted, and only once', async () => {
    const ran: string[] = [];
    void afterFirstRows(1500).then(() => ran.push('fallback'));
    await vi.advanceTimersByTimeAsync(1499);
    expect(ran).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(ran).toEqual(['fallback']);
    markFirstRowsPainted();
    await vi.advanceTimersByTimeAsync(50);
    expect(ran).toEqual(['fallback']);
  });

  it('runs work held for the next frame after that frame, all of it, in order, a failing one alone', async () => {
    const ran: string[] = [];
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    afterNextFrame(() => ran.push('first'));
    afterNextFrame(() => {
      throw new Error('broken');
    });
    afterNextFrame(() => {
      ran.push('second');
      // Held while the others run: it waits for the frame after.
      afterNextFrame(() => ran.push('next frame'));
    });
    await vi.advanceTimersByTimeAsync(10);
    expect(ran).toEqual([]);
    await vi.advanceTimersByTimeAsync(10);
    expect(ran).toEqual(['first', 'second']);
    expect(error).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(20);
    expect(ran).toEqual(['first', 'second', 'next frame']);
    error.mockRestore();
  });

  it('runs held work after the fallback when no frame comes (a hidden window), once', async () => {
    vi.stubGlobal('requestAnimationFrame', () => 0);
    const ran: string[] = [];
    afterNextFrame(() => ran.push('held'), 100);
    await vi.advanceTimersByTimeAsync(99);
    expect(ran).toEqual([]);
    await vi.advanceTimersByTimeAsync(1);
    expect(ran).toEqual(['held']);
    await vi.advanceTimersByTimeAsync(500);
    expect(ran).toEqual(['held']);
  });
});

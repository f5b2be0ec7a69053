import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { afterFirstRows, markFirstRowsPainted, resetFirstRowsMarkForTests } from './first-rows-mark';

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
});

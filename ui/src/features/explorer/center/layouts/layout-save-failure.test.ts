import { describe, expect, it } from 'vitest';
import { flushLayoutsBeforeClose } from './layout-save-failure';
import type { LayoutSaveFailureAction } from './layout-manager.svelte';

function layouts(failures: number) {
  const state = { flushes: 0, discarded: 0 };
  return {
    state,
    flush: async () => {
      state.flushes += 1;
      if (state.flushes <= failures) throw new Error('disk full');
    },
    discardPendingChanges: () => void (state.discarded += 1),
  };
}

describe('flushLayoutsBeforeClose', () => {
  it.each<[string, number, LayoutSaveFailureAction[], boolean, number, number]>([
    ['a successful save closes', 0, [], true, 1, 0],
    ['retry until the save succeeds', 2, ['retry', 'retry'], true, 3, 0],
    ['discard gives up the changes and closes', 1, ['discard'], true, 1, 1],
    ['return keeps the window open', 1, ['return'], false, 1, 0],
  ])('%s', async (_name, failures, answers, closes, flushes, discarded) => {
    const l = layouts(failures);
    const asked: string[] = [];
    const result = await flushLayoutsBeforeClose(l, async (error) => {
      asked.push((error as Error).message);
      return answers.shift()!;
    });
    expect(result).toBe(closes);
    expect(l.state).toEqual({ flushes, discarded });
    expect(asked.every((m) => m === 'disk full')).toBe(true);
  });
});

import { describe, expect, it } from 'vitest';
import { anchorCorrection, anchorIndex, estimateHeight, planWindow, rangeFor, samePlan, segmentAt, segmentOffsets } from './row-window';

const shown = (hidden: Uint8Array) => [...hidden].flatMap((h, i) => (h ? [] : [i]));

describe('row window', () => {
  it('offsets use measured heights and the estimate for the never-measured', () => {
    const offs = segmentOffsets({ heights: [10, undefined, 30, undefined], estimate: 20 });
    expect([...offs]).toEqual([0, 10, 30, 60, 80]);
    expect(estimateHeight([10, 30])).toBe(20);
    // Zero (measured while collapsed) does not count; nothing measured gives the fallback.
    expect(estimateHeight([0, 40])).toBe(40);
    expect(estimateHeight([], 28)).toBe(28);
  });

  it.each([
    // y, expected segment (heights 10, 20, 30)
    [-5, 0],
    [0, 0],
    [9.9, 0],
    [10, 1],
    [29, 1],
    [30, 2],
    [1000, 2],
  ])('segmentAt(%d) is %d', (y, i) => {
    expect(segmentAt(segmentOffsets({ heights: [10, 20, 30], estimate: 0 }), y)).toBe(i);
  });

  it('the range is the segments meeting the band widened by the margin, clamped to the document', () => {
    const offs = segmentOffsets({ heights: Array(100).fill(20), estimate: 20 });
    expect(rangeFor(offs, 400, 600, 0)).toEqual([20, 30]);
    expect(rangeFor(offs, 400, 600, 200)).toEqual([10, 40]);
    expect(rangeFor(offs, 0, 200, 1000)).toEqual([0, 60]);
    expect(rangeFor(offs, 1900, 2100, 100)).toEqual([90, 99]);
    expect(rangeFor(segmentOffsets({ heights: [], estimate: 20 }), 0, 100, 10)).toEqual([0, -1]);
  });

  it('the plan shows the range and each kept segment with its neighbours; hidden runs get one spacer of their height', () => {
    const offs = segmentOffsets({ heights: [10, 10, 10, 10, 10, 10, 10, 10, 10, 10], estimate: 10 });
    const p = planWindow(offs, [2, 3], [8]);
    expect(shown(p.hidden)).toEqual([2, 3, 7, 8, 9]);
    expect([...p.spacer]).toEqual([20, 0, 0, 0, 30, 0, 0, 0, 0, 0]);
    // Heights of the hidden run come from measurements where there are some, the estimate elsewhere.
    const mixed = segmentOffsets({ heights: [50, undefined, undefined, 12, 12], estimate: 25 });
    const q = planWindow(mixed, [3, 4], []);
    expect(q.spacer[0]).toBe(100);
    // A kept index outside the document (no selection: -1) changes nothing; the first segment kept.
    expect(shown(planWindow(offs, [5, 5], [-1, 0, 42]).hidden)).toEqual([0, 1, 5]);
  });

  it('the total height with spacers equals the height of all segments, wherever the window is', () => {
    const heights = Array.from({ length: 500 }, (_, i) => (i % 7 === 0 ? undefined : 18 + (i % 5)));
    const offs = segmentOffsets({ heights, estimate: 21 });
    for (const [range, keep] of [
      [[0, 40], []],
      [
        [200, 260],
        [10, 499],
      ],
      [[460, 499], [250]],
    ] as Array<[[number, number], number[]]>) {
      const p = planWindow(offs, range, keep);
      let total = 0;
      for (let i = 0; i < 500; i++) total += p.spacer[i] + (p.hidden[i] ? 0 : offs[i + 1] - offs[i]);
      expect(total).toBeCloseTo(offs[500], 6);
    }
  });

  it('samePlan compares what is shown and the spacers to the pixel', () => {
    const offs = segmentOffsets({ heights: Array(10).fill(10), estimate: 10 });
    const a = planWindow(offs, [2, 4], []);
    expect(samePlan(a, planWindow(offs, [2, 4], []))).toBe(true);
    expect(samePlan(a, planWindow(offs, [2, 5], []))).toBe(false);
    expect(samePlan(a, planWindow(segmentOffsets({ heights: Array(10).fill(10.05), estimate: 10 }), [2, 4], []))).toBe(true);
    expect(samePlan(a, planWindow(segmentOffsets({ heights: Array(10).fill(11), estimate: 10 }), [2, 4], []))).toBe(false);
    expect(samePlan(null, null)).toBe(true);
    expect(samePlan(a, null)).toBe(false);
  });

  it('the anchor is the first shown segment reaching below the viewport top; the correction keeps it in place', () => {
    const offs = segmentOffsets({ heights: Array(20).fill(10), estimate: 10 });
    const p = planWindow(offs, [5, 9], [15]);
    expect(anchorIndex(offs, p.hidden, 52)).toBe(5);
    expect(anchorIndex(offs, p.hidden, 50)).toBe(5);
    // The band's top in a hidden run: the next shown segment.
    expect(anchorIndex(offs, p.hidden, 20)).toBe(5);
    expect(anchorIndex(offs, p.hidden, 105)).toBe(14);
    expect(anchorIndex(offs, p.hidden, 500)).toBe(-1);
    // An anchor that moved 37 px down (a spacer above it grew) is scrolled back by 37 px.
    expect(anchorCorrection(120, 157)).toBe(37);
    expect(anchorCorrection(120, 100)).toBe(-20);
    expect(anchorCorrection(120, 120.3)).toBe(0);
  });
});

import { describe, expect, it } from 'vitest';
import { computePosition, rectFrom, type Placement } from './position';

const viewport = { width: 1000, height: 800 };
const anchor = rectFrom({ left: 400, top: 300, width: 100, height: 40 }); // right 500, bottom 340
const box = { width: 200, height: 100 };

describe('computePosition', () => {
  it.each<[string, Placement, number, { x: number; y: number; placement: Placement }]>([
    ['bottom centred', 'bottom', 4, { x: 350, y: 344, placement: 'bottom' }],
    ['bottom-start', 'bottom-start', 4, { x: 400, y: 344, placement: 'bottom-start' }],
    ['bottom-end', 'bottom-end', 4, { x: 300, y: 344, placement: 'bottom-end' }],
    ['top centred', 'top', 8, { x: 350, y: 192, placement: 'top' }],
    ['top-end', 'top-end', 0, { x: 300, y: 200, placement: 'top-end' }],
    ['left centred', 'left', 6, { x: 194, y: 270, placement: 'left' }],
    ['left-start', 'left-start', 6, { x: 194, y: 300, placement: 'left-start' }],
    ['right-end', 'right-end', 6, { x: 506, y: 240, placement: 'right-end' }],
  ])('%s', (_name, placement, offset, expected) => {
    expect(computePosition(anchor, box, { placement, offset, viewport })).toEqual(expected);
  });

  it.each<
    [string, { left: number; top: number; width: number; height: number }, Placement, { x: number; y: number; placement: Placement }]
  >([
    [
      'bottom-start flips to top-start with no room below',
      { left: 100, top: 740, width: 80, height: 30 },
      'bottom-start',
      { x: 100, y: 636, placement: 'top-start' },
    ],
    [
      'top flips to bottom near the top edge',
      { left: 400, top: 20, width: 100, height: 20 },
      'top',
      { x: 350, y: 44, placement: 'bottom' },
    ],
    [
      'right flips to left near the right edge',
      { left: 900, top: 300, width: 50, height: 20 },
      'right',
      { x: 696, y: 260, placement: 'left' },
    ],
    [
      'left flips to right near the left edge',
      { left: 20, top: 300, width: 50, height: 20 },
      'left',
      { x: 74, y: 260, placement: 'right' },
    ],
    // No second flip: without room on either side the box stays flipped and is clamped.
    [
      'a flipped box without room is clamped',
      { left: 400, top: 60, width: 100, height: 700 },
      'bottom',
      { x: 350, y: 8, placement: 'top' },
    ],
  ])('%s', (_name, a, placement, expected) => {
    expect(computePosition(rectFrom(a), box, { placement, offset: 4, viewport })).toEqual(expected);
  });

  it('clamps a panel wider than the window to x = padding', () => {
    const r = computePosition(anchor, { width: 1200, height: 50 }, { placement: 'bottom-start', viewport });
    expect(r.x).toBe(8);
  });

  it('does not flip when flipping is off, only clamps', () => {
    const low = rectFrom({ left: 100, top: 740, width: 80, height: 30 });
    expect(computePosition(low, box, { placement: 'bottom-start', offset: 4, flip: false, viewport })).toEqual({
      x: 100,
      y: 692,
      placement: 'bottom-start',
    });
  });
});

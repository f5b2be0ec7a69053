import { describe, expect, it } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import {
  chunkGridVirtualRows,
  estimateGridCardMetaHeight,
  estimateGridVirtualRowHeight,
  gridCellWidthPx,
  gridTemplateColumnsCss,
  gridVirtualColumnCount,
  readCardPreview,
  readOrientation,
  rowOffsets,
  thumbnailTileIconPx,
  visibleRowRange,
} from './grid-layout.logic';
import {
  clampMasonryRatio,
  layoutMasonryItems,
  MasonryRatioCache,
  resolveMasonryArrowNavigationIndex,
  visibleMasonryPlacements,
} from './masonry-layout.logic';

const entry = (i: number): FileEntry => ({ name: `f${i}`, path: `/d/f${i}`, is_dir: false, is_file: true, size: 0 });

describe('grid track width', () => {
  it.each([
    // size, chrome, caption height, orientation, preview on, width
    [68, true, 36, 'square', true, 169],
    [56, true, 36, 'square', false, 117],
    [92, true, 36, 'square', false, 192],
    [120, true, 36, 'square', false, 220],
    [92, true, 36, 'portrait', true, 216],
    [92, true, 36, 'landscape', true, 256],
    [92, false, 0, 'square', true, 124],
    [46, false, 36, 'portrait', true, 74],
    [-5, true, 36, 'square', true, 0],
  ] as const)('size %d chrome %s caption %d %s preview %s → %d px', (s, chrome, h, o, preview, want) => {
    expect(gridCellWidthPx(s, chrome, h, o, preview)).toBe(want);
  });

  it('tracks stretch with card chrome and are exact without', () => {
    expect(gridTemplateColumnsCss(169, true)).toBe('repeat(auto-fill, minmax(min(169px, 100%), 1fr))');
    expect(gridTemplateColumnsCss(124, false)).toBe('repeat(auto-fill, 124px)');
  });

  it.each([
    [true, 0, false, 36],
    [true, 3, false, 96],
    [true, 3, true, 76],
    [false, 1, true, 32],
  ])('caption estimate: name %s, %d lines, compact %s → %d', (name, lines, compact, want) => {
    expect(estimateGridCardMetaHeight(name, lines, compact)).toBe(want);
  });

  it('stored values outside their lists read as the defaults', () => {
    expect(readCardPreview('none')).toBe('none');
    expect(readCardPreview('bogus')).toBe('thumbnail');
    expect(readCardPreview('none', ['thumbnail', 'note'])).toBe('thumbnail');
    expect(readOrientation('portrait')).toBe('portrait');
    expect(readOrientation(7)).toBe('square');
  });
});

describe('grid virtualisation', () => {
  it.each([
    [1000, 169, 12, 5],
    [100, 169, 12, 1],
    [16 + 3 * 124 + 2 * 4, 124, 4, 3],
    [16 + 3 * 124 + 2 * 4 - 1, 124, 4, 2],
  ])('width %d, track %d, gap %d → %d columns', (w, track, gap, want) => {
    expect(gridVirtualColumnCount(w, track, gap)).toBe(want);
  });

  it('cuts rows in order with NUL-joined keys; the last row may be short', () => {
    const rows = chunkGridVirtualRows([0, 1, 2, 3, 4].map(entry), 2);
    expect(rows.map((r) => r.entries.length)).toEqual([2, 2, 1]);
    expect(rows[1]).toMatchObject({ key: '/d/f2\0/d/f3', start: 2 });
  });

  it.each([
    [169, 'square', 'thumbnail', 36, 12, 181],
    [192, 'portrait', 'thumbnail', 36, 12, 300],
    [192, 'portrait', 'none', 36, 12, 52],
    [192, 'portrait', 'none', 20, 4, 44],
  ] as const)('row estimate track %d %s %s caption %d gap %d → %d', (track, o, p, h, gap, want) => {
    expect(estimateGridVirtualRowHeight(track, o, p, h, gap)).toBe(want);
  });

  it('draws the rows in view plus two either side', () => {
    const heights = new Array(100).fill(100);
    const { tops, total } = rowOffsets(heights);
    expect(tops[0]).toBe(8);
    expect(total).toBe(8 + 100 * 100 + 8);
    expect(visibleRowRange(tops, heights, 0, 250)).toEqual({ first: 0, end: 5 });
    expect(visibleRowRange(tops, heights, 5008, 250)).toEqual({ first: 48, end: 55 });
    expect(visibleRowRange(tops, heights, 1e9, 250)).toEqual({ first: 97, end: 100 });
    expect(visibleRowRange([], [], 0, 250)).toEqual({ first: 0, end: 0 });
  });

  it.each([
    [0, 100],
    [128, 100],
    [24, 16],
    [40, 31],
    [256, 200],
  ])('tile icon for display size %d is %d px', (e, want) => expect(thumbnailTileIconPx(e)).toBe(want));
});

describe('masonry', () => {
  it.each([
    [10, 3],
    [0.1, 1 / 3],
    [0, 1],
    [NaN, 1],
    [undefined, 1],
    [1.5, 1.5],
  ])('ratio %s is laid out at %s', (r, want) => expect(clampMasonryRatio(r as number)).toBeCloseTo(want));

  it('puts each card in the shortest column, leftmost among equals', () => {
    // view 16 + 3 × 192 + 2 × 4 wide at size 92: three columns of 192.
    const layout = layoutMasonryItems([1, 2, 0.5, 1, 1], 16 + 3 * 192 + 8, 92);
    expect(layout.columnCount).toBe(3);
    expect(layout.columnWidth).toBe(192);
    expect(layout.placements.map((p) => [p.column, p.x, p.y, p.height])).toEqual([
      [0, 0, 0, 192],
      [1, 196, 0, 96],
      [2, 392, 0, 384],
      [1, 196, 100, 192],
      [0, 0, 196, 192],
    ]);
    expect(layout.height).toBe(388);
  });

  it('a container narrower than one target column shows one column as wide as the container', () => {
    const layout = layoutMasonryItems([10, 0.1], 116, 92);
    expect(layout.columnCount).toBe(1);
    expect(layout.columnWidth).toBe(100);
    expect(layout.placements.map((p) => p.height)).toEqual([100 / 3, 300]);
    expect(layoutMasonryItems([], 500, 92).height).toBe(0);
  });

  it('windows cards within 600 px of the viewport and always keeps the focused one', () => {
    const placements = Array.from({ length: 50 }, (_, i) => ({ index: i, column: 0, x: 0, y: i * 100, width: 100, height: 96 }));
    const shown = visibleMasonryPlacements(placements, 0, 2000, 500).map((p) => p.index);
    expect(shown[0]).toBe(14);
    expect(shown[shown.length - 1]).toBe(31);
    expect(visibleMasonryPlacements(placements, 1000, 2000, 500).map((p) => p.index)[0]).toBe(4);
    expect(
      visibleMasonryPlacements(placements, 0, 0, 500, 49)
        .map((p) => p.index)
        .at(-1),
    ).toBe(49);
  });

  describe('arrow keys', () => {
    // Two sections of three columns.
    const a = layoutMasonryItems([1, 1, 1, 1, 0.5], 16 + 3 * 192 + 8, 92).placements; // 0,1,2 top row; 3 col 0; 4 col 1 (tall)
    const b = layoutMasonryItems([1, 1], 16 + 3 * 192 + 8, 92).placements;
    const sections = [{ placements: a }, { placements: [], collapsed: true }, { placements: b }];
    it.each([
      ['no focus: first card', null, 'ArrowDown', { section: 0, index: 0 }],
      ['down in the column', { section: 0, index: 0 }, 'ArrowDown', { section: 0, index: 3 }],
      ['up in the column', { section: 0, index: 3 }, 'ArrowUp', { section: 0, index: 0 }],
      ['right: closest centre', { section: 0, index: 3 }, 'ArrowRight', { section: 0, index: 4 }],
      ['left at the first column stays', { section: 0, index: 0 }, 'ArrowLeft', { section: 0, index: 0 }],
      ['right at the last column stays', { section: 0, index: 2 }, 'ArrowRight', { section: 0, index: 2 }],
      [
        'down from the last card of a column skips the collapsed group into the next one, same column',
        { section: 0, index: 4 },
        'ArrowDown',
        { section: 2, index: 1 },
      ],
      ['down with no card in that column: the first card', { section: 0, index: 2 }, 'ArrowDown', { section: 2, index: 0 }],
      ['up from the next group lands on the last card of the column', { section: 2, index: 0 }, 'ArrowUp', { section: 0, index: 3 }],
      ['up at the very top stays', { section: 0, index: 1 }, 'ArrowUp', { section: 0, index: 1 }],
    ] as const)('%s', (_, focused, key, want) => {
      expect(resolveMasonryArrowNavigationIndex(sections, focused, key)).toEqual(want);
    });
    it('no cards: nowhere to go', () => expect(resolveMasonryArrowNavigationIndex([{ placements: [] }], null, 'ArrowDown')).toBeNull());
  });

  it('the ratio cache is bounded and drops the oldest first', () => {
    const cache = new MasonryRatioCache(3);
    for (const k of ['a', 'b', 'c']) cache.set(k, 2);
    expect(cache.set('a', 2)).toBe(false);
    cache.set('d', 10);
    expect(cache.size).toBe(3);
    expect(cache.get('a')).toBeUndefined();
    expect(cache.get('d')).toBe(3);
  });
});

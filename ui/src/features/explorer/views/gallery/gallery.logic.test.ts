import { describe, expect, it } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import {
  centeredScrollOffset,
  collapsedGroupOfFocus,
  dominantWheelDelta,
  filmstripTileSize,
  filmstripWalkOrder,
  galleryClickKeepsSelection,
  stickyFilmstripBar,
  galleryArrangement,
  galleryArrowIndex,
  galleryArrowStep,
  galleryFocusFallback,
  layoutFilmstrip,
  normalizeFilmstripSide,
  ratingGroupStars,
  visibleFilmstripRange,
  type FilmstripGroup,
} from './gallery.logic';

const entry = (name: string, dir = false): FileEntry => ({
  name,
  path: name === '..' ? '/d' : `/d/${name}`,
  is_dir: dir,
  is_file: !dir,
  size: 0,
});

describe('filmstrip side and arrangement', () => {
  it.each([
    ['top', 'top', 'column', true],
    ['bottom', 'bottom', 'column', false],
    ['left', 'left', 'row', true],
    ['right', 'right', 'row', false],
    ['sideways', 'bottom', 'column', false],
    [undefined, 'bottom', 'column', false],
    [3, 'bottom', 'column', false],
  ])('%s reads as %s', (stored, side, direction, stripFirst) => {
    const s = normalizeFilmstripSide(stored);
    expect(s).toBe(side);
    expect(galleryArrangement(s)).toEqual({ direction, stripFirst });
  });
});

describe('filmstrip geometry', () => {
  it.each([
    // item size, name row, caption slots → width, height
    [56, true, 0, 84, 56 + 16 + 4 + 24],
    [92, true, 2, 120, 92 + 16 + 4 + 24 + 32],
    [68, false, 0, 96, 68 + 16],
    [56, true, 9, 84, 56 + 16 + 4 + 24 + 48],
  ])('item %i (name %s, %i slots) is %i × %i', (size, nameVisible, captionSlots, width, height) => {
    expect(filmstripTileSize(size, { nameVisible, captionSlots })).toEqual({ width, height });
  });

  it('lays tiles gap apart, with group bars of 36 px and collapsed groups as their bar only', () => {
    const files = ['a', 'b', 'c', 'd'].map((n) => entry(n));
    const flat = layoutFilmstrip([entry('..', true), ...files].slice(1), null, () => false, 84, 8);
    expect(flat.items.map((i) => i.offset)).toEqual([0, 92, 184, 276]);
    expect(flat.length).toBe(360);

    const groups: FilmstripGroup[] = [
      { id: 'g1', label: 'One', files: files.slice(0, 2) },
      { id: 'g2', label: 'Two', files: files.slice(2, 3) },
      { id: 'g3', label: 'Three', files: files.slice(3) },
    ];
    const grouped = layoutFilmstrip(files, groups, (id) => id === 'g2', 84, 1);
    expect(grouped.items.map((i) => [i.kind, i.offset, i.kind === 'tile' ? i.first : i.collapsed])).toEqual([
      ['bar', 0, false],
      ['tile', 36, true],
      ['tile', 121, false],
      ['bar', 205, true],
      ['bar', 241, false],
      ['tile', 277, true],
    ]);
    expect(grouped.length).toBe(361);
  });
});

describe('filmstrip windowing', () => {
  const files = Array.from({ length: 1000 }, (_, i) => entry(`f${i}`));
  const { items } = layoutFilmstrip(files, null, () => false, 92, 8); // a tile every 100 px

  it.each([
    // scroll, viewport → drawn range (one strip length of margin on each side)
    [0, 500, 0, 10],
    [5000, 500, 45, 60],
    [5050, 500, 45, 61],
    [99_500, 500, 990, 1000],
    [0, 0, 0, 0],
  ])('scroll %i in %i px draws [%i, %i)', (scroll, viewport, start, end) => {
    expect(visibleFilmstripRange(items, scroll, viewport)).toEqual({ start, end });
  });

  it('an empty strip draws nothing', () => {
    expect(visibleFilmstripRange([], 0, 500)).toEqual({ start: 0, end: 0 });
  });

  it.each([
    // item offset, size, viewport, content → centred offset
    [5000, 92, 500, 100_000, 4796],
    [0, 92, 500, 100_000, 0],
    [99_900, 92, 500, 100_000, 99_500],
    [100, 92, 800, 400, 0],
  ])('a tile at %i (size %i) in %i of %i centres at %i', (offset, size, viewport, content, expected) => {
    expect(centeredScrollOffset(offset, size, viewport, content)).toBe(expected);
  });
});

describe('wheel and arrows', () => {
  it.each([
    [0, 40, 40],
    [40, 0, 40],
    [30, -30, -30],
    [-50, 20, -50],
  ])('wheel (%i, %i) scrolls by %i', (dx, dy, expected) => {
    expect(dominantWheelDelta(dx, dy)).toBe(expected);
  });

  it.each([
    ['ArrowRight', 1],
    ['ArrowDown', 1],
    ['ArrowLeft', -1],
    ['ArrowUp', -1],
    ['Enter', 0],
  ] as const)('%s steps %i', (key, step) => {
    expect(galleryArrowStep(key)).toBe(step);
  });

  it.each([
    [-1, 5, 1, 0],
    [-1, 5, -1, 0],
    [0, 5, -1, 0],
    [4, 5, 1, 4],
    [2, 5, 1, 3],
    [2, 5, -1, 1],
    [7, 5, 1, 0],
    [0, 0, 1, -1],
  ] as const)('from %i of %i stepping %i lands on %i', (current, count, step, expected) => {
    expect(galleryArrowIndex(current, count, step)).toBe(expected);
  });
});

describe('focus', () => {
  const list = ['a', 'b', 'c'].map((n) => entry(n));

  it.each([
    [null, 'a'],
    ['/d/b', null],
    ['/d/gone', 'a'],
  ])('focused %s → select %s', (focused, expected) => {
    expect(galleryFocusFallback(list, focused)?.name ?? null).toBe(expected);
  });

  it('an empty strip focuses nothing', () => {
    expect(galleryFocusFallback([], null)).toBeNull();
  });

  it('names the collapsed group holding the focused entry', () => {
    const groups: FilmstripGroup[] = [
      { id: 'x', label: 'X', files: [list[0]] },
      { id: 'y', label: 'Y', files: [list[1], list[2]] },
    ];
    expect(collapsedGroupOfFocus(groups, '/d/c', (id) => id === 'y')).toBe('y');
    expect(collapsedGroupOfFocus(groups, '/d/c', () => false)).toBeNull();
    expect(collapsedGroupOfFocus(groups, '/d/a', (id) => id === 'y')).toBeNull();
    expect(collapsedGroupOfFocus(null, '/d/a', () => true)).toBeNull();
  });

  it.each([
    ['rating_3', '★★★', 3],
    ['rating_5', '★★★★★', 5],
    ['__none__', 'No Rating', 0],
    ['__none__', 'No Value', null],
    ['jpg', 'jpg', null],
  ])('group %s (%s) shows %s stars', (id, label, stars) => {
    expect(ratingGroupStars(id, label)).toBe(stars);
  });
});

describe('sticky group bars, clicks and the walking order', () => {
  const files = ['a', 'b', 'c', 'd'].map((n) => entry(n));
  const groups: FilmstripGroup[] = [
    { id: 'g1', label: 'One', files: files.slice(0, 3) },
    { id: 'g2', label: 'Two', files: files.slice(3) },
  ];
  // g1 bar 0..36, tiles at 36, 128, 220 (84 wide, 8 apart) → run ends 304; g2 bar at 304, tile 340..424.
  const { items } = layoutFilmstrip(files, groups, () => false, 84, 8);

  it.each([
    [0, 0, 0],
    [100, 0, 100],
    [280, 0, 268],
    [310, 4, 310],
    [400, 4, 388],
  ])('at scroll %i the bar of item %i sticks at %i', (scroll, index, offset) => {
    expect(stickyFilmstripBar(items, scroll)).toEqual({ index, offset });
  });

  it('an ungrouped strip has no sticky bar', () => {
    expect(stickyFilmstripBar(layoutFilmstrip(files, null, () => false, 84, 8).items, 50)).toEqual({ index: -1, offset: 0 });
  });

  it.each([
    [{}, ['/d/a'], '/d/a', true],
    [{}, ['/d/a', '/d/b'], '/d/a', false],
    [{}, ['/d/b'], '/d/a', false],
    [{ ctrlKey: true }, ['/d/a'], '/d/a', false],
    [{ shiftKey: true }, ['/d/a'], '/d/a', false],
  ])('click %j with %j on %s keeps the selection: %s', (mods, selected, path, keeps) => {
    expect(galleryClickKeepsSelection(mods, selected, path)).toBe(keeps);
  });

  it('walks groups in group order, collapsed ones too, each entry once', () => {
    const multi: FilmstripGroup[] = [
      { id: 'x', label: 'X', files: [files[2], files[0]] },
      { id: 'y', label: 'Y', files: [files[0], files[3]] },
    ];
    expect(filmstripWalkOrder(files, multi).map((f) => f.name)).toEqual(['c', 'a', 'd']);
    expect(filmstripWalkOrder(files, null).map((f) => f.name)).toEqual(['a', 'b', 'c', 'd']);
  });
});

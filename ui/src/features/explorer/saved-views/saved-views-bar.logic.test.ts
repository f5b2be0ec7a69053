import { describe, expect, it } from 'vitest';
import {
  resolveSavedViewsOverflow,
  savedViewMenuPosition,
  savedViewPrimaryAction,
  savedViewsDragOrder,
  savedViewsStripAvailableWidth,
} from './saved-views-bar.logic';

const views = (...specs: Array<[string, number]>) => specs.map(([id, width]) => ({ id, width }));
// create 20, empty create 120, more 60; gaps are 8 px.
const layout = (available: number, items: ReturnType<typeof views>, active: string | null = null) =>
  resolveSavedViewsOverflow(available, items, active, 20, 120, 60);

describe('resolveSavedViewsOverflow', () => {
  it('shows everything until the strip has a width', () => {
    expect(layout(0, views(['a', 100], ['b', 100]))).toEqual({ mode: 'expanded', visibleIds: ['a', 'b'], hiddenIds: [] });
  });

  it.each([
    [120, 'expanded'],
    [119, 'collapsed'],
  ])('an empty strip with %i px is %s', (available, mode) => {
    expect(layout(available, [])).toEqual({ mode, visibleIds: [], hiddenIds: [] });
  });

  it('keeps every pill when all of them and the create button fit', () => {
    // 50 + 8 + 50 + 8 + 20 = 136
    expect(layout(136, views(['a', 50], ['b', 50])).mode).toBe('expanded');
  });

  it('keeps the active view visible in its slot when it lies beyond the visible pills', () => {
    const items = views(['A', 70], ['B', 70], ['C', 70], ['D', 70]);
    // three pills + more + create: 210 + 60 + 20 + 4 gaps = 322; all four + create: 280 + 20 + 4 gaps = 332
    expect(layout(322, items, 'D')).toEqual({ mode: 'partial', visibleIds: ['A', 'B', 'D'], hiddenIds: ['C'] });
    expect(layout(322, items, 'B')).toEqual({ mode: 'partial', visibleIds: ['A', 'B', 'C'], hiddenIds: ['D'] });
  });

  it('never shows fewer than two pills in a partial layout', () => {
    // two pills do not fit with the more-button: collapsed, not a single pill
    expect(layout(130, views(['a', 50], ['b', 50]), 'b')).toEqual({ mode: 'collapsed', visibleIds: [], hiddenIds: ['a', 'b'] });
    expect(layout(150, views(['a', 40], ['b', 40], ['c', 40]))).toEqual({ mode: 'collapsed', visibleIds: [], hiddenIds: ['a', 'b', 'c'] });
  });

  it('hides the remaining views in their list order', () => {
    const items = views(['a', 30], ['b', 30], ['c', 30], ['d', 30], ['e', 30]);
    const out = layout(30 * 2 + 60 + 20 + 3 * 8, items, 'c');
    expect(out).toEqual({ mode: 'partial', visibleIds: ['a', 'c'], hiddenIds: ['b', 'd', 'e'] });
  });
});

describe('pill helpers', () => {
  it('opens the menu of the active pill and activates any other', () => {
    expect(savedViewPrimaryAction('a', 'a')).toBe('open-menu');
    expect(savedViewPrimaryAction('a', 'b')).toBe('activate');
    expect(savedViewPrimaryAction(null, 'b')).toBe('activate');
  });

  it('places the pill menu under the pill', () => {
    expect(savedViewMenuPosition({ left: 12, bottom: 40 })).toEqual({ x: 12, y: 44, anchor: 'bottom-start' });
  });

  it('subtracts the segments and the gaps between strip, spacer and segments', () => {
    // 600 - (100 + 150) - 3 gaps * 8
    expect(savedViewsStripAvailableWidth(600, [100, 150])).toBe(326);
  });
});

describe('savedViewsDragOrder', () => {
  const full = ['a', 'b', 'c', 'd', 'e'];
  it.each([
    [
      'expanded: the draft is the order',
      { mode: 'expanded' as const, visibleIds: full, hiddenIds: [] },
      ['b', 'a', 'c', 'd', 'e'],
      ['b', 'a', 'c', 'd', 'e'],
    ],
    [
      'partial: hidden views keep their slots',
      { mode: 'partial' as const, visibleIds: ['a', 'b', 'e'], hiddenIds: ['c', 'd'] },
      ['e', 'a', 'b'],
      ['e', 'a', 'c', 'd', 'b'],
    ],
    [
      'an unchanged order stores nothing',
      { mode: 'partial' as const, visibleIds: ['a', 'b', 'e'], hiddenIds: ['c', 'd'] },
      ['a', 'b', 'e'],
      null,
    ],
  ])('%s', (_name, layout, draft, expected) => {
    expect(savedViewsDragOrder(full, layout, draft)).toEqual(expected);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { flushSync } from 'svelte';
import {
  VirtualRangeCache,
  buildOffsetTable,
  indexAtOffset,
  scrollTarget,
  totalSize,
  visibleRange,
  type RangeInput,
  type VirtualGeometry,
} from './virtual-list.logic';
import { createVirtualList } from './virtual-list.svelte';

const span = (r: { first: number; last: number } | null) => (r ? [r.first, r.last] : null);

describe('visible range, fixed heights', () => {
  const base: RangeInput = { count: 1000, itemHeight: 36, overscan: 5, offset: 0, height: 360 };
  it.each([
    ['top of the list', {}, [0, 15]],
    ['scrolled to 3,600', { offset: 3600 }, [95, 115]],
    ['bottom clamps to the last item', { offset: 36 * 1000 - 360 }, [985, 999]],
    ['offset past the end', { offset: 1e6 }, null],
    ['no overscan', { overscan: 0, offset: 18 }, [0, 11]],
    ['viewport height 0 (not laid out yet)', { height: 0 }, null],
    ['no items', { count: 0 }, null],
    ['fewer items than the viewport holds', { count: 4 }, [0, 3]],
    ['50,000 rows of 34 px in 480 px', { count: 50000, itemHeight: 34, height: 480, offset: 34 * 20000 + 7 }, [19995, 20020]],
  ] as const)('%s', (_name, patch, expected) => {
    expect(span(visibleRange({ ...base, ...patch }))).toEqual(expected);
  });

  it('draws at most about 25 rows of a 50,000-row table at a time', () => {
    for (const offset of [0, 1000, 17, 34 * 25000, 34 * 49990]) {
      const r = visibleRange({ count: 50000, itemHeight: 34, overscan: 5, offset, height: 480 })!;
      expect(r.last - r.first + 1).toBeLessThanOrEqual(26);
    }
  });
});

describe('visible range, variable heights', () => {
  // Heights 10, 20, 30, 10, 20, 30, … : starts 0, 10, 30, 60, 70, 90, 120, …
  const h = (i: number) => [10, 20, 30][i % 3];
  const table = buildOffsetTable(30, h);

  it('builds running sums with the total last', () => {
    expect(Array.from(table.slice(0, 7))).toEqual([0, 10, 30, 60, 70, 90, 120]);
    expect(table[30]).toBe(600);
    expect(totalSize(30, h, table, null)).toBe(600);
  });

  it.each([
    [0, 0],
    [9.9, 0],
    [10, 1],
    [29, 1],
    [30, 2],
    [599, 29],
    [600, 29], // past the end: the last item
    [-5, 0],
  ])('index at offset %s is %s', (offset, index) => {
    expect(indexAtOffset(table, offset)).toBe(index);
  });

  it.each([
    ['top, overscan 1', { offset: 0, height: 35, overscan: 1 }, [0, 3]],
    ['middle, overscan 0', { offset: 65, height: 30, overscan: 0 }, [3, 5]],
    ['middle, overscan 2', { offset: 65, height: 30, overscan: 2 }, [1, 7]],
    ['end', { offset: 580, height: 100, overscan: 5 }, [24, 29]],
    ['height 0', { offset: 0, height: 0, overscan: 5 }, null],
  ] as const)('%s', (_n, patch, expected) => {
    expect(span(visibleRange({ count: 30, itemHeight: h, table, ...patch }))).toEqual(expected);
  });

  it('skips zero-height items at an offset and treats bad heights as 0', () => {
    const t = buildOffsetTable(5, (i) => [10, 0, 0, 10, Number.NaN][i]);
    expect(Array.from(t)).toEqual([0, 10, 10, 10, 20, 20]);
    expect(indexAtOffset(t, 10)).toBe(3);
  });

  it('uses an outside geometry instead of the heights', () => {
    const geometry: VirtualGeometry = {
      revision: 1,
      getItemSize: () => 50,
      getItemOffset: (i) => i * 50,
      getIndexAtOffset: (o) => Math.floor(o / 50),
      getTotalSize: () => 5000,
    };
    expect(span(visibleRange({ count: 100, itemHeight: 36, overscan: 1, geometry, offset: 500, height: 100 }))).toEqual([9, 13]);
    expect(totalSize(100, 36, null, geometry)).toBe(5000);
  });
});

describe('the range cache', () => {
  it('hands back the same list while the range is unchanged', () => {
    const cache = new VirtualRangeCache();
    const input: RangeInput = { count: 1000, itemHeight: 36, overscan: 5, offset: 0, height: 360 };
    const a = cache.compute(input);
    expect(a.map((x) => x.index)).toEqual([...Array(16).keys()]);
    expect(a[3]).toEqual({ index: 3, start: 108, size: 36 });
    const b = cache.compute({ ...input, offset: 10 });
    expect(b).not.toBe(a);
    expect(b[0].index).toBe(0);
    expect(b.at(-1)!.index).toBe(16);
    expect(cache.compute({ ...input, offset: 30 })).toBe(b); // still 0…16
    expect(cache.compute({ ...input, offset: 30, itemHeight: 40 })).not.toBe(b);
  });

  it('recomputes when the offset table or the geometry revision changes', () => {
    const cache = new VirtualRangeCache();
    const h = () => 20;
    const t1 = buildOffsetTable(100, h);
    const a = cache.compute({ count: 100, itemHeight: h, table: t1, overscan: 0, offset: 0, height: 100 });
    expect(cache.compute({ count: 100, itemHeight: h, table: t1, overscan: 0, offset: 5, height: 100 })).toBe(a);
    expect(cache.compute({ count: 100, itemHeight: h, table: buildOffsetTable(100, h), overscan: 0, offset: 5, height: 100 })).not.toBe(a);
    const g = {
      revision: 1,
      getItemSize: () => 20,
      getItemOffset: (i: number) => i * 20,
      getIndexAtOffset: (o: number) => Math.floor(o / 20),
      getTotalSize: () => 2000,
    };
    const c = cache.compute({ count: 100, itemHeight: h, geometry: g, overscan: 0, offset: 0, height: 100 });
    expect(cache.compute({ count: 100, itemHeight: h, geometry: g, overscan: 0, offset: 0, height: 100 })).toBe(c);
    g.revision = 2;
    expect(cache.compute({ count: 100, itemHeight: h, geometry: g, overscan: 0, offset: 0, height: 100 })).not.toBe(c);
  });
});

describe('scroll targets', () => {
  // Item at 400 with size 40, viewport at 200 with height 300 (shows 200…500).
  it.each([
    ['start', 400, 40, 200, 300, 400],
    ['center', 400, 40, 200, 300, 270],
    ['end', 400, 40, 200, 300, 140],
    ['auto, fully visible: no scrolling', 400, 40, 200, 300, null],
    ['auto, above the view: its top meets the top', 100, 40, 200, 300, 100],
    ['auto, below the view: its bottom meets the bottom', 480, 40, 200, 300, 220],
    ['end near the top is raised to 0', 20, 40, 0, 300, 0],
  ] as const)('%s', (name, o, s, v, H, expected) => {
    const align = name.split(/[ ,]/)[0] as 'start' | 'center' | 'end' | 'auto';
    expect(scrollTarget(align, o, s, v, H)).toBe(expected);
  });
});

describe('createVirtualList', () => {
  it('follows an outside viewport and scrolls it', () => {
    const calls: number[] = [];
    let vp = $state({ offset: 0, size: 0, revision: 0, scrollToOffset: (o: number) => calls.push(o) });
    let count = $state(1000);
    const list = createVirtualList({
      get count() {
        return count;
      },
      itemHeight: 36,
      get viewport() {
        return vp;
      },
    });
    expect(list.items).toEqual([]); // not laid out yet
    vp = { ...vp, size: 360, revision: 1 };
    flushSync();
    expect(list.items.map((i) => i.index)).toEqual([...Array(16).keys()]);
    expect(list.totalHeight).toBe(36000);
    vp = { ...vp, offset: 3600, revision: 2 };
    expect(list.items[0].index).toBe(95);
    expect(list.items.at(-1)!.index).toBe(115);
    list.scrollToIndex(100); // visible: nothing
    list.scrollToIndex(200); // below: bottom to bottom
    list.scrollToIndex(5, 'start');
    list.scrollToIndex(1000); // out of range
    expect(calls).toEqual([200 * 36 + 36 - 360, 180]);
    count = 0;
    expect(list.items).toEqual([]);
    expect(list.totalHeight).toBe(0);
  });

  it('rebuilds the offset table when the count or the height function changes', () => {
    let count = $state(3);
    let height = $state<(i: number) => number>(() => 10);
    const calls = vi.fn();
    const list = createVirtualList({
      get count() {
        return count;
      },
      get itemHeight() {
        return height;
      },
      viewport: { offset: 0, size: 100, revision: 0 },
    });
    expect(list.totalHeight).toBe(30);
    count = 5;
    expect(list.totalHeight).toBe(50);
    height = (i) => {
      calls(i);
      return i === 0 ? 100 : 1;
    };
    expect(list.totalHeight).toBe(104);
    expect(list.items.map((i) => [i.index, i.start, i.size])).toEqual([
      [0, 0, 100],
      [1, 100, 1],
      [2, 101, 1],
      [3, 102, 1],
      [4, 103, 1],
    ]);
    const built = calls.mock.calls.length;
    void list.items;
    void list.totalHeight;
    expect(calls.mock.calls.length).toBe(built);
  });

  it('measures its container when attached and follows its scrolling', () => {
    const observers: Array<() => void> = [];
    const Real = globalThis.ResizeObserver;
    globalThis.ResizeObserver = class {
      constructor(cb: () => void) {
        observers.push(cb);
      }
      observe() {}
      disconnect() {}
      unobserve() {}
    } as unknown as typeof ResizeObserver;
    try {
      const list = createVirtualList({ count: 1000, itemHeight: 36 });
      const el = document.createElement('div');
      let height = 0;
      Object.defineProperty(el, 'clientHeight', { get: () => height });
      const cleanup = $effect.root(() => {
        $effect(() => list.attach(el) ?? undefined);
      });
      flushSync();
      expect(list.items).toEqual([]);
      height = 360;
      observers[0]();
      expect(list.containerHeight).toBe(360);
      expect(list.items.length).toBe(16);
      el.scrollTop = 3600;
      el.dispatchEvent(new Event('scroll'));
      expect(list.scrollOffset).toBe(3600);
      expect(list.items[0].index).toBe(95);
      list.scrollToIndex(10, 'start');
      expect(el.scrollTop).toBe(360);
      cleanup();
    } finally {
      globalThis.ResizeObserver = Real;
    }
  });
});

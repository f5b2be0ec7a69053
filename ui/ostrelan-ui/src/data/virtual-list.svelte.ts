// The headless virtual list: given a count of items and their heights, it tells a scrolling container
// which items to draw and where. Options are read live, so pass getters for values that change:
//
//   const list = createVirtualList({ get count() { return rows.length }, itemHeight: 36 });
//   <div class="scroller" {@attach list.attach}>
//     <div style:height="{list.totalHeight}px" style:position="relative">
//       {#each list.items as item (item.index)} <Row style:top="{item.start}px" … /> {/each}
//
// With an outside `viewport` (a view whose scroll area holds more than the list, a sticky header) the
// list follows that viewport instead of its container.
import type { Attachment } from 'svelte/attachments';
import { untrack } from 'svelte';
import {
  DEFAULT_OVERSCAN,
  VirtualRangeCache,
  buildOffsetTable,
  itemBox,
  scrollTarget,
  totalSize,
  type ItemHeight,
  type ScrollAlign,
  type VirtualGeometry,
  type VirtualItem,
  type VirtualViewport,
} from './virtual-list.logic';

export interface VirtualListOptions {
  /** Number of items (read live). */
  readonly count: number;
  /** A fixed height in pixels, or a function from index to height. */
  readonly itemHeight: ItemHeight;
  /** Items drawn beyond each edge of the visible range; default 5. */
  readonly overscan?: number;
  /** An outside source of sizes, used instead of `itemHeight`. */
  readonly geometry?: VirtualGeometry | null;
  /** An outside scroll position and height, used instead of the container's. */
  readonly viewport?: VirtualViewport | null;
}

export interface VirtualList {
  /** The items to draw, top to bottom. */
  readonly items: VirtualItem[];
  readonly totalHeight: number;
  readonly scrollOffset: number;
  readonly containerHeight: number;
  /** For the container's scroll event (the attachment listens as well; either is enough). */
  handleScroll(event: Event): void;
  scrollToIndex(index: number, align?: ScrollAlign): void;
  /** Element attachment for the scrolling container. */
  readonly attach: Attachment<HTMLElement>;
}

export function createVirtualList(options: VirtualListOptions): VirtualList {
  let scrollOffset = $state(0);
  let containerHeight = $state(0);
  let container: HTMLElement | null = null;
  const cache = new VirtualRangeCache();

  // The offset table depends only on the count and the height function: heights read while building
  // it are not tracked, so a function that reads state is rebuilt only when it is replaced.
  const table = $derived.by(() => {
    if (options.geometry) return null;
    const h = options.itemHeight;
    const count = options.count;
    if (typeof h === 'number') return null;
    return untrack(() => buildOffsetTable(count, h));
  });

  const viewportOffset = $derived(options.viewport ? options.viewport.offset : scrollOffset);
  const viewportHeight = $derived(options.viewport ? options.viewport.size : containerHeight);

  const items = $derived.by(() => {
    const geometry = options.geometry ?? null;
    // Reading the revision makes a size change of the geometry recompute the range.
    void geometry?.revision;
    void options.viewport?.revision;
    return cache.compute({
      count: options.count,
      itemHeight: options.itemHeight,
      overscan: options.overscan ?? DEFAULT_OVERSCAN,
      geometry,
      table,
      offset: viewportOffset,
      height: viewportHeight,
    });
  });

  const total = $derived.by(() => {
    const geometry = options.geometry ?? null;
    void geometry?.revision;
    return totalSize(options.count, options.itemHeight, table, geometry);
  });

  function readScroll(el: Element): void {
    scrollOffset = el.scrollTop;
  }

  const attach: Attachment<HTMLElement> = (el) => {
    container = el;
    if (options.viewport) {
      return () => {
        if (container === el) container = null;
      };
    }
    containerHeight = el.clientHeight;
    scrollOffset = el.scrollTop;
    const onScroll = () => readScroll(el);
    el.addEventListener('scroll', onScroll, { passive: true });
    let observer: ResizeObserver | null = null;
    if (typeof ResizeObserver !== 'undefined') {
      observer = new ResizeObserver(() => {
        containerHeight = el.clientHeight;
      });
      observer.observe(el);
    }
    return () => {
      el.removeEventListener('scroll', onScroll);
      observer?.disconnect();
      if (container === el) container = null;
    };
  };

  return {
    get items() {
      return items;
    },
    get totalHeight() {
      return total;
    },
    get scrollOffset() {
      return viewportOffset;
    },
    get containerHeight() {
      return viewportHeight;
    },
    handleScroll(event: Event) {
      if (options.viewport) return;
      const target = event.currentTarget ?? event.target;
      if (target instanceof Element) readScroll(target);
    },
    scrollToIndex(index: number, align: ScrollAlign = 'auto') {
      const viewport = options.viewport ?? null;
      const count = options.count;
      if (!Number.isInteger(index) || index < 0 || index >= count) return;
      if (!container && !viewport?.scrollToOffset) return;
      const geometry = options.geometry ?? null;
      const box = itemBox(index, options.itemHeight, table, geometry);
      const target = scrollTarget(align, box.start, box.size, viewportOffset, viewportHeight);
      if (target === null) return;
      if (viewport?.scrollToOffset) {
        viewport.scrollToOffset(target);
      } else if (container) {
        container.scrollTop = target;
        if (!viewport) scrollOffset = container.scrollTop;
      }
    },
    attach,
  };
}

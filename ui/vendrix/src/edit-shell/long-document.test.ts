// A long document in the mounted editor: only the segments near the viewport are built and displayed,
// and the keyboard, typing and undo keep reaching displayed blocks.
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { placePlainSelection } from '../dom/inline-dom';
import { measureDragTree } from '../drag/manager';
import VendrixEditor from './VendrixEditor.svelte';

const N = 400;
const ROW = 20;
const VIEW = 400;
const source = Array.from({ length: N }, (_, i) => `Paragraph ${i + 1}`).join('\n\n') + '\n';

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
async function settle(frames = 3) {
  for (let i = 0; i < frames; i++) {
    await Promise.resolve();
    await frame();
  }
  await tick();
}

// A layout: the column and its ancestors are a 400 px viewport, every displayed segment is 20 px.
const box = (top: number, height: number) =>
  ({ top, bottom: top + height, left: 0, right: 600, width: 600, height, x: 0, y: top, toJSON() {} }) as DOMRect;
let restore: (() => void) | null = null;
// Whether the segment of each element that took the focus was displayed at that moment.
let focusedDisplayed: boolean[] = [];
beforeEach(() => {
  const proto = HTMLElement.prototype;
  const rect = proto.getBoundingClientRect;
  const focus = proto.focus;
  proto.getBoundingClientRect = function (this: HTMLElement) {
    const col = document.querySelector('.kor-vx-column');
    if (col && this.contains(col)) return box(0, VIEW);
    if (this.dataset.vxSeg !== undefined && this.style.display !== 'none') return box(0, ROW);
    return rect.call(this);
  };
  proto.focus = function (this: HTMLElement, o?: FocusOptions) {
    const seg = this.closest<HTMLElement>('[data-vx-seg]');
    if (seg) focusedDisplayed.push(seg.style.display !== 'none');
    return focus.call(this, o);
  };
  restore = () => {
    proto.getBoundingClientRect = rect;
    proto.focus = focus;
  };
  focusedDisplayed = [];
});
afterEach(() => restore?.());

function mount() {
  const changes: string[] = [];
  const r = render(VendrixEditor, { props: { value: source, onchange: (s: string) => changes.push(s) } });
  const column = r.container.querySelector<HTMLElement>('.kor-vx-column')!;
  // Every segment by its index: its element when built, null in a run outside the window (which one
  // spacer stands for, its count of segments in `data-vx-gap`).
  const segments = () => {
    const out: Array<HTMLElement | null> = [];
    for (const c of Array.from(column.children) as HTMLElement[]) {
      if (c.dataset.vxGap !== undefined) for (let k = Number(c.dataset.vxGap); k > 0; k--) out.push(null);
      else if (c.dataset.vxSeg !== undefined) out.push(c);
    }
    return out;
  };
  const displayed = () => segments().flatMap((s, i) => (s && s.style.display !== 'none' ? [i] : []));
  const surfaceOf = (i: number) => segments()[i]!.querySelector<HTMLElement>('.kor-vx-surface')!;
  const scrollTo = async (y: number) => {
    column.scrollTop = y;
    column.dispatchEvent(new Event('scroll'));
    await settle();
  };
  return { ...r, changes, column, segments, displayed, surfaceOf, scrollTo };
}
const active = () => document.activeElement as HTMLElement;
const spacerTotal = (column: HTMLElement) =>
  Array.from(column.querySelectorAll<HTMLElement>(':scope > .kor-vx-spacer')).reduce((s, e) => s + parseFloat(e.style.height), 0);

async function focusEnd(el: HTMLElement) {
  el.focus();
  placePlainSelection(el, el.textContent!.length);
  await fireEvent.focus(el);
  placePlainSelection(el, el.textContent!.length);
}

describe('long document', () => {
  it('builds and displays only the segments near the viewport, and follows the scroll', async () => {
    const { column, segments, displayed, scrollTo, container, surfaceOf } = mount();
    await settle();
    expect(segments()).toHaveLength(N);
    // Segments outside the window are not built: only the displayed ones hold blocks, and a run of the
    // others is one empty spacer.
    const surfaces = () => container.querySelectorAll('.kor-vx-surface').length;
    expect(surfaces()).toBe(displayed().length);
    expect(column.children.length).toBeLessThan(displayed().length + 10);
    expect(Array.from(column.querySelectorAll('.kor-vx-spacer')).every((el) => el.childElementCount === 0)).toBe(true);
    const top = displayed();
    expect(top[0]).toBe(0);
    // The viewport and one viewport below (the margin), at about 20 px a segment: tens, not hundreds.
    expect(top.length).toBeGreaterThanOrEqual(VIEW / ROW);
    expect(top.length).toBeLessThan(100);
    // The hidden segments' height stands in spacers: the column keeps the whole document's height.
    const pitch = (N * ROW) / N;
    const total = () => spacerTotal(column) + displayed().length * pitch;
    expect(Math.abs(total() - N * pitch)).toBeLessThan(N * 3);

    await scrollTo(200 * ROW);
    const mid = displayed();
    expect(mid).toContain(200);
    expect(mid).toContain(220);
    expect(mid).not.toContain(0);
    expect(mid.length).toBeLessThan(100);
    expect(spacerTotal(column)).toBeGreaterThan(0);
    expect(Math.abs(total() - N * pitch)).toBeLessThan(N * 3);
    expect(surfaces()).toBe(mid.length);
    expect(surfaceOf(200).textContent).toBe('Paragraph 201');
  });

  it('the column has the height of the whole document before the first frame: a scroll made at once lands where it points', async () => {
    const { column, displayed } = mount();
    await tick();
    // Measured rows are 20 px (the estimate before any measurement is 28 px).
    expect(spacerTotal(column) + displayed().length * ROW).toBeCloseTo(N * ROW, 0);
  });

  it('a scroll far down stays put when the engine clamps the scroll position while the window changes', async () => {
    const { column, displayed } = mount();
    await settle();
    // The column is the scroller: a real scroll range, and a scroll position the engine clamps to it.
    column.style.overflowY = 'auto';
    let top = 0;
    const max = N * ROW - VIEW;
    Object.defineProperty(column, 'scrollHeight', { configurable: true, get: () => N * ROW });
    Object.defineProperty(column, 'clientHeight', { configurable: true, get: () => VIEW });
    Object.defineProperty(column, 'scrollTop', {
      configurable: true,
      get: () => top,
      set: (v: number) => (top = Math.max(0, Math.min(v, max))),
    });
    // A layout in the middle of the window's change (segments displayed, hidden, built or taken
    // away), of the segments displayed before and none of the spacers, pulls the scroll position
    // back to the end of that short content.
    const shortEnd = displayed().length * ROW - VIEW;
    const style = CSSStyleDeclaration.prototype;
    const { setProperty, removeProperty } = style;
    const node = Node.prototype;
    const { insertBefore, removeChild } = node;
    let clamps = 0;
    const clamp = () => {
      if (top > shortEnd) {
        top = shortEnd;
        clamps++;
      }
    };
    style.setProperty = function (this: CSSStyleDeclaration, ...a: Parameters<typeof setProperty>) {
      if (a[0] === 'display') clamp();
      return setProperty.apply(this, a);
    };
    style.removeProperty = function (this: CSSStyleDeclaration, ...a: Parameters<typeof removeProperty>) {
      if (a[0] === 'display') clamp();
      return removeProperty.apply(this, a);
    };
    node.insertBefore = function <T extends Node>(this: Node, n: T, ref: Node | null): T {
      if (this === column) clamp();
      return insertBefore.call(this, n, ref) as T;
    };
    node.removeChild = function <T extends Node>(this: Node, n: T): T {
      if (this === column) clamp();
      return removeChild.call(this, n) as T;
    };
    try {
      column.scrollTop = 200 * ROW;
      column.dispatchEvent(new Event('scroll'));
      await settle(6);
    } finally {
      style.setProperty = setProperty;
      style.removeProperty = removeProperty;
      node.insertBefore = insertBefore;
      node.removeChild = removeChild;
    }
    expect(clamps).toBeGreaterThan(0);
    expect(column.scrollTop).toBe(200 * ROW);
    const mid = displayed();
    expect(mid).toContain(200);
    expect(mid).toContain(220);
    expect(mid).not.toContain(0);
  });

  it('ArrowDown past the window edge shows the next block before it takes the focus, block after block', async () => {
    const { displayed, surfaceOf } = mount();
    await settle();
    const edge = displayed().at(-1)!;
    await focusEnd(surfaceOf(edge - 1));
    for (let i = edge - 1; i < edge + 40; i++) {
      await fireEvent.keyDown(active(), { key: 'ArrowDown' });
      await tick();
      expect(active()).toBe(surfaceOf(i + 1));
    }
    expect(focusedDisplayed.length).toBeGreaterThan(40);
    expect(focusedDisplayed.every(Boolean)).toBe(true);
    await settle();
    expect(displayed()).toContain(edge + 40);
    expect(displayed()).toContain(edge + 41);
  });

  it('typing in a block far down after scrolling is kept; undo and the tail zone focus displayed blocks', async () => {
    const { changes, displayed, surfaceOf, scrollTo, container, segments } = mount();
    await settle();
    await scrollTo(300 * ROW);
    expect(displayed()).toContain(300);
    const far = surfaceOf(300);
    expect(far.textContent).toBe('Paragraph 301');
    await focusEnd(far);
    for (const ch of ' more') {
      await fireEvent.keyDown(active(), { key: ch });
      active().dispatchEvent(new InputEvent('beforeinput', { inputType: 'insertText', data: ch, bubbles: true, cancelable: true }));
      await tick();
    }
    await scrollTo(0);
    await focusEnd(surfaceOf(0));
    await settle();
    expect(changes.at(-1)).toContain('Paragraph 301 more\n\nParagraph 302');
    expect(displayed()).not.toContain(300);
    expect(displayed()).not.toContain(N - 1);

    focusedDisplayed = [];
    await fireEvent.keyDown(active(), { key: 'z', ctrlKey: true });
    await settle();
    expect(changes.at(-1)).toBe(source);
    expect(focusedDisplayed.every(Boolean)).toBe(true);

    // The tail zone puts the caret in a new last paragraph, far below the window.
    focusedDisplayed = [];
    await fireEvent.click(container.querySelector<HTMLElement>('.kor-vx-tail')!);
    await settle();
    expect(segments()).toHaveLength(N + 1);
    expect(active()).toBe(surfaceOf(N));
    expect(focusedDisplayed).toEqual([true]);
    expect(displayed()).toContain(N);
    expect(displayed()).toContain(N - 1);
  });

  it('the drag geometry measures only the displayed rows', async () => {
    const { column, displayed, segments } = mount();
    await settle();
    const shownIds = displayed().map((i) => segments()[i]!.dataset.blockId);
    const { rows } = measureDragTree(column, null);
    expect(rows.map((r) => r.id)).toEqual(shownIds);
  });

  it('a short document renders every block with no window markup', async () => {
    const r = render(VendrixEditor, { props: { value: Array.from({ length: 50 }, (_, i) => `P${i}`).join('\n\n') } });
    await settle();
    expect(r.container.querySelectorAll('[data-vx-seg], [data-vx-offscreen], .kor-vx-spacer')).toHaveLength(0);
    expect(r.container.querySelectorAll('.kor-vx-surface')).toHaveLength(50);
  });
});

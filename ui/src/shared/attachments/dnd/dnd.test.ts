import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { computeDropTarget, computeIndicatorRect, rewriteCloneIds, type Box } from './dnd.logic';
import { DndManager } from './dnd-manager.svelte';
import { buildDndListConfig, type DndListOptions } from './dnd-attachments';

const box = (left: number, top: number, width = 100, height = 20): Box => ({ left, top, width, height });

describe('drop geometry', () => {
  const rows = [box(0, 0), box(0, 20), box(0, 40)];
  const list = box(0, 0, 100, 60);

  it.each([
    [{ x: 50, y: 2 }, 0, 'before'],
    [{ x: 50, y: 12 }, 1, 'after'],
    [{ x: 50, y: 30 }, 1, 'before'],
    [{ x: 50, y: 59 }, 3, 'after'],
  ])('a point at %j inserts at %i (%s)', (point, index, position) => {
    expect(computeDropTarget(rows, list, point, 'y')).toMatchObject({ index, position });
  });

  it('an empty vertical list yields index 0 with the line at its top edge', () => {
    expect(computeDropTarget([], box(10, 100, 80, 50), { x: 0, y: 0 }, 'y')).toEqual({
      index: 0,
      position: 'before',
      rect: box(10, 100, 80, 50),
    });
    expect(computeIndicatorRect([], box(10, 100, 80, 50), 0, 'y')).toEqual({ left: 10, top: 98.5, width: 80, height: 3 });
  });

  it('the line sits midway between boxes, or at the outer edge at either end', () => {
    const gapped = [box(0, 0, 100, 20), box(0, 30, 100, 20)];
    expect(computeIndicatorRect(gapped, list, 1, 'y').top).toBe(25 - 1.5);
    expect(computeIndicatorRect(gapped, list, 0, 'y').top).toBe(-1.5);
    expect(computeIndicatorRect(gapped, list, 2, 'y').top).toBe(50 - 1.5);
    const tabs = [box(0, 0, 50, 28), box(60, 0, 50, 28)];
    expect(computeIndicatorRect(tabs, list, 1, 'x')).toEqual({ left: 55 - 1.5, top: 0, width: 3, height: 28 });
  });

  it('in a wrapping horizontal list the nearest item by distance decides', () => {
    const wrapped = [box(0, 0, 50, 20), box(50, 0, 50, 20), box(0, 20, 50, 20)];
    // Below the first row, under its left item's neighbour: the item of the next row is nearer.
    expect(computeDropTarget(wrapped, list, { x: 30, y: 38 }, 'x')).toMatchObject({ index: 3, position: 'after' });
  });

  it('rewrites cloned ids and their references, longest first', () => {
    const div = document.createElement('div');
    div.innerHTML = '<svg id="g"><linearGradient id="g2"></linearGradient><rect fill="url(#g2)"></rect><use href="#g"></use></svg>';
    rewriteCloneIds(div, 'dndg1-');
    expect(div.innerHTML).toBe(
      '<svg id="dndg1-g"><linearGradient id="dndg1-g2"></linearGradient><rect fill="url(#dndg1-g2)"></rect><use href="#dndg1-g"></use></svg>',
    );
  });
});

/** Lists of items laid out in rows 20 px high (vertical) or 50 px wide columns (horizontal). */
function layout(manager: DndManager, lists: Array<DndListOptions & { items: string[]; left?: number }>) {
  const boxes = new Map<Element, Box>();
  const elements = new Map<string, HTMLElement>();
  for (const spec of lists) {
    const listEl = document.createElement('div');
    const config = buildDndListConfig(spec);
    listEl.setAttribute('data-dnd-list', spec.id);
    const left = spec.left ?? 0;
    boxes.set(listEl, config.axis === 'y' ? box(left, 0, 100, Math.max(20, spec.items.length * 20)) : box(left, 0, 300, 28));
    spec.items.forEach((id, i) => {
      const item = document.createElement('div');
      item.setAttribute('data-dnd-item', id);
      listEl.appendChild(item);
      boxes.set(item, config.axis === 'y' ? box(left, i * 20) : box(left + i * 50, 0, 50, 28));
      elements.set(id, item);
    });
    document.body.appendChild(listEl);
    manager.registerList(config, listEl);
    elements.set(spec.id, listEl);
  }
  vi.spyOn(Element.prototype, 'getBoundingClientRect').mockImplementation(function (this: Element) {
    const b = boxes.get(this) ?? box(0, 0, 0, 0);
    return { ...b, x: b.left, y: b.top, right: b.left + b.width, bottom: b.top + b.height, toJSON: () => b } as DOMRect;
  });
  (document as unknown as { elementsFromPoint: (x: number, y: number) => Element[] }).elementsFromPoint = (x, y) =>
    [...boxes.entries()]
      .filter(([el, b]) => x >= b.left && x <= b.left + b.width && y >= b.top && y <= b.top + b.height && el.hasAttribute('data-dnd-list'))
      .map(([el]) => el);
  return elements;
}

describe('DndManager', () => {
  let manager: DndManager;
  beforeEach(() => {
    manager = new DndManager();
    document.body.innerHTML = '';
  });
  afterEach(() => {
    manager.reset();
    vi.restoreAllMocks();
  });

  function press(elements: Map<string, HTMLElement>, id: string, listId: string, index: number, x: number, y: number) {
    manager.prepareDrag({ id }, listId, index, elements.get(id)!, x, y);
  }

  it('press and release within 5 px runs no callback and lets the click through', () => {
    const onReorder = vi.fn();
    const el = layout(manager, [{ id: 'a', items: ['1', '2'], onReorder }]);
    press(el, '1', 'a', 0, 10, 10);
    manager.handleMove(13, 13);
    manager.handleRelease();
    expect(onReorder).not.toHaveBeenCalled();
    expect(manager.consumeClickSuppression()).toBe(false);
  });

  it('a completed drag reorders and swallows exactly the click that follows the release', async () => {
    const onReorder = vi.fn();
    const el = layout(manager, [{ id: 'a', items: ['1', '2', '3'], onReorder }]);
    press(el, '1', 'a', 0, 10, 5);
    manager.handleMove(10, 55);
    expect(manager.isDragging).toBe(true);
    manager.handleRelease();
    expect(onReorder).toHaveBeenCalledWith(0, 2);
    expect(manager.consumeClickSuppression()).toBe(true);
    expect(manager.consumeClickSuppression()).toBe(false);
    press(el, '1', 'a', 0, 10, 5);
    manager.handleMove(10, 45);
    manager.handleRelease();
    await new Promise((r) => setTimeout(r, 1));
    expect(manager.consumeClickSuppression()).toBe(false);
  });

  it('dropping an item back into its own slot calls nothing and shows no line', () => {
    const onReorder = vi.fn();
    const el = layout(manager, [{ id: 'a', items: ['1', '2', '3'], onReorder }]);
    press(el, '2', 'a', 1, 10, 25);
    manager.handleMove(10, 31);
    expect(manager.targetIndex).toBe(1);
    expect(manager.isNoopTarget).toBe(true);
    manager.handleRelease();
    expect(onReorder).not.toHaveBeenCalled();
  });

  it('moves between lists with onRemove then onReceive; acceptFrom and source-only refuse', () => {
    const calls: string[] = [];
    const el = layout(manager, [
      { id: 'a', items: ['1', '2'], onRemove: (item) => void calls.push(`remove ${item.id}`) },
      { id: 'b', items: ['3'], left: 200, onReceive: (item, from, to) => void calls.push(`receive ${item.id} ${from} ${to}`) },
      { id: 'c', items: [], left: 400, acceptFrom: ['x'], onReceive: () => void calls.push('c') },
      { id: 'd', items: [], left: 600, sourceOnly: true, onReceive: () => void calls.push('d') },
    ]);
    press(el, '1', 'a', 0, 10, 5);
    manager.handleMove(410, 5);
    expect(manager.targetListId).toBeNull();
    manager.handleMove(610, 5);
    expect(manager.targetListId).toBeNull();
    manager.handleMove(210, 15);
    manager.handleRelease();
    expect(calls).toEqual(['remove 1', 'receive 1 a 1']);
  });

  it('a list inside the dragged element is never a target', () => {
    const el = layout(manager, [
      { id: 'outer', items: ['1'], onReorder: () => {} },
      { id: 'inner', items: [], onReceive: () => {} },
    ]);
    el.get('1')!.appendChild(el.get('inner')!);
    press(el, '1', 'outer', 0, 10, 5);
    manager.handleMove(10, 15);
    expect(manager.targetListId).toBe('outer');
  });

  it('a live-order drag previews each hop, commits on drop, and Escape cancels once', () => {
    const calls: string[] = [];
    const el = layout(manager, [
      {
        id: 'tabs',
        axis: 'x',
        preview: 'live-order',
        items: ['1', '2', '3'],
        onPreviewReorder: (from, to) => void calls.push(`hop ${from}>${to}`),
        onReorderCommit: () => void calls.push('commit'),
        onReorderCancel: () => void calls.push('cancel'),
      },
    ]);
    press(el, '1', 'tabs', 0, 10, 10);
    manager.handleMove(90, 10);
    manager.handleMove(140, 10);
    expect(manager.targetIndicatorRect).toBeNull();
    manager.handleRelease();
    expect(calls).toEqual(['hop 0>1', 'hop 1>2', 'commit']);
    calls.length = 0;
    press(el, '1', 'tabs', 0, 10, 10);
    manager.handleMove(140, 10);
    manager.cancelDrag();
    expect(calls).toEqual(['hop 0>2', 'cancel']);
  });

  it('with the axis locked, sideways movement neither moves the ghost nor changes the target', () => {
    const el = layout(manager, [{ id: 'a', items: ['1', '2', '3'], lockGhostAxis: true, onReorder: () => {} }]);
    press(el, '1', 'a', 0, 10, 5);
    manager.handleMove(10, 45);
    const ghost = manager.ghostPosition;
    const target = manager.targetIndex;
    manager.handleMove(90, 45);
    expect(manager.ghostPosition).toEqual(ghost);
    expect(manager.targetIndex).toBe(target);
  });
});

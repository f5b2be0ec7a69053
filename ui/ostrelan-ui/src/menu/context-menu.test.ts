import { fireEvent, render } from '@testing-library/svelte';
import { flushSync, tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../test/setup';
import MenuTarget from '../test/MenuTarget.svelte';
import OverlayRoot from '../test/OverlayRoot.svelte';
import type { Overlays } from '../overlay/setup';
import { rectFrom } from '../overlay/position';
import { computeRootMenuPosition, computeSubmenuPanelPosition } from './placement';
import type { MenuItem } from './types';

const view = { width: 1000, height: 800 };

describe('menu placement', () => {
  it.each<[string, { x: number; y: number }, 'start' | 'end', 'bottom' | 'top' | 'left' | 'right', { x: number; y: number }]>([
    ['at the point', { x: 100, y: 100 }, 'start', 'bottom', { x: 100, y: 100 }],
    ['anchored at its end', { x: 500, y: 100 }, 'end', 'bottom', { x: 280, y: 100 }],
    ['opening upwards', { x: 100, y: 500 }, 'start', 'top', { x: 100, y: 350 }],
    ['opening leftwards', { x: 500, y: 100 }, 'start', 'left', { x: 280, y: 100 }],
    ['at the bottom-right corner: 8 px inside', { x: 1000, y: 800 }, 'start', 'bottom', { x: 772, y: 642 }],
  ])('root %s', (_n, point, anchor, side, expected) => {
    expect(computeRootMenuPosition(point, { width: 220, height: 150 }, anchor, side, view)).toEqual(expected);
  });

  it.each<[string, { left: number; top: number; width: number; height: number }, number, { x: number; y: number }]>([
    ['right of its row', { left: 100, top: 200, width: 220, height: 28 }, 220, { x: 326, y: 200 }],
    ['left of its row near the right edge', { left: 700, top: 200, width: 220, height: 28 }, 220, { x: 474, y: 200 }],
    [
      'clamped 8 px from the right edge without room on either side',
      { left: 150, top: 200, width: 700, height: 28 },
      300,
      { x: 692, y: 200 },
    ],
    ['kept inside the bottom', { left: 100, top: 780, width: 220, height: 28 }, 220, { x: 326, y: 642 }],
  ])('submenu %s', (_n, row, width, expected) => {
    expect(computeSubmenuPanelPosition(rectFrom(row), { width, height: 150 }, view)).toEqual(expected);
  });
});

describe('context menu', () => {
  let overlays!: Overlays;
  let rect: ReturnType<typeof vi.spyOn>;
  beforeEach(() => {
    // Panels measure 220 × 150 px; rows 28 px high at their index.
    rect = vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      if (this.classList.contains('kor-context-menu-panel')) return DOMRect.fromRect({ x: 0, y: 0, width: 220, height: 150 });
      return DOMRect.fromRect({ x: 10, y: 10, width: 200, height: 28 });
    });
    render(OverlayRoot, { onready: (o: Overlays) => (overlays = o) });
  });
  afterEach(() => {
    overlays.contextMenu.close();
    flushSync();
    rect.mockRestore();
    vi.useRealTimers();
    document.body.innerHTML = '';
  });

  const panels = () => [...document.querySelectorAll<HTMLElement>('.kor-context-menu-panel')];
  const row = (id: string) => document.querySelector<HTMLElement>(`[data-id="${id}"]`)!;
  const key = (target: Element, k: string) => fireEvent.keyDown(target, { key: k });

  it('opens nothing, and suppresses the browser menu, for an empty item list', async () => {
    render(MenuTarget, { api: overlays.contextMenu, items: () => [] });
    const target = document.querySelector('.menu-target')!;
    const event = new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: 5, clientY: 5 });
    target.dispatchEvent(event);
    flushSync();
    expect(event.defaultPrevented).toBe(true);
    expect(overlays.contextMenu.isOpen).toBe(false);
    expect(panels()).toHaveLength(0);
  });

  it('opens at the pointer with the element as trigger, shifted inside the window', async () => {
    render(MenuTarget, { api: overlays.contextMenu, items: [{ id: 'a', label: 'A' }] });
    const target = document.querySelector('.menu-target')!;
    await fireEvent.contextMenu(target, { clientX: window.innerWidth, clientY: window.innerHeight });
    flushSync();
    expect(overlays.contextMenu.state?.trigger).toBe(target);
    const [root] = panels();
    expect(root.getAttribute('aria-label')).toBe('Context menu');
    expect([root.style.left, root.style.top]).toEqual([`${window.innerWidth - 228}px`, `${window.innerHeight - 158}px`]);
  });

  it('walks enabled rows with wrap-around, skipping separators, labels and disabled rows', async () => {
    const items: MenuItem[] = [
      { type: 'label', label: 'Section' },
      { id: 'a', label: 'A' },
      { type: 'separator' },
      { id: 'b', label: 'B', disabled: true },
      { type: 'submenu', id: 'sub', label: 'More', items: [{ id: 's1', label: 'S1' }] },
      { id: 'c', label: 'C', shortcut: 'Ctrl+C' },
    ];
    overlays.contextMenu.open(items, 10, 10);
    flushSync();
    // Focus is outside the menu: ArrowDown focuses the first row of the root panel.
    await key(document.body, 'ArrowDown');
    await tick();
    expect(document.activeElement).toBe(row('a'));
    const root = panels()[0];
    await key(document.activeElement!, 'ArrowDown');
    await tick();
    expect(document.activeElement).toBe(row('sub'));
    await key(document.activeElement!, 'ArrowDown');
    await key(document.activeElement!, 'ArrowDown');
    await tick();
    expect(document.activeElement).toBe(row('a'));
    await key(root, 'End');
    await tick();
    expect(document.activeElement).toBe(row('c'));
    expect(row('c').tabIndex).toBe(0);
    expect(row('a').tabIndex).toBe(-1);
    expect(row('c').textContent).toContain('Ctrl+C');
  });

  it('ArrowLeft does nothing in the root and closes a child, focusing its row', async () => {
    overlays.contextMenu.open(
      [
        {
          type: 'submenu',
          id: 'sub',
          label: 'More',
          items: [
            { id: 's1', label: 'S1' },
            { id: 's2', label: 'S2' },
          ],
        },
      ],
      10,
      10,
    );
    flushSync();
    await key(document.body, 'ArrowDown');
    await tick();
    await key(document.activeElement!, 'ArrowLeft');
    expect(panels()).toHaveLength(1);
    await key(document.activeElement!, 'ArrowRight');
    await tick();
    await tick();
    expect(panels()).toHaveLength(2);
    expect(document.activeElement).toBe(row('s1'));
    expect(row('sub').getAttribute('aria-expanded')).toBe('true');
    await key(document.activeElement!, 'ArrowLeft');
    await tick();
    expect(panels()).toHaveLength(1);
    expect(document.activeElement).toBe(row('sub'));
    await key(document.activeElement!, 'Escape');
    expect(overlays.contextMenu.isOpen).toBe(false);
  });

  it('opens a hovered submenu after 150 ms and keeps it open on a quick diagonal move into it', async () => {
    vi.useFakeTimers();
    overlays.contextMenu.open(
      [
        { type: 'submenu', id: 'sub', label: 'More', items: [{ id: 's1', label: 'S1' }] },
        { id: 'next', label: 'Next' },
      ],
      10,
      10,
    );
    flushSync();
    await fireEvent.pointerEnter(row('sub'));
    vi.advanceTimersByTime(149);
    flushSync();
    expect(panels()).toHaveLength(1);
    vi.advanceTimersByTime(1);
    flushSync();
    expect(panels()).toHaveLength(2);

    // Diagonal: leave the submenu row, cross the next row, enter the child panel within 150 ms.
    await fireEvent.pointerLeave(row('sub'));
    await fireEvent.pointerEnter(row('next'));
    vi.advanceTimersByTime(100);
    await fireEvent.pointerEnter(panels()[1]);
    vi.advanceTimersByTime(500);
    flushSync();
    expect(panels()).toHaveLength(2);

    // Resting on another row of the parent closes the child after 150 ms.
    await fireEvent.pointerEnter(panels()[0]);
    await fireEvent.pointerEnter(row('next'));
    vi.advanceTimersByTime(150);
    flushSync();
    expect(panels()).toHaveLength(1);
  });

  it('toggles a boolean with preventClose in place, and closes before running an action', async () => {
    let on = false;
    const order: string[] = [];
    const items = (): MenuItem[] => [
      { type: 'boolean', id: 'hidden', label: 'Show hidden', value: on, preventClose: true, onchange: (v) => void (on = v) },
      { id: 'go', label: 'Go', action: () => void order.push(overlays.contextMenu.isOpen ? 'open' : 'closed') },
    ];
    overlays.contextMenu.open(items, 10, 10);
    flushSync();
    await fireEvent.click(row('hidden'));
    await tick();
    flushSync();
    expect(on).toBe(true);
    expect(overlays.contextMenu.isOpen).toBe(true);
    expect(row('hidden').getAttribute('aria-checked')).toBe('true');
    await fireEvent.click(row('go'));
    await tick();
    expect(order).toEqual(['closed']);
    expect(overlays.contextMenu.isOpen).toBe(false);
  });

  it('closes on a press on the backdrop, consuming it; opening another menu replaces it silently', async () => {
    const firstClosed = vi.fn();
    overlays.contextMenu.open([{ id: 'a', label: 'A' }], 10, 10, { onClose: firstClosed });
    overlays.contextMenu.open([{ id: 'b', label: 'B' }], 10, 10, { onClose: () => {} });
    flushSync();
    expect(firstClosed).not.toHaveBeenCalled();
    const down = new MouseEvent('mousedown', { bubbles: true, cancelable: true });
    document.querySelector('.kor-context-menu-backdrop')!.dispatchEvent(down);
    flushSync();
    expect(down.defaultPrevented).toBe(true);
    expect(overlays.contextMenu.isOpen).toBe(false);
  });
});

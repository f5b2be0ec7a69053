// Block drags and column resizing in the mounted editor, through pointer and key events. happy-dom has
// no layout, so the boxes of rows and scopes are given per element.
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { afterEach, describe, expect, it } from 'vitest';
import VendrixEditor from '../edit-shell/VendrixEditor.svelte';

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
const original = Element.prototype.getBoundingClientRect;
afterEach(() => {
  Element.prototype.getBoundingClientRect = original;
});

/** Gives boxes to elements chosen by a function of the element (others get an empty box). */
function layout(boxOf: (el: Element) => [number, number, number, number] | null) {
  Element.prototype.getBoundingClientRect = function (this: Element) {
    const b = boxOf(this) ?? [0, 0, 0, 0];
    const [left, top, right, bottom] = b;
    return { left, top, right, bottom, width: right - left, height: bottom - top, x: left, y: top, toJSON: () => ({}) } as DOMRect;
  };
}

function rowOf(container: HTMLElement, text: string): HTMLElement {
  const s = Array.from(container.querySelectorAll<HTMLElement>('.kor-vx-surface')).find((e) => e.textContent === text)!;
  return s.closest<HTMLElement>('.kor-vx-row')!;
}

describe('block drag', () => {
  it('a grip dragged onto the right edge of a paragraph makes two columns; a short press is a click', async () => {
    const changes: string[] = [];
    const r = render(VendrixEditor, { props: { value: 'one\n\ntwo\n\nthree\n', onchange: (s: string) => changes.push(s) } });
    await tick();
    const rows = ['one', 'two', 'three'].map((t) => rowOf(r.container, t));
    layout((el) => {
      if ((el as HTMLElement).dataset?.vxTree) return [0, 0, 800, 300];
      const i = rows.indexOf(el as HTMLElement);
      return i >= 0 ? [0, i * 30, 800, i * 30 + 30] : null;
    });
    const grip = rows[2].querySelector<HTMLElement>('.kor-vx-grip')!;
    // A press released before 10 pixels of travel opens the block menu.
    await fireEvent.pointerDown(grip, { button: 0, pointerId: 1, clientX: 30, clientY: 75 });
    await fireEvent.pointerMove(window, { pointerId: 1, clientX: 35, clientY: 78 });
    await fireEvent.pointerUp(window, { pointerId: 1, clientX: 35, clientY: 78 });
    await fireEvent.click(grip);
    expect(r.container.querySelector('[role="menu"]')).not.toBeNull();
    await fireEvent.keyDown(r.container.querySelector('[role="menu"]')!, { key: 'Escape' });

    await fireEvent.pointerDown(grip, { button: 0, pointerId: 2, clientX: 30, clientY: 75 });
    await fireEvent.pointerMove(window, { pointerId: 2, clientX: 400, clientY: 40 });
    expect(rows[2].classList.contains('kor-vx-row--dragging')).toBe(true);
    expect(document.querySelector('.kor-vx-drag-ghost')).not.toBeNull();
    await fireEvent.pointerMove(window, { pointerId: 2, clientX: 790, clientY: 15 });
    await frame();
    const ind = document.querySelector<HTMLElement>('.kor-vx-drop-indicator')!;
    expect(ind.dataset.style).toBe('layout');
    await fireEvent.pointerUp(window, { pointerId: 2, clientX: 790, clientY: 15 });
    await fireEvent.click(grip);
    await tick();
    expect(document.querySelector('.kor-vx-drag-ghost, .kor-vx-drop-indicator')).toBeNull();
    expect(changes.at(-1)).toBe(
      '<columns>\n\t<column width="0.5">\n\tone\n\t</column>\n\t<column width="0.5">\n\tthree\n\t</column>\n</columns>\n\ntwo\n',
    );
    // The click that ends a drag opens no menu.
    expect(r.container.querySelector('[role="menu"]')).toBeNull();
  });

  it('a pointer over no allowed drop shows no indicator and the release changes nothing', async () => {
    const changes: string[] = [];
    const r = render(VendrixEditor, { props: { value: 'one\n\ntwo\n', onchange: (s: string) => changes.push(s) } });
    await tick();
    const rows = ['one', 'two'].map((t) => rowOf(r.container, t));
    layout((el) => {
      if ((el as HTMLElement).dataset?.vxTree) return [0, 0, 800, 300];
      const i = rows.indexOf(el as HTMLElement);
      return i >= 0 ? [0, i * 30, 800, i * 30 + 30] : null;
    });
    const grip = rows[0].querySelector<HTMLElement>('.kor-vx-grip')!;
    await fireEvent.pointerDown(grip, { button: 0, pointerId: 3, clientX: 30, clientY: 10 });
    // Just above "two": the dragged block would stay where it is.
    await fireEvent.pointerMove(window, { pointerId: 3, clientX: 50, clientY: 32 });
    await frame();
    const ind = document.querySelector<HTMLElement>('.kor-vx-drop-indicator')!;
    expect(ind.style.display).toBe('none');
    await fireEvent.pointerUp(window, { pointerId: 3, clientX: 50, clientY: 32 });
    expect(changes).toEqual([]);
  });
});

describe('column resize', () => {
  it('ArrowRight five times on the handle gives 0.6 and 0.4; read-only shows no handle', async () => {
    const cols = '<columns>\n\t<column width="0.5">\n\ta\n\t</column>\n\t<column width="0.5">\n\tb\n\t</column>\n</columns>\n';
    const changes: string[] = [];
    const r = render(VendrixEditor, { props: { value: cols, onchange: (s: string) => changes.push(s) } });
    await tick();
    for (let i = 0; i < 5; i++) {
      const handle = r.getByRole('separator', { name: 'Resize columns' });
      await fireEvent.keyDown(handle, { key: 'ArrowRight' });
      await tick();
    }
    expect(changes.at(-1)).toBe(cols.replace('"0.5"', '"0.6"').replace('"0.5"', '"0.4"'));
    expect(r.getByRole('separator', { name: 'Resize columns' }).getAttribute('aria-valuenow')).toBe('60');
    await r.rerender({ value: cols, readonly: true });
    await tick();
    expect(r.queryByRole('separator', { name: 'Resize columns' })).toBeNull();
  });

  it('dragging the handle shows ratios live and writes them on release', async () => {
    const cols = '<columns>\n\t<column width="0.5">\n\ta\n\t</column>\n\t<column width="0.5">\n\tb\n\t</column>\n</columns>\n';
    const changes: string[] = [];
    const r = render(VendrixEditor, { props: { value: cols, onchange: (s: string) => changes.push(s) } });
    await tick();
    layout((el) => ((el as HTMLElement).classList?.contains('kor-vx-lanes') ? [0, 0, 1000, 100] : null));
    const handle = r.getByRole('separator', { name: 'Resize columns' });
    await fireEvent.pointerDown(handle, { button: 0, pointerId: 4, clientX: 500 });
    await fireEvent.pointerMove(handle, { pointerId: 4, clientX: 600 });
    expect(handle.getAttribute('aria-valuenow')).toBe('60');
    expect(changes).toEqual([]);
    await fireEvent.pointerMove(handle, { pointerId: 4, clientX: 990 });
    await fireEvent.pointerUp(handle, { pointerId: 4, clientX: 990 });
    expect(changes.at(-1)).toBe(cols.replace('"0.5"', '"0.88"').replace('"0.5"', '"0.12"'));
  });
});

describe('drag while typing', () => {
  it('the typing in the focused body is kept when another block is dropped', async () => {
    const changes: string[] = [];
    const r = render(VendrixEditor, { props: { value: 'one\n\ntwo\n', onchange: (s: string) => changes.push(s) } });
    await tick();
    const surface = r.container.querySelectorAll<HTMLElement>('.kor-vx-surface')[0];
    surface.focus();
    await fireEvent.focus(surface);
    const { placePlainSelection } = await import('../dom/inline-dom');
    placePlainSelection(surface, 3);
    surface.dispatchEvent(new InputEvent('beforeinput', { inputType: 'insertText', data: '!', bubbles: true, cancelable: true }));
    await tick();
    const rows = ['one!', 'two'].map((t) => rowOf(r.container, t));
    layout((el) => {
      if ((el as HTMLElement).dataset?.vxTree) return [0, 0, 800, 300];
      const i = rows.indexOf(el as HTMLElement);
      return i >= 0 ? [0, i * 30, 800, i * 30 + 30] : null;
    });
    const grip = rows[1].querySelector<HTMLElement>('.kor-vx-grip')!;
    await fireEvent.pointerDown(grip, { button: 0, pointerId: 5, clientX: 30, clientY: 45 });
    await fireEvent.pointerMove(window, { pointerId: 5, clientX: 50, clientY: 5 });
    await fireEvent.pointerUp(window, { pointerId: 5, clientX: 50, clientY: 5 });
    await tick();
    expect(changes.at(-1)).toBe('two\n\none!\n');
  });
});

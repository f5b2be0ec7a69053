// The editor shell through real key and input events on the mounted component.
import { fireEvent, render } from '@testing-library/svelte';
import { describe, expect, it, vi } from 'vitest';
import { placePlainSelection, readPlainSelection } from '../dom/inline-dom';
import VendrixEditor from './VendrixEditor.svelte';

const frame = () => new Promise<void>((r) => requestAnimationFrame(() => r()));
const settle = async () => {
  await Promise.resolve();
  await frame();
  await Promise.resolve();
};

function mount(value: string, props: Record<string, unknown> = {}) {
  const changes: string[] = [];
  const r = render(VendrixEditor, { props: { value, onchange: (s: string) => changes.push(s), ...props } });
  const surfaces = () => Array.from(r.container.querySelectorAll<HTMLElement>('.kor-vx-surface'));
  return { ...r, changes, surfaces };
}

async function focusAt(el: HTMLElement, offset: number) {
  el.focus();
  placePlainSelection(el, offset);
  await fireEvent.focus(el);
  placePlainSelection(el, offset);
}

async function type(el: HTMLElement, text: string) {
  for (const ch of text) {
    await fireEvent.keyDown(el, { key: ch });
    el.dispatchEvent(new InputEvent('beforeinput', { inputType: 'insertText', data: ch, bubbles: true, cancelable: true }));
  }
}

async function key(el: HTMLElement, k: string, init: KeyboardEventInit = {}) {
  await fireEvent.keyDown(el, { key: k, ...init });
}

function active(): HTMLElement {
  return document.activeElement as HTMLElement;
}

describe('editor shell', () => {
  it('an empty value loads as one empty paragraph and onchange is not called for loading', async () => {
    const { surfaces, changes } = mount('');
    await settle();
    expect(surfaces()).toHaveLength(1);
    expect(changes).toEqual([]);
  });

  it('typing then Enter splits the paragraph; the caret lands at the start of the new paragraph', async () => {
    const { surfaces, changes } = mount('Hello\n');
    await focusAt(surfaces()[0], 5);
    await type(surfaces()[0], ' world');
    placePlainSelection(surfaces()[0], 8);
    await key(surfaces()[0], 'Enter');
    await settle();
    expect(changes[changes.length - 1]).toBe('Hello wo\n\nrld\n');
    expect(surfaces().map((s) => s.textContent)).toEqual(['Hello wo', 'rld']);
    expect(active()).toBe(surfaces()[1]);
    expect(readPlainSelection(surfaces()[1])).toEqual({ start: 0, end: 0 });
  });
});

import { fireEvent, render } from '@testing-library/svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import '../test/setup';
import Badge from './Badge.svelte';
import CollapsibleSection from './CollapsibleSection.svelte';
import JsonTree from './JsonTree.svelte';
import Kbd from './Kbd.svelte';
import ProgressBar from './ProgressBar.svelte';
import Skeleton from './Skeleton.svelte';
import { jsonScalar } from './json-tree';

afterEach(() => {
  document.body.innerHTML = '';
});

const texts = (root: ParentNode, sel: string) => [...root.querySelectorAll(sel)].map((e) => e.textContent?.trim());

describe('Kbd', () => {
  it('shows symbols on macOS and names joined by "+" elsewhere', () => {
    const mac = render(Kbd, { keys: 'Mod+Shift+K', mac: true });
    expect(texts(mac.container, 'kbd')).toEqual(['⌘', '⇧', 'K']);
    expect(mac.container.querySelector('.kor-kbd__plus')).toBeNull();
    const other = render(Kbd, { keys: 'mod+shift+k', mac: false });
    expect(texts(other.container, 'kbd')).toEqual(['Ctrl', 'Shift', 'K']);
    expect(texts(other.container, '.kor-kbd__plus')).toEqual(['+', '+']);
  });
});

describe('JsonTree', () => {
  const value = { a: { b: 1 }, c: [] };

  it('folds nested containers by default with a summary; empty ones are leaves', () => {
    const { container } = render(JsonTree, { value });
    const items = container.querySelectorAll(':scope > ul > li');
    expect(items).toHaveLength(2);
    expect(items[0].getAttribute('aria-expanded')).toBe('false');
    expect(items[0].textContent?.replace(/\s+/g, '')).toBe('a:{1}');
    expect(items[1].querySelector('button')).toBeNull();
    expect(items[1].textContent?.replace(/\s+/g, '')).toBe('c:[]');
    expect(container.querySelector('[role="tree"]')).not.toBeNull();
  });

  it('opens one level more with defaultExpandDepth 2, and toggles on click', async () => {
    const { container } = render(JsonTree, { value, defaultExpandDepth: 2 });
    const a = container.querySelector('li')!;
    expect(a.getAttribute('aria-expanded')).toBe('true');
    expect(a.querySelector('[role="group"] li')?.textContent?.replace(/\s+/g, '')).toBe('b:1');
    await fireEvent.click(a.querySelector('button')!);
    expect(a.getAttribute('aria-expanded')).toBe('false');
  });

  it.each<[unknown, string, string]>([
    ['he said "hi"\n', '"he said \\"hi\\"\\n"', 'string'],
    [3.5, '3.5', 'number'],
    [false, 'false', 'keyword'],
    [null, 'null', 'keyword'],
    [undefined, 'undefined', 'other'],
    [[], '[]', 'other'],
    [{}, '{}', 'other'],
  ])('writes %j as %s', (v, text, kind) => {
    expect(jsonScalar(v)).toEqual({ text, kind });
  });
});

describe('ProgressBar', () => {
  it('clamps above 100 and treats negative values as indeterminate', () => {
    const full = render(ProgressBar, { value: 140, showValue: true });
    expect(full.container.querySelector<HTMLElement>('.kor-progress__bar')!.style.width).toBe('100%');
    expect(full.container.querySelector('.kor-progress__value')?.textContent).toBe('100%');
    expect(full.getByRole('progressbar').getAttribute('aria-valuenow')).toBe('100');
    document.body.innerHTML = '';
    const busy = render(ProgressBar, { value: -1, showValue: true });
    expect(busy.container.querySelector('.kor-progress__bar--indeterminate')).not.toBeNull();
    expect(busy.container.querySelector('.kor-progress__value')).toBeNull();
    expect(busy.getByRole('progressbar').hasAttribute('aria-valuenow')).toBe(false);
  });
});

describe('CollapsibleSection', () => {
  it('does not change when controlled and the owner ignores onToggle', async () => {
    const onToggle = vi.fn();
    const onOpenChange = vi.fn();
    const { getByRole, container } = render(CollapsibleSection, { title: 'Tags', open: true, onToggle, onOpenChange });
    await fireEvent.click(getByRole('button'));
    expect(onToggle).toHaveBeenCalledOnce();
    expect(onOpenChange).toHaveBeenCalledWith(false);
    expect(getByRole('button').getAttribute('aria-expanded')).toBe('true');
    expect(container.querySelector('.kor-collapsible__content')).not.toBeNull();
  });

  it('folds itself when uncontrolled, by click, Enter or Space', async () => {
    const onOpenChange = vi.fn();
    const { getByRole } = render(CollapsibleSection, { title: 'Info', defaultOpen: false, onOpenChange });
    const header = getByRole('button');
    await fireEvent.click(header);
    await fireEvent.keyDown(header, { key: 'Enter' });
    await fireEvent.keyDown(header, { key: ' ' });
    expect(onOpenChange.mock.calls.map((c) => c[0])).toEqual([true, false, true]);
    expect(header.getAttribute('aria-expanded')).toBe('true');
  });
});

describe('Badge and Skeleton', () => {
  it('a badge with an icon and no text is square; a dot is a plain circle', () => {
    const icon = render(Badge, { icon: 'mdi:star', color: 'blue', size: 'md' });
    const el = icon.container.querySelector<HTMLElement>('.kor-badge')!;
    expect(el.classList.contains('kor-badge--icon-only')).toBe(true);
    expect(el.style.padding).toBe('4px');
    const dot = render(Badge, { dot: true, color: 'red' });
    expect(dot.container.querySelector<HTMLElement>('.kor-badge--dot')!.style.width).toBe('8px');
  });

  it('text skeletons draw their lines with a shorter last one', () => {
    const { container } = render(Skeleton, { variant: 'text', lines: 4 });
    const widths = [...container.querySelectorAll<HTMLElement>('.kor-skeleton')].map((l) => l.style.width);
    expect(widths).toEqual(['100%', '100%', '100%', '75%']);
  });
});

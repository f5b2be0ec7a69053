import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import type { IconCollection } from 'ostrelan-ui';
import {
  getIconByName,
  getIconsForCollection,
  iconGridWindow,
  initialIconPickerState,
  searchIcons,
  setIconPickerCollections,
} from './icon-data';
import { markdownInlineIconPicker } from './markdown-inline-icon-picker.svelte';
import IconPicker from './IconPicker.svelte';
import IconPickerTrigger from './IconPickerTrigger.svelte';

const glyph = { body: '<path d="M0 0h1v1z"/>' };
const fixture: IconCollection[] = [
  {
    prefix: 'ostrelan-mono',
    icons: { 'arrow-left': glyph, 'left-arrow-circle': glyph, 'arrow-right': glyph, secret: { ...glyph, hidden: true }, star: glyph },
    categories: { Arrows: ['arrow-left', 'arrow-right', 'left-arrow-circle', 'missing'], Hidden: ['secret'], Shapes: ['star'] },
    info: { name: 'Ostrelan Mono' },
  },
  { prefix: 'ostrelan-colored', icons: { folder: glyph }, info: { name: 'Ostrelan Colored', palette: true } },
  { prefix: 'tabler', icons: { star: glyph, 'star-off': glyph }, info: { name: 'Tabler Icons' } },
  { prefix: 'twemoji', icons: { smile: glyph } },
];

vi.mock('ostrelan-ui/icons', async (orig) => ({
  ...(await orig<typeof import('ostrelan-ui/icons')>()),
  getIconCollections: async () => fixture,
}));

beforeEach(() => {
  setIconPickerCollections(fixture);
});

describe('icon data', () => {
  it('lists selectable glyphs, sorted, with keywords; categories drop hidden and empty ones', async () => {
    expect(getIconsForCollection('ostrelan-mono').map((e) => e.name)).toEqual(['arrow-left', 'arrow-right', 'left-arrow-circle', 'star']);
    expect(getIconsForCollection('nope')).toEqual([]);
    expect(getIconByName('ostrelan-mono:arrow-left')).toEqual({
      name: 'arrow-left',
      fullName: 'ostrelan-mono:arrow-left',
      keywords: ['arrow', 'left'],
    });
    expect(getIconByName('star')).toBeUndefined();
    expect(getIconByName('ostrelan-mono:secret')).toBeUndefined();
    const metas = setIconPickerCollections(fixture);
    expect(metas[0]).toEqual({
      prefix: 'ostrelan-mono',
      name: 'Ostrelan Mono',
      total: 4,
      colored: false,
      categories: [
        { name: 'Arrows', total: 3 },
        { name: 'Shapes', total: 1 },
      ],
    });
    expect(metas.map((m) => [m.name, m.colored])).toEqual([
      ['Ostrelan Mono', false],
      ['Ostrelan Colored', true],
      ['Tabler Icons', false],
      ['Emoji', false],
    ]);
  });

  it('searches by every term in names and keywords, within a category', () => {
    expect(searchIcons('Arrow  LEFT ', 'ostrelan-mono').map((e) => e.name)).toEqual(['arrow-left', 'left-arrow-circle']);
    expect(searchIcons('', 'ostrelan-mono', 'Shapes').map((e) => e.name)).toEqual(['star']);
    expect(searchIcons('secret', 'ostrelan-mono')).toEqual([]);
  });

  it.each([
    ['', 'tabler:star', undefined, { collection: 'tabler', search: '' }],
    ['sta', 'tabler:star', undefined, { collection: 'tabler', search: 'sta' }],
    ['mdi:arr', null, undefined, { collection: 'mdi', search: 'arr' }],
    [':arr', null, undefined, { collection: 'ostrelan-mono', search: ':arr' }],
    ['mdi:arr', null, ['ostrelan-mono', 'tabler'], { collection: 'ostrelan-mono', search: 'arr' }],
  ])('starts %j with %j', (query, current, available, expected) => {
    expect(initialIconPickerState(query, current, available)).toEqual(expected);
  });

  it('windows the grid rows', () => {
    expect(iconGridWindow(95, 10, 36, 264, 0)).toEqual({ rows: 10, totalHeight: 360, first: 0, drawn: 10, offset: 0 });
    expect(iconGridWindow(1000, 10, 36, 264, 1000)).toEqual({ rows: 100, totalHeight: 3600, first: 25, drawn: 12, offset: 900 });
    expect(iconGridWindow(1000, 10, 36, 264, 3600)).toMatchObject({ first: 98, drawn: 2 });
  });
});

describe('inline picker sessions', () => {
  it('a new request replaces the old, whose closer no longer ends the new one', () => {
    const a = { select: vi.fn(), cancel: vi.fn() };
    const b = { select: vi.fn(), cancel: vi.fn() };
    const rect = { top: 0, left: 0, bottom: 0, right: 0, width: 0, height: 0 };
    const closeA = markdownInlineIconPicker.open({ mode: 'insert', query: '', anchorRect: rect, ...a });
    const idA = markdownInlineIconPicker.session!.id;
    markdownInlineIconPicker.open({ mode: 'replace', query: 'x', anchorRect: rect, ...b });
    const idB = markdownInlineIconPicker.session!.id;
    closeA();
    expect(markdownInlineIconPicker.session?.id).toBe(idB);
    markdownInlineIconPicker.select(idA, 'tabler:star');
    expect(a.select).not.toHaveBeenCalled();
    expect(a.cancel).not.toHaveBeenCalled();
    markdownInlineIconPicker.select(idB, 'tabler:star');
    expect(b.select).toHaveBeenCalledWith('tabler:star');
    expect(markdownInlineIconPicker.session).toBeNull();
  });
});

describe('IconPicker', () => {
  it('shows categories only where the collection has them and locks the colour for coloured sets', async () => {
    const onSelect = vi.fn();
    const view = render(IconPicker, { value: 'ostrelan-colored:folder', onSelect, onColorChange: () => {} });
    await tick();
    await tick();
    expect(view.queryByLabelText('Icon category')).toBeNull();
    const color = view.getByTitle('This icon set uses its own colors') as HTMLButtonElement;
    expect(color.disabled).toBe(true);
    await fireEvent.click(view.container.querySelector('[data-icon-id="ostrelan-colored:folder"]')!);
    expect(onSelect).toHaveBeenCalledWith('ostrelan-colored:folder');
  });

  it('filters while typing and shows an empty state', async () => {
    const view = render(IconPicker, { value: null, onSelect: () => {} });
    await tick();
    expect(view.container.querySelectorAll('[role="option"]').length).toBe(4);
    const search = view.getByPlaceholderText('Search icons...') as HTMLInputElement;
    search.value = 'circle';
    await fireEvent.input(search);
    expect([...view.container.querySelectorAll('[role="option"]')].map((b) => b.getAttribute('data-icon-id'))).toEqual([
      'ostrelan-mono:left-arrow-circle',
    ]);
    search.value = 'zzz';
    await fireEvent.input(search);
    expect(view.getByText('No icons found')).toBeTruthy();
  });
});

describe('IconPickerTrigger', () => {
  it('opens, stays open for presses in listbox overlays, picks and closes', async () => {
    const onChange = vi.fn();
    const view = render(IconPickerTrigger, { value: 'tabler:star', defaultIcon: 'ostrelan-mono:star', onChange });
    const button = view.container.querySelector('button')!;
    expect(button.getAttribute('aria-haspopup')).toBe('dialog');
    await fireEvent.click(button);
    const panel = document.querySelector('[role="dialog"][aria-label="Select icon"]');
    expect(panel).toBeTruthy();
    const list = document.createElement('div');
    list.setAttribute('role', 'listbox');
    document.body.appendChild(list);
    await fireEvent.pointerDown(list);
    expect(document.querySelector('[aria-label="Select icon"]')).toBeTruthy();
    await fireEvent.click(document.querySelector('[data-icon-id="tabler:star-off"]')!);
    expect(onChange).toHaveBeenCalledWith('tabler:star-off');
    expect(document.querySelector('[aria-label="Select icon"]')).toBeNull();
    // Reset, then a press outside closes.
    await fireEvent.click(button);
    await fireEvent.click(document.querySelector('[aria-label="Reset icon"]')!);
    expect(onChange).toHaveBeenLastCalledWith(null);
    await fireEvent.click(button);
    await fireEvent.pointerDown(document.body);
    expect(document.querySelector('[aria-label="Select icon"]')).toBeNull();
    list.remove();
  });
});

describe('nested popovers', () => {
  it('Escape closes the colour picker inside the icon panel before the panel', async () => {
    const view = render(IconPickerTrigger, { value: 'tabler:star', onChange: () => {}, onColorChange: () => {} });
    await fireEvent.click(view.container.querySelector('button')!);
    await tick();
    await fireEvent.click(document.querySelector('[aria-label="Select icon"] button[title="Icon color"]')!);
    expect(document.querySelector('[aria-label="Color picker"]')).toBeTruthy();
    await fireEvent.keyDown(document, { key: 'Escape' });
    expect(document.querySelector('[aria-label="Color picker"]')).toBeNull();
    expect(document.querySelector('[aria-label="Select icon"]')).toBeTruthy();
    await fireEvent.keyDown(document, { key: 'Escape' });
    expect(document.querySelector('[aria-label="Select icon"]')).toBeNull();
  });
});

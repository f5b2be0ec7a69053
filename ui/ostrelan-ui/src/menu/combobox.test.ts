import { fireEvent, render } from '@testing-library/svelte';
import { flushSync, tick } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import '../test/setup';
import DropdownHarness from '../test/DropdownHarness.svelte';
import OverlayRoot from '../test/OverlayRoot.svelte';
import { dropdownMenuPoint } from '../controls/dropdown-point';
import type { Overlays } from '../overlay/setup';
import { comboboxRows, filterOptions, highlightParts } from './combobox-model';
import type { ComboboxOption } from './combobox.svelte';

describe('combobox rows', () => {
  it('lists grouped options under headings in order of first appearance, then ungrouped ones', () => {
    const options: ComboboxOption[] = [
      { value: '1', label: 'One', group: 'B' },
      { value: '2', label: 'Two' },
      { value: '3', label: 'Three', group: 'A' },
      { value: '4', label: 'Four', group: 'B' },
      { value: '5', label: 'Five' },
    ];
    const { rows, count } = comboboxRows(options, '', false);
    expect(rows.map((r) => (r.kind === 'heading' ? `#${r.label}` : r.kind === 'option' ? `${r.index}:${r.option.label}` : r.kind))).toEqual(
      ['#B', '0:One', '1:Four', '#A', '2:Three', '3:Two', '4:Five'],
    );
    expect(count).toBe(5);
  });

  it('offers a create row only when no shown label equals the trimmed query', () => {
    const shown = filterOptions([{ value: 'w', label: 'work' }], ' Work ');
    expect(comboboxRows(shown, ' Work ', true).rows.some((r) => r.kind === 'create')).toBe(false);
    const other = filterOptions([{ value: 'w', label: 'work' }], 'Works');
    expect(comboboxRows(other, 'Works', true).rows.at(-1)).toEqual({ kind: 'create', label: 'Works', index: 0 });
    expect(comboboxRows(other, '   ', true).rows).toHaveLength(0);
  });

  it('filters on label or description and cuts labels into highlighted parts', () => {
    expect(
      filterOptions(
        [
          { value: 'a', label: 'Alpha', description: 'first letter' },
          { value: 'b', label: 'Beta' },
        ],
        'LETTER',
      ).map((o) => o.value),
    ).toEqual(['a']);
    expect(highlightParts('<b>Tag</b> tag', 'tag')).toEqual([
      { text: '<b>', match: false },
      { text: 'Tag', match: true },
      { text: '</b> ', match: false },
      { text: 'tag', match: true },
    ]);
  });
});

describe('combobox overlay', () => {
  let overlays!: Overlays;
  beforeEach(() => {
    render(OverlayRoot, { onready: (o: Overlays) => (overlays = o) });
  });
  afterEach(() => {
    overlays.combobox.close();
    flushSync();
    vi.useRealTimers();
    document.body.innerHTML = '';
  });
  const highlighted = () => document.querySelector('[data-highlighted="true"]');
  const key = (k: string) => fireEvent.keyDown(document.activeElement ?? document.body, { key: k });

  it('walks grouped and ungrouped rows top to bottom as displayed', async () => {
    overlays.combobox.open({
      options: [
        { value: 'x', label: 'X' },
        { value: 'a1', label: 'A1', group: 'A' },
        { value: 'y', label: 'Y' },
        { value: 'a2', label: 'A2', group: 'A' },
      ],
      onchange: () => {},
    });
    flushSync();
    const seen = [highlighted()?.getAttribute('data-value')];
    for (let i = 0; i < 4; i++) {
      await key('ArrowDown');
      seen.push(highlighted()?.getAttribute('data-value'));
    }
    expect(seen).toEqual(['a1', 'a2', 'x', 'y', 'a1']);
  });

  it('creates from the query with Enter and closes a single-value combobox', async () => {
    const onCreate = vi.fn();
    overlays.combobox.open({ options: [{ value: 'w', label: 'work' }], creatable: true, onCreate, onchange: () => {} });
    flushSync();
    const input = document.querySelector<HTMLInputElement>('[aria-label="Filter options"]')!;
    await fireEvent.input(input, { target: { value: 'Works' } });
    expect(document.querySelector('.kor-combobox__create')?.textContent?.trim()).toBe('Create "Works"');
    await key('ArrowDown'); // the create row is the only row
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(onCreate).toHaveBeenCalledWith('Works');
    expect(overlays.combobox.isOpen).toBe(false);
  });

  it('shows labels with angle brackets literally, the match highlighted', async () => {
    overlays.combobox.open({ options: [{ value: 't', label: '<img src=x onerror=alert(1)> tag' }], onchange: () => {} });
    overlays.combobox.setQuery('tag');
    flushSync();
    const label = document.querySelector('.kor-combobox__label')!;
    expect(label.textContent).toBe('<img src=x onerror=alert(1)> tag');
    expect(label.querySelector('img')).toBeNull();
    expect(label.querySelector('mark')?.textContent).toBe('tag');
  });

  it('stays open in multiple mode and reports the full list each time', async () => {
    const onchange = vi.fn();
    overlays.combobox.open({
      options: [
        { value: 'a', label: 'A' },
        { value: 'b', label: 'B' },
        { value: 'c', label: 'C', disabled: true },
      ],
      value: ['a'],
      multiple: true,
      onchange,
    });
    flushSync();
    expect(document.querySelector('[role="listbox"]')?.getAttribute('aria-multiselectable')).toBe('true');
    await fireEvent.click(document.querySelector('[data-value="b"]')!);
    await fireEvent.click(document.querySelector('[data-value="a"]')!);
    await fireEvent.click(document.querySelector('[data-value="c"]')!);
    expect(onchange.mock.calls.map((c) => c[0])).toEqual([['a', 'b'], ['b']]);
    expect(overlays.combobox.isOpen).toBe(true);
    expect(document.querySelector('[data-value="b"]')?.getAttribute('aria-selected')).toBe('true');
  });

  it('debounces an asynchronous search by 200 ms and shows no results when it fails', async () => {
    vi.useFakeTimers();
    const onSearch = vi.fn(async (q: string) => {
      if (q === 'bad') throw new Error('offline');
      return [{ value: q, label: `Result ${q}` }];
    });
    overlays.combobox.open({ onSearch, onchange: () => {} });
    flushSync();
    overlays.combobox.setQuery('a');
    flushSync();
    overlays.combobox.setQuery('ab');
    flushSync();
    expect(document.querySelector('.kor-combobox__empty')?.textContent?.trim()).toBe('Searching…');
    await vi.advanceTimersByTimeAsync(199);
    expect(onSearch).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    flushSync();
    expect(onSearch.mock.calls.map((c) => c[0])).toEqual(['ab']);
    expect(document.querySelector('[data-value="ab"]')).not.toBeNull();
    overlays.combobox.setQuery('bad');
    flushSync();
    await vi.advanceTimersByTimeAsync(200);
    flushSync();
    expect(document.querySelector('.kor-combobox__empty')?.textContent?.trim()).toBe('No results found');
  });

  it('closes on Escape and on a press outside, warns without onchange', async () => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => {});
    overlays.combobox.open({ options: [] });
    expect(warn).toHaveBeenCalledWith('[combobox] open() called without `onchange`; selections will be ignored.');
    warn.mockRestore();
    flushSync();
    await fireEvent.keyDown(document.body, { key: 'Escape' });
    expect(overlays.combobox.isOpen).toBe(false);
    overlays.combobox.open({ options: [], onchange: () => {} });
    flushSync();
    await fireEvent.pointerDown(document.body);
    expect(overlays.combobox.isOpen).toBe(false);
  });
});

describe('drop-down button', () => {
  const r = { top: 100, bottom: 128, left: 50, right: 150, width: 100 };
  it.each([
    ['bottom-end', { x: 150, y: 132, anchor: 'end', side: 'bottom' }],
    ['bottom-start', { x: 50, y: 132, anchor: 'start', side: 'bottom' }],
    ['top-start', { x: 50, y: 96, anchor: 'start', side: 'top' }],
    ['top', { x: 100, y: 96, anchor: 'start', side: 'top' }],
    ['left-end', { x: 46, y: 128, anchor: 'end', side: 'left' }],
    ['right', { x: 154, y: 100, anchor: 'start', side: 'right' }],
  ] as const)('%s opens its menu at the derived point', (placement, expected) => {
    expect(dropdownMenuPoint(r, placement)).toEqual(expected);
  });

  it('opens the menu as its trigger, shows the open state, and a split button runs its action', async () => {
    let overlays!: Overlays;
    const run = vi.fn();
    render(DropdownHarness, {
      items: [{ id: 'a', label: 'A' }],
      placement: 'top-start',
      singleClickAction: run,
      onready: (o: Overlays) => (overlays = o),
    });
    const [main, chevron] = [...document.querySelectorAll<HTMLButtonElement>('.kor-button-dropdown button')];
    await fireEvent.click(main);
    expect(run).toHaveBeenCalledOnce();
    expect(overlays.contextMenu.isOpen).toBe(false);
    expect(chevron.getAttribute('aria-label')).toBe('Open menu');
    await fireEvent.click(chevron);
    await tick();
    expect(overlays.contextMenu.state?.side).toBe('top');
    expect(chevron.getAttribute('aria-expanded')).toBe('true');
    overlays.contextMenu.close();
    flushSync();
    expect(chevron.getAttribute('aria-expanded')).toBe('false');
    document.body.innerHTML = '';
  });
});

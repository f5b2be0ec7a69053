import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import {
  acceptsNumberText,
  dateCellDisplay,
  dropdownPlacement,
  offersCreate,
  openableUrl,
  parseNumberText,
  pillTextColor,
  type CellOption,
} from './cells.logic';
import { setExternalUrlOpener } from './open-url';
import TextCell from './TextCell.svelte';
import SelectCell from './SelectCell.svelte';
import UrlCell from './UrlCell.svelte';
import RelationCell from './RelationCell.svelte';
import DateCell from './DateCell.svelte';
import BooleanCell from './BooleanCell.svelte';

afterEach(() => {
  cleanup();
  document.body.innerHTML = '';
});

const frame = () => new Promise((r) => requestAnimationFrame(() => r(null)));

describe('cell rules', () => {
  it.each([
    ['#eab308', '#000000'],
    ['#3b82f6', '#ffffff'],
    ['red', '#ffffff'],
    ['#fff', '#ffffff'],
    [undefined, null],
  ])('pill text on %s is %s', (color, text) => {
    expect(pillTextColor(color)).toBe(text);
  });

  it('takes number text as typed and reads it on commit', () => {
    expect(['', '-', '-3.5', '12.', '.5', '1.2.3', 'e5', '--1', '3-'].map(acceptsNumberText)).toEqual([
      true,
      true,
      true,
      true,
      true,
      false,
      false,
      false,
      false,
    ]);
    expect(['-3.5', '', '-', '.', ' 7 '].map(parseNumberText)).toEqual([-3.5, null, null, null, 7]);
  });

  it('offers a create row only for a new label', () => {
    const options: CellOption[] = [{ id: 'u', label: 'Urgent' }];
    expect([
      offersCreate(options, 'urgent', true),
      offersCreate(options, 'urg', true),
      offersCreate(options, '  ', true),
      offersCreate(options, 'new', false),
    ]).toEqual([false, true, false, false]);
  });

  it('places the drop-down below, or above near the window bottom, inside the window', () => {
    const win = { width: 800, height: 600 };
    expect(dropdownPlacement({ left: 100, top: 100, bottom: 120, width: 150 }, win, 260, 220)).toEqual({ left: 100, top: 124, width: 220 });
    expect(dropdownPlacement({ left: 700, top: 500, bottom: 520, width: 150 }, win, 260, 220)).toEqual({ left: 572, top: 236, width: 220 });
    expect(dropdownPlacement({ left: -20, top: 0, bottom: 20, width: 300 }, win, 260, 220).left).toBe(8);
  });

  it('formats dates with the 12-hour clock and an end', () => {
    const start = new Date(2026, 2, 7, 21, 5).getTime();
    const end = new Date(2026, 2, 9, 0, 30).getTime();
    expect(dateCellDisplay(start, null, true)).toBe('2026/03/07 9:05 PM');
    expect(dateCellDisplay(start, null, false)).toBe('2026/03/07');
    expect(dateCellDisplay(start, end, true)).toBe('2026/03/07 9:05 PM → 2026/03/09 12:30 AM');
    expect(dateCellDisplay(null, end, true)).toBeNull();
  });

  it.each([
    ['https://example.org/a?b=1', 'https://example.org/a?b=1'],
    ['http://example.org', 'http://example.org/'],
    ['mailto:someone@example.org', 'mailto:someone@example.org'],
    ['example.org/path', 'https://example.org/path'],
    ['javascript:alert(1)', null],
    ['file:///etc/passwd', null],
    ['tel:+123', null],
    ['data:text/html,hi', null],
    ['korvel://localhost/', null],
    ['http://', null],
    ['not a url', null],
    ['', null],
  ])('%s opens as %s', (text, url) => {
    expect(openableUrl(text)).toBe(url);
  });
});

describe('text and number cells', () => {
  it('commits on Enter only when changed and restores on Escape', async () => {
    const onchange = vi.fn();
    const { container } = render(TextCell, { value: 'old', onchange });
    const display = () => container.querySelector('.kor-cell-display') as HTMLElement;
    const input = () => container.querySelector('input') as HTMLInputElement;
    await fireEvent.click(display());
    await fireEvent.keyDown(input(), { key: 'Enter' });
    expect(onchange).not.toHaveBeenCalled(); // unchanged: nothing
    await fireEvent.click(display());
    await fireEvent.input(input(), { target: { value: 'typed' } });
    await fireEvent.keyDown(input(), { key: 'Escape' });
    expect(onchange).not.toHaveBeenCalled();
    expect(display().textContent?.trim()).toBe('old');
    await fireEvent.click(display());
    expect(input().value).toBe('old');
    await fireEvent.input(input(), { target: { value: 'new' } });
    await fireEvent.blur(input()); // leaving commits
    expect(onchange).toHaveBeenCalledExactlyOnceWith('new');
  });

  it('reads numbers on commit and refuses other text while typing', async () => {
    const onchange = vi.fn();
    const { container, rerender } = render(TextCell, { value: null, kind: 'number', onchange });
    expect(container.textContent?.trim()).toBe('-');
    await fireEvent.click(container.querySelector('.kor-cell-display')!);
    const input = container.querySelector('input') as HTMLInputElement;
    await fireEvent.input(input, { target: { value: '-3.5' } });
    await fireEvent.input(input, { target: { value: '-3.5x' } }); // refused: the text stays
    expect(input.value).toBe('-3.5');
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(onchange).toHaveBeenLastCalledWith(-3.5);
    await rerender({ value: -3.5, kind: 'number', onchange });
    await fireEvent.click(container.querySelector('.kor-cell-display')!);
    const again = container.querySelector('input') as HTMLInputElement;
    await fireEvent.input(again, { target: { value: '' } });
    await fireEvent.blur(again);
    expect(onchange).toHaveBeenLastCalledWith(null);
    expect(onchange).toHaveBeenCalledTimes(2);
  });

  it('boolean cells report the opposite and keep their clicks', async () => {
    const onchange = vi.fn();
    const outer = vi.fn();
    const { container } = render(BooleanCell, { value: 1, onchange });
    document.body.addEventListener('click', outer);
    await fireEvent.click(container.querySelector('[role="checkbox"]')!);
    document.body.removeEventListener('click', outer);
    expect(onchange).toHaveBeenCalledWith(false);
    expect(outer).not.toHaveBeenCalled();
  });
});

describe('select cells', () => {
  const options: CellOption[] = [
    { id: 'a', label: 'Alpha', color: '#eab308' },
    { id: 'b', label: 'Beta', color: '#3b82f6' },
    { id: 'c', label: 'Gamma' },
  ];
  const panel = () => document.querySelector('.kor-cell-dropdown') as HTMLElement | null;
  const rows = () => [...document.querySelectorAll('.kor-cell-dropdown [role="option"]')] as HTMLElement[];

  it('single: chooses and closes; deleting the chosen option reports nothing first', async () => {
    const calls: string[] = [];
    const onchange = vi.fn((v) => calls.push(`change:${JSON.stringify(v)}`));
    const config = {
      options,
      onUpdate: vi.fn(async () => true),
      onDelete: vi.fn(async (id: string) => {
        calls.push(`delete:${id}`);
        return true;
      }),
    };
    const { container } = render(SelectCell, { value: 'b', config, onchange });
    expect(container.querySelector('.kor-option-pill')?.textContent).toBe('Beta');
    await fireEvent.click(container.querySelector('.kor-cell-select')!);
    expect(panel()).not.toBeNull();
    await fireEvent.click(rows()[0]);
    expect(onchange).toHaveBeenLastCalledWith('a');
    expect(panel()).toBeNull();
    await fireEvent.click(container.querySelector('.kor-cell-select')!);
    await fireEvent.click(rows()[1].querySelector('.kor-cell-dropdown__pencil')!);
    await fireEvent.click(document.querySelector('[aria-label="Delete option"]')!);
    await tick();
    expect(calls).toEqual(['change:"a"', 'change:null', 'delete:b']);
  });

  it('multi: stays open and reports the whole list each time; Escape closes', async () => {
    const onchange = vi.fn();
    const { container, rerender } = render(SelectCell, { value: ['c'], multiple: true, config: { options }, onchange });
    await fireEvent.click(container.querySelector('.kor-cell-select')!);
    await fireEvent.click(rows()[0]);
    expect(onchange).toHaveBeenLastCalledWith(['c', 'a']);
    await rerender({ value: ['c', 'a'], multiple: true, config: { options }, onchange });
    await fireEvent.click(rows()[2]);
    expect(onchange).toHaveBeenLastCalledWith(['a']);
    expect(panel()).not.toBeNull();
    await fireEvent.keyDown(panel()!, { key: 'Escape' });
    expect(panel()).toBeNull();
  });

  it('creates from the query with Enter and filters while typing', async () => {
    const onchange = vi.fn();
    const onCreate = vi.fn(async (label: string, color: string) => ({ id: 'n', label, color }));
    const { container } = render(SelectCell, { value: null, config: { options, onCreate }, onchange });
    await fireEvent.click(container.querySelector('.kor-cell-select')!);
    const search = panel()!.querySelector('input')!;
    await fireEvent.input(search, { target: { value: 'alp' } });
    expect(rows().map((r) => r.textContent?.trim())).toEqual(['Alpha']);
    expect(panel()!.textContent).toContain('Create "alp"');
    await fireEvent.input(search, { target: { value: 'zeta' } });
    await fireEvent.keyDown(search, { key: 'Enter' });
    await vi.waitFor(() => expect(onchange).toHaveBeenCalledWith('n'));
    expect(onCreate.mock.calls[0][0]).toBe('zeta');
    expect(onCreate.mock.calls[0][1]).toMatch(/^#[0-9a-f]{6}$/);
  });

  it('closes on a click outside', async () => {
    const { container } = render(SelectCell, { value: null, config: { options } });
    await fireEvent.click(container.querySelector('.kor-cell-select')!);
    await fireEvent.pointerDown(document.body);
    expect(panel()).toBeNull();
  });
});

describe('url cells', () => {
  it('opens in editing mode when empty and keeps editing on an empty commit', async () => {
    const onchange = vi.fn();
    const { container } = render(UrlCell, { value: '', onchange });
    const input = container.querySelector('input') as HTMLInputElement;
    expect(input.placeholder).toBe('Enter URL...');
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(onchange).not.toHaveBeenCalled();
    expect(container.querySelector('input')).not.toBeNull();
    await fireEvent.input(input, { target: { value: 'https://example.org' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(onchange).toHaveBeenCalledWith('https://example.org');
  });

  it('opens only http, https and mailto addresses through the opener; Escape restores', async () => {
    const opened: string[] = [];
    setExternalUrlOpener((url) => {
      opened.push(url);
    });
    try {
      const onchange = vi.fn();
      const { container, rerender } = render(UrlCell, { value: 'https://example.org/x', onchange });
      const link = () => container.querySelector('.kor-cell-url__link') as HTMLButtonElement;
      await fireEvent.click(link());
      await rerender({ value: 'javascript:alert(1)', onchange });
      expect(link().disabled).toBe(true);
      await fireEvent.click(link());
      await rerender({ value: 'mailto:a@example.org', onchange });
      await fireEvent.click(link());
      await Promise.resolve();
      await Promise.resolve();
      expect(opened).toEqual(['https://example.org/x', 'mailto:a@example.org']);

      await fireEvent.click(container.querySelector('[title="Edit URL"]')!);
      const input = container.querySelector('input') as HTMLInputElement;
      await fireEvent.input(input, { target: { value: 'https://changed' } });
      await fireEvent.keyDown(input, { key: 'Escape' });
      expect(container.querySelector('input')).toBeNull();
      expect(onchange).not.toHaveBeenCalled();
    } finally {
      setExternalUrlOpener(null);
    }
  });
});

describe('relation cells', () => {
  it('searches at once, links and unlinks, and shows the empty text after a failed search', async () => {
    const onSearch = vi.fn(async (q: string) => {
      if (q === 'boom') throw new Error('down');
      return [
        { id: '1', label: 'One' },
        { id: '2', label: 'Two' },
      ].filter((i) => i.label.toLowerCase().includes(q.toLowerCase()));
    });
    const onchange = vi.fn();
    const { container, rerender } = render(RelationCell, { value: [], config: { onSearch }, onchange });
    expect(container.textContent?.trim()).toBe('Link items...');
    await fireEvent.click(container.querySelector('.kor-cell-relation')!);
    expect(onSearch).toHaveBeenCalledWith('');
    await vi.waitFor(() => expect(document.querySelectorAll('.kor-cell-dropdown button.kor-cell-dropdown__row').length).toBe(2));
    await fireEvent.click(document.querySelector('.kor-cell-dropdown button.kor-cell-dropdown__row')!);
    expect(onchange).toHaveBeenLastCalledWith([{ id: '1', label: 'One' }]);
    await rerender({ value: [{ id: '1', label: 'One' }], config: { onSearch }, onchange });
    await vi.waitFor(() => expect(document.querySelectorAll('.kor-cell-dropdown button.kor-cell-dropdown__row').length).toBe(1)); // "One" is linked
    await fireEvent.click(document.querySelector('[aria-label="Remove One"]')!);
    expect(onchange).toHaveBeenLastCalledWith([]);
    await rerender({ value: [], config: { onSearch }, onchange });
    const search = document.querySelector('.kor-cell-dropdown input') as HTMLInputElement;
    await fireEvent.input(search, { target: { value: 'boom' } });
    await vi.waitFor(() => expect(document.querySelector('.kor-cell-dropdown__empty')?.textContent).toBe('No matching items'));
    await fireEvent.input(search, { target: { value: '' } });
    await vi.waitFor(() => expect(document.querySelectorAll('.kor-cell-dropdown button.kor-cell-dropdown__row').length).toBe(2));
  });

  it('shows "No items available" when the search fails with an empty query', async () => {
    const onSearch = vi.fn(async () => {
      throw new Error('down');
    });
    const { container } = render(RelationCell, { value: [], config: { onSearch } });
    await fireEvent.click(container.querySelector('.kor-cell-relation')!);
    await vi.waitFor(() => expect(document.querySelector('.kor-cell-dropdown__empty')?.textContent).toBe('No items available'));
  });
});

describe('date cells', () => {
  it('shows the start and reports clearing', async () => {
    const onchange = vi.fn();
    const start = new Date(2026, 2, 7, 21, 5).getTime();
    const { container } = render(DateCell, { value: start, includeTime: true, onchange });
    expect(container.textContent?.trim()).toBe('2026/03/07 9:05 PM');
    await fireEvent.click(container.querySelector('.kor-cell-date')!);
    await frame();
    const clear = [...document.querySelectorAll('button')].find((b) => /clear/i.test(b.textContent ?? ''));
    expect(clear).toBeTruthy();
    await fireEvent.click(clear!);
    expect(onchange).toHaveBeenLastCalledWith({ value: null, valueEnd: null, includeTime: false });
  });
});

import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import OptionListPanel from './OptionListPanel.svelte';
import { DraftOrder, canReorderOptionList, creatableText, filterOptions, moveIndex } from './option-list.logic';
import type { PropertyOption } from './option-list.logic';

const opt = (id: string, value: string, sortOrder = 0): PropertyOption => ({
  id,
  value,
  sortOrder,
  color: { kind: 'theme', token: 'blue' },
});
const OPTIONS = [opt('a', 'Done', 0), opt('b', 'Doing', 1), opt('c', 'Blocked', 2)];

describe('option list rules', () => {
  it('filters by a lower-case substring and offers creating only new, non-blank texts', () => {
    expect(filterOptions(OPTIONS, 'DO').map((o) => o.id)).toEqual(['a', 'b']);
    expect(filterOptions(OPTIONS, '   ').map((o) => o.id)).toEqual(['a', 'b', 'c']);
    const cases: Array<[string, boolean, string | null]> = [
      ['done', true, null],
      ['done ', true, null],
      [' New ', true, 'New'],
      ['   ', true, null],
      ['New', false, null],
    ];
    for (const [query, canCreate, expected] of cases) expect(creatableText(OPTIONS, query, canCreate), query).toBe(expected);
  });

  it('allows reordering only for known select, multi-select and tags lists without a query', () => {
    const base = { propertyId: 'p', propertyType: 'select', hasReorder: true, query: '' };
    expect(canReorderOptionList(base)).toBe(true);
    expect(canReorderOptionList({ ...base, propertyType: 'tags' })).toBe(true);
    expect(canReorderOptionList({ ...base, propertyType: 'status' })).toBe(false);
    expect(canReorderOptionList({ ...base, query: 'x' })).toBe(false);
    expect(canReorderOptionList({ ...base, propertyId: null })).toBe(false);
    expect(canReorderOptionList({ ...base, hasReorder: false })).toBe(false);
    expect(moveIndex(['a', 'b', 'c'], 0, 2)).toEqual(['b', 'c', 'a']);
    expect(moveIndex(['a', 'b', 'c'], 0, 5)).toEqual(['a', 'b', 'c']);
  });

  it('previews a drag in place and answers the dropped order only when it changed', () => {
    const drag = new DraftOrder();
    expect(drag.move(['a', 'b', 'c'], 0, 1)).toEqual(['b', 'a', 'c']);
    expect(drag.move(['a', 'b', 'c'], 1, 2)).toEqual(['b', 'c', 'a']);
    expect(drag.drop()).toEqual(['b', 'c', 'a']);
    drag.move(['a', 'b', 'c'], 0, 2);
    drag.move(['a', 'b', 'c'], 2, 0);
    expect(drag.drop()).toBeNull();
    drag.move(['a', 'b', 'c'], 0, 2);
    drag.cancel();
    expect(drag.order).toBeNull();
    expect(drag.drop()).toBeNull();
  });
});

function rows(container: HTMLElement): string[] {
  return [...container.querySelectorAll('[data-option-row]')].map((r) => r.getAttribute('data-option-value') ?? '');
}

async function type(input: HTMLInputElement, text: string) {
  await fireEvent.input(input, { target: { value: text } });
  await tick();
}

describe('OptionListPanel', () => {
  it('searches, shows the create row and the empty texts', async () => {
    const { container } = render(OptionListPanel, {
      options: OPTIONS,
      propertyType: 'select',
      propertyId: 'p',
      oncreate: vi.fn(async () => null),
      autoFocus: false,
    });
    const input = container.querySelector('input') as HTMLInputElement;
    expect(input.placeholder).toBe('Search or create...');
    await type(input, 'do');
    expect(rows(container)).toEqual(['Done', 'Doing']);
    expect(container.querySelector('[data-option-create]')?.textContent?.trim()).toBe('Create "do"');
    await type(input, 'DONE ');
    expect(container.querySelector('[data-option-create]')).toBeNull();
    await type(input, 'zz');
    expect(rows(container)).toEqual([]);
    expect(container.querySelector('[data-option-create]')).not.toBeNull();

    const empty = render(OptionListPanel, { options: OPTIONS, propertyType: 'select', autoFocus: false });
    const input2 = empty.container.querySelector('input') as HTMLInputElement;
    await type(input2, 'zz');
    expect(empty.container.textContent).toContain('No matching options');
    const none = render(OptionListPanel, { options: [], propertyType: 'select', autoFocus: false });
    expect(none.container.textContent).toContain('No options available');
  });

  it('creates the trimmed query with a theme colour on Enter, selects it in value mode and clears the query', async () => {
    const created = opt('n', 'New', 3);
    const oncreate = vi.fn(async () => created);
    const onselect = vi.fn();
    const { container } = render(OptionListPanel, {
      options: OPTIONS,
      propertyType: 'select',
      propertyId: 'p',
      oncreate,
      onselect,
      autoFocus: false,
    });
    const input = container.querySelector('input') as HTMLInputElement;
    await type(input, ' New ');
    await fireEvent.keyDown(input, { key: 'Enter' });
    await vi.waitFor(() => expect(onselect).toHaveBeenCalledWith('n'));
    const [text, color, icon] = oncreate.mock.calls[0] as unknown as [string, { kind: string; token: string }, unknown];
    expect(text).toBe('New');
    expect(color.kind).toBe('theme');
    expect(['red', 'orange', 'yellow', 'green', 'cyan', 'blue', 'purple', 'pink', 'gray']).toContain(color.token);
    expect(icon).toBeNull();
    expect(input.value).toBe('');
  });

  it('keeps the query when creating fails and does not select in configuration mode', async () => {
    const oncreate = vi.fn(async () => null);
    const onselect = vi.fn();
    const { container } = render(OptionListPanel, {
      options: OPTIONS,
      propertyType: 'select',
      mode: 'configuration',
      oncreate,
      onselect,
      autoFocus: false,
    });
    const input = container.querySelector('input') as HTMLInputElement;
    await type(input, 'Later');
    await fireEvent.click(container.querySelector('[data-option-create]')!);
    await vi.waitFor(() => expect(oncreate).toHaveBeenCalled());
    expect(input.value).toBe('Later');
    // Configuration rows are not selectable.
    await type(input, '');
    expect(container.querySelector('[data-option-row] button.kor-option-row__chip-button')).toBeNull();
    expect(onselect).not.toHaveBeenCalled();
  });

  it('marks selected rows in value mode and reports the chosen option', async () => {
    const onselect = vi.fn();
    const { container } = render(OptionListPanel, {
      options: OPTIONS,
      selectedIds: ['b'],
      multiple: true,
      propertyType: 'multi-select',
      onselect,
      autoFocus: false,
    });
    const row = container.querySelector('[data-option-row="b"]')!;
    expect(row.getAttribute('aria-selected')).toBe('true');
    expect(row.querySelector('.kor-option-row__check')).toBeNull();
    await fireEvent.click(container.querySelector('[data-option-row="c"] button')!);
    expect(onselect).toHaveBeenCalledWith('c');
    // Arrow keys and Enter choose too.
    const input = container.querySelector('input') as HTMLInputElement;
    await fireEvent.keyDown(input, { key: 'ArrowDown' });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(onselect).toHaveBeenLastCalledWith('a');
  });

  it('shows drag handles only where reordering is allowed', async () => {
    const handles = (props: Record<string, unknown>) =>
      render(OptionListPanel, {
        options: OPTIONS,
        propertyId: 'p',
        onreorder: vi.fn(),
        autoFocus: false,
        propertyType: 'select',
        ...props,
      }).container.querySelectorAll('[data-option-handle]').length;
    expect(handles({})).toBe(3);
    expect(handles({ propertyType: 'status' })).toBe(0);
    expect(handles({ onreorder: undefined })).toBe(0);
    const { container } = render(OptionListPanel, {
      options: OPTIONS,
      propertyId: 'p',
      onreorder: vi.fn(),
      autoFocus: false,
      propertyType: 'select',
    });
    await type(container.querySelector('input') as HTMLInputElement, 'do');
    expect(container.querySelectorAll('[data-option-handle]').length).toBe(0);
  });

  it('keeps keys pressed on rows inside the panel', async () => {
    const outside = vi.fn();
    const { container } = render(OptionListPanel, { options: OPTIONS, propertyType: 'select', autoFocus: false });
    container.addEventListener('keydown', outside);
    await fireEvent.keyDown(container.querySelector('[data-option-row]')!, { key: 'Delete' });
    expect(outside).not.toHaveBeenCalled();
    await fireEvent.keyDown(container.querySelector('input')!, { key: 'a' });
    expect(outside).toHaveBeenCalledTimes(1);
    await fireEvent.keyDown(container.querySelector('input')!, { key: ' ' });
    expect(outside).toHaveBeenCalledTimes(1);
  });
});

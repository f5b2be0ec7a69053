import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, waitFor } from '@testing-library/svelte';
import DetailsPropertyEditor from './DetailsPropertyEditor.svelte';
import type { DetailsEditorManager, DetailsEditorPane, DetailsEditorProperty } from './details-editor';

const openRelationEditor = vi.hoisted(() => vi.fn());
vi.mock('../../edit-property/edit-property-flow.svelte', () => ({ editPropertyFlow: { openRelationEditor } }));

function fixture() {
  const setPropertyValue = vi.fn(async () => true);
  const setFileRelations = vi.fn(async () => true);
  const manager = {
    workspaceId: 'ws-1',
    workspacePath: '/w',
    setPropertyValue,
    setFileRelations,
    addPropertyOption: vi.fn(async () => null),
    updatePropertyOption: vi.fn(async () => true),
    deletePropertyOption: vi.fn(async () => true),
    reorderPropertyOptions: vi.fn(async () => true),
    host: { knownWorkspaces: () => [] },
  } satisfies DetailsEditorManager;
  const pane: DetailsEditorPane = { id: 'pane-1', workspace: manager, view: { compactRows: false } };
  return { pane, manager, setPropertyValue };
}

const file = { path: '/w/a.md', name: 'a.md' };

function show(prop: DetailsEditorProperty, propValue: Record<string, unknown> | null) {
  const f = fixture();
  const onactivate = vi.fn();
  const view = render(DetailsPropertyEditor, { props: { pane: f.pane, file, prop, propValue, onactivate, displayAs: 'date-iso' } });
  return { ...f, view, onactivate };
}

const key = (el: Element, k: string, type: 'keydown' | 'keyup' = 'keydown') => {
  const e = new KeyboardEvent(type, { key: k, code: k === ' ' ? 'Space' : k, bubbles: true, cancelable: true });
  el.dispatchEvent(e);
  return e;
};

async function startEditing(view: { container: HTMLElement }) {
  const cell = view.container.querySelector('[data-details-cell]') as HTMLElement;
  await fireEvent.click(cell);
  const input = await waitFor(() => view.container.querySelector('input') as HTMLInputElement);
  await new Promise((r) => setTimeout(r, 0));
  return input;
}

describe('details Text cell', () => {
  const prop = { id: 'p-text', type: 'text', name: 'Notes' };

  it('starts editing with the text selected and saves a changed text on Enter', async () => {
    const { view, setPropertyValue, onactivate } = show(prop, { valueText: 'hello' });
    const input = await startEditing(view);
    expect(onactivate).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(input);
    expect([input.selectionStart, input.selectionEnd]).toEqual([0, 5]);
    input.value = 'hello world';
    key(input, 'Enter');
    expect(setPropertyValue).toHaveBeenCalledWith('/w/a.md', 'a.md', 'p-text', { valueText: 'hello world' });
    await waitFor(() => expect(view.container.querySelector('input')).toBeNull());
  });

  it('keeps Space inside the field: the row never sees it and its key-up does nothing else', async () => {
    const { view } = show(prop, { valueText: 'x' });
    const rowKeys = vi.fn();
    view.container.addEventListener('keydown', rowKeys);
    view.container.addEventListener('keyup', rowKeys);
    const input = await startEditing(view);
    const down = key(input, ' ');
    const up = key(input, ' ', 'keyup');
    expect(rowKeys).not.toHaveBeenCalled();
    expect(down.defaultPrevented).toBe(false);
    expect(up.defaultPrevented).toBe(true);
    expect(view.container.querySelector('input')).toBe(input);
  });

  it.each<[string, string, (input: HTMLInputElement) => void, unknown[] | null]>([
    ['Escape restores and writes nothing', 'changed', (i) => key(i, 'Escape'), null],
    ['blur without a change writes nothing', 'hello', (i) => i.blur(), null],
    ['an emptied text writes an absent value', '', (i) => key(i, 'Enter'), ['/w/a.md', 'a.md', 'p-text', {}]],
  ])('%s', async (_name, text, leave, expected) => {
    const { view, setPropertyValue } = show(prop, { valueText: 'hello' });
    const input = await startEditing(view);
    input.value = text;
    leave(input);
    if (expected) expect(setPropertyValue).toHaveBeenCalledWith(...expected);
    else expect(setPropertyValue).not.toHaveBeenCalled();
  });
});

describe('details Number cell', () => {
  const prop = { id: 'p-num', type: 'number', name: 'Amount', config: { displayAs: 'number-currency-usd' } };

  it('keeps "12" when "12a" is typed; "-" then Enter writes -12', async () => {
    const { view, setPropertyValue } = show(prop, null);
    const input = await startEditing(view);
    await fireEvent.input(input, { target: { value: '12' } });
    await fireEvent.input(input, { target: { value: '12a' } });
    expect(input.value).toBe('12');
    const minus = key(input, '-');
    expect(minus.defaultPrevented).toBe(true);
    await waitFor(() => expect(view.container.querySelector('[data-number-sign]')?.textContent).toBe('-'));
    expect(view.container.textContent).toContain('$');
    key(input, 'Enter');
    expect(setPropertyValue).toHaveBeenCalledTimes(1);
    expect(setPropertyValue).toHaveBeenCalledWith('/w/a.md', 'a.md', 'p-num', { valueNumber: -12 });
  });

  it('clearing the field and leaving writes an absent number; leaving without a change writes nothing', async () => {
    const cleared = show(prop, { valueNumber: 5 });
    const input = await startEditing(cleared.view);
    expect(input.value).toBe('5');
    await fireEvent.input(input, { target: { value: '' } });
    input.blur();
    expect(cleared.setPropertyValue).toHaveBeenCalledWith('/w/a.md', 'a.md', 'p-num', {});

    const kept = show(prop, { valueNumber: -5 });
    const again = await startEditing(kept.view);
    expect(again.value).toBe('5');
    again.blur();
    expect(kept.setPropertyValue).not.toHaveBeenCalled();
  });
});

describe('details own cells', () => {
  it('a star rating chosen again clears the value (absent)', async () => {
    const { view, setPropertyValue } = show({ id: 'rating', type: 'rating' }, { valueNumber: 3 });
    await fireEvent.click(view.container.querySelector('[data-star="3"]')!);
    expect(setPropertyValue).toHaveBeenCalledWith('/w/a.md', 'a.md', 'rating', {});
    await fireEvent.click(view.container.querySelector('[data-star="5"]')!);
    expect(setPropertyValue).toHaveBeenLastCalledWith('/w/a.md', 'a.md', 'rating', { valueNumber: 5 });
  });

  it('a checkbox toggles on a click anywhere in the cell and on Enter, absent counting as false', async () => {
    const { view, setPropertyValue, onactivate } = show({ id: 'p-b', type: 'boolean' }, null);
    const cell = view.container.querySelector('[data-details-cell]') as HTMLElement;
    await fireEvent.click(cell);
    expect(setPropertyValue).toHaveBeenLastCalledWith('/w/a.md', 'a.md', 'p-b', { valueBoolean: true });
    key(cell, 'Enter');
    expect(setPropertyValue).toHaveBeenCalledTimes(2);
    expect(onactivate).toHaveBeenCalledTimes(2);
  });
});

describe('details option cells', () => {
  const options = [
    { id: 'o1', value: 'Todo', sortOrder: 0, color: { kind: 'theme', token: 'red' } },
    { id: 'o2', value: 'Done', sortOrder: 1, color: { kind: 'theme', token: 'green' } },
  ];

  it('a Select cell commits the chosen option and closes', async () => {
    const { view, setPropertyValue } = show({ id: 'p-s', type: 'select', config: { options } }, null);
    await fireEvent.click(view.container.querySelector('[data-details-cell]')!);
    const row = await waitFor(() => document.body.querySelector('[data-option-row="o2"]') as HTMLElement);
    await fireEvent.click(row.querySelector('[role="option"], button') ?? row);
    expect(setPropertyValue).toHaveBeenCalledWith('/w/a.md', 'a.md', 'p-s', { valueText: 'o2' });
    await waitFor(() => expect(document.body.querySelector('[data-details-popover]')).toBeNull());
  });

  it.each([
    ['select', null, { valueText: 'o2' }],
    ['status', { valueText: 'o1' }, { valueText: 'o2' }],
    ['multi-select', { selectedOptions: ['o1'] }, { selectedOptions: ['o1', 'o2'] }],
    ['tags', null, { selectedOptions: ['o2'] }],
  ])('a %s cell chooses from a click anywhere on the option row, not only its chip', async (type, value, written) => {
    const { view, setPropertyValue } = show({ id: 'p-o', type, config: { options } }, value);
    await fireEvent.click(view.container.querySelector('[data-details-cell]')!);
    const row = await waitFor(() => document.body.querySelector('[data-option-row="o2"]') as HTMLElement);
    await fireEvent.click(row.querySelector('.kor-option-row__spacer')!);
    expect(setPropertyValue).toHaveBeenCalledWith('/w/a.md', 'a.md', 'p-o', written);
    // The row's own configure control keeps its click.
    setPropertyValue.mockClear();
    const configure = document.body.querySelector(
      '[data-option-row="o1"] .kor-option-row__configure, [data-option-row="o1"] .kor-option-popover__trigger',
    ) as HTMLElement | null;
    if (configure) {
      await fireEvent.click(configure);
      expect(setPropertyValue).not.toHaveBeenCalled();
    }
    key(document.body, 'Escape');
  });

  it('a Multi-select cell toggles and stays open, chips in option order', async () => {
    const { view, setPropertyValue } = show({ id: 'p-m', type: 'multi-select', config: { options } }, { selectedOptions: ['o2'] });
    expect(view.container.textContent).toContain('Done');
    await fireEvent.click(view.container.querySelector('[data-details-cell]')!);
    const row = await waitFor(() => document.body.querySelector('[data-option-row="o1"]') as HTMLElement);
    await fireEvent.click(row.querySelector('[role="option"], button') ?? row);
    expect(setPropertyValue).toHaveBeenCalledWith('/w/a.md', 'a.md', 'p-m', { selectedOptions: ['o2', 'o1'] });
    expect(document.body.querySelector('[data-details-popover]')).not.toBeNull();
    key(document.body, 'Escape');
    await waitFor(() => expect(document.body.querySelector('[data-details-popover]')).toBeNull());
  });
});

describe('details Relation cell', () => {
  it('"Configure property" opens the relation configuration at the action, once for a double click', async () => {
    const prop = { id: 'p-rel', type: 'relation', displayName: 'Links', config: { targetWorkspaceId: 'ws-2', targetCollection: '/t' } };
    const { view, manager } = show(prop, {
      relations: [{ workspacePath: '/t', targetWorkspaceId: 'ws-2', fileId: 'f1', filePath: '/t/one.md', filename: 'one.md' }],
    });
    expect(view.container.textContent).toContain('one.md (Not found)');
    const action = view.getByLabelText('Configure Links');
    await fireEvent.click(action, { detail: 1 });
    await fireEvent.click(action, { detail: 2 });
    expect(openRelationEditor).toHaveBeenCalledTimes(1);
    expect(openRelationEditor.mock.calls[0][0]).toBe(manager);
    expect(openRelationEditor.mock.calls[0][1]).toMatchObject({ id: 'p-rel' });
    expect(openRelationEditor.mock.calls[0][2]).toEqual({ x: expect.any(Number), y: expect.any(Number) });
    expect(document.body.querySelector('[data-details-popover]')).toBeNull();
  });
});

describe('details Time cell', () => {
  it.each(['Hours', 'Minutes', 'Seconds'])(
    'a press on the %s field of a cell not yet edited puts the caret in the hours; inside the cell a press goes where it lands',
    async (field) => {
      const { view } = show({ id: 'p-t', type: 'time' }, null);
      const input = (name: string) => view.container.querySelector(`input[aria-label="${name}"]`) as HTMLInputElement;
      const down = (el: Element) => el.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, cancelable: true, button: 0 }));
      down(input(field));
      expect(document.activeElement).toBe(input('Hours'));
      down(input('Seconds'));
      expect(document.activeElement).toBe(input('Seconds'));
      input('Seconds').blur();
    },
  );
});

describe('details Date cell', () => {
  it.each(['date', 'calendar'])(
    'a %s cell takes an end date: "End date" stays on while the stored value has none, and the next day picked is the end',
    async (type) => {
      const start = type === 'calendar' ? Date.UTC(2026, 2, 10) : new Date(2026, 2, 10, 9).getTime();
      const { view, setPropertyValue } = show({ id: 'p-d', type }, { valueDate: start });
      // The manager hands the cell a new value object after every write, as the real one does.
      setPropertyValue.mockImplementation((async (_p: string, _n: string, _id: string, value: Record<string, unknown>) => {
        await view.rerender({ propValue: { ...value } });
        return true;
      }) as never);
      await fireEvent.click(view.container.querySelector('[data-details-cell]')!);
      const endSwitch = await waitFor(
        () => [...document.body.querySelectorAll('[role="switch"]')].find((s) => s.textContent?.includes('End date')) as HTMLElement,
      );
      expect(endSwitch.getAttribute('aria-checked')).toBe('false');
      await fireEvent.click(endSwitch);
      await waitFor(() => expect(setPropertyValue).toHaveBeenCalled());
      await new Promise((r) => setTimeout(r, 0));
      const after = [...document.body.querySelectorAll('[role="switch"]')].find((s) => s.textContent?.includes('End date'))!;
      expect(after.getAttribute('aria-checked')).toBe('true');
      // The picker's range: the first day picked is the start, the next one the end.
      const dayCell = (n: string) =>
        [...document.body.querySelectorAll('.kor-date-picker__day')].find(
          (d) => d.textContent?.trim() === n && !d.className.includes('outside'),
        ) as HTMLElement;
      await fireEvent.click(dayCell('10'));
      expect(
        [...document.body.querySelectorAll('[role="switch"]')]
          .find((s) => s.textContent?.includes('End date'))!
          .getAttribute('aria-checked'),
      ).toBe('true');
      await fireEvent.click(dayCell('14'));
      const last = setPropertyValue.mock.calls.at(-1) as unknown as [string, string, string, Record<string, unknown>];
      const day = (d: number) => (type === 'calendar' ? Date.UTC(2026, 2, d) : new Date(2026, 2, d).getTime());
      expect([last[3].valueDate, last[3].valueDateEnd]).toEqual([day(10), day(14)]);
      await waitFor(() => expect(view.container.textContent).toContain('→'));
    },
  );

  it.each(['date', 'calendar'])(
    'an empty %s cell takes a range: "End date" stays on without a write, then the first day is the start and the second the end',
    async (type) => {
      const { view, setPropertyValue } = show({ id: 'p-d', type }, null);
      setPropertyValue.mockImplementation((async (_p: string, _n: string, _id: string, value: Record<string, unknown>) => {
        await view.rerender({ propValue: { ...value } });
        return true;
      }) as never);
      await fireEvent.click(view.container.querySelector('[data-details-cell]')!);
      const endSwitch = () =>
        [...document.body.querySelectorAll('[role="switch"]')].find((s) => s.textContent?.includes('End date')) as HTMLElement;
      await waitFor(() => expect(endSwitch()).toBeTruthy());
      await fireEvent.click(endSwitch());
      await new Promise((r) => setTimeout(r, 0));
      expect(endSwitch().getAttribute('aria-checked')).toBe('true');
      expect(setPropertyValue).not.toHaveBeenCalled();
      // The picker shows the current month on an empty cell.
      const now = new Date();
      const dayCell = (n: string) =>
        [...document.body.querySelectorAll('.kor-date-picker__day')].find(
          (d) => d.textContent?.trim() === n && !d.className.includes('outside'),
        ) as HTMLElement;
      await fireEvent.click(dayCell('3'));
      await new Promise((r) => setTimeout(r, 0));
      expect(endSwitch().getAttribute('aria-checked')).toBe('true');
      await fireEvent.click(dayCell('7'));
      const day = (d: number) =>
        type === 'calendar' ? Date.UTC(now.getFullYear(), now.getMonth(), d) : new Date(now.getFullYear(), now.getMonth(), d).getTime();
      const last = setPropertyValue.mock.calls.at(-1) as unknown as [string, string, string, Record<string, unknown>];
      expect([last[3].valueDate, last[3].valueDateEnd]).toEqual([day(3), day(7)]);
      expect(setPropertyValue).toHaveBeenCalledTimes(2);
    },
  );
});

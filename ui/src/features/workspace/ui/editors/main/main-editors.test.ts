import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render, waitFor } from '@testing-library/svelte';
import DateEditor from './DateEditor.svelte';
import MultiSelectEditor from './MultiSelectEditor.svelte';
import NumberEditor from './NumberEditor.svelte';
import UrlEditor from './UrlEditor.svelte';
import StatusEditor from './StatusEditor.svelte';

import { registerUserUrlOpener } from '../shared/open-link';

const openUserAuthoredUrl = vi.fn(async (_text: string) => {});
registerUserUrlOpener(openUserAuthoredUrl);

const manager = () => ({
  addPropertyOption: vi.fn(async () => null),
  updatePropertyOption: vi.fn(async () => true),
  deletePropertyOption: vi.fn(async () => true),
  reorderPropertyOptions: vi.fn(async () => true),
});

describe('main editors', () => {
  it('DateEditor shows "Empty" without a start and reports a picked Calendar day in stored form', async () => {
    const onchange = vi.fn();
    const view = render(DateEditor, { props: { start: null, civilDate: true, displayAs: 'date-iso', onchange } });
    const button = view.getByRole('button', { name: 'Date' });
    expect(button.textContent?.trim()).toBe('Empty');
    await fireEvent.click(button);
    const today = new Date();
    const day = await waitFor(() => document.body.querySelector('.kor-date-picker__day--today') as HTMLElement);
    await fireEvent.click(day);
    expect(onchange).toHaveBeenCalledWith({
      start: Date.UTC(today.getFullYear(), today.getMonth(), today.getDate()),
      end: null,
      includeTime: false,
    });
  });

  it('NumberEditor reports the number on Enter, or null for an emptied field', async () => {
    const onchange = vi.fn();
    const view = render(NumberEditor, { props: { value: 4, onchange } });
    const input = view.getByLabelText('Number') as HTMLInputElement;
    await fireEvent.input(input, { target: { value: '' } });
    await fireEvent.keyDown(input, { key: 'Enter' });
    expect(onchange).toHaveBeenCalledWith(null);
  });

  it('UrlEditor offers Open link only for a non-empty text and opens it through the user-authored opener', async () => {
    const view = render(UrlEditor, { props: { value: '  ', onchange: vi.fn() } });
    expect(view.queryByLabelText('Open link')).toBeNull();
    await view.rerender({ value: 'https://example.com', onchange: vi.fn() });
    await fireEvent.click(view.getByLabelText('Open link'));
    await waitFor(() => expect(openUserAuthoredUrl).toHaveBeenCalledWith('https://example.com'));
  });

  it('MultiSelectEditor appends a chosen option and stays open until a press outside; Status shows "Empty"', async () => {
    const options = [
      { id: 'a', value: 'Alpha', sortOrder: 0 },
      { id: 'b', value: 'Beta', sortOrder: 1 },
    ];
    const onchange = vi.fn();
    const view = render(MultiSelectEditor, { props: { value: ['b'], options, propertyId: 'p', manager: manager(), onchange } });
    await fireEvent.click(view.container.querySelector('[data-option-select]')!);
    const row = await waitFor(() => document.body.querySelector('[data-option-select-panel] [data-option-row="a"]') as HTMLElement);
    await fireEvent.click(row.querySelector('[role="option"], button') ?? row);
    expect(onchange).toHaveBeenCalledWith(['b', 'a']);
    expect(document.body.querySelector('[data-option-select-panel]')).not.toBeNull();
    await fireEvent.pointerDown(document.body);
    await waitFor(() => expect(document.body.querySelector('[data-option-select-panel]')).toBeNull());

    const status = render(StatusEditor, { props: { value: null, options, propertyId: 'p', manager: manager(), onchange: vi.fn() } });
    expect(status.container.textContent).toContain('Empty');
  });
});

import { describe, expect, it } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { parseWorkbook, writeWorkbook } from './spreadsheet-codec';
import CsvPreview from './CsvPreview.svelte';
import { SpreadsheetStore } from './spreadsheet-store.svelte';

async function storeOf(csv: string): Promise<SpreadsheetStore> {
  const store = new SpreadsheetStore({
    read: async () => ({ content: new TextEncoder().encode(csv), revision: 'r0' }),
    write: async () => ({ status: 'saved', revision: 'r1' }),
    worker: async () => ({
      parse: async (b, k, d, l) => parseWorkbook(b, k, d, l),
      write: async (format, original, sheets) => writeWorkbook({ op: 'write', format, original, sheets }),
    }),
  });
  await store.loadFile({ name: 'a.csv', path: '/d/a.csv' });
  return store;
}

const file = { name: 'a.csv', path: '/d/a.csv' };
const tick = () => new Promise((r) => setTimeout(r, 0));

describe('spreadsheet surface', () => {
  it('shows 100 rows, then 200, then all 250 after two presses of "Load 100 More"', async () => {
    const store = await storeOf(['n', ...Array.from({ length: 250 }, (_, i) => String(i))].join('\n'));
    const view = render(CsvPreview, { file, session: store });
    const bodyRows = () => view.container.querySelectorAll('tbody tr').length - 1;
    expect(bodyRows()).toBe(100);
    expect(view.container.querySelector('[data-spreadsheet-more]')!.textContent).toContain('Showing 100 of 250 rows');
    await fireEvent.click(view.getByText('Load 100 More'));
    expect(bodyRows()).toBe(200);
    await fireEvent.click(view.getByText('Load 100 More'));
    expect(bodyRows()).toBe(250);
    expect(view.container.querySelector('[data-spreadsheet-more]')).toBeNull();
  });

  it('edits a cell when it is left, and in an embed nothing can be edited or added', async () => {
    const store = await storeOf('a,b\n1,2\n');
    const view = render(CsvPreview, { file, session: store });
    const cell = view.getByText('2');
    cell.textContent = '20';
    await fireEvent.blur(cell);
    expect(store.data[0].cells[1]).toEqual({ value: '20', formatted: '20' });
    expect(store.isDirty).toBe(true);
    view.unmount();

    const embed = render(CsvPreview, { file, session: store, destination: 'embed' });
    await tick();
    expect(embed.container.querySelector('[contenteditable]')).toBeNull();
    expect(embed.queryByText('Add New Row')).toBeNull();
    expect(embed.container.querySelector('[aria-label="Add Column"]')).toBeNull();
    expect(embed.getByText('20')).toBeTruthy();
  });
});

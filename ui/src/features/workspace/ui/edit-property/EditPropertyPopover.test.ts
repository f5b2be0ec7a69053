import { afterEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import type { PropertyDef } from '$features/workspace/manager/workspace-manager.svelte';
import type { PropertyValue } from '$features/workspace/model/workspace-repository';
import EditPropertyPopoverContent from './EditPropertyPopoverContent.svelte';
import { editPropertyFlow } from './edit-property-flow.svelte';

/** A manager over an in-memory cell table. */
function manager(properties: PropertyDef[], paths: string[]) {
  const cells = new Map<string, PropertyValue>();
  const writes: Array<{ path: string; value: PropertyValue | null }> = [];
  const id = (p: string) => `m-${paths.indexOf(p)}`;
  return {
    cells,
    writes,
    properties,
    fileIdForPath: (p: string) => (paths.includes(p) ? id(p) : undefined),
    getPropertyValueByFileId: (fileId: string, propertyId: string) => cells.get(`${fileId}/${propertyId}`),
    put: (p: string, propertyId: string, v: PropertyValue) => cells.set(`${id(p)}/${propertyId}`, v),
    async setPropertyValue(p: string, _n: string, propertyId: string, value: PropertyValue | null) {
      writes.push({ path: p, value });
      cells.set(`${id(p)}/${propertyId}`, value ?? {});
      return true;
    },
    async setFileRelations() {
      return true;
    },
  };
}

const targets = (paths: string[]) => paths.map((path) => ({ path, name: path.split('/').pop()!, is_file: true, is_dir: false }));

afterEach(() => {
  editPropertyFlow.close();
  cleanup();
});

describe('the Edit Property popover', () => {
  it('renders nothing without an edit state', () => {
    const { container } = render(EditPropertyPopoverContent);
    expect(container.querySelector('.kor-edit-property')).toBeNull();
  });

  it('heads several items with their count and writes a chosen rating to all of them', async () => {
    const rating = { id: 'r', type: 'rating', name: 'Rating' } as PropertyDef;
    const paths = ['/w/a', '/w/b', '/w/c'];
    const m = manager([rating], paths);
    [1, 2, 3].forEach((n, i) => m.put(paths[i], 'r', { valueNumber: n }));
    const { container } = render(EditPropertyPopoverContent);
    editPropertyFlow.openValueEditor({ workspace: m }, rating, targets(paths), { x: 1, y: 1 });
    await tick();
    expect(container.querySelector('[data-edit-property-count]')?.textContent).toBe('3 items');
    expect(container.querySelector('[data-property-type="rating"]')).not.toBeNull();
    await fireEvent.click(container.querySelector('[data-star="4"]')!);
    await tick();
    await Promise.resolve();
    expect(m.writes).toEqual(paths.map((path) => ({ path, value: { valueNumber: 4 } })));
  });

  it('commits a text for one item without a count line, and the empty text as no value', async () => {
    const note = { id: 't', type: 'text', name: 'Note' } as PropertyDef;
    const m = manager([note], ['/w/a']);
    m.put('/w/a', 't', { valueText: 'old' });
    const { container } = render(EditPropertyPopoverContent);
    editPropertyFlow.openValueEditor({ workspace: m }, note, targets(['/w/a']), { x: 1, y: 1 });
    await tick();
    expect(container.querySelector('[data-edit-property-count]')).toBeNull();
    const input = container.querySelector('.kor-edit-property input') as HTMLInputElement;
    expect(input.value).toBe('old');
    input.value = '';
    await fireEvent.change(input);
    await tick();
    expect(m.writes).toEqual([{ path: '/w/a', value: {} }]);
  });
});

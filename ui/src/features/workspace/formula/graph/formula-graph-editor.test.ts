import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, waitFor, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { FORMULA_PALETTE_DRAG_MIME } from '../catalog/formula-palette';
import type { FormulaPropertyDef } from '../formula-records';
import FormulaEditorModal from '../editor/FormulaEditorModal.svelte';

const NAME: FormulaPropertyDef = { id: 'p-name', name: 'p-name', displayName: 'Name', type: 'text' };
const SCORE: FormulaPropertyDef = { id: 'p-score', name: 'p-score', displayName: 'Score', type: 'number' };

function mount() {
  const workspace = { properties: [NAME, SCORE] };
  const onpersist = vi.fn(async () => {});
  const onClose = vi.fn();
  const view = render(FormulaEditorModal, { workspace, onpersist, onClose });
  return { view, onpersist, onClose };
}

afterEach(() => cleanup());

describe('graph mode of the formula editor', () => {
  it('shows the formula as nodes, adds palette clicks as nodes and deletes with the keyboard', async () => {
    const { view } = mount();
    await fireEvent.click(view.getByRole('tab', { name: 'Graph' }));
    const region = view.getByRole('region', { name: 'graph formula editor' });
    await waitFor(() => expect(region.querySelectorAll('.svelte-flow__node')).toHaveLength(2));
    expect(within(region).getByLabelText('Formula node graph')).toBeTruthy();
    expect(region.querySelector('[data-id="formula.root"]')?.getAttribute('aria-label')).toBe('Property: Name');
    expect(region.querySelector('[data-id="formula.output"]')?.getAttribute('aria-label')).toBe('Formula output');
    expect(within(region).getByText('Wire the formula result into the labeled input below.')).toBeTruthy();

    // A palette click in graph mode adds an unconnected, selected node and leaves the formula alone.
    const palette = within(view.getByRole('region', { name: 'Formula palette' }));
    await fireEvent.click(palette.getByRole('tab', { name: 'Values' }));
    await fireEvent.click(palette.getByText('List'));
    await waitFor(() => expect(region.querySelector('[data-id="formula.graph.1"]')).toBeTruthy());
    expect(view.getByTestId('formula-output-type').textContent).toBe('text');
    const remove = within(region).getByRole('button', { name: 'Delete selected node' }) as HTMLButtonElement;
    expect(remove.disabled).toBe(false);

    // Delete removes the selected node; deleting the root leaves Output without a wire.
    await fireEvent.keyDown(region.querySelector('.kor-formula-graph')!, { key: 'Delete' });
    await waitFor(() => expect(region.querySelector('[data-id="formula.graph.1"]')).toBeNull());
    expect(remove.disabled).toBe(true);
    await fireEvent.click(view.getByRole('tab', { name: 'Code' }));
    expect(view.getByRole('region', { name: 'code formula editor' }).querySelector('.cm-content')?.textContent).toBe('prop("Name")');
  });

  it('routes node edits to the formula and reports a graph failure', async () => {
    const { view } = mount();
    await fireEvent.click(view.getByRole('tab', { name: 'Graph' }));
    const region = view.getByRole('region', { name: 'graph formula editor' });
    await waitFor(() => expect(region.querySelector('[data-id="formula.root"]')).toBeTruthy());
    const root = region.querySelector('[data-id="formula.root"] .kor-formula-node')!;
    root.dispatchEvent(
      new CustomEvent('formula-graph-change', { bubbles: true, detail: { nodeId: 'formula.root', control: 'property', value: 'p-score' } }),
    );
    await waitFor(() => expect(view.getByTestId('formula-output-type').textContent).toBe('number'));
    // A value of the wrong kind for the control is ignored.
    root.dispatchEvent(
      new CustomEvent('formula-graph-change', {
        bubbles: true,
        detail: { nodeId: 'formula.root', control: 'literal-type', value: 'date' },
      }),
    );
    expect(view.getByTestId('formula-output-type').textContent).toBe('number');

    // Deleting the only formula node: the reason shows over the graph and in the diagnostics.
    await fireEvent.keyDown(region.querySelector('.kor-formula-graph')!, { key: 'Backspace' });
    await waitFor(() => expect(within(region).getByRole('alert').textContent).toBe('Connect one node to the Output node.'));
    const analysis = within(view.getByRole('region', { name: 'Formula analysis' }));
    expect(analysis.getByText('Connect one node to the Output node.')).toBeTruthy();
    expect((view.getByRole('button', { name: 'Save formula' }) as HTMLButtonElement).disabled).toBe(true);
  });

  it('adds a dropped palette item at the drop point and ignores foreign drops', async () => {
    const { view } = mount();
    await fireEvent.click(view.getByRole('tab', { name: 'Graph' }));
    const region = view.getByRole('region', { name: 'graph formula editor' });
    await waitFor(() => expect(region.querySelectorAll('.svelte-flow__node')).toHaveLength(2));
    const canvas = region.querySelector('.kor-formula-graph') as HTMLElement;
    const drop = (data: Record<string, string>) => {
      const dataTransfer = new DataTransfer();
      for (const [type, text] of Object.entries(data)) dataTransfer.setData(type, text);
      const event = new MouseEvent('drop', { bubbles: true, cancelable: true, clientX: 150, clientY: 90 });
      Object.defineProperty(event, 'dataTransfer', { value: dataTransfer });
      canvas.dispatchEvent(event);
      return event.defaultPrevented;
    };
    expect(drop({ 'text/plain': 'hello' })).toBe(false);
    expect(drop({ [FORMULA_PALETTE_DRAG_MIME]: JSON.stringify({ kind: 'property', propertyId: 'p-gone' }) })).toBe(true);
    expect(drop({ [FORMULA_PALETTE_DRAG_MIME]: '{"kind":"function"}' })).toBe(true);
    await tick();
    expect(region.querySelectorAll('.svelte-flow__node')).toHaveLength(2);
    expect(drop({ [FORMULA_PALETTE_DRAG_MIME]: JSON.stringify({ kind: 'function', functionName: 'round' }) })).toBe(true);
    await waitFor(() => expect(region.querySelector('[data-id="formula.graph.1"]')?.getAttribute('aria-label')).toBe('round: Function'));
    // The canvas sits at the page's origin and has no size here, so the view stays at x 0, y 0, zoom 1.
    const node = region.querySelector('[data-id="formula.graph.1"]') as HTMLElement;
    expect(node.getAttribute('style')).toContain('translate(150px, 90px)');
  });
});

import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, waitFor, within } from '@testing-library/svelte';
import { tick } from 'svelte';
import { EditorView } from '@codemirror/view';
import { FORMULA_FUNCTIONS, FORMULA_OPERATORS } from '../catalog/formula-catalog.data';
import type { FormulaPaletteSelection } from '../catalog/formula-palette';
import { parseFormula } from '../formula-parser.logic';
import type { FormulaPropertyDef } from '../formula-records';
import FormulaEditorModal from './FormulaEditorModal.svelte';
import {
  FormulaEditorController,
  formulaPaletteInsertion,
  formulaPersistenceErrorMessage,
  type FormulaDefinition,
} from './formula-editor.controller.svelte';
import type { WorkspaceManager } from '$features/workspace/manager/workspace-manager.svelte';
import { formulaEditorPersist, type FormulaEditorWorkspace } from './open-formula-editor';
import { FORMULA_LINT_DELAY_MS } from '../formula-language';

// The pane's workspace manager is what the opener is handed.
type ManagerFitsOpener = WorkspaceManager extends FormulaEditorWorkspace ? true : never;
const managerFits: ManagerFitsOpener = true;
void managerFits;

const storedDefinition = (source: string, properties: readonly FormulaPropertyDef[]): FormulaDefinition => {
  const parsed = parseFormula(source, properties);
  if (!parsed.ok) throw new Error(`fixture formula does not parse: ${source}`);
  return {
    version: 1,
    source: parsed.canonicalSource,
    ast: parsed.ast,
    outputType: parsed.outputType,
    dependencies: parsed.dependencies,
    layout: {},
    viewport: { x: 0, y: 0, zoom: 1 },
  };
};

const NAME: FormulaPropertyDef = { id: 'p-name', name: 'p-name', displayName: 'Name', type: 'text' };
const SCORE: FormulaPropertyDef = { id: 'p-score', name: 'p-score', displayName: 'Score', type: 'number' };

function fakeWorkspace(properties: FormulaPropertyDef[]) {
  const workspace = {
    properties,
    lastPropertyMutationError: null as string | null,
    createProperty: vi.fn(async (displayName: string, type: string, config?: Record<string, unknown> | null): Promise<object | null> => ({
      id: 'new',
      displayName,
      type,
      config,
    })),
    updateProperty: vi.fn(async (_id: string, _patch: { config?: Record<string, unknown> | null }) => true),
  };
  return workspace satisfies FormulaEditorWorkspace;
}

const frame = () => new Promise<void>((resolve) => requestAnimationFrame(() => resolve()));
/** Longer than the pause after which the dialog analyses typed text. */
const keysPause = () => new Promise<void>((resolve) => setTimeout(resolve, FORMULA_LINT_DELAY_MS + 30));

function mount(workspace: ReturnType<typeof fakeWorkspace>, property?: FormulaPropertyDef) {
  const onClose = vi.fn();
  const view = render(FormulaEditorModal, { workspace, property, onpersist: formulaEditorPersist(workspace, property), onClose });
  const editor = () => EditorView.findFromDOM(view.container.querySelector('.cm-editor') as HTMLElement)!;
  // The analysis of typed text shows once the keys pause.
  const type = async (text: string) => {
    const cm = editor();
    cm.dispatch({ changes: { from: 0, to: cm.state.doc.length, insert: text }, userEvent: 'input.type' });
    await keysPause();
    await tick();
  };
  const saveButton = () => view.getByRole('button', { name: 'Save formula' }) as HTMLButtonElement;
  const analysis = () => within(view.getByRole('region', { name: 'Formula analysis' }));
  const palette = () => within(view.getByRole('tabpanel'));
  return { view, onClose, editor, type, saveButton, analysis, palette };
}

afterEach(() => cleanup());

describe('formula editor dialog', () => {
  it('shows the live type, dependencies and diagnostics, and an error disables Save', async () => {
    const ws = fakeWorkspace([NAME, SCORE]);
    const { view, type, saveButton, analysis } = mount(ws);
    expect(view.getByText('New formula property')).toBeTruthy();
    expect(view.getByText('Code and graph are two views of the same typed formula.')).toBeTruthy();
    // A new property starts on prop("Name") when a property is displayed "Name".
    expect(view.getByTestId('formula-output-type').textContent).toBe('text');
    expect(view.getByText('Dependencies (1)')).toBeTruthy();

    await type('prop("Score") * 2');
    expect(view.getByTestId('formula-output-type').textContent).toBe('number');
    expect(view.getByText('Valid')).toBeTruthy();
    expect(view.getByText('The formula is valid and ready to save.')).toBeTruthy();
    expect(view.getByText('Save stores one canonical typed formula for both editors.')).toBeTruthy();
    expect(saveButton().disabled).toBe(false);

    await type('prop("Score") * ');
    expect(view.getByText('1 error')).toBeTruthy();
    expect(view.getByText('Repair the formula before saving.')).toBeTruthy();
    expect(saveButton().disabled).toBe(true);
    // The last accepted definition stays in force.
    expect(view.getByTestId('formula-output-type').textContent).toBe('number');
    expect(analysis().getByText('Score')).toBeTruthy();

    await type('prop("Nope")');
    expect(saveButton().disabled).toBe(true);
  });

  it('Save stores the canonical definition through the property update; Cancel sends nothing', async () => {
    const formula = {
      id: 'p-f',
      name: 'p-f',
      displayName: 'Double',
      type: 'formula',
      config: { formula: storedDefinition('prop("Score")', [SCORE]), other: 7 },
    };
    const ws = fakeWorkspace([NAME, SCORE, formula]);
    const first = mount(ws, formula);
    expect(first.view.getByText('Edit Double')).toBeTruthy();
    expect(first.view.queryByLabelText('Property name')).toBeNull();
    await first.type('prop( "Score" )*2');
    await fireEvent.click(first.saveButton());
    await waitFor(() => expect(first.onClose).toHaveBeenCalled());
    expect(ws.updateProperty).toHaveBeenCalledTimes(1);
    const [id, patch] = ws.updateProperty.mock.calls[0];
    expect(id).toBe('p-f');
    expect(patch.config).toMatchObject({
      other: 7,
      formula: { version: 1, source: 'prop("Score") * 2', outputType: { kind: 'number' }, dependencies: ['p-score'] },
    });
    expect(first.onClose.mock.calls[0][0].config).toEqual(patch.config);
    cleanup();

    const second = mount(ws, formula);
    await second.type('prop("Score") + 1');
    await fireEvent.click(second.view.getByRole('button', { name: 'Cancel' }));
    expect(second.onClose).toHaveBeenCalledWith();
    expect(ws.updateProperty).toHaveBeenCalledTimes(1);
    expect(ws.createProperty).not.toHaveBeenCalled();
  });

  it('a refused save shows the native text and keeps the dialog open; a new property is created as formula', async () => {
    const ws = fakeWorkspace([SCORE]);
    ws.createProperty.mockImplementationOnce(async () => {
      ws.lastPropertyMutationError = 'Formula text is too long.';
      return null;
    });
    const { view, onClose, saveButton, type } = mount(ws);
    // No "Name" property: an empty text literal, valid, of type text.
    expect(view.getByTestId('formula-output-type').textContent).toBe('text');
    expect(view.getByText('No property dependencies.')).toBeTruthy();
    const name = view.getByLabelText('Property name') as HTMLInputElement;
    expect(name.value).toBe('Formula');
    await fireEvent.input(name, { target: { value: '   ' } });
    expect(saveButton().disabled).toBe(true);
    await fireEvent.input(name, { target: { value: '  Total ' } });
    await type('prop("Score")+1');
    await fireEvent.click(saveButton());
    await waitFor(() => expect(view.getByText('Formula text is too long.')).toBeTruthy());
    expect(onClose).not.toHaveBeenCalled();
    expect(saveButton().disabled).toBe(false);

    await fireEvent.click(saveButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(ws.createProperty).toHaveBeenLastCalledWith('Total', 'formula', {
      formula: expect.objectContaining({ source: 'prop("Score") + 1', dependencies: ['p-score'] }),
    });
  });

  it('the save shortcut saves a new property with a blank name as "Formula"', async () => {
    const ws = fakeWorkspace([SCORE]);
    const { view, onClose, editor } = mount(ws);
    await fireEvent.input(view.getByLabelText('Property name'), { target: { value: '  ' } });
    editor().contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true }));
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(ws.createProperty.mock.calls[0][0]).toBe('Formula');
  });

  it('keys are analysed once they pause, not at every frame, and Save pressed sooner stores the text as typed', async () => {
    const ws = fakeWorkspace([SCORE]);
    const { view, onClose, editor, saveButton } = mount(ws);
    const cm = editor();
    const text = 'prop("Score") * 2';
    // The last analysed text ("") was valid, so the button is live; every key but the last leaves an error.
    cm.dispatch({ changes: { from: 0, to: cm.state.doc.length, insert: '' }, userEvent: 'delete' });
    for (let i = 1; i <= text.length; i++) {
      cm.dispatch({ changes: { from: i - 1, insert: text[i - 1] }, userEvent: 'input.type' });
      if (i % 4 === 0) await frame();
    }
    await tick();
    expect(view.getByTestId('formula-output-type').textContent).toBe('text');
    expect(view.getByText('Valid')).toBeTruthy();
    await fireEvent.pointerDown(saveButton());
    await tick();
    expect(view.getByTestId('formula-output-type').textContent).toBe('number');
    await fireEvent.click(saveButton());
    await waitFor(() => expect(onClose).toHaveBeenCalled());
    expect(ws.createProperty.mock.calls[0][2]).toEqual({
      formula: expect.objectContaining({ source: text, outputType: { kind: 'number' } }),
    });

    cleanup();
    // The save shortcut right after a key that breaks the formula saves nothing.
    const second = mount(ws);
    second
      .editor()
      .dispatch({ changes: { from: 0, to: second.editor().state.doc.length, insert: 'prop("Score") *' }, userEvent: 'input.type' });
    second.editor().contentDOM.dispatchEvent(new KeyboardEvent('keydown', { key: 's', ctrlKey: true, bubbles: true, cancelable: true }));
    await tick();
    expect(second.onClose).not.toHaveBeenCalled();
    expect(second.view.getByText('1 error')).toBeTruthy();
    expect(ws.createProperty).toHaveBeenCalledTimes(1);

    // Without any of that, the analysis follows the last key once the keys pause.
    second.editor().dispatch({ changes: { from: second.editor().state.doc.length, insert: ' 3' }, userEvent: 'input.type' });
    await frame();
    await tick();
    expect(second.view.getByText('1 error')).toBeTruthy();
    await keysPause();
    await tick();
    expect(second.view.getByText('Valid')).toBeTruthy();
    expect(second.view.getByTestId('formula-output-type').textContent).toBe('number');
    expect(second.saveButton().disabled).toBe(false);
  });

  it('a palette click replaces the selection and puts the caret where the item says', async () => {
    const ws = fakeWorkspace([SCORE]);
    const { view, editor, type, palette } = mount(ws);
    await type('x + 1');
    editor().dispatch({ selection: { anchor: 1, head: 0 } });
    await fireEvent.click(view.getByRole('tab', { name: 'Functions' }));
    await fireEvent.click(palette().getByText('abs', { exact: true }));
    await tick();
    expect(editor().state.doc.toString()).toBe('abs(x) + 1');
    expect(editor().state.selection.main.head).toBe(6);

    editor().dispatch({ selection: { anchor: 0, head: 0 } });
    await fireEvent.click(palette().getByText('abs', { exact: true }));
    await tick();
    expect(editor().state.doc.toString()).toBe('abs()abs(x) + 1');
    expect(editor().state.selection.main.head).toBe(4);

    await fireEvent.click(view.getByRole('tab', { name: 'Properties' }));
    editor().dispatch({ selection: { anchor: 0, head: editor().state.doc.length } });
    await fireEvent.click(palette().getByText('Score'));
    await frame();
    await tick();
    expect(editor().state.doc.toString()).toBe('prop("Score")');
    expect(view.getByTestId('formula-output-type').textContent).toBe('number');
  });
});

describe('palette insertion', () => {
  const fn = { kind: 'function', definition: FORMULA_FUNCTIONS.find((f) => f.name === 'round')! } as const;
  const op = (name: string) => ({ kind: 'operator', definition: FORMULA_OPERATORS.find((o) => o.name === name)! }) as const;
  it.each<[string, FormulaPaletteSelection, string, string, number]>([
    ['property', { kind: 'property', property: { id: 'a', displayName: 'Say "hi"', type: 'text' } }, '', 'prop("Say \\"hi\\"")', 18],
    ['function with selection', fn, 'x', 'round(x)', 8],
    ['function without', fn, '', 'round()', 6],
    ['not', op('not'), 'a', 'not a', 5],
    ['conditional', op('conditional'), 'a > 1', 'a > 1 ? null : null', 8],
    ['conditional empty', op('conditional'), '', 'true ? null : null', 7],
    ['comparison', op('comparison'), 'a', 'a == ', 5],
    ['and', op('and'), '', ' and ', 5],
    ['text literal', { kind: 'literal', literalKind: 'text' }, 'ignored', '""', 1],
    ['empty literal', { kind: 'literal', literalKind: 'empty' }, '', 'null', 4],
    ['list', { kind: 'list' }, '', '[]', 1],
  ])('%s', (_label, selection, selected, text, cursor) => {
    expect(formulaPaletteInsertion(selection, selected)).toEqual({ text, cursor });
  });
});

describe('formula editor controller', () => {
  it('a stored formula naming a deleted property stays unsaveable even when the old name resolves again', () => {
    const old = { id: 'p-old', displayName: 'Old', type: 'number' };
    const stored = storedDefinition('prop("Old") + 1', [old]);
    const reused = { id: 'p-new', displayName: 'Old', type: 'number' };
    const c = new FormulaEditorController([reused], stored);
    expect(c.source).toBe('prop("Old") + 1');
    expect(c.diagnostics[0]).toMatchObject({
      code: 'formula/missing-property-id',
      message: 'The property “Old” is no longer available.',
      suggestion: 'Choose a replacement property from the palette.',
    });
    expect(c.canSave).toBe(false);
    expect(c.definitionForSave()).toBeUndefined();
  });

  it('typing in the code view keeps the diagnostics, type and saved text per key; the graph follows when it is shown', () => {
    const c = new FormulaEditorController([NAME, SCORE], storedDefinition('prop("Score")', [NAME, SCORE]));
    const before = c.nodes;
    const text = 'prop("Score") * 2 > 3';
    for (let i = 'prop("Score")'.length + 1; i <= text.length; i++) c.setSource(text.slice(0, i));
    // No projection while the graph is not shown …
    expect(c.nodes).toBe(before);
    // … but the type, the diagnostics and what Save stores are those of the last key.
    expect(c.outputType).toEqual({ kind: 'boolean' });
    expect(c.diagnostics).toEqual([]);
    expect(c.definitionForSave()?.source).toBe(text);
    c.setMode('graph');
    // prop, 2, the product, 3 and the comparison, and the output node.
    expect([before.length, c.nodes.length]).toEqual([2, 6]);
    // A graph operation right after typing in the code view works on the typed formula.
    const c2 = new FormulaEditorController([NAME, SCORE], storedDefinition('1 + 2', [NAME, SCORE]));
    c2.setSource('1 + 3');
    c2.replaceLiteralValue('formula.root.right', 4);
    expect(c2.source).toBe('1 + 4');
  });

  it('with a scheduler the text of many keys is analysed once; what needs the analysis earlier gets the last key', () => {
    const runs: Array<() => void> = [];
    const c = new FormulaEditorController([NAME, SCORE], storedDefinition('prop("Score")', [NAME, SCORE]), undefined, undefined, {
      schedule: (run) => runs.push(run),
    });
    const text = 'prop("Score") * 2 > 3';
    for (let i = 'prop("Score")'.length + 1; i <= text.length; i++) c.setSource(text.slice(0, i));
    // Every key hands the scheduler the same run (the dialog's waits for the keys to pause).
    expect(runs).toHaveLength(text.length - 'prop("Score")'.length);
    expect(new Set(runs).size).toBe(1);
    expect([c.source, c.outputType]).toEqual([text, { kind: 'number' }]);
    runs[0]();
    expect([c.outputType, c.diagnostics]).toEqual([{ kind: 'boolean' }, []]);
    c.setSource(`${text} and`);
    expect(c.definitionForSave()).toBeUndefined();
    c.setSource(`${text} and true`);
    c.setMode('graph');
    expect(c.definition?.source).toBe(`${text} and true`);
    // A run that comes after the analysis was brought up to date does nothing more.
    const diagnostics = c.diagnostics;
    for (const run of runs.slice(1)) run();
    expect(c.diagnostics).toBe(diagnostics);
  });

  it('the dependents of an edited Formula are typed again only when its output type changes', () => {
    const a = { id: 'p-a', displayName: 'A', type: 'formula', config: { formula: { dependencies: [], outputType: { kind: 'number' } } } };
    const plan = vi.fn((_props: readonly FormulaPropertyDef[], _id: string, config: Record<string, unknown>) =>
      (config.formula as FormulaDefinition).outputType.kind === 'text'
        ? { ok: false as const, diagnostics: [{ message: 'B breaks' }] }
        : { ok: true as const },
    );
    const c = new FormulaEditorController([a, SCORE], null, a, plan);
    plan.mockClear();
    for (const text of ['1', '12', '12 + prop("Score")', '"x"', '"xy"', '3']) c.setSource(text);
    // number (once for three texts), text (once for two), number again.
    expect(plan.mock.calls.map((call) => (call[2].formula as FormulaDefinition).outputType.kind)).toEqual(['number', 'text', 'number']);
    expect(c.canSave).toBe(true);
    c.setSource('"abc"');
    expect(c.diagnostics).toEqual([expect.objectContaining({ message: 'B breaks', span: { start: 0, end: 5 } })]);
  });

  it('a stored text without its tree opens as that text', () => {
    const score = { id: 'p-score', displayName: 'Score', type: 'number' };
    const c = new FormulaEditorController([score, { id: 'p-name', displayName: 'Name', type: 'text' }], {
      source: 'prop("Score")+1',
    } as FormulaDefinition);
    expect(c.source).toBe('prop("Score")+1');
    expect(c.definitionForSave()).toMatchObject({ source: 'prop("Score") + 1' });
  });

  it('renames references to the current display names on opening', () => {
    const score = { id: 'p-score', displayName: 'Score', type: 'number' };
    const stored = storedDefinition('prop("Score") * 2', [score]);
    const c = new FormulaEditorController([{ ...score, displayName: 'Points' }], stored);
    expect(c.source).toBe('prop("Points") * 2');
    expect(c.canSave).toBe(true);
    expect(c.definitionForSave()).toMatchObject({ source: 'prop("Points") * 2', dependencies: ['p-score'] });
  });

  it('reports a dependency cycle through stored Formula dependencies with display names', () => {
    const a = { id: 'p-a', displayName: 'A', type: 'formula', config: { formula: { dependencies: [], outputType: { kind: 'number' } } } };
    const b = {
      id: 'p-b',
      displayName: 'B',
      type: 'formula',
      config: { formula: { dependencies: ['p-a'], outputType: { kind: 'number' } } },
    };
    const c = new FormulaEditorController([a, b], null, a);
    c.setSource('prop("B") + 1');
    expect(c.diagnostics).toEqual([
      expect.objectContaining({
        code: 'formula/dependency-cycle',
        message: 'This formula creates a dependency cycle: A → B → A.',
        span: { start: 0, end: 13 },
      }),
    ]);
    expect(c.canSave).toBe(false);
    c.setSource('1');
    expect(c.canSave).toBe(true);
  });

  it('a failed retype plan is reported over the whole formula', () => {
    const a = { id: 'p-a', displayName: 'A', type: 'formula', config: { formula: { dependencies: [], outputType: { kind: 'number' } } } };
    const message = 'Dependent Formula “B” would become invalid: * expects number, but this expression returns text.';
    const plan = vi.fn((_props: readonly FormulaPropertyDef[], _id: string, config: Record<string, unknown>) =>
      (config.formula as FormulaDefinition).outputType.kind === 'text'
        ? { ok: false as const, diagnostics: [{ message }] }
        : { ok: true as const },
    );
    const c = new FormulaEditorController([a], null, a, plan);
    c.setSource('"x"');
    expect(c.diagnostics).toEqual([expect.objectContaining({ message, span: { start: 0, end: 3 } })]);
    expect(c.canSave).toBe(false);
    c.setSource('2');
    expect(c.canSave).toBe(true);
  });

  it.each([
    ['  native says no ', 'native says no'],
    [new Error(' boom '), 'boom'],
    ['   ', 'Could not save the formula.'],
    [{ message: '' }, 'Could not save the formula.'],
    [undefined, 'Could not save the formula.'],
  ])('persistence error %o reads %s', (error, text) => {
    expect(formulaPersistenceErrorMessage(error)).toBe(text);
  });
});

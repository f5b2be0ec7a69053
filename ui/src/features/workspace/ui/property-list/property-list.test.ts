import { afterEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render, screen } from '@testing-library/svelte';
import {
  booleanValue,
  dateValue,
  numberValue,
  optionValue,
  optionsValue,
  ratingValue,
  reorderedPropertyIds,
  textValue,
} from './property-list.logic';
import { canReorderOptions, formulaSummary, hasManagedOptions, nameToCommit, sortProperties } from './schema-editor.logic';
import { clickIsOnNestedControl, derivedActionLabel, derivedResultOpeners } from './derived-result.logic';
import SchemaEditorPropertyPane from './SchemaEditorPropertyPane.svelte';
import DerivedResultHarness from './DerivedResultHarness.test.svelte';

afterEach(() => {
  cleanup();
  vi.restoreAllMocks();
});

describe('what a property list edit writes', () => {
  it.each([
    ['text', textValue('hello'), { valueText: 'hello' }],
    ['empty text', textValue(''), {}],
    ['option', optionValue('o1'), { valueText: 'o1' }],
    ['no option', optionValue(null), {}],
    ['options', optionsValue(['a', 'b']), { selectedOptions: ['a', 'b'] }],
    ['number', numberValue(0), { valueNumber: 0 }],
    ['no number', numberValue(undefined), {}],
    ['not a number', numberValue(Number.NaN), {}],
    ['rating', ratingValue(4), { valueNumber: 4 }],
    ['rating clicked again', ratingValue(0), { valueNumber: 0 }],
    ['boolean', booleanValue(false), { valueBoolean: false }],
    ['date', dateValue(10, null, false), { valueDate: 10 }],
    ['date range with time', dateValue(10, 20, true), { valueDate: 10, valueDateEnd: 20, valueDateIncludeTime: true }],
  ])('%s', (_label, value, expected) => {
    expect(value).toEqual(expected);
  });
});

describe('reordering', () => {
  const all = ['tags', 'a', 'hidden', 'b', 'c'];
  const shown = ['tags', 'a', 'b', 'c'];
  it.each([
    ['c to the top', 'c', 0, ['c', 'tags', 'a', 'hidden', 'b']],
    ['tags between a and b (before b)', 'tags', 1, ['a', 'hidden', 'tags', 'b', 'c']],
    ['a to the end', 'a', 3, ['tags', 'hidden', 'b', 'c', 'a']],
    ['b before a (the hidden one stays after a)', 'b', 1, ['tags', 'b', 'a', 'hidden', 'c']],
  ])('%s', (_label, moved, to, expected) => {
    expect(reorderedPropertyIds(all, shown, moved, to)).toEqual(expected);
  });
  it('answers null when nothing moves or the property is unknown', () => {
    expect(reorderedPropertyIds(all, shown, 'a', 1)).toBeNull();
    expect(reorderedPropertyIds(all, shown, 'zzz', 0)).toBeNull();
  });
  it('sorts by sortOrder, unordered last, ties kept', () => {
    expect(
      sortProperties([{ id: 'x' }, { id: 'b', sortOrder: 2 }, { id: 'a', sortOrder: 1 }, { id: 'c', sortOrder: 2 }]).map((p) => p.id),
    ).toEqual(['a', 'b', 'c', 'x']);
  });
});

describe('schema editor rules', () => {
  it('knows the option types and which may reorder', () => {
    expect(['select', 'multi-select', 'tags', 'status', 'text'].map(hasManagedOptions)).toEqual([true, true, true, true, false]);
    expect(['select', 'multi-select', 'tags', 'status'].map(canReorderOptions)).toEqual([true, true, true, false]);
  });
  it.each([
    ['  Due  ', 'Name', 'Due'],
    ['   ', 'Name', null],
    ['Name ', 'Name', null],
  ])('name %j over %j commits %j', (text, current, expected) => {
    expect(nameToCommit(text, current)).toBe(expected);
  });
  it('summarises a Formula', () => {
    expect(formulaSummary({ formula: { source: 'prop("A") * 2', outputType: { kind: 'number' }, dependencies: ['a'] } })).toEqual({
      resultLabel: 'Number result',
      dependencyText: '1 dependency',
      source: 'prop("A") * 2',
      outputKind: 'number',
    });
    expect(formulaSummary(null)).toMatchObject({
      resultLabel: 'Unknown result',
      dependencyText: '0 dependencies',
      source: 'No formula configured',
      outputKind: null,
    });
  });
});

describe('schema editor pane', () => {
  const property = { id: 'p1', name: 'due', displayName: 'Due', type: 'date', config: { displayAs: 'date-iso' } };
  function renderPane(type = 'date') {
    const calls = { name: vi.fn(), icon: vi.fn(), del: vi.fn() };
    const workspace = { properties: [], lastPropertyMutationError: null, updateProperty: vi.fn(async () => true), createProperty: vi.fn() };
    render(SchemaEditorPropertyPane, {
      props: {
        property: { ...property, type },
        workspace,
        onDeleteProperty: calls.del,
        onDisplayNameSave: calls.name,
        onPropertyIconChange: calls.icon,
      },
    });
    return { calls, workspace, field: screen.getByTestId('schema-editor-name') as HTMLInputElement };
  }

  it('saves a trimmed new name on blur and keeps the trimmed text', async () => {
    const { calls, field } = renderPane();
    await fireEvent.focus(field);
    await fireEvent.input(field, { target: { value: '  Deadline ' } });
    await fireEvent.blur(field);
    expect(calls.name).toHaveBeenCalledWith('p1', 'Deadline');
    expect(field.value).toBe('Deadline');
  });

  it.each([
    ['only spaces', '   ', 'blur'],
    ['Escape', 'Other', 'Escape'],
  ])('restores the current name and sends nothing after %s', async (_label, text, how) => {
    const { calls, field } = renderPane();
    await fireEvent.focus(field);
    await fireEvent.input(field, { target: { value: text } });
    if (how === 'Escape') await fireEvent.keyDown(field, { key: 'Escape' });
    await fireEvent.blur(field);
    expect(calls.name).not.toHaveBeenCalled();
    expect(field.value).toBe('Due');
  });

  it('calls the delete callback from the danger button', async () => {
    const { calls } = renderPane();
    await fireEvent.click(screen.getByTestId('schema-editor-delete'));
    expect(calls.del).toHaveBeenCalledWith('p1');
  });

  it('says a type has nothing to configure', () => {
    renderPane('boolean');
    expect(screen.getByText('This property type has no option list to configure.')).toBeTruthy();
  });

  it('shows the date hint for Date and Calendar', () => {
    renderPane('calendar');
    expect(screen.getByText(/Default format for Preview/)).toBeTruthy();
  });
});

describe('derived-result control', () => {
  it('names its action after the property', () => {
    expect(derivedActionLabel({ id: 'f', type: 'formula', displayName: 'Total' })).toBe('Edit Total formula');
    expect(derivedActionLabel({ id: 'r', type: 'rollup', displayName: 'Count' })).toBe('Configure Count rollup');
  });

  it('a click on the result opens the configuration; a link inside, a second click and a double click do not', async () => {
    const rollup = vi.spyOn(derivedResultOpeners, 'rollup').mockImplementation(() => {});
    const rowDblClick = vi.fn();
    render(DerivedResultHarness, { props: { onrowdblclick: rowDblClick } });
    await fireEvent.click(screen.getByTestId('plain-result'));
    expect(rollup).toHaveBeenCalledTimes(1);
    await fireEvent.click(screen.getByTestId('result-link'));
    expect(rollup).toHaveBeenCalledTimes(1);
    await fireEvent.click(screen.getByTestId('plain-result'), { detail: 2 });
    await fireEvent.dblClick(screen.getByTestId('plain-result'));
    expect(rollup).toHaveBeenCalledTimes(1);
    expect(rowDblClick).not.toHaveBeenCalled();
    await fireEvent.click(screen.getByTestId('derived-result-action'));
    expect(rollup).toHaveBeenCalledTimes(2);
  });

  it('tells nested controls from the result itself', () => {
    const container = document.createElement('div');
    container.innerHTML = '<span id="t">x</span><a id="l" href="#"><b id="b">y</b></a>';
    expect(clickIsOnNestedControl(container.querySelector('#t'), container)).toBe(false);
    expect(clickIsOnNestedControl(container.querySelector('#b'), container)).toBe(true);
  });
});

import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { PropertyIcons } from 'ostrelan-ui/icons';
import { FORMULA_FUNCTIONS, FORMULA_OPERATORS } from './formula-catalog.data';
import {
  FORMULA_PALETTE_DRAG_MIME,
  formulaPaletteDragPayload,
  formulaPaletteItems,
  parseFormulaPaletteDragPayload,
  type FormulaPaletteSelection,
} from './formula-palette';
import FormulaPalette from './FormulaPalette.svelte';

const PROPERTIES = [
  { id: 'p-due', name: 'due', displayName: 'Due', type: 'date' },
  { id: 'p-score', name: 'score', displayName: 'Score', type: 'number', icon: 'mdi:star' },
  { id: 'p-state', name: 'state', displayName: 'Stage', type: 'status' },
];

describe('palette drag payload', () => {
  const ifDef = FORMULA_FUNCTIONS[0];
  const andDef = FORMULA_OPERATORS.find((o) => o.name === 'and')!;

  it.each<[FormulaPaletteSelection, object]>([
    [
      { kind: 'property', property: PROPERTIES[0] },
      { kind: 'property', propertyId: 'p-due' },
    ],
    [
      { kind: 'function', definition: ifDef },
      { kind: 'function', functionName: 'if' },
    ],
    [
      { kind: 'operator', definition: andDef },
      { kind: 'operator', operatorName: 'and' },
    ],
    [
      { kind: 'literal', literalKind: 'boolean' },
      { kind: 'literal', literalKind: 'boolean' },
    ],
    [{ kind: 'list' }, { kind: 'list' }],
  ])('%o carries %o and reads back the same', (selection, payload) => {
    expect(formulaPaletteDragPayload(selection)).toEqual(payload);
    expect(parseFormulaPaletteDragPayload(JSON.stringify(payload))).toEqual(payload);
  });

  it.each([
    'not json',
    '',
    'null',
    '[]',
    '"function"',
    '{"kind":"variable","name":"x"}',
    '{"kind":"literal","literalKind":"date"}',
    '{"kind":"literal"}',
    '{"kind":"property","propertyId":7}',
    '{"kind":"function"}',
    '{"kind":"operator","operatorName":null}',
  ])('refuses %j', (text) => {
    expect(parseFormulaPaletteDragPayload(text)).toBeUndefined();
  });

  it('keeps only the payload members', () => {
    expect(parseFormulaPaletteDragPayload('{"kind":"list","items":[1]}')).toEqual({ kind: 'list' });
  });
});

describe('palette sections', () => {
  const titles = (section: Parameters<typeof formulaPaletteItems>[0], query: string) =>
    formulaPaletteItems(section, query, PROPERTIES).map((i) => i.title);

  it('filters properties by display name or type, in their given order', () => {
    expect(titles('properties', '')).toEqual(['Due', 'Score', 'Stage']);
    expect(titles('properties', ' ST ')).toEqual(['Stage']); // "Stage", and type "status"
    expect(titles('properties', 'number')).toEqual(['Score']);
    expect(titles('properties', 'sc')).toEqual(['Score']);
    const [due, score] = formulaPaletteItems('properties', '', PROPERTIES);
    expect([due.icon, due.detail, due.tooltip]).toEqual([PropertyIcons.propertyDate, 'Date', 'Use Due']);
    expect(score.icon).toBe('mdi:star');
  });

  it('never filters the values', () => {
    const values = formulaPaletteItems('values', 'zzz', PROPERTIES);
    expect(values.map((v) => [v.title, v.selection])).toEqual([
      ['Text', { kind: 'literal', literalKind: 'text' }],
      ['Number', { kind: 'literal', literalKind: 'number' }],
      ['Boolean', { kind: 'literal', literalKind: 'boolean' }],
      ['Empty', { kind: 'literal', literalKind: 'empty' }],
      ['List', { kind: 'list' }],
    ]);
    expect(values[4].tooltip).toBe('Use List');
  });

  it('lists functions and operators in catalog order, or in search rank order', () => {
    expect(titles('functions', '')).toEqual(FORMULA_FUNCTIONS.map((f) => f.name));
    expect(titles('operators', '')).toHaveLength(11);
    expect(titles('functions', 'and')).toEqual(['trim', 'now', 'map', 'style']);
    expect(titles('operators', 'and')).toEqual(['and and &&', 'or or ||']);
    // "e" matches more entries than the default limit of 50: none may be lost
    expect(titles('functions', 'e').length + titles('operators', 'e').length).toBeGreaterThan(50);
    const [fn] = formulaPaletteItems('functions', 'formatnumber', PROPERTIES);
    expect([fn.syntax, fn.example, fn.tooltip]).toEqual([
      'formatNumber(number, decimals?)',
      'Example: formatNumber(1234.5)',
      'formatNumber(number, decimals?)',
    ]);
    const [cond] = formulaPaletteItems('operators', 'selects', PROPERTIES);
    expect([cond.title, cond.example, cond.tooltip]).toEqual([
      'conditional ? :',
      'Example: complete ? "Done" : "Open"',
      'condition ? whenTrue : whenFalse',
    ]);
  });
});

describe('FormulaPalette', () => {
  const setup = (mode: 'code' | 'graph') => {
    const oninsert = vi.fn();
    const view = render(FormulaPalette, { properties: PROPERTIES, mode, oninsert });
    const items = () => [...view.container.querySelectorAll<HTMLElement>('.kor-formula-palette__item')];
    return { view, oninsert, items };
  };

  it('searches, switches sections and inserts the clicked item', async () => {
    const { view, oninsert, items } = setup('code');
    expect(view.getByRole('region', { name: 'Formula palette' })).toBeTruthy();
    expect(view.getByRole('tab', { name: 'Properties' }).getAttribute('aria-selected')).toBe('true');
    expect(items().map((i) => i.querySelector('.kor-formula-palette__title')!.textContent)).toEqual(['Due', 'Score', 'Stage']);
    expect(view.getByText('Insert at the current code selection.')).toBeTruthy();

    const search = view.getByLabelText('Search properties, functions, and operators') as HTMLInputElement;
    expect(search.placeholder).toBe('Search formula items');
    await fireEvent.input(search, { target: { value: 'date' } });
    expect(items()).toHaveLength(1);
    await fireEvent.click(items()[0]);
    expect(oninsert).toHaveBeenLastCalledWith({ kind: 'property', property: PROPERTIES[0] });

    await fireEvent.click(view.getByRole('tab', { name: 'Functions' }));
    expect(items()[0].textContent).toContain('dateAdd');
    expect(items()[0].textContent).toContain('Example: dateAdd(prop("Due"), 2, "days")');
    await fireEvent.click(items()[0]);
    expect(oninsert).toHaveBeenLastCalledWith({ kind: 'function', definition: FORMULA_FUNCTIONS.find((f) => f.name === 'dateAdd') });

    await fireEvent.click(view.getByRole('tab', { name: 'Operators' }));
    expect(items()).toHaveLength(0);
    expect(view.getByText('No matching operators')).toBeTruthy();
    await fireEvent.click(view.getByRole('tab', { name: 'Properties' }));
    await fireEvent.input(search, { target: { value: 'zzz' } });
    expect(view.getByText('No matching properties')).toBeTruthy();
    await fireEvent.click(view.getByRole('tab', { name: 'Functions' }));
    expect(view.getByText('No matching functions')).toBeTruthy();

    await fireEvent.click(view.getByRole('tab', { name: 'Values' }));
    expect(items()).toHaveLength(5);
    await fireEvent.click(view.getByText('List'));
    expect(oninsert).toHaveBeenLastCalledWith({ kind: 'list' });
  });

  function dragStart(item: HTMLElement) {
    const data = new Map<string, string>();
    const dataTransfer = { effectAllowed: 'all', setData: (type: string, value: string) => data.set(type, value) };
    const event = new Event('dragstart', { bubbles: true, cancelable: true });
    Object.defineProperty(event, 'dataTransfer', { value: dataTransfer });
    item.dispatchEvent(event);
    return { event, data, dataTransfer };
  }

  it('drags a copy of the payload in graph mode only', async () => {
    const graph = setup('graph');
    expect(graph.view.getByText('Drag or click to add an unconnected node.')).toBeTruthy();
    await fireEvent.click(graph.view.getByRole('tab', { name: 'Operators' }));
    const power = graph.items()[5];
    expect(power.getAttribute('draggable')).toBe('true');
    const drag = dragStart(power);
    expect(drag.event.defaultPrevented).toBe(false);
    expect(drag.dataTransfer.effectAllowed).toBe('copy');
    expect(JSON.parse(drag.data.get(FORMULA_PALETTE_DRAG_MIME)!)).toEqual({ kind: 'operator', operatorName: 'power' });
    graph.view.unmount();

    const code = setup('code');
    const first = code.items()[0];
    expect(first.getAttribute('draggable')).toBe('false');
    const refused = dragStart(first);
    expect(refused.event.defaultPrevented).toBe(true);
    expect(refused.data.size).toBe(0);
  });
});

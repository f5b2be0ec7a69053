import { describe, expect, it } from 'vitest';
import {
  normalizeFormulaFilterGroupConsumers,
  normalizeFormulaSavedViewConsumers,
  normalizeFormulaSavedViewsConsumers,
} from './formula-consumers';

const formula = (id: string, outputType: unknown) => ({ id, type: 'formula', config: { formula: { outputType } } });
const kinds = {
  text: { kind: 'text' },
  number: { kind: 'number' },
  date: { kind: 'date-range' },
  boolean: { kind: 'boolean' },
  list: { kind: 'list', element: { kind: 'number' } },
};
const propsAs = (kind: keyof typeof kinds) => [formula('f', kinds[kind]), formula('g', kinds.list)];
const cond = (operator: string, extra: Record<string, unknown> = {}) => ({
  type: 'condition',
  id: 'c1',
  property: 'prop_f',
  operator,
  ...extra,
});

describe('filters on a retyped Formula', () => {
  it.each([
    // retyped to, condition before, condition after (null: removed)
    ['text', cond('gt', { value: 1 }), cond('contains')],
    ['text', cond('equals', { value: 'a' }), 'same'],
    ['text', cond('equals', { value: 3 }), cond('equals')],
    ['number', cond('contains', { value: 'a' }), cond('eq')],
    ['number', cond('lt', { value: Number.NaN }), cond('lt')],
    ['number', cond('gte', { value: 2, sizeUnit: 'KB' }), cond('gte')],
    ['date', cond('gt', { value: 5 }), cond('is')],
    ['date', cond('is_before', { value: 1700000000 }), 'same'],
    ['boolean', cond('contains', { value: 'x' }), cond('is', { value: true })],
    ['boolean', cond('is_not', { value: 'yes' }), cond('is_not', { value: true })],
    ['boolean', cond('is_empty', { value: false }), cond('is_empty')],
    ['number', cond('is_not_empty'), 'same'],
    ['list', cond('eq', { value: 1 }), null],
  ] as Array<[keyof typeof kinds, Record<string, unknown>, unknown]>)('to %s: %j', (kind, before, after) => {
    const group = { logic: 'and', children: [before, { type: 'condition', id: 'c2', property: 'name', operator: 'gt', value: 1 }] };
    const next = normalizeFormulaFilterGroupConsumers(group, propsAs(kind), ['f']);
    if (after === 'same') expect(next).toBe(group);
    else expect(next).toEqual({ logic: 'and', children: [...(after ? [after] : []), group.children[1]] });
  });

  it('nested groups are normalized; untouched groups are the same objects', () => {
    const untouched = {
      type: 'group',
      id: 'g0',
      logic: 'or',
      children: [{ type: 'condition', id: 'c0', property: 'name', operator: 'contains', value: 'a' }],
    };
    const nested = { type: 'group', id: 'g1', logic: 'or', children: [cond('gt', { value: 1 })] };
    const group = { logic: 'and', children: [untouched, nested] };
    const next = normalizeFormulaFilterGroupConsumers(group, propsAs('text'), ['f']) as typeof group;
    expect(next.children[0]).toBe(untouched);
    expect(next.children[1]).toEqual({ ...nested, children: [cond('contains')] });
    // A property that was not retyped keeps its conditions whatever their operator.
    expect(normalizeFormulaFilterGroupConsumers(group, propsAs('text'), ['g'])).toBe(group);
  });
});

describe('saved views after a retype', () => {
  it('sorting, grouping, calendar source, filters and calculations follow the new type', () => {
    const view = {
      id: 'v1',
      sortCriteria: [{ property: 'prop_f', order: 'desc' }],
      sortBy: 'prop_f',
      sortDirection: 'desc',
      groupByProperty: 'prop_f',
      calendarDateSource: 'prop_f',
      filterGroup: { logic: 'and', children: [cond('gt', { value: 1 })] },
      columnConfig: [{ id: 'prop_f', calculation: 'sum' }, { id: 'prop_g', calculation: 'sum' }, { id: 'name' }],
    };
    expect(normalizeFormulaSavedViewConsumers(view, propsAs('list'), ['f'])).toEqual({
      ...view,
      sortCriteria: [{ property: 'name', order: 'asc' }],
      sortBy: 'name',
      groupByProperty: null,
      calendarDateSource: 'modified',
      filterGroup: { logic: 'and', children: [] },
      columnConfig: [{ id: 'prop_f', calculation: 'none' }, view.columnConfig[1], view.columnConfig[2]],
    });
    // Text is still sortable and groupable: only the filter, the calendar and the calculation move.
    expect(normalizeFormulaSavedViewConsumers(view, propsAs('text'), ['f'])).toEqual({
      ...view,
      calendarDateSource: 'modified',
      filterGroup: { logic: 'and', children: [cond('contains')] },
      columnConfig: [{ id: 'prop_f', calculation: 'none' }, view.columnConfig[1], view.columnConfig[2]],
    });
    expect(normalizeFormulaSavedViewConsumers({ id: 'v', sortBy: 'prop_f' }, propsAs('list'), ['f'])).toEqual({
      id: 'v',
      sortBy: 'name',
      sortDirection: 'asc',
    });
    expect(normalizeFormulaSavedViewConsumers(view, propsAs('list'), [])).toBe(view);
  });

  it('only views that refer to a retyped Formula change; one without a sort gets none', () => {
    const views = [
      { id: 'unsorted', sortCriteria: [] },
      { id: 'no-sort' },
      { id: 'by-name', sortCriteria: [{ property: 'name', order: 'desc' }], columnConfig: [{ id: 'prop_f', calculation: 'none' }] },
      {
        id: 'by-g',
        sortCriteria: [
          { property: 'prop_g', order: 'asc' },
          { property: 'size', order: 'desc' },
        ],
      },
    ];
    const next = normalizeFormulaSavedViewsConsumers(views, propsAs('list'), ['f', 'g']);
    expect(next.slice(0, 3).every((v, i) => v === views[i])).toBe(true);
    expect(next[3]).toEqual({ id: 'by-g', sortCriteria: [{ property: 'size', order: 'desc' }] });
  });
});

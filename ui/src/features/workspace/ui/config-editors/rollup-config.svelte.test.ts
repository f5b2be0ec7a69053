import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import RollupConfigurationEditor from './RollupConfigurationEditor.svelte';
import RollupConfigurationSelector from './RollupConfigurationSelector.svelte';
import {
  rollupCalculationsFor,
  rollupCreationResult,
  rollupDisplayName,
  rollupSources,
  type RollupCalculation,
} from './rollup-config.logic';
import type { ConfigEditorManager, PropertyDef } from './manager';

const ids = (type: string) => rollupCalculationsFor(type).map((c) => c.id);
const COMMON = ['count-related', 'show-values', 'show-unique-values', 'count-values', 'count-unique', 'count-empty', 'count-not-empty'];

describe('rollup calculations', () => {
  it('offers the common calculations to every source and the typed ones by source type', () => {
    const table: Array<[string, string[]]> = [
      ['text', COMMON],
      ['calendar', COMMON],
      ['select', COMMON],
      ['number', [...COMMON, 'sum', 'average', 'min', 'max']],
      ['rating', [...COMMON, 'sum', 'average', 'min', 'max']],
      ['time', [...COMMON, 'sum', 'average', 'min', 'max']],
      ['date', [...COMMON, 'earliest', 'latest']],
    ];
    for (const [type, expected] of table) expect(ids(type), type).toEqual(expected);
  });

  it('names a new Rollup by its calculation and source and gives the output type', () => {
    const relation = { id: 'r', type: 'relation', displayName: 'Tasks' };
    const rating = { id: 'rating', label: 'Rating', type: 'rating' };
    expect(rollupCreationResult(relation, rating, 'sum')).toEqual({
      displayName: 'Sum of Rating',
      config: { rollupRelationPropertyId: 'r', rollupSourcePropertyId: 'rating', rollupCalculation: 'sum', rollupOutputType: 'number' },
    });
    const names: Array<[RollupCalculation, string]> = [
      ['average', 'Average Rating'],
      ['min', 'Minimum Rating'],
      ['max', 'Maximum Rating'],
      ['earliest', 'Earliest Rating'],
      ['latest', 'Latest Rating'],
      ['count-related', 'Tasks count'],
      ['show-values', 'Rating'],
    ];
    for (const [calc, name] of names) expect(rollupDisplayName(calc, rating, relation)).toBe(name);
    expect(rollupDisplayName('count-related', rating, { id: 'r', type: 'relation' })).toBe('Related file count');
    expect(rollupDisplayName('sum', { id: 'name', label: 'x', type: 'text' }, relation)).toBe('Sum of Name');
    expect(rollupDisplayName('sum', { id: 'p', label: '', type: 'number' }, relation)).toBe('Sum of Values');
    expect(rollupCreationResult(relation, undefined, 'latest')?.config.rollupOutputType).toBe('date');
    expect(rollupCreationResult(undefined, rating, 'sum')).toBeNull();
  });

  it('lists Name first and leaves Rollups and Formulas out of the sources', () => {
    const sources = rollupSources([
      { id: 'a', type: 'number', displayName: 'Points' },
      { id: 'b', type: 'rollup', displayName: 'R' },
      { id: 'c', type: 'formula', displayName: 'F' },
      { id: 'rating', type: 'rating', displayName: 'Rating' },
    ]);
    expect(sources.map((s) => s.label)).toEqual(['Name', 'Points', 'Rating']);
  });
});

const RELATION_A: PropertyDef = {
  id: 'rel-a',
  name: 'rel-a',
  type: 'relation',
  displayName: 'Tasks',
  config: { targetCollection: '/w/tasks' },
} as PropertyDef;
const RELATION_B: PropertyDef = {
  id: 'rel-b',
  name: 'rel-b',
  type: 'relation',
  displayName: 'People',
  config: { targetCollection: '/w/people' },
} as PropertyDef;

function fakeManager(properties: PropertyDef[], targets: Record<string, unknown[]>) {
  const state = $state({ properties });
  const invoke = vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
    if (cmd !== 'get_properties_cmd') throw new Error(`unexpected ${cmd}`);
    const list = targets[String(args?.workspacePath)];
    if (!list) throw new Error('unreachable');
    return list;
  });
  const updateProperty = vi.fn(async (id: string, patch: { config?: Record<string, unknown> | null }) => {
    state.properties = state.properties.map((p) => (p.id === id ? ({ ...p, config: patch.config } as PropertyDef) : p));
    return true;
  });
  const manager = {
    get properties() {
      return state.properties;
    },
    getProperty: (id: string) => state.properties.find((p) => p.id === id),
    host: { invoke, knownWorkspaces: () => [] },
    updateProperty,
  } as unknown as ConfigEditorManager;
  return { manager, invoke, updateProperty };
}

async function pick(container: HTMLElement, trigger: string, value: string) {
  await fireEvent.click(container.querySelector(`[${trigger}]`)!);
  await tick();
  const option = document.body.querySelector(`.kor-select__option[data-value="${value}"]`);
  if (!option) throw new Error(`no option ${value} in ${trigger}`);
  await fireEvent.click(option);
  await tick();
}

const optionValues = async (container: HTMLElement, trigger: string) => {
  await fireEvent.click(container.querySelector(`[${trigger}]`)!);
  await tick();
  const values = [...document.body.querySelectorAll('.kor-select__option')].map((o) => o.getAttribute('data-value'));
  await fireEvent.click(container.querySelector(`[${trigger}]`)!);
  await tick();
  return values;
};

describe('RollupConfigurationEditor', () => {
  const TARGET = [
    { id: 'pts', type: 'number', displayName: 'Points' },
    { id: 'due', type: 'date', displayName: 'Due' },
    { id: 'fx', type: 'formula', displayName: 'Fx' },
  ];

  it('replaces the whole config on a new Relation and resets the calculation on a new source', async () => {
    const rollup = {
      id: 'ru',
      name: 'ru',
      type: 'rollup',
      displayName: 'Sum',
      config: {
        rollupRelationPropertyId: 'rel-a',
        rollupSourcePropertyId: 'pts',
        rollupCalculation: 'sum',
        rollupOutputType: 'number',
        displayAs: 'number-currency-usd',
      },
    } as PropertyDef;
    const { manager, updateProperty } = fakeManager([RELATION_A, RELATION_B, rollup], { '/w/tasks': TARGET, '/w/people': [] });
    const { container } = render(RollupConfigurationEditor, { property: rollup, manager });
    await vi.waitFor(() => expect(container.querySelector('[data-rollup-source]')?.hasAttribute('disabled')).toBe(false));
    expect(await optionValues(container, 'data-rollup-source')).toEqual(['name', 'pts', 'due']);
    expect(await optionValues(container, 'data-rollup-calculation')).toContain('sum');

    await pick(container, 'data-rollup-calculation', 'max');
    expect(updateProperty).toHaveBeenLastCalledWith('ru', {
      config: { ...rollup.config, rollupCalculation: 'max', rollupOutputType: 'number' },
    });

    await pick(container, 'data-rollup-source', 'due');
    expect(updateProperty.mock.lastCall?.[1]).toEqual({
      config: expect.objectContaining({
        rollupSourcePropertyId: 'due',
        rollupCalculation: 'show-values',
        rollupOutputType: 'list',
        displayAs: 'number-currency-usd',
      }),
    });
    expect(await optionValues(container, 'data-rollup-calculation')).toEqual([...COMMON, 'earliest', 'latest']);

    await pick(container, 'data-rollup-relation', 'rel-b');
    await vi.waitFor(() =>
      expect(updateProperty).toHaveBeenLastCalledWith('ru', {
        config: {
          rollupRelationPropertyId: 'rel-b',
          rollupSourcePropertyId: 'name',
          rollupCalculation: 'show-values',
          rollupOutputType: 'list',
        },
      }),
    );
    expect(await optionValues(container, 'data-rollup-source')).toEqual(['name']);
  });

  it('warns when its Relation is gone', () => {
    const rollup = { id: 'ru', name: 'ru', type: 'rollup', config: { rollupRelationPropertyId: 'deleted' } } as PropertyDef;
    const { manager } = fakeManager([RELATION_A, rollup], { '/w/tasks': TARGET });
    const { container } = render(RollupConfigurationEditor, { property: rollup, manager });
    expect(container.querySelector('[data-rollup-warning]')?.textContent).toContain('Unavailable: the source Relation no longer exists.');
  });
});

describe('RollupConfigurationSelector', () => {
  it('starts on the first Relation and answers the name and config of the choice', async () => {
    const { manager, invoke } = fakeManager([{ id: 't', name: 't', type: 'text' } as PropertyDef, RELATION_A, RELATION_B], {
      '/w/tasks': [{ id: 'rating', type: 'rating', displayName: 'Rating' }],
      '/w/people': [],
    });
    const onClose = vi.fn();
    const { container } = render(RollupConfigurationSelector, { manager, onClose });
    await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith('get_properties_cmd', { workspacePath: '/w/tasks' }));
    await vi.waitFor(() => expect(container.querySelector('[data-rollup-source]')?.hasAttribute('disabled')).toBe(false));
    expect(await optionValues(container, 'data-rollup-relation')).toEqual(['rel-a', 'rel-b']);
    await pick(container, 'data-rollup-source', 'rating');
    await pick(container, 'data-rollup-calculation', 'sum');
    const create = [...container.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Create')!;
    await fireEvent.click(create);
    expect(onClose).toHaveBeenCalledWith({
      displayName: 'Sum of Rating',
      config: { rollupRelationPropertyId: 'rel-a', rollupSourcePropertyId: 'rating', rollupCalculation: 'sum', rollupOutputType: 'number' },
    });
  });

  it('cannot create without a Relation', () => {
    const { manager } = fakeManager([{ id: 't', name: 't', type: 'text' } as PropertyDef], {});
    const { container } = render(RollupConfigurationSelector, { manager, onClose: vi.fn() });
    const create = [...container.querySelectorAll('button')].find((b) => b.textContent?.trim() === 'Create')!;
    expect(create.disabled).toBe(true);
  });
});

import { describe, expect, it } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { BUILTIN_COLUMNS, builtinColumn, propertyColumnDefinition } from '../columns/column-definitions';
import { formatDate } from '../details/details-format';
import {
  allowedColumnCalculations,
  buildColumnCalculationMenuItems,
  computeColumnCalculation,
  normalizeColumnCalculationKind,
  type CalculationCell,
  type CalculationColumn,
  type CalculationPane,
} from './calculations';
import { DetailsCalculationEngine, populationVersion, type CalculationEngineColumn } from './calculation-engine.svelte';

const file = (name: string, extra: Partial<FileEntry> = {}): FileEntry => ({
  name,
  path: `/d/${name}`,
  is_dir: false,
  is_file: true,
  size: 0,
  ...extra,
});
const dir = (name: string, extra: Partial<FileEntry> = {}) => file(name, { is_dir: true, is_file: false, ...extra });
const col = (id: string) => builtinColumn(id)! as CalculationColumn;
const prop = (type: string, outputKind?: string): CalculationColumn => ({
  ...propertyColumnDefinition({ id: `p-${type}`, name: type, type, outputKind }),
  outputKind,
});

/** A workspace pane whose cells are given per file name. */
const workspace = (cells: Record<string, CalculationCell | undefined>): CalculationPane => ({
  isWorkspace: () => true,
  propertyCell: (f) => cells[f.name],
});

const day = (y: number, m: number, d: number, h = 12) => new Date(y, m - 1, d, h).getTime();

describe('allowed calculations', () => {
  it.each([
    ['name', col('name'), ['count', 'count-files', 'count-folders']],
    ['kind', col('type'), ['count', 'count-unique']],
    ['size', col('size'), ['count', 'count-unique', 'sum', 'average', 'min', 'max']],
    ['modified', col('modified'), ['count', 'count-unique', 'earliest', 'latest', 'range-days']],
    ['rating', prop('rating'), ['count', 'count-unique', 'percent-empty', 'percent-not-empty', 'average', 'min', 'max']],
    [
      'boolean',
      prop('boolean'),
      ['count', 'count-unique', 'percent-empty', 'percent-not-empty', 'checked', 'unchecked', 'percent-checked'],
    ],
    ['time', prop('time'), ['count', 'count-unique', 'percent-empty', 'percent-not-empty', 'sum', 'average', 'min', 'max']],
  ])('%s', (_n, column, kinds) => {
    expect(allowedColumnCalculations(column)).toEqual(kinds);
  });

  it('turns a kind the column does not offer into none', () => {
    expect(normalizeColumnCalculationKind(col('name'), 'sum')).toBe('none');
    expect(normalizeColumnCalculationKind(col('size'), 'sum')).toBe('sum');
    expect(normalizeColumnCalculationKind(col('size'), 'bogus')).toBe('none');
  });

  it('builds the menu: None, then the categories that hold an allowed kind', () => {
    const items = buildColumnCalculationMenuItems(col('size'), 'sum', () => {});
    expect(items.map((i) => ('label' in i ? i.label : i.type))).toEqual(['None', 'Count', 'Number']);
    const number = items[2] as { items: { label: string; selected?: boolean }[] };
    expect(number.items.map((i) => [i.label, !!i.selected])).toEqual([
      ['Sum', true],
      ['Average', false],
      ['Min', false],
      ['Max', false],
    ]);
  });
});

describe('calculations by column kind', () => {
  const jan1 = day(2024, 1, 1);
  const jan11 = day(2024, 1, 11, 23);
  it.each([
    // empty populations
    ['empty: count', col('name'), 'count', [], '', '0'],
    ['empty: sum of sizes', col('size'), 'sum', [], '', ''],
    ['empty: earliest', col('modified'), 'earliest', [], '', ''],
    // numbers
    [
      'sizes: sum shows a file size',
      col('size'),
      'sum',
      [file('a', { size: 1024 }), file('b', { size: 2048 }), dir('c', { size: 99 })],
      '',
      '3 KB',
    ],
    ['sizes: average', col('size'), 'average', [file('a', { size: 1000 }), file('b', { size: 2000 })], '', '1.5 KB'],
    ['sizes: min and max ignore folders', col('size'), 'max', [file('a', { size: 10 }), dir('x', { size: 99999 })], '', '10 B'],
    // mixed entries
    ['names: count includes ".."', col('name'), 'count', [dir('..'), file('a'), dir('b')], '', '3'],
    ['names: files exclude ".."', col('name'), 'count-files', [dir('..'), file('a'), file('b'), dir('c')], '', '2'],
    ['names: folders exclude ".."', col('name'), 'count-folders', [dir('..'), file('a'), dir('c')], '', '1'],
    ['kinds: count unique', col('type'), 'count-unique', [file('a.png'), file('b.png'), file('c.txt'), dir('d')], '', '3'],
    // dates
    ['dates: one date has no range', col('modified'), 'range-days', [file('a', { modified: jan1 })], '', ''],
    [
      'dates: range in calendar days',
      col('modified'),
      'range-days',
      [file('a', { modified: jan1 }), file('b', { modified: jan11 })],
      '',
      '10',
    ],
    [
      'dates: earliest',
      col('modified'),
      'earliest',
      [file('a', { modified: jan11 }), file('b', { modified: jan1 }), dir('c', { modified: 5 })],
      '',
      formatDate(jan1),
    ],
    ['dates: created falls back for modified', col('modified'), 'latest', [file('a', { created: jan11 })], '', formatDate(jan11)],
  ])('%s', (_n, column, kind, files, _x, expected) => {
    expect(computeColumnCalculation(column, kind, files as FileEntry[])).toBe(expected);
  });

  const a = file('a');
  const b = file('b');
  const c = file('c');
  const d = file('d');
  it.each([
    ['ratings average', prop('rating'), 'average', { a: { value: 3 }, b: { value: 4 } }, '3.5'],
    ['numbers: two decimals', prop('number'), 'sum', { a: { value: 0.125 }, b: { value: 1 } }, '1.13'],
    ['numbers: non-finite is empty', prop('number'), 'percent-empty', { a: { value: Number.NaN }, b: { value: 2 } }, '50%'],
    ['text: blank is empty', prop('text'), 'percent-not-empty', { a: { value: '  ' }, b: { value: 'x' }, c: { value: 'y' } }, '67%'],
    ['booleans: absent is false', prop('boolean'), 'percent-checked', { a: { value: true }, b: { value: null } }, '50%'],
    ['booleans: unchecked', prop('boolean'), 'unchecked', { a: { value: true }, b: {} as CalculationCell }, '1'],
    [
      'tags: same set in any order is one value',
      prop('tags'),
      'count-unique',
      { a: { value: ['x', 'y'] }, b: { value: ['y', 'x'] }, c: { value: ['x'] } },
      '2',
    ],
    ['unique never mixes text and number', prop('formula'), 'count-unique', { a: { value: '1' }, b: { value: 1 } }, '2'],
    [
      'formula in error is excluded',
      prop('formula', 'number'),
      'percent-empty',
      { a: { value: null, status: 'error' }, b: { value: 2 }, c: { value: null } },
      '50%',
    ],
    ['calendar dates are local days', prop('calendar'), 'range-days', { a: { value: '2024-03-01' }, b: { value: '2024-03-31' } }, '30'],
  ])('%s', (_n, column, kind, cells, expected) => {
    const pane = workspace(cells as Record<string, CalculationCell>);
    expect(
      computeColumnCalculation(
        column,
        kind,
        [a, b, c, d].filter((f) => f.name in cells),
        pane,
      ),
    ).toBe(expected);
  });

  it('reads property columns as empty outside a Workspace Folder', () => {
    expect(computeColumnCalculation(prop('number'), 'sum', [a], { propertyCell: () => ({ value: 5 }) })).toBe('');
  });
});

describe('the calculation engine', () => {
  const columns = (calc: Record<string, string>): CalculationEngineColumn[] =>
    BUILTIN_COLUMNS.filter((c) => c.id in calc).map((c) => ({ ...c, calculation: calc[c.id] }));
  const sync = (e: DetailsCalculationEngine, files: FileEntry[], calc: Record<string, string>, ready = true) => {
    e.sync(files, columns(calc), populationVersion('/d', files), ready);
    e.flush();
  };
  const manual = () => {
    const queue: (() => void)[] = [];
    return { engine: new DetailsCalculationEngine({ schedule: (r) => queue.push(r) }), queue };
  };

  it('updates on insert and remove by reading only the changed entries', () => {
    const { engine } = manual();
    const files = Array.from({ length: 100 }, (_, i) => file(`f${i}`, { size: 1024 }));
    sync(engine, files, { size: 'sum', name: 'count' });
    expect(engine.result('size', 'sum')).toEqual({ state: 'ready', display: '100 KB' });
    expect(engine.stats.sampleReads).toBe(200);

    const inserted = [...files, file('new', { size: 1024 * 10 })];
    sync(engine, inserted, { size: 'sum', name: 'count' });
    expect(engine.result('size', 'sum')).toEqual({ state: 'ready', display: '110 KB' });
    expect(engine.result('name', 'count')).toEqual({ state: 'ready', display: '101' });
    expect(engine.stats.sampleReads).toBe(202);

    const removed = inserted.slice(50);
    sync(engine, removed, { size: 'sum', name: 'count' });
    expect(engine.result('size', 'sum')).toEqual({ state: 'ready', display: '60 KB' });
    expect(engine.stats.sampleReads).toBe(202);

    // A changed entry (same path, new size) is read again; the others are not.
    const changed = removed.map((f) => (f.name === 'f60' ? { ...f, size: 0 } : f));
    sync(engine, changed, { size: 'sum', name: 'count' });
    expect(engine.result('size', 'sum')).toEqual({ state: 'ready', display: '59 KB' });
    expect(engine.stats.sampleReads).toBe(204);
  });

  it('keeps the extremes right when the smallest entry goes away', () => {
    const { engine } = manual();
    const files = [file('a', { size: 5 }), file('b', { size: 7 }), file('c', { size: 9 })];
    sync(engine, files, { size: 'min' });
    expect(engine.result('size', 'min')).toEqual({ state: 'ready', display: '5 B' });
    sync(engine, files.slice(1), { size: 'min' });
    expect(engine.result('size', 'min')).toEqual({ state: 'ready', display: '7 B' });
  });

  it('drops a calculation set to none and reads the whole population once when it is chosen again', () => {
    const { engine } = manual();
    const files = [file('a', { size: 1 }), file('b', { size: 2 })];
    sync(engine, files, { size: 'sum', name: 'count' });
    const reads = engine.stats.sampleReads;
    sync(engine, files, { size: 'none', name: 'count' });
    expect(engine.stats.activeAggregates).toBe(1);
    expect(engine.result('size', 'none')).toEqual({ state: 'idle' });
    sync(engine, files, { size: 'sum', name: 'count' });
    expect(engine.stats.sampleReads).toBe(reads + 2);
    expect(engine.result('size', 'sum')).toEqual({ state: 'ready', display: '3 B' });
  });

  it('is loading while a pass runs, while not semantic-ready and while a sample is loading', () => {
    const { engine, queue } = manual();
    const files = Array.from({ length: 5000 }, (_, i) => file(`f${i}`, { size: 1 }));
    engine.sync(files, columns({ size: 'sum' }), populationVersion('/d', files), true);
    expect(engine.result('size', 'sum')).toEqual({ state: 'loading' });
    while (queue.length) queue.shift()!();
    expect(engine.busy).toBe(false);
    expect(engine.result('size', 'sum')).toEqual({ state: 'ready', display: '4.9 KB' });
    sync(engine, files, { size: 'sum' }, false);
    expect(engine.result('size', 'sum')).toEqual({ state: 'loading' });

    let loading = true;
    const meta: CalculationEngineColumn = { id: 'meta:p:bitrate', render: 'number', calculation: 'sum' } as CalculationEngineColumn;
    const withMeta = new DetailsCalculationEngine({
      schedule: (r) => r(),
      pane: { metadataCell: () => (loading ? { kind: 'loading' } : { kind: 'number', value: 3 }) },
    });
    const two = [file('a'), file('b')];
    withMeta.sync(two, [meta], populationVersion('/d', two), true);
    expect(withMeta.result(meta.id, 'sum')).toEqual({ state: 'loading' });
    loading = false;
    withMeta.invalidatePath('/d/a');
    expect(withMeta.result(meta.id, 'sum')).toEqual({ state: 'loading' });
    withMeta.invalidatePath('/d/b');
    expect(withMeta.result(meta.id, 'sum')).toEqual({ state: 'ready', display: '6' });
  });

  it('re-reads a path the metadata cache announces, and stops listening when destroyed', () => {
    let announce: ((p: string) => void) | null = null;
    let value = 1;
    const engine = new DetailsCalculationEngine({
      schedule: (r) => r(),
      changes: { subscribe: (l) => ((announce = l), () => (announce = null)) },
      pane: { metadataCell: () => ({ kind: 'number', value }) },
    });
    const meta = { id: 'meta:p:n', render: 'number', calculation: 'sum' } as CalculationEngineColumn;
    const files = [file('a'), file('b')];
    engine.sync(files, [meta], populationVersion('/d', files), true);
    expect(engine.result(meta.id, 'sum')).toEqual({ state: 'ready', display: '2' });
    value = 5;
    announce!('/d/a');
    expect(engine.result(meta.id, 'sum')).toEqual({ state: 'ready', display: '6' });
    engine.destroy();
    expect(announce).toBeNull();
  });

  it('a path announced while a pass moves samples about is read again when the pass ends', () => {
    const queue: (() => void)[] = [];
    const values: Record<string, number> = {};
    const meta = { id: 'meta:p:n', render: 'number', calculation: 'sum' } as CalculationEngineColumn;
    const engine = new DetailsCalculationEngine({
      schedule: (r) => queue.push(r),
      sliceMs: 0,
      pane: { metadataCell: (f) => ({ kind: 'number', value: values[f.name] ?? 1 }) },
    });
    const files = Array.from({ length: 10000 }, (_, i) => file(`f${i}`));
    engine.sync(files, [meta], populationVersion('/d', files), true);
    engine.flush();
    expect(engine.result(meta.id, 'sum')).toEqual({ state: 'ready', display: '10000' });
    // A new list of the same entries: the pass moves the samples over in slices.
    engine.sync(files.slice(), [meta], 'v2', true);
    for (let i = 0; i < 6; i++) queue.shift()!();
    values.f0 = 1001; // f0 has been moved already; its metadata changes now
    engine.invalidatePath('/d/f0');
    while (queue.length) queue.shift()!();
    expect(engine.result(meta.id, 'sum')).toEqual({ state: 'ready', display: '11000' });
  });

  it('a newer sync abandons the pass in progress', () => {
    const { engine, queue } = manual();
    const big = Array.from({ length: 20000 }, (_, i) => file(`f${i}`, { size: 1 }));
    engine.sync(big, columns({ size: 'sum' }), populationVersion('/d', big), true);
    queue.shift()!(); // one slice of the first pass
    const small = [file('x', { size: 2048 })];
    engine.sync(small, columns({ size: 'sum' }), populationVersion('/e', small), true);
    while (queue.length) queue.shift()!();
    expect(engine.result('size', 'sum')).toEqual({ state: 'ready', display: '2 KB' });
  });
});

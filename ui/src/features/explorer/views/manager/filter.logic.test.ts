import { describe, expect, it } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import {
  applyFilterOperator,
  buildFilterProperties,
  conditionAccepts,
  dynamicFilterOptions,
  groupAccepts,
  normalizeFilterTree,
  type FilterConditionNode,
  type FilterEvalContext,
} from './filter.logic';
import { FilterService } from './filter-service.svelte';

const file = (name: string, extra: Partial<FileEntry> = {}): FileEntry => ({
  name,
  path: `/p/${name}`,
  is_file: true,
  is_dir: false,
  is_workspace: false,
  size: 0,
  created: null,
  modified: null,
  exif_data: null,
  ...extra,
});
const dir = (name: string): FileEntry => ({ ...file(name), is_file: false, is_dir: true });
const cond = (property: string, operator: string, value?: unknown, sizeUnit?: string): FilterConditionNode =>
  ({ type: 'condition', id: 'c', property, operator, value, sizeUnit }) as FilterConditionNode;

describe('normalising stored trees', () => {
  it.each<[string, unknown, unknown]>([
    ['a non-object', 'x', { logic: 'and', children: [] }],
    ['an array', [], { logic: 'and', children: [] }],
    ['logic other than "or"', { logic: 'OR', children: [] }, { logic: 'and', children: [] }],
    [
      'the older flat list',
      { logic: 'or', conditions: [{ id: 'a', property: 'name', operator: 'contains', value: 'x' }] },
      { logic: 'or', children: [{ type: 'condition', id: 'a', property: 'name', operator: 'contains', value: 'x' }] },
    ],
    [
      'is_false as is_not true, is_true as is true',
      {
        children: [
          { id: 'a', property: 'flag', operator: 'is_false' },
          { id: 'b', property: 'flag', operator: 'is_true', value: false },
        ],
      },
      {
        logic: 'and',
        children: [
          { type: 'condition', id: 'a', property: 'flag', operator: 'is_not', value: true },
          { type: 'condition', id: 'b', property: 'flag', operator: 'is', value: true },
        ],
      },
    ],
    [
      'dropped nodes, a missing operator, a bad unit',
      { children: [{ property: '' }, { type: 'weird' }, 7, { id: 'k', property: 'size', sizeUnit: 'TB', value: 2 }] },
      { logic: 'and', children: [{ type: 'condition', id: 'k', property: 'size', operator: 'contains', value: 2 }] },
    ],
    [
      'a nested group keeps its id and reads its own logic',
      {
        children: [
          {
            type: 'group',
            id: 'g',
            logic: 'or',
            children: [{ id: 'x', type: 'condition', property: 'name', operator: 'equals', value: 'a', sizeUnit: 'KB' }],
          },
        ],
      },
      {
        logic: 'and',
        children: [
          {
            type: 'group',
            id: 'g',
            logic: 'or',
            children: [{ type: 'condition', id: 'x', property: 'name', operator: 'equals', value: 'a', sizeUnit: 'KB' }],
          },
        ],
      },
    ],
  ])('%s', (_name, raw, expected) => {
    expect(normalizeFilterTree(raw)).toEqual(expected);
  });

  it('gives missing ids fresh version 4 UUIDs', () => {
    const t = normalizeFilterTree({ children: [{ type: 'group', children: [{ property: 'name' }] }] });
    const g = t.children[0] as { id: string; children: { id: string }[] };
    for (const id of [g.id, g.children[0].id]) expect(id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});

describe('operators', () => {
  const day = (h: number, m: number) => new Date(2024, 4, 10, h, m).getTime();
  it.each<[string, unknown, unknown, boolean]>([
    ['is_empty', undefined, undefined, true],
    ['is_empty', '  ', undefined, true],
    ['is_empty', [], undefined, true],
    ['is_empty', 'a', undefined, false],
    ['is_empty', 0, undefined, false],
    ['is_not_empty', undefined, undefined, false],
    ['is_not_empty', 0, undefined, true],
    ['is_true', true, undefined, true],
    ['is_false', undefined, undefined, true],
    ['is_false', true, undefined, false],
    ['is', true, true, true],
    ['is', undefined, false, false],
    ['is_not', undefined, true, true],
    ['is_not', true, true, false],
    ['is_not', false, false, false],
    ['contains', 'Report.PDF', 'pdf', true],
    ['not_contains', 'Report.PDF', 'pdf', false],
    ['equals', 'ABC', 'abc', true],
    ['is_not', 'abc', 'ABC', false],
    ['starts_with', 'Photo 1', 'photo', true],
    ['ends_with', 'Photo 1', 'photo', false],
    ['gt', 5, 4, true],
    ['lte', 4, 4, true],
    ['neq', 4, 4, false],
    ['is', day(23, 59), day(0, 1), true],
    ['is_before', day(0, 1), day(23, 59), false],
    ['is_after', new Date(2024, 4, 11).getTime(), day(0, 1), true],
    ['contains', ['Red', 'blue'], 'red', true],
    ['not_contains', ['Red', 'blue'], 'green', true],
    ['contains', 'anything', undefined, true],
    ['gt', 'text', 3, true],
    ['bogus', 'a', 'b', true],
  ])('%s on %j with %j → %s', (operator, v, c, expected) => {
    expect(applyFilterOperator(operator, v, c)).toBe(expected);
  });

  // An entry without a value fails what asks for a value and passes what rules one out; a condition
  // without a value, or an operator of another type, still lets it pass.
  const DAY = new Date(2024, 4, 10).getTime();
  it.each<[string, unknown, boolean]>([
    ['is', 'opt-1', false],
    ['equals', 'x', false],
    ['contains', 'x', false],
    ['starts_with', 'x', false],
    ['ends_with', 'x', false],
    ['eq', 0, false],
    ['lt', 5, false],
    ['gt', -5, false],
    ['lte', 5, false],
    ['gte', 0, false],
    ['is', DAY, false],
    ['is_before', DAY, false],
    ['is_after', DAY, false],
    ['is_on_or_before', DAY, false],
    ['is_on_or_after', DAY, false],
    ['is_not', 'opt-1', true],
    ['not_equals', 'x', true],
    ['not_contains', 'x', true],
    ['neq', 0, true],
    ['is_not', DAY, true],
    ['is', undefined, true],
    ['contains', '', true],
    ['gt', null, true],
    ['bogus', 'x', true],
  ])('an absent value under %s %j → %s', (operator, c, expected) => {
    expect(applyFilterOperator(operator, undefined, c)).toBe(expected);
    expect(applyFilterOperator(operator, null, c)).toBe(expected);
  });

  it('an entry without a metadata value or a workspace cell fails "is" and passes "is not"', () => {
    const ctx: FilterEvalContext = {
      metadata: { fieldType: () => 'dynamic-enum', value: (f) => (f.name === 'a.jpg' ? 'Canon' : undefined) },
      workspace: {
        property: (id) => (id === 'status' ? { id: 'status', type: 'status' } : undefined),
        cell: (f, id) => (id === 'status' && f.name === 'a.jpg' ? { value: 'in-progress', state: 'ready' } : undefined),
      },
    };
    const names = ['a.jpg', 'b.jpg', 'c.jpg'];
    const keep = (c: FilterConditionNode) => names.filter((n) => conditionAccepts(c, file(n), ctx));
    expect(keep(cond('status', 'is', 'in-progress'))).toEqual(['a.jpg']);
    expect(keep(cond('status', 'is_not', 'in-progress'))).toEqual(['b.jpg', 'c.jpg']);
    expect(keep(cond('status', 'is'))).toEqual(names);
    expect(keep(cond('meta:exif:make', 'is', 'canon'))).toEqual(['a.jpg']);
    expect(keep(cond('meta:exif:make', 'is_not', 'canon'))).toEqual(['b.jpg', 'c.jpg']);
    expect(keep(cond('created', 'is_after', 0))).toEqual([]);
  });

  it.each<[string, FilterConditionNode, FileEntry, boolean]>([
    ['contains without a value keeps everything', cond('name', 'contains'), file('x'), true],
    ['is empty on a name never matches', cond('name', 'is_empty'), file('x'), false],
    ['size gt 1 MB keeps larger files', cond('size', 'gt', 1, 'MB'), file('big', { size: 1048577 }), true],
    ['size gt 1 MB drops exactly 1 MB', cond('size', 'gt', 1, 'MB'), file('edge', { size: 1048576 }), false],
    ['a size without unit counts as MB', cond('size', 'lt', 1), file('small', { size: 1000 }), true],
    ['size in KB', cond('size', 'gte', 2, 'KB'), file('k', { size: 2048 }), true],
    ['a folder size compares like a file size', cond('size', 'gt', 1, 'B'), { ...dir('d'), size: 10 }, true],
    ['extension is lower-cased', cond('extension', 'is', 'jpg'), file('A.JPG'), true],
    ['a folder has no extension', cond('extension', 'is_empty'), dir('x.d'), true],
    ['type reads "Folder"', cond('type', 'is', 'folder'), dir('d'), true],
    ['an unknown field is absent', cond('nope', 'is_empty'), file('a'), true],
  ])('%s', (_name, c, entry, expected) => {
    expect(conditionAccepts(c, entry)).toBe(expected);
  });

  it('reads metadata by field type and fails a condition on a formula still computing', () => {
    const values: Record<string, unknown> = { 'cam:iso': '400', 'cam:flash': 'yes', 'cam:tags': 'one', 'cam:when': '2024-05-10' };
    const types: Record<string, string> = { iso: 'number', flash: 'boolean', tags: 'array', when: 'date' };
    const ctx: FilterEvalContext = {
      metadata: { fieldType: (_p, k) => types[k], value: (_f, p, k) => values[`${p}:${k}`] },
      workspace: {
        property: (id) =>
          id === 'f' ? { id: 'f', type: 'formula', outputKind: 'number' } : id === 'tags' ? { id: 'tags', type: 'tags' } : undefined,
        cell: (_f, id) => (id === 'f' ? { value: 3, state: 'loading' } : undefined),
      },
    };
    const a = file('a.jpg');
    expect(conditionAccepts(cond('meta:cam:iso', 'gte', 400), a, ctx)).toBe(true);
    expect(conditionAccepts(cond('meta:cam:flash', 'is', true), a, ctx)).toBe(false);
    expect(conditionAccepts(cond('meta:cam:tags', 'contains', 'ONE'), a, ctx)).toBe(true);
    expect(conditionAccepts(cond('meta:cam:when', 'is', new Date(2024, 4, 10, 12).getTime()), a, ctx)).toBe(true);
    expect(conditionAccepts(cond('f', 'is_empty'), a, ctx)).toBe(false);
    expect(conditionAccepts(cond('tags', 'is_empty'), a, ctx)).toBe(true);
  });

  it('evaluates nested and/or groups, and an empty group accepts all', () => {
    const tree = normalizeFilterTree({
      logic: 'and',
      children: [
        { property: 'extension', operator: 'is', value: 'txt' },
        {
          type: 'group',
          logic: 'or',
          children: [
            { property: 'name', operator: 'starts_with', value: 'a' },
            { property: 'name', operator: 'starts_with', value: 'b' },
          ],
        },
        { type: 'group', logic: 'and', children: [] },
      ],
    });
    expect(['a.txt', 'b.txt', 'c.txt', 'a.md'].filter((n) => groupAccepts(tree, file(n)))).toEqual(['a.txt', 'b.txt']);
  });
});

describe('the field picker and value choices', () => {
  it('lists built-ins, defined metadata columns whose field still exists, all metadata on request, workspace properties, with unique labels', () => {
    const src = {
      metadataColumns: [
        { id: 'meta:exif:iso', label: 'ISO', providerId: 'exif', fieldKey: 'iso' },
        { id: 'meta:exif:gone', label: 'Gone', providerId: 'exif', fieldKey: 'gone' },
      ],
      providers: [
        {
          id: 'exif',
          name: 'EXIF',
          schema: {
            fields: [
              { key: 'iso', label: 'ISO', type: 'number' },
              { key: 'made', label: 'Created', type: 'date' },
            ],
          },
        },
        { id: 'audio', schema: { fields: [{ key: 'iso', label: 'ISO', type: 'string' }] } },
      ],
      workspaceProperties: [
        { id: 'p1', type: 'relation', name: 'Links' },
        { id: 'p2', type: 'formula', name: 'F' },
        { id: 'p3', type: 'status', name: 'Status', options: [{ id: 'o', value: 'Open' }] },
        { id: 'p4', type: 'rollup', outputKind: 'date', name: 'Due' },
      ],
    };
    expect(buildFilterProperties(src).map((p) => [p.id, p.type, p.label])).toEqual([
      ['name', 'text', 'Name'],
      ['extension', 'dynamic-enum', 'Extension'],
      ['type', 'dynamic-enum', 'Kind'],
      ['size', 'number', 'Size'],
      ['created', 'date', 'Created'],
      ['modified', 'date', 'Modified'],
      ['meta:exif:iso', 'number', 'ISO'],
      ['p3', 'status', 'Status'],
      ['p4', 'date', 'Due'],
    ]);
    const all = buildFilterProperties(src, true).map((p) => [p.id, p.label]);
    expect(all).toContainEqual(['created', 'Created (created)']);
    expect(all).toContainEqual(['meta:exif:made', 'Created (EXIF)']);
    expect(all).toContainEqual(['meta:exif:iso', 'ISO (EXIF)']);
    expect(all).toContainEqual(['meta:audio:iso', 'ISO (audio)']);
  });

  it('offers the listing’s extensions by code units and its kinds, and metadata values by the provider or the cache', () => {
    const files = [file('b.TXT'), file('a.png'), file('c.txt'), file('noext'), dir('dir.d'), { ...dir('..') }];
    expect(dynamicFilterOptions(files, 'extension').map((o) => o.value)).toEqual(['png', 'txt']);
    const kinds = dynamicFilterOptions(files, 'type').map((o) => o.value);
    expect(kinds).toContain('Folder');
    expect(kinds).toEqual([...new Set(kinds)].sort());
    const metadata = {
      fieldType: () => 'dynamic-enum',
      value: (f: FileEntry) => (f.name === 'a.png' ? ['Canon', ' '] : f.name === 'c.txt' ? 'Nikon' : null),
    };
    expect(dynamicFilterOptions(files, 'meta:cam:make', { metadata }).map((o) => o.value)).toEqual(['Canon', 'Nikon']);
    expect(dynamicFilterOptions(files, 'meta:cam:make', { metadata, providerValues: () => [{ value: 'x', label: 'X' }] })).toEqual([
      { value: 'x', label: 'X' },
    ]);
    expect(dynamicFilterOptions(files, 'name')).toEqual([]);
  });
});

describe('FilterService', () => {
  it('adds conditions with type defaults, sub-groups with one condition, ungroups and prunes emptied groups', () => {
    const demand: string[] = [];
    const s = new FilterService({
      requestActiveViewSemanticDemand: () => demand.push('d'),
      propertySources: () => ({
        workspaceProperties: [
          { id: 'done', type: 'boolean', name: 'Done' },
          { id: 'stars', type: 'rating', name: 'Stars' },
        ],
      }),
    });
    const size = s.addCondition('size')!;
    s.addCondition('done');
    s.addCondition('stars');
    expect(s.conditions.map((c) => [c.property, c.operator, c.value, c.sizeUnit])).toEqual([
      ['size', 'eq', undefined, 'MB'],
      ['done', 'is', true, undefined],
      ['stars', 'eq', 1, undefined],
    ]);
    const g = s.addSubGroup()!;
    const inner = s.filterGroup.children[3];
    expect(inner).toMatchObject({ type: 'group', id: g, logic: 'or', children: [{ property: 'name', operator: 'contains' }] });
    s.addCondition('name', 'contains', 'x', g);
    s.ungroup(g);
    expect(s.filterGroup.children.map((c) => c.type)).toEqual(['condition', 'condition', 'condition', 'condition', 'condition']);
    const g2 = s.addSubGroup()!;
    const only = (s.filterGroup.children.find((c) => c.type === 'group' && c.id === g2) as { children: { id: string }[] }).children[0].id;
    s.removeCondition(only);
    expect(s.filterGroup.children.some((c) => c.type === 'group')).toBe(false);
    s.updateCondition(size, { property: 'name', operator: 'contains', value: undefined, sizeUnit: undefined });
    expect(s.conditions[0]).toEqual({ type: 'condition', id: size, property: 'name', operator: 'contains' });
    s.setLogic(null, 'or');
    s.clearConditions();
    expect(s.filterGroup).toEqual({ logic: 'or', children: [] });
    expect(demand.length).toBeGreaterThan(5);
  });

  it('filterEntries keeps what the predicate keeps, and gives the listing itself when nothing is hidden', () => {
    const s = new FilterService();
    const entries = [file('a.png'), file('.hidden.png'), dir('sub'), file('b.tmp'), dir('.git'), file('..'), file('c.txt'), dir('pics')];
    const plain = [file('a.png'), dir('sub'), file('c.txt'), file('..')];
    // filter tree, scope, show files, show hidden, hidden globs
    const states: [{ property: string; operator: string; value: string }[] | null, 'current' | 'flatten', boolean, boolean, string[]][] = [
      [null, 'current', true, false, []],
      [null, 'current', true, true, []],
      [null, 'current', true, false, ['*.tmp', '.DS_Store']],
      [null, 'current', true, true, ['/p/sub']],
      [null, 'current', false, false, []],
      [null, 'flatten', true, false, []],
      [[{ property: 'name', operator: 'contains', value: 'p' }], 'current', true, false, []],
      [[{ property: 'name', operator: 'contains', value: 'p' }], 'flatten', true, true, ['*.tmp']],
    ];
    for (const [children, scope, showFiles, showHidden, globs] of states) {
      s.clear();
      if (children) s.filterGroup = { children };
      s.filterScope = scope;
      s.showFiles = showFiles;
      for (const list of [entries, plain]) {
        const expected = list.filter(s.createPredicate(showHidden, globs));
        const kept = s.filterEntries(list, showHidden, globs);
        expect({ children, scope, showFiles, showHidden, globs, kept: kept.map((f) => f.name) }).toEqual({
          children,
          scope,
          showFiles,
          showHidden,
          globs,
          kept: expected.map((f) => f.name),
        });
        if (expected.length === list.length && !children && showFiles) expect(kept).toBe(list);
      }
    }
  });

  it('predicate: flatten keeps only media files that pass, current drops failing folders, show-files off keeps folders', () => {
    const s = new FilterService();
    const entries = [file('a.png'), file('b.txt'), file('sub.png'), dir('sub'), dir('pics'), file('.hidden.png')];
    const shown = () => entries.filter(s.createPredicate(false, [])).map((f) => f.name);
    expect(shown()).toEqual(['a.png', 'b.txt', 'sub.png', 'sub', 'pics']);
    s.filterGroup = { children: [{ property: 'name', operator: 'contains', value: 's' }] };
    expect(shown()).toEqual(['sub.png', 'sub', 'pics']);
    s.filterScope = 'flatten';
    expect(shown()).toEqual(['sub.png']);
    s.filterScope = 'workspaceFlat';
    expect(s.filterScope).toBe('current');
    s.clear();
    s.showFiles = false;
    expect(shown()).toEqual(['sub', 'pics']);
  });
});

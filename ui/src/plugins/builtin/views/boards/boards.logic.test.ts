import { describe, expect, it, vi } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { FilterTree } from '$features/explorer/views/manager/filter.logic';
import {
  NO_VALUE_COLUMN_KEY,
  boardCellDropMutations,
  boardColumnCreationMutation,
  boardColumnDropWrite,
  buildBoardColumns,
  buildBoardGroupRows,
  inferBoardCreationFilterMutations,
  mergeBoardCreationMutations,
  readBoardsOptions,
  removeFromColumnValue,
  type BoardValue,
} from './boards.logic';
import {
  defaultBoardsColumnPropertyId,
  resolveBoardsColumnPropertyId,
  type BoardProperty,
} from '$features/explorer/views/manager/board-columns.logic';
import { createBoardColumnProperty } from './board-column-selector.logic';
import { NEW_PAGE_HIDDEN_TOAST, NEW_PAGE_PROPERTIES_ERROR_TOAST, openNewBoardPage, type NewBoardPageDeps } from './boards-new-page.logic';

const file = (name: string, dir = false): FileEntry =>
  ({
    name,
    path: `/ws/${name}`,
    is_file: !dir,
    is_dir: dir,
    is_workspace: false,
    size: 0,
    created: null,
    modified: null,
    exif_data: null,
  }) as FileEntry;

const opt = (id: string, value: string, sortOrder: number, color?: string) => ({
  id,
  value,
  sortOrder,
  ...(color ? { color: { kind: 'theme', token: color } } : {}),
});

const priority: BoardProperty = {
  id: 'prio',
  type: 'select',
  displayName: 'Priority',
  config: { options: [opt('high', 'High', 0, 'red'), opt('low', 'Low', 1)] },
};
const status: BoardProperty = {
  id: 'st',
  type: 'status',
  displayName: 'Status',
  config: { options: [opt('todo', 'Open', 0), opt('done', 'Done', 1)] },
};
const labels: BoardProperty = {
  id: 'ms',
  type: 'multi-select',
  displayName: 'Labels',
  config: { options: [opt('a', 'A', 0), opt('b', 'B', 1), opt('c', 'C', 2)] },
};
const tags: BoardProperty = { id: 'tags', type: 'tags', displayName: 'Tags', config: { options: [opt('x', 'x', 0)] } };
const rating: BoardProperty = { id: 'rating', type: 'rating', displayName: 'Rating' };
const check: BoardProperty = { id: 'ok', type: 'boolean', displayName: 'Reviewed' };
const text: BoardProperty = { id: 'txt', type: 'text', displayName: 'Note' };

/** A value reader over a table path → property → value. */
const reader = (table: Record<string, Record<string, BoardValue>>) => (f: FileEntry, id: string) => table[f.name]?.[id] ?? null;
const keysOf = (cols: ReturnType<typeof buildBoardColumns>) => cols.map((c) => [c.key, c.files.map((f) => f.name)]);

describe('the column property', () => {
  it.each([
    ['status before select, whatever the schema order', [text, priority, status], null, 'st'],
    ['select before tags and multi-select', [labels, tags, priority], null, 'prio'],
    ['tags before multi-select', [labels, tags], null, 'tags'],
    ['a stored eligible choice wins', [status, priority], 'prio', 'prio'],
    ['a stored choice with the column prefix', [status, priority], 'prop_prio', 'prio'],
    ['a stored id of a deleted property falls back', [status, priority], 'gone', 'st'],
    ['a stored id of an ineligible type falls back', [status, text], 'txt', 'st'],
    ['no eligible property', [text, rating], null, null],
  ] as const)('%s', (_, props, stored, expected) => {
    expect(resolveBoardsColumnPropertyId(props as readonly BoardProperty[], stored)).toBe(expected);
  });

  it('the default alone ignores stored ids', () => {
    expect(defaultBoardsColumnPropertyId([priority, status])).toBe('st');
  });
});

describe('columns', () => {
  it('one per option in option order, then "No {name}"; folders and ".." never take part; a deleted option goes to no value', () => {
    const files = [file('..', true), file('sub', true), file('b.md'), file('a.md'), file('c.md'), file('d.md')];
    const cols = buildBoardColumns(
      priority,
      files,
      reader({
        'b.md': { prio: { valueText: 'low' } },
        'a.md': { prio: { valueText: 'high' } },
        'c.md': { prio: { valueText: 'deleted-option' } },
      }),
    );
    expect(cols.map((c) => [c.key, c.title, c.noValue])).toEqual([
      ['high', 'High', false],
      ['low', 'Low', false],
      [NO_VALUE_COLUMN_KEY, 'No Priority', true],
    ]);
    // Pane order is kept inside the columns.
    expect(keysOf(cols)).toEqual([
      ['high', ['a.md']],
      ['low', ['b.md']],
      [NO_VALUE_COLUMN_KEY, ['c.md', 'd.md']],
    ]);
    expect(cols[0].color).toEqual({ kind: 'theme', token: 'red' });
  });

  it('options follow their sort order, not their place in the list', () => {
    const p: BoardProperty = { id: 'p', type: 'select', config: { options: [opt('z', 'Z', 2), opt('y', 'Y', 0), opt('x', 'X', 1)] } };
    expect(buildBoardColumns(p, [], () => null).map((c) => c.key)).toEqual(['y', 'x', 'z', NO_VALUE_COLUMN_KEY]);
  });

  it('a multi-select file shows in every selected column; none with a column → no value', () => {
    const cols = buildBoardColumns(
      labels,
      [file('two.md'), file('stale.md'), file('none.md')],
      reader({ 'two.md': { ms: { selectedOptions: ['a', 'b'] } }, 'stale.md': { ms: { selectedOptions: ['gone'] } } }),
    );
    expect(keysOf(cols)).toEqual([
      ['a', ['two.md']],
      ['b', ['two.md']],
      ['c', []],
      [NO_VALUE_COLUMN_KEY, ['stale.md', 'none.md']],
    ]);
  });

  it('a select value kept as a selection list is read as its first option', () => {
    expect(keysOf(buildBoardColumns(priority, [file('l.md')], reader({ 'l.md': { prio: { selectedOptions: ['low'] } } })))[1]).toEqual([
      'low',
      ['l.md'],
    ]);
  });
});

describe('drops without grouping', () => {
  it.each([
    ['select to another option', priority, 'high', 'low', { valueText: 'high' }, { kind: 'set', value: { valueText: 'low' } }],
    ['select to no value clears', priority, 'high', NO_VALUE_COLUMN_KEY, { valueText: 'high' }, { kind: 'clear' }],
    ['same column sends nothing', priority, 'high', 'high', { valueText: 'high' }, { kind: 'none' }],
    [
      'multi-select adds the option at the end',
      labels,
      'a',
      'c',
      { selectedOptions: ['a', 'b'] },
      { kind: 'set', value: { selectedOptions: ['a', 'b', 'c'] } },
    ],
    ['multi-select already holding the option sends nothing', labels, 'a', 'b', { selectedOptions: ['a', 'b'] }, { kind: 'none' }],
    ['tags to no value clears', tags, 'x', NO_VALUE_COLUMN_KEY, { selectedOptions: ['x'] }, { kind: 'clear' }],
    ['multi-select from no value', labels, NO_VALUE_COLUMN_KEY, 'a', null, { kind: 'set', value: { selectedOptions: ['a'] } }],
  ] as const)('%s', (_, p, from, to, current, expected) => {
    expect(boardColumnDropWrite(p, from, to, current as BoardValue | null)).toEqual(expected);
  });

  it('"Remove from this column" keeps the other options', () => {
    expect(removeFromColumnValue({ selectedOptions: ['a', 'b', 'c'] }, 'b')).toEqual({ selectedOptions: ['a', 'c'] });
  });
});

describe('rows', () => {
  const groups = vi.fn((list: readonly FileEntry[]) => [{ id: 'g', label: 'All', files: [...list], presentation: 'plain' as const }]);

  it('grouping by Rating descending: 1 to 5 stars, then "No Rating"; files by their integer rating', () => {
    const files = [file('five.md'), file('half.md'), file('none.md'), file('dir', true)];
    const { compatible, rows } = buildBoardGroupRows(
      priority,
      { property: rating, direction: 'desc' },
      files,
      reader({ 'five.md': { rating: { valueNumber: 5 } }, 'half.md': { rating: { valueNumber: 2.5 } } }),
      groups,
    );
    expect(compatible).toBe(true);
    expect(rows.map((r) => [r.group.id, r.group.label, r.group.files.map((f) => f.name)])).toEqual([
      ['rating_1', '★', []],
      ['rating_2', '★★', []],
      ['rating_3', '★★★', []],
      ['rating_4', '★★★★', []],
      ['rating_5', '★★★★★', ['five.md']],
      ['__none__', 'No Rating', ['half.md', 'none.md']],
    ]);
    expect(rows[4].target).toEqual({ valueNumber: 5 });
    expect(rows[5].target).toBeNull();
    expect(rows[4].cells.get(NO_VALUE_COLUMN_KEY)!.map((f) => f.name)).toEqual(['five.md']);
  });

  it('status rows by sort order then value; checkbox rows; unknown option → "__none__"', () => {
    const st: BoardProperty = {
      id: 'st',
      type: 'status',
      displayName: 'Status',
      config: { options: [opt('b', 'Beta', 1), opt('z', 'Zed', 0), opt('a', 'Alpha', 1)] },
    };
    const r = buildBoardGroupRows(
      priority,
      { property: st, direction: 'asc' },
      [file('x.md')],
      reader({ 'x.md': { st: { valueText: 'gone' } } }),
      groups,
    );
    expect(r.rows.map((x) => [x.group.id, x.group.presentation])).toEqual([
      ['z', 'option-chip'],
      ['a', 'option-chip'],
      ['b', 'option-chip'],
      ['__none__', 'plain'],
    ]);
    expect(r.rows[0].target).toEqual({ valueText: 'z' });
    expect(r.rows[3].group.files.map((f) => f.name)).toEqual(['x.md']);
    const c = buildBoardGroupRows(
      priority,
      { property: check, direction: 'asc' },
      [file('t.md'), file('f.md'), file('n.md')],
      reader({ 't.md': { ok: { valueBoolean: true } }, 'f.md': { ok: { valueBoolean: false } } }),
      groups,
    );
    expect(c.rows.map((x) => [x.group.id, x.group.label, x.target, x.group.files.map((f) => f.name)])).toEqual([
      ['__true__', 'Checked', { valueBoolean: true }, ['t.md']],
      ['__false__', 'Unchecked', { valueBoolean: false }, ['f.md']],
      ['__none__', 'No Reviewed', null, ['n.md']],
    ]);
  });

  it.each([
    ['the column property itself', priority],
    ['a Text property', text],
    ['a built-in field (no property)', undefined],
  ])("grouping by %s uses the pane's groups, without drops", (_, property) => {
    const r = buildBoardGroupRows(priority, { property, direction: 'asc' }, [file('a.md'), file('dir', true)], () => null, groups);
    expect(r.compatible).toBe(false);
    expect(r.rows.map((x) => [x.group.id, x.target, x.group.files.map((f) => f.name)])).toEqual([['g', undefined, ['a.md']]]);
  });

  it('a cell drop writes the column and the row together', () => {
    expect(boardCellDropMutations(priority, 'low', { valueText: 'high' }, rating, { valueNumber: 3 })).toEqual([
      { propertyId: 'prio', value: { valueText: 'low' } },
      { propertyId: 'rating', value: { valueNumber: 3 } },
    ]);
    expect(boardCellDropMutations(labels, 'c', { selectedOptions: ['a'] }, status, null)).toEqual([
      { propertyId: 'ms', value: { selectedOptions: ['a', 'c'] } },
      { propertyId: 'st', value: null },
    ]);
    expect(boardCellDropMutations(labels, NO_VALUE_COLUMN_KEY, { selectedOptions: ['a'] }, status, { valueText: 'done' })[0]).toEqual({
      propertyId: 'ms',
      value: null,
    });
  });
});

describe('new page placement', () => {
  const props = [
    priority,
    status,
    tags,
    labels,
    text,
    rating,
    check,
    { id: 'f', type: 'formula' } as BoardProperty,
    { id: 'd', type: 'date' } as BoardProperty,
  ];
  const cond = (property: string, operator: string, value?: unknown) => ({
    type: 'condition' as const,
    id: `${property}-${operator}`,
    property,
    operator,
    ...(value !== undefined ? { value: value as never } : {}),
  });
  const tree = (logic: 'and' | 'or', ...children: FilterTree['children']): FilterTree => ({ logic, children });

  it('Status is Done and Tags contains x, "New page" in the High column: Priority High, Status Done, Tags [x]', () => {
    const inferred = inferBoardCreationFilterMutations(tree('and', cond('st', 'is', 'done'), cond('tags', 'contains', 'x')), props);
    expect(mergeBoardCreationMutations([boardColumnCreationMutation(priority, 'high')], inferred, props)).toEqual([
      { propertyId: 'prio', value: { valueText: 'high' } },
      { propertyId: 'st', value: { valueText: 'done' } },
      { propertyId: 'tags', value: { selectedOptions: ['x'] } },
    ]);
  });

  it.each([
    ['"or" on one property with different values pins nothing', tree('or', cond('st', 'is', 'done'), cond('st', 'is', 'todo')), []],
    [
      '"or" with the same value keeps it',
      tree('or', cond('st', 'is', 'done'), cond('st', 'is', 'done')),
      [{ propertyId: 'st', value: { valueText: 'done' } }],
    ],
    [
      '"or" keeps the options common to all children',
      tree(
        'or',
        { type: 'group', id: 'g1', logic: 'and', children: [cond('ms', 'contains', 'a'), cond('ms', 'contains', 'b')] },
        cond('ms', 'contains', 'b'),
      ),
      [{ propertyId: 'ms', value: { selectedOptions: ['b'] } }],
    ],
    ['"or" needs every child to constrain the property', tree('or', cond('st', 'is', 'done'), cond('txt', 'equals', 'x')), []],
    [
      '"and" joins option lists',
      tree('and', cond('ms', 'contains', 'a'), cond('ms', 'contains', 'b')),
      [{ propertyId: 'ms', value: { selectedOptions: ['a', 'b'] } }],
    ],
    [
      '"and" with conflicting values drops the property for the rest of the group',
      tree('and', cond('st', 'is', 'done'), cond('st', 'is', 'todo'), cond('st', 'is', 'done')),
      [],
    ],
    [
      'each type by its operator',
      tree(
        'and',
        cond('txt', 'equals', 'hi'),
        cond('rating', 'eq', 4),
        cond('ok', 'is', true),
        cond('d', 'is', 86_400_000),
        cond('prio', 'is_empty'),
      ),
      [
        { propertyId: 'txt', value: { valueText: 'hi' } },
        { propertyId: 'rating', value: { valueNumber: 4 } },
        { propertyId: 'ok', value: { valueBoolean: true } },
        { propertyId: 'd', value: { valueDate: 86_400_000 } },
        { propertyId: 'prio', value: null },
      ],
    ],
    [
      'other operators, Formula and unknown properties pin nothing',
      tree('and', cond('txt', 'contains', 'x'), cond('f', 'equals', 'x'), cond('nope', 'is', 'x'), cond('rating', 'gt', 2)),
      [],
    ],
  ] as const)('%s', (_, t, expected) => {
    expect(inferBoardCreationFilterMutations(t as FilterTree, props)).toEqual(expected);
  });

  it('the filter tree is not changed; explicit tags options come first in the union', () => {
    const t = tree('and', cond('tags', 'contains', 'y'));
    const before = JSON.stringify(t);
    const inferred = inferBoardCreationFilterMutations(t, props);
    expect(JSON.stringify(t)).toBe(before);
    expect(mergeBoardCreationMutations([boardColumnCreationMutation(tags, 'x')], inferred, props)).toEqual([
      { propertyId: 'tags', value: { selectedOptions: ['x', 'y'] } },
    ]);
    expect(
      mergeBoardCreationMutations(
        [boardColumnCreationMutation(priority, NO_VALUE_COLUMN_KEY)],
        [{ propertyId: 'prio', value: { valueText: 'low' } }],
        props,
      ),
    ).toEqual([{ propertyId: 'prio', value: null }]);
  });

  function deps(over: Partial<NewBoardPageDeps> = {}) {
    const calls: string[] = [];
    const d: NewBoardPageDeps = {
      folder: '/ws',
      properties: props,
      filter: tree('and', cond('st', 'is', 'done')),
      createFile: async () => '/ws/New page.md',
      refresh: async () => calls.push('refresh'),
      write: async (path, name, m) => (calls.push(`write ${path} ${name} ${JSON.stringify(m)}`), true),
      isVisible: () => true,
      selectAndOpen: async (p) => calls.push(`open ${p}`),
      toast: (kind, t) => calls.push(`toast ${kind} ${t.id}`),
      ...over,
    };
    return { d, calls };
  }

  it('creates, refreshes, writes the merged placement in one write, then selects and opens', async () => {
    const { d, calls } = deps();
    expect(await openNewBoardPage([boardColumnCreationMutation(priority, 'low')], d)).toBe('/ws/New page.md');
    expect(calls).toEqual([
      'refresh',
      `write /ws/New page.md New page.md ${JSON.stringify([
        { propertyId: 'prio', value: { valueText: 'low' } },
        { propertyId: 'st', value: { valueText: 'done' } },
      ])}`,
      'open /ws/New page.md',
    ]);
  });

  it('a failed placement keeps the page open with the error toast; a hidden one gets the info toast; a dismissed dialog does nothing', async () => {
    const failed = deps({ write: async () => false });
    await openNewBoardPage([], failed.d);
    expect(failed.calls.slice(1)).toEqual([`toast error ${NEW_PAGE_PROPERTIES_ERROR_TOAST.id}`, 'open /ws/New page.md']);
    const hidden = deps({ isVisible: () => false });
    await openNewBoardPage([], hidden.d);
    expect(hidden.calls.slice(2)).toEqual([`toast info ${NEW_PAGE_HIDDEN_TOAST.id}`, 'open /ws/New page.md']);
    const dismissed = deps({ createFile: async () => null });
    expect(await openNewBoardPage([], dismissed.d)).toBeNull();
    expect(dismissed.calls).toEqual([]);
    expect([NEW_PAGE_PROPERTIES_ERROR_TOAST.duration, NEW_PAGE_HIDDEN_TOAST.duration]).toEqual([8000, 6000]);
  });
});

describe('Configure Board Columns', () => {
  it('a Status starts with three options with fresh ids; Tags come from the global tags', async () => {
    const created: unknown[] = [];
    const manager = {
      createProperty: async (name: string, type: string, config?: Record<string, unknown> | null) => (
        created.push([name, type, config]),
        { id: 'new' }
      ),
      createTagsPropertyFromGlobalTags: async (name?: string) => (created.push(['tags', name]), { id: 'tags' }),
    };
    let n = 0;
    expect(await createBoardColumnProperty(manager, 'status', () => `id-${n++}`)).toBe('new');
    expect(created[0]).toEqual([
      'Status',
      'status',
      {
        options: [
          { id: 'id-0', value: 'Not Started', color: { kind: 'theme', token: 'gray' }, sortOrder: 0 },
          { id: 'id-1', value: 'In Progress', color: { kind: 'theme', token: 'yellow' }, sortOrder: 1 },
          { id: 'id-2', value: 'Done', color: { kind: 'theme', token: 'green' }, sortOrder: 2 },
        ],
      },
    ]);
    expect(await createBoardColumnProperty(manager, 'multi-select')).toBe('new');
    expect(created[1]).toEqual(['Multi-select', 'multi-select', null]);
    expect(await createBoardColumnProperty(manager, 'tags')).toBe('tags');
    expect(created[2]).toEqual(['tags', 'Tags']);
    expect(await createBoardColumnProperty({ ...manager, createProperty: async () => null }, 'select')).toBeNull();
  });
});

describe('options', () => {
  it('defaults, and unknown preview and orientation values', () => {
    expect(readBoardsOptions(() => undefined)).toEqual({
      cardPreview: 'none',
      thumbnailOrientation: 'square',
      compactProperties: true,
      showColoredBoardColumnBackgrounds: true,
    });
    const o = readBoardsOptions((k) => ({ cardPreview: 'weird', thumbnailOrientation: 'tall', compactProperties: false })[k]);
    expect([o.cardPreview, o.thumbnailOrientation, o.compactProperties]).toEqual(['thumbnail', 'square', false]);
  });
});

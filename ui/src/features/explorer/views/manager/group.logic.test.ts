import { describe, expect, it } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { dateBucket, getAvailableGroupProperties, groupFiles } from './group.logic';
import type { WorkspaceValueSource } from './sort.logic';

const f = (name: string, extra: Partial<FileEntry> = {}): FileEntry => ({
  name,
  path: `/d/${name}`,
  is_dir: false,
  is_file: true,
  size: 0,
  ...extra,
});
const d = (name: string) => f(name, { is_dir: true, is_file: false });
const NOW = new Date(2026, 11, 19, 10, 30).getTime();
const at = (y: number, m: number, day: number, h = 12) => new Date(y, m, day, h).getTime();
const summary = (groups: ReturnType<typeof groupFiles>) => groups.map((g) => [g.id, g.label, g.files.map((x) => x.name)]);

describe('date buckets', () => {
  it.each([
    [at(2026, 11, 19, 0), 'today', 'Today', 0],
    [at(2026, 11, 18, 23), 'yesterday', 'Yesterday', 1],
    [at(2026, 11, 13), 'this_week', 'This Week', 2],
    [at(2026, 10, 20), 'this_month', 'This Month', 3],
    [at(2026, 0, 2), 'this_year', 'This Year', 4],
    [at(2023, 5, 1), 'year_2023', '2023', 8],
    [at(2026, 11, 25), 'this_week', 'This Week', 2],
    [0, '__none__', 'No Date', 999],
    [null, '__none__', 'No Date', 999],
  ])('%s → %s', (time, id, label, rank) => {
    expect(dateBucket(time, NOW)).toEqual({ id, label, sortOrder: rank });
  });
});

describe('groupFiles', () => {
  it('one "All Files" group when grouping is off', () => {
    expect(groupFiles([f('a')], null)).toEqual([{ id: '__all__', label: 'All Files', files: [f('a')], presentation: 'plain' }]);
  });

  it('by modified: Today, Yesterday, then years; descending reverses; ".." leads the first group', () => {
    const list = [
      d('..'),
      f('old', { modified: at(2023, 2, 3) }),
      f('today', { modified: at(2026, 11, 19, 8) }),
      f('never'),
      f('yday', { modified: at(2026, 11, 18) }),
    ];
    expect(summary(groupFiles(list, 'modified', 'asc', { now: NOW }))).toEqual([
      ['today', 'Today', ['..', 'today']],
      ['yesterday', 'Yesterday', ['yday']],
      ['year_2023', '2023', ['old']],
      ['__none__', 'No Date', ['never']],
    ]);
    expect(summary(groupFiles(list, 'modified', 'desc', { now: NOW })).map((g) => g[0])).toEqual([
      '__none__',
      'year_2023',
      'yesterday',
      'today',
    ]);
  });

  it('by extension and kind, the no-value bucket last in both directions', () => {
    const list = [f('b.JPG'), d('dir'), f('README'), f('a.jpg'), f('x.txt')];
    expect(summary(groupFiles(list, 'extension'))).toEqual([
      ['jpg', '.jpg', ['b.JPG', 'a.jpg']],
      ['txt', '.txt', ['x.txt']],
      ['__folder__', 'Folders', ['dir']],
      ['__none__', 'No Extension', ['README']],
    ]);
    expect(summary(groupFiles(list, 'extension', 'desc')).map((g) => g[0])).toEqual(['__folder__', 'txt', 'jpg', '__none__']);
    expect(summary(groupFiles(list, 'type')).map((g) => g[1])).toEqual(['Folders', 'Image', 'Plain text', 'Unknown']);
  });

  const props = {
    tags: {
      id: 'tags',
      type: 'tags',
      name: 'Tags',
      options: [
        { id: 't1', value: 'Red', color: 'red', sortOrder: 0 },
        { id: 't2', value: 'Blue', sortOrder: 1 },
      ],
    },
    stars: { id: 'stars', type: 'rating', name: 'Stars' },
    done: { id: 'done', type: 'boolean', name: 'Done' },
    title: { id: 'title', type: 'text', name: 'Title' },
    f: { id: 'f', type: 'formula', name: 'Total', outputKind: 'number' },
  } as const;
  const cells: Record<string, Record<string, { value: unknown; state?: string }>> = {
    '/d/a': { tags: { value: ['t1', 't2'] }, stars: { value: 5 }, done: { value: true }, f: { value: 3 } },
    '/d/b': { tags: { value: ['t2'] }, stars: { value: 2 }, f: { value: null, state: 'pending' } },
    '/d/c': { tags: { value: [] }, f: { value: 10 } },
  };
  const workspace: WorkspaceValueSource = {
    property: (id) => (props as Record<string, (typeof props)[keyof typeof props]>)[id] as never,
    cell: (file, id) => cells[file.path]?.[id],
    properties: () => Object.values(props) as never,
  };
  const list = ['a', 'b', 'c'].map((n) => f(n));

  it('by tags: a file with two tags is in both groups; "No Tags" last either way', () => {
    const asc = groupFiles(list, 'tags', 'asc', { workspace });
    expect(summary(asc)).toEqual([
      ['t1', 'Red', ['a']],
      ['t2', 'Blue', ['a', 'b']],
      ['__none__', 'No Tags', ['c']],
    ]);
    expect(asc[0]).toMatchObject({ presentation: 'option-chip', color: 'red', sortOrder: 0 });
    expect(groupFiles(list, 'tags', 'desc', { workspace }).map((g) => g.id)).toEqual(['t2', 't1', '__none__']);
  });

  it('by rating, boolean and formula', () => {
    expect(summary(groupFiles(list, 'stars', 'asc', { workspace }))).toEqual([
      ['rating_5', '★★★★★', ['a']],
      ['rating_2', '★★', ['b']],
      ['__none__', 'No Rating', ['c']],
    ]);
    expect(summary(groupFiles(list, 'done', 'asc', { workspace }))).toEqual([
      ['__true__', 'Checked', ['a']],
      ['__false__', 'Unchecked', ['b', 'c']],
    ]);
    expect(summary(groupFiles(list, 'f', 'asc', { workspace }))).toEqual([
      ['formula_3', '3', ['a']],
      ['formula_10', '10', ['c']],
      ['__formula_pending__', 'Updating…', ['b']],
    ]);
    expect(summary(groupFiles(list, 'missing', 'asc', { workspace }))).toEqual([['__none__', 'No Value', ['a', 'b', 'c']]]);
  });

  it('offers the built-in fields, then the groupable workspace properties', () => {
    expect(getAvailableGroupProperties().map((p) => p.id)).toEqual(['extension', 'type', 'created', 'modified']);
    expect(getAvailableGroupProperties(workspace).map((p) => [p.id, p.type])).toEqual([
      ['extension', 'text'],
      ['type', 'text'],
      ['created', 'date'],
      ['modified', 'date'],
      ['tags', 'multi-select'],
      ['stars', 'rating'],
      ['done', 'boolean'],
      ['f', 'text'],
    ]);
  });
});

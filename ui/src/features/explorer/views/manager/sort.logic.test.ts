import { describe, expect, it, vi } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import {
  compareMetadataValues,
  compareText,
  createComparator,
  settleSortedList,
  sortFiles,
  sortFilesLazily,
  type MetadataValueSource,
  type SortCriterion,
} from './sort.logic';

const f = (name: string, extra: Partial<FileEntry> = {}): FileEntry => ({
  name,
  path: `/d/${name}`,
  is_dir: false,
  is_file: true,
  size: 0,
  ...extra,
});
const d = (name: string, extra: Partial<FileEntry> = {}): FileEntry => f(name, { is_dir: true, is_file: false, ...extra });
const names = (list: FileEntry[]) => list.map((e) => e.name);
const by = (property: string, order: 'asc' | 'desc' = 'asc'): SortCriterion[] => [{ property, order }];

describe('sortFiles', () => {
  const mixed = [
    f('b.txt', { size: 50 }),
    d('Zeta', { size: 10 }),
    f('a.txt', { size: 300 }),
    d('alpha', { size: 500 }),
    f('c.txt', { size: 50 }),
  ];

  it.each([
    // criteria, folders first, expected
    [by('name'), true, ['alpha', 'Zeta', 'a.txt', 'b.txt', 'c.txt']],
    [by('name', 'desc'), true, ['Zeta', 'alpha', 'c.txt', 'b.txt', 'a.txt']],
    [by('size', 'desc'), true, ['alpha', 'Zeta', 'a.txt', 'b.txt', 'c.txt']],
    [by('size', 'desc'), false, ['alpha', 'a.txt', 'b.txt', 'c.txt', 'Zeta']],
    [by('size'), false, ['Zeta', 'b.txt', 'c.txt', 'a.txt', 'alpha']],
    [[{ property: 'unknown-field', order: 'desc' }], true, ['alpha', 'Zeta', 'a.txt', 'b.txt', 'c.txt']],
  ] as const)('%j folders first %s', (criteria, foldersFirst, expected) => {
    expect(names(sortFiles(mixed, criteria, { foldersFirst }))).toEqual(expected);
  });

  it('puts ".." first whatever the order, and drops entries that are neither folder nor file', () => {
    const list = [f('z'), d('..', { path: '/' }), f('socket', { is_file: false }), d('a')];
    expect(names(sortFiles(list, by('name', 'desc'), { foldersFirst: false }))).toEqual(['..', 'z', 'a']);
    expect(names(sortFiles(list, by('size', 'desc')))).toEqual(['..', 'a', 'z']);
  });

  it('compares names by collation: case and accents after letters, digits as text', () => {
    const list = ['file2', 'Banana', 'file10', 'apple', 'banana', 'Äpfel', 'éclair', 'Eclair', '_x', '10'].map((n) => f(n));
    expect(names(sortFiles(list, by('name')))).toEqual([
      '_x',
      '10',
      'Äpfel',
      'apple',
      'banana',
      'Banana',
      'Eclair',
      'éclair',
      'file10',
      'file2',
    ]);
    // The Part's own example: runs of digits are not numbers.
    expect(names(sortFiles([f('file2'), f('file10')], by('name')))).toEqual(['file10', 'file2']);
  });

  it('reads missing sizes and times as 0 and keeps name order among ties in both directions', () => {
    const list = [f('b', { modified: 2000 }), f('c', { modified: null }), f('a', { modified: 2000 }), f('d')];
    expect(names(sortFiles(list, by('modified')))).toEqual(['c', 'd', 'a', 'b']);
    expect(names(sortFiles(list, by('modified', 'desc')))).toEqual(['a', 'b', 'c', 'd']);
    expect(names(sortFiles([f('y', { size: 5 }), f('x', { size: 5 })], by('size', 'desc')))).toEqual(['x', 'y']);
  });

  it('sorts by kind, extension and format; then by a second criterion', () => {
    const list = [f('song.MP3'), f('notes'), f('b.png'), d('dir'), f('a.png'), f('trailing.')];
    expect(names(sortFiles(list, by('type'), { foldersFirst: false }))).toEqual([
      'song.MP3',
      'dir',
      'a.png',
      'b.png',
      'notes',
      'trailing.',
    ]);
    expect(names(sortFiles(list, by('extension'), { foldersFirst: false }))).toEqual([
      'dir',
      'notes',
      'trailing.',
      'song.MP3',
      'a.png',
      'b.png',
    ]);
    expect(names(sortFiles(list, by('fileType'), { foldersFirst: false }))).toEqual([
      'dir',
      'song.MP3',
      'a.png',
      'b.png',
      'notes',
      'trailing.',
    ]);
    const two: SortCriterion[] = [
      { property: 'extension', order: 'desc' },
      { property: 'name', order: 'desc' },
    ];
    expect(names(sortFiles(list, two, { foldersFirst: false }))).toEqual(['b.png', 'a.png', 'song.MP3', 'trailing.', 'notes', 'dir']);
  });

  it('keeps the input order of entries that compare equal (stable)', () => {
    const list = [f('same', { path: '/1/same' }), f('same', { path: '/2/same' }), f('same', { path: '/0/same' })];
    expect(sortFiles(list, by('name', 'desc')).map((e) => e.path)).toEqual(['/1/same', '/2/same', '/0/same']);
    expect(sortFiles(list, by('size')).map((e) => e.path)).toEqual(['/1/same', '/2/same', '/0/same']);
  });

  it('orders like the collator on a large mixed corpus (the fast path agrees exactly)', () => {
    const parts = [
      'IMG_',
      'img ',
      'Photo-',
      'résumé',
      'Übersicht',
      'a',
      'A',
      'zz',
      '~',
      '(1)',
      '.',
      'ÉTÉ',
      'naïve',
      'x\u0301',
      '中文',
      '😀',
    ];
    let seed = 7;
    const rnd = (n: number) => (seed = (seed * 1103515245 + 12345) % 2 ** 31) % n;
    const list: FileEntry[] = [];
    for (let i = 0; i < 4000; i++) {
      let name = '';
      for (let k = 0, n = 1 + rnd(4); k < n; k++) name += parts[rnd(parts.length)] + (rnd(3) === 0 ? String(rnd(200)) : '');
      list.push(f(name, { path: `/d/${i}` }));
    }
    const collator = new Intl.Collator(undefined, { usage: 'sort' });
    const expected = [...list].sort((a, b) => collator.compare(a.name, b.name));
    expect(sortFiles(list, by('name')).map((e) => e.path)).toEqual(expected.map((e) => e.path));
    const descending = [...list].sort((a, b) => collator.compare(b.name, a.name));
    expect(sortFiles(list, by('name', 'desc')).map((e) => e.path)).toEqual(descending.map((e) => e.path));
    for (let i = 1; i < expected.length; i++)
      expect(Math.sign(compareText(expected[i - 1].name, expected[i].name))).toBe(
        Math.sign(collator.compare(expected[i - 1].name, expected[i].name)),
      );
  });
});

describe("small lists before the names' fast table is made", () => {
  it('sort as they do after it, and as the collator does', async () => {
    vi.resetModules();
    const fresh = await import('./sort.logic');
    const list = [
      'file2',
      'Banana',
      'file10',
      'apple',
      'banana',
      'Äpfel',
      'éclair',
      'Eclair',
      '_x',
      '10',
      ' a',
      '-b',
      'B.txt',
      'b.txt',
    ].map((n, i) => f(n, { path: `/d/${i}`, size: i % 3 }));
    const orders = () =>
      [by('name'), by('name', 'desc'), by('size'), by('size', 'desc')].map((c) => fresh.sortFiles(list, c).map((e) => e.path));
    const before = orders();
    expect(fresh.compareText('B', 'b')).toBe(new Intl.Collator(undefined, { usage: 'sort' }).compare('B', 'b'));
    fresh.prepareTextOrder();
    expect(orders()).toEqual(before);
    const collator = new Intl.Collator(undefined, { usage: 'sort' });
    expect(before[0]).toEqual([...list].sort((a, b) => collator.compare(a.name, b.name)).map((e) => e.path));
  });
});

describe('sortFiles on large lists agrees with the plain comparator', () => {
  let seed = 99;
  const rnd = (n: number) => (seed = (seed * 1103515245 + 12345) % 2 ** 31) % n;
  const stems = ['IMG_', 'img_', 'Report ', 'résumé', 'Ärger', 'zeta', '東京', 'Ωmega', 'notes-', 'a'];
  const exts = ['jpg', 'JPG', 'txt', 'pdf', '', 'tar.gz', 'mp3'];
  const list: FileEntry[] = [];
  for (let i = 0; i < 3000; i++) {
    const ext = exts[rnd(exts.length)];
    const name = `${stems[rnd(stems.length)]}${rnd(40)}${ext ? `.${ext}` : ''}`;
    list.push(
      f(name, { path: `/d/${i}`, is_dir: rnd(10) === 0, is_file: true, size: rnd(5) * 100, modified: rnd(3) === 0 ? null : rnd(4) * 1000 }),
    );
  }
  it.each([
    [[{ property: 'name', order: 'asc' }]],
    [
      [
        { property: 'name', order: 'desc' },
        { property: 'size', order: 'asc' },
      ],
    ],
    [[{ property: 'size', order: 'desc' }]],
    [
      [
        { property: 'type', order: 'asc' },
        { property: 'modified', order: 'desc' },
      ],
    ],
    [
      [
        { property: 'extension', order: 'desc' },
        { property: 'name', order: 'desc' },
      ],
    ],
    [
      [
        { property: 'modified', order: 'asc' },
        { property: 'fileType', order: 'asc' },
      ],
    ],
  ] as SortCriterion[][][])('%j', (criteria) => {
    const folders = list.filter((e) => e.is_dir);
    const files = list.filter((e) => !e.is_dir);
    const cmp = createComparator(criteria, { foldersFirst: false });
    const stable = (items: FileEntry[]) =>
      items
        .map((e, i) => ({ e, i }))
        .sort((a, b) => cmp(a.e, b.e) || a.i - b.i)
        .map((x) => x.e.path);
    expect(sortFiles(list, criteria).map((e) => e.path)).toEqual([...stable(folders), ...stable(files)]);
  });
});

describe('sortFilesLazily gives the list sortFiles gives', () => {
  let seed = 5;
  const rnd = (n: number) => (seed = (seed * 1103515245 + 12345) % 2 ** 31) % n;
  const stems = ['IMG_', 'img_', 'Report ', 'résumé', 'Ärger', 'zeta', '東京', 'x\u0301', 'file-0', 'a', 'A', '..', ''];
  const exts = ['jpg', 'JPG', 'txt', '', 'tar.gz'];
  const list: FileEntry[] = [];
  for (let i = 0; i < 2500; i++) {
    const ext = exts[rnd(exts.length)];
    const name = `${stems[rnd(stems.length)]}${rnd(3) ? rnd(60) : ''}${ext ? `.${ext}` : ''}` || 'same';
    list.push(
      f(name, {
        path: `/d/${i}`,
        is_dir: rnd(8) === 0,
        is_file: rnd(50) !== 0,
        size: rnd(4) * 100,
        modified: rnd(3) === 0 ? null : rnd(5) * 1000,
      }),
    );
  }
  list.push(d('..', { path: '/' }), f('same', { path: '/d/same-1' }), f('same', { path: '/d/same-2' }));
  const lead = [d('..', { path: '/up' })];
  const paths = (items: readonly FileEntry[]) => items.map((e) => e.path);

  it.each([
    [by('name'), true],
    [by('name', 'desc'), false],
    [
      [
        { property: 'size', order: 'desc' },
        { property: 'name', order: 'asc' },
      ],
      true,
    ],
    [[{ property: 'modified', order: 'asc' }], false],
    [
      [
        { property: 'extension', order: 'desc' },
        { property: 'size', order: 'asc' },
      ],
      true,
    ],
    [[{ property: 'unknown-field', order: 'asc' }], true],
  ] as [SortCriterion[], boolean][])('%j folders first %s', (criteria, foldersFirst) => {
    const expected = paths([...lead, ...sortFiles(list, criteria, { foldersFirst })]);
    // Heads inside the folders, across folders and files, inside the files, the whole list and more.
    for (const headCount of [0, 1, 2, 40, 400, 1200, expected.length - 1, expected.length, 5000]) {
      const lazy = sortFilesLazily(list, criteria, { foldersFirst }, headCount, lead);
      expect(lazy.length).toBe(expected.length);
      const shown = Math.min(headCount, expected.length);
      for (let i = 0; i < shown; i++) expect(lazy[i].path, `entry ${i} of a head of ${headCount}`).toBe(expected[i]);
      expect(paths(lazy)).toEqual(expected);
    }
  });

  it('sorts the rest on any read past the head, and settleSortedList sorts it at once', () => {
    const expected = sortFiles(list, by('name'));
    const reads: [string, (l: readonly FileEntry[]) => unknown, unknown][] = [
      ['an index past the head', (l) => l[10].path, expected[10].path],
      ['the last index', (l) => l[l.length - 1].path, expected.at(-1)!.path],
      ['past the end', (l) => l[expected.length], undefined],
      ['a search', (l) => l.findIndex((e) => e.path === expected[2000].path), 2000],
      ['iteration', (l) => [...l].map((e) => e.path), paths(expected)],
      ['its keys', (l) => Object.keys(l).length, expected.length],
      ['a key test', (l) => String(expected.length - 1) in l, true],
      ['a copy', (l) => l.slice(5, 8).map((e) => e.path), paths(expected.slice(5, 8))],
      ['as text', (l) => (JSON.parse(JSON.stringify(l)) as FileEntry[])[1500].path, expected[1500].path],
      ['a non-canonical index', (l) => (l as unknown as Record<string, unknown>)['01'], undefined],
      ['its kind', (l) => Array.isArray(l) && l instanceof Array, true],
    ];
    for (const [what, read, value] of reads) expect(read(sortFilesLazily(list, by('name'), {}, 10)), what).toEqual(value);
    const settled = sortFilesLazily(list, by('name'), {}, 10);
    settleSortedList(settled);
    settleSortedList(expected);
    expect(paths(settled)).toEqual(paths(expected));
    expect(Array.isArray(sortFilesLazily(list, by('name'), {}, 5000))).toBe(true);
  });

  it('sorts at once by metadata or workspace values, which may change before a later read', () => {
    let reads = 0;
    const metadata: MetadataValueSource = { fieldType: () => 'number', value: (file) => (reads++, file.size) };
    const criteria = by('meta:exif:iso');
    const lazy = sortFilesLazily(list, criteria, { metadata }, 10);
    const now = reads;
    expect(now).toBeGreaterThan(list.length);
    expect(paths(lazy)).toEqual(paths(sortFiles(list, criteria, { metadata })));
    reads = 0;
    void lazy[2000];
    expect(reads).toBe(0);
  });
});

describe('metadata and comparator', () => {
  it.each([
    // type, a, b, ascending sign
    ['number', 1, 2, -1],
    ['number', null, 2, 1],
    ['number', 'NaN', 2, 1],
    ['number', null, undefined, 0],
    ['boolean', true, false, 1],
    ['date', '2020-01-01', '2021-01-01', -1],
    ['date', 'not a date', '2021-01-01', 1],
    ['array', [1, 2], [1], 1],
    ['string', 'b', 'a', 1],
    ['dynamic-enum', undefined, 'a', 1],
  ] as const)('%s %j vs %j', (type, a, b, sign) => {
    expect(Math.sign(compareMetadataValues(type, a, b))).toBe(sign);
  });

  it('a metadata number field puts missing values last ascending and first descending', () => {
    const values: Record<string, unknown> = { '/d/a': 3, '/d/b': null, '/d/c': 1, '/d/d': 'x' };
    const metadata: MetadataValueSource = {
      fieldType: (p, k) => (p === 'exif' && k === 'iso' ? 'number' : undefined),
      value: (file) => values[file.path],
    };
    const list = ['a', 'b', 'c', 'd'].map((n) => f(n));
    expect(names(sortFiles(list, by('meta:exif:iso'), { metadata }))).toEqual(['c', 'a', 'b', 'd']);
    expect(names(sortFiles(list, by('meta:exif:iso', 'desc'), { metadata }))).toEqual(['b', 'd', 'a', 'c']);
    // Unknown field, unparsable id or no pane: the criterion ties and names decide.
    for (const id of ['meta:exif:nope', 'meta::iso', 'meta:exif:'])
      expect(names(sortFiles(list, by(id, 'desc'), { metadata }))).toEqual(['a', 'b', 'c', 'd']);
    expect(names(sortFiles(list, by('meta:exif:iso')))).toEqual(['a', 'b', 'c', 'd']);
  });

  it('compares workspace cells by property type', () => {
    const props: Record<string, { id: string; type: string; options?: { id: string; value: string; sortOrder: number }[] }> = {
      status: {
        id: 'status',
        type: 'status',
        options: [
          { id: 'done', value: 'Done', sortOrder: 2 },
          { id: 'todo', value: 'To do', sortOrder: 1 },
        ],
      },
      tags: { id: 'tags', type: 'tags' },
    };
    const cells: Record<string, Record<string, unknown>> = {
      '/d/a': { status: 'done', tags: ['x'] },
      '/d/b': { status: 'todo', tags: ['x', 'y'] },
      '/d/c': {},
    };
    const workspace = {
      property: (id: string) => props[id],
      cell: (file: FileEntry, id: string) => (id in (cells[file.path] ?? {}) ? { value: cells[file.path][id] } : undefined),
    };
    const list = ['a', 'b', 'c'].map((n) => f(n));
    expect(names(sortFiles(list, by('status'), { workspace }))).toEqual(['b', 'a', 'c']);
    expect(names(sortFiles(list, by('tags', 'desc'), { workspace }))).toEqual(['b', 'a', 'c']);
    expect(names(sortFiles(list, by('tags'), { workspace }))).toEqual(['c', 'a', 'b']);
  });

  it('the comparator alone orders ".." and folders first', () => {
    const cmp = createComparator(by('name', 'desc'));
    expect(names([f('a'), d('b'), d('..')].sort(cmp))).toEqual(['..', 'b', 'a']);
  });
});

import { describe, expect, test } from 'vitest';
import table from './bulk-rename-cases.json';
import {
  DEFAULT_BULK_RENAME_OPTIONS,
  buildBulkRenamePreview,
  bulkRenameDestination,
  canonicalBulkRenameValue,
  getBulkRenameVariableGroups,
  hasNestedBulkRenameSelection,
  insertToken,
  metadataVariableKey,
  parseBulkRenameTemplate,
  splitBulkRenameName,
  validateBulkRenameName,
  type BulkRenameItem,
} from './bulk-rename.logic';

const item = (name: string, isDir = false, folder = '/cases/work'): BulkRenameItem => ({
  name,
  path: `${folder}/${name}`,
  is_dir: isDir,
  is_file: !isDir,
});

describe('the shared table of previews (the native plan check reads it too)', () => {
  for (const c of table.cases) {
    test(c.title, () => {
      const items = c.items.map((i) => item(i.name, (i as { isDir?: boolean }).isDir === true));
      const preview = buildBulkRenamePreview({
        items,
        pattern: c.pattern,
        template: c.template,
        options: { ...DEFAULT_BULK_RENAME_OPTIONS, ...((c as { options?: object }).options ?? {}) },
        platform: 'linux',
      });
      expect(
        preview.rows.map((r) => ({
          name: r.item.name,
          status: r.status,
          proposed: r.proposed,
          ...(r.message ? { message: r.message } : {}),
        })),
      ).toEqual(
        c.items.map((i) => ({
          name: i.name,
          status: i.status,
          proposed: i.proposed,
          ...((i as { message?: string }).message ? { message: (i as { message?: string }).message } : {}),
        })),
      );
      expect(preview.renameRows.map((r) => r.item.name)).toEqual(c.items.filter((i) => i.status === 'changed').map((i) => i.name));
    });
  }
});

describe('templates', () => {
  test.each([
    ['{{file.stem', 'Unclosed variable token'],
    ['{{  }}', 'Empty variable token'],
    ['{{file.metadata["a|b]}}', 'Unterminated quote in variable'],
    ['{{file.index|pad:0}}', 'pad width must be between 1 and 100'],
    ['{{file.index|pad:101}}', 'pad width must be between 1 and 100'],
    ['{{file.index||upper}}', 'Empty modifier'],
    ['{{file.index|shout}}', 'Unknown variable modifier "shout"'],
    ['{{file.size}}', 'Unknown variable "file.size"'],
    ['{{file.metadata["a\\b"]["c"]}}', 'Unknown variable "file.metadata["a\\b"]["c"]"'],
  ])('%s is refused with %s', (template, error) => {
    expect(parseBulkRenameTemplate(template)).toEqual({ ok: false, error });
    // The error marks every row and names nothing to rename.
    const p = buildBulkRenamePreview({
      items: [item('a.txt'), item('b.txt')],
      pattern: 'a',
      template,
      options: DEFAULT_BULK_RENAME_OPTIONS,
      platform: 'linux',
    });
    expect(p.templateError).toBe(error);
    expect(p.rows.every((r) => r.status === 'invalid' && r.message === error)).toBe(true);
    expect(p.renameRows).toEqual([]);
  });

  test('metadata variables are listed once each, in order of first appearance, with pipes inside quotes kept', () => {
    const r = parseBulkRenameTemplate('{{file.metadata.created}}-{{file.metadata["p.x"]["a|b"] | upper}}-{{file.metadata.created|trim}}');
    expect(r.ok).toBe(true);
    if (!r.ok) return;
    expect(r.template.metadataVariables).toEqual([
      {
        key: metadataVariableKey('korvel.metadata.base', 'created'),
        providerId: 'korvel.metadata.base',
        fieldKey: 'created',
        shortForm: 'created',
      },
      { key: 'p.x\0a|b', providerId: 'p.x', fieldKey: 'a|b' },
    ]);
  });

  test('values: dates as UTC calendar dates, numbers, lists and what counts as missing', () => {
    // 23:30 on 1 March west of UTC is already 2 March in UTC.
    expect(canonicalBulkRenameValue(new Date('2024-03-01T23:30:00-05:00'))).toBe('2024-03-02');
    expect(canonicalBulkRenameValue(new Date(NaN))).toBeNull();
    expect(canonicalBulkRenameValue(0.1 + 0.2)).toBe('0.30000000000000004');
    expect(canonicalBulkRenameValue(Infinity)).toBeNull();
    expect(canonicalBulkRenameValue([1, 'b', true])).toBe('1, b, true');
    expect(canonicalBulkRenameValue([1, ''])).toBeNull();
    expect(canonicalBulkRenameValue('')).toBeNull();
    expect(canonicalBulkRenameValue({ a: 1 })).toBeNull();
  });

  test('a missing metadata value excludes only that item; pad keeps the sign first', () => {
    const key = metadataVariableKey('p', 'n');
    const items = [item('a.txt'), item('b.txt'), item('c.txt')];
    const values = new Map<string, Map<string, unknown>>([
      [items[0].path, new Map<string, unknown>([[key, -7]])],
      [items[2].path, new Map<string, unknown>([[key, '+3.5']])],
    ]);
    const p = buildBulkRenamePreview({
      items,
      pattern: '^',
      template: '{{file.metadata["p"]["n"]|pad:4}}_',
      options: DEFAULT_BULK_RENAME_OPTIONS,
      platform: 'linux',
      metadataValues: values,
    });
    expect(p.rows.map((r) => [r.status, r.proposed, r.message])).toEqual([
      ['changed', '-007_a.txt', undefined],
      ['invalid', 'b.txt', 'A referenced metadata value is unavailable'],
      ['changed', '+3.5_c.txt', undefined],
    ]);
  });

  test('items still loading take no number and are not renamed', () => {
    const items = [item('x1.txt'), item('x2.txt'), item('x3.txt')];
    const p = buildBulkRenamePreview({
      items,
      pattern: '\\d',
      template: '{{file.index}}of{{file.total}}',
      options: DEFAULT_BULK_RENAME_OPTIONS,
      platform: 'linux',
      loading: new Set([items[0].path]),
    });
    expect(p.rows.map((r) => [r.status, r.proposed ?? r.message])).toEqual([
      ['loading', 'Loading metadata…'],
      ['changed', 'x1of2.txt'],
      ['changed', 'x2of2.txt'],
    ]);
  });
});

describe('names and paths', () => {
  test('stem and extension', () => {
    expect(splitBulkRenameName('a.tar.gz', false)).toEqual({ stem: 'a.tar', extension: 'gz' });
    expect(splitBulkRenameName('.bashrc', false)).toEqual({ stem: '.bashrc', extension: '' });
    expect(splitBulkRenameName('end.', false)).toEqual({ stem: 'end.', extension: '' });
    expect(splitBulkRenameName('dir.d', true)).toEqual({ stem: 'dir.d', extension: '' });
  });

  test.each([
    ['a', 'linux', null],
    ['a\\b', 'linux', null],
    ['a\\b', 'windows', 'Name contains a path separator'],
    ['a?b', 'windows', 'Name contains a character Windows does not allow'],
    ['a.', 'windows', 'Windows names cannot end with a dot or space'],
    ['con.txt', 'windows', '"CON" is reserved by Windows'],
    ['con.txt', 'macos', null],
    ['\ud83d.txt', 'linux', 'Name contains an incomplete Unicode character'],
    ['\ud83d\ude00.txt', 'linux', null],
  ] as const)('%s on %s', (name, platform, message) => {
    expect(validateBulkRenameName(name, platform)).toBe(message);
  });

  test('a pattern that splits a character in two is excluded before the native check sees it', () => {
    const p = buildBulkRenamePreview({
      items: [item('\ud83d\ude00.txt')],
      pattern: '.$',
      template: '',
      options: DEFAULT_BULK_RENAME_OPTIONS,
      platform: 'linux',
    });
    expect(p.rows[0]).toMatchObject({ status: 'invalid', message: 'Name contains an incomplete Unicode character' });
  });

  test('destinations and nesting', () => {
    expect(bulkRenameDestination(item('a'), 'b')).toBe('/cases/work/b');
    expect(bulkRenameDestination({ name: 'a', path: 'C:\\x\\a', is_dir: false }, 'b')).toBe('C:\\x\\b');
    expect(bulkRenameDestination({ name: 'a', path: '/a', is_dir: false }, 'b')).toBe('/b');
    expect(hasNestedBulkRenameSelection(['/w/a', '/w/a/b.txt'])).toBe(true);
    expect(hasNestedBulkRenameSelection(['/w/a', '/w/ab'])).toBe(false);
    expect(hasNestedBulkRenameSelection(['C:\\W\\A', 'c:\\w\\a\\b'])).toBe(true);
    const p = buildBulkRenamePreview({
      items: [item('a', true), item('b.txt', false, '/cases/work/a')],
      pattern: 'a',
      template: 'z',
      options: DEFAULT_BULK_RENAME_OPTIONS,
      platform: 'linux',
    });
    expect(
      p.rows.every((r) => r.status === 'invalid' && r.message === 'Rename parent folders and their selected descendants separately'),
    ).toBe(true);
  });

  test('a syntax error of the pattern shows the engine message', () => {
    const p = buildBulkRenamePreview({
      items: [item('a')],
      pattern: '(',
      template: '',
      options: DEFAULT_BULK_RENAME_OPTIONS,
      platform: 'linux',
    });
    expect(p.patternError).toMatch(/./);
    expect(p.rows[0].status).toBe('invalid');
  });
});

test('the variable menu: file groups, then one group per provider without unsafe or duplicated fields', () => {
  const groups = getBulkRenameVariableGroups([
    {
      id: 'korvel.metadata.base',
      name: 'File',
      schema: {
        fields: [
          { key: 'size', label: 'Size' },
          { key: 'duration', label: 'Duration' },
        ],
      },
    },
    {
      id: 'x.exif',
      name: 'EXIF',
      schema: {
        fields: [
          { key: 'x.exif:iso', label: 'ISO' },
          { key: 'bad"key', label: 'Bad' },
        ],
      },
    },
    { id: 'x.empty', name: 'Empty', schema: { fields: [{ key: 'q\\', label: 'Q' }] } },
  ]);
  expect(groups.map((g) => g.title)).toEqual(['File', 'File metadata', 'File', 'EXIF']);
  expect(groups[0].entries.map((e) => e.token)).toEqual([
    '{{file.currentName}}',
    '{{file.stem}}',
    '{{file.extension}}',
    '{{file.parentName}}',
    '{{file.index}}',
    '{{file.total}}',
  ]);
  expect(groups[2].entries).toEqual([{ label: 'Duration', token: '{{file.metadata["korvel.metadata.base"]["duration"]}}' }]);
  expect(groups[3].entries).toEqual([{ label: 'ISO', token: '{{file.metadata["x.exif"]["x.exif:iso"]}}' }]);
  expect(insertToken('ab', '{{t}}', 1, 2)).toEqual({ text: 'a{{t}}', caret: 6 });
  expect(insertToken('ab', '{{t}}', null, null)).toEqual({ text: 'ab{{t}}', caret: 7 });
});

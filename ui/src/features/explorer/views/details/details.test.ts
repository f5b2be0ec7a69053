import { describe, expect, it } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { formatMetadataFieldPlainText } from '$features/metadata/metadata-display.logic';
import { displayName, formatFileSize, getCellDisplayValue, getSizeCellView, renameSelectionEnd } from './details-format';
import { buildDetailsLayout, buildGroupedItems, itemIndexAtOffset, pinnedHeaderIndex } from './details-layout';
import {
  buildDetailsColumnHeaderMenuItems,
  dropIndexAt,
  headerSortState,
  sortCriteriaForHeaderClick,
  sortCriteriaForMenu,
} from './details-header';
import { INVALID_NAME_MESSAGE, performRename } from './rename-utils';
import { mergeColumnStates, factoryFileColumnConfigForViewMode } from '../columns/column-layout.logic';
import { BUILTIN_COLUMNS } from '../columns/column-definitions';

const file = (name: string, extra: Partial<FileEntry> = {}): FileEntry => ({
  name,
  path: `/d/${name}`,
  is_dir: false,
  is_file: true,
  size: 0,
  ...extra,
});
const dir = (name: string) => file(name, { is_dir: true, is_file: false });

describe('cell formatters', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1 KB'],
    [1536, '1.5 KB'],
    [1.5 * 1024 ** 2, '1.5 MB'],
    [3 * 1024 ** 2, '3 MB'],
    [2 * 1024 ** 4, '2 TB'],
    [5000 * 1024 ** 4, '5000 TB'],
  ])('%d bytes → %s', (n, want) => expect(formatFileSize(n)).toBe(want));

  it('size cells: folders and ".." read "Directory"; files split number and unit', () => {
    expect(getSizeCellView(dir('x')).text).toBe('Directory');
    expect(getSizeCellView(file('..', { is_dir: false })).kind).toBe('directory');
    expect(getSizeCellView(file('a', { size: 1536 }))).toEqual({ kind: 'size', number: '1.5', unit: 'KB', text: '1.5 KB' });
  });

  it.each([
    ['report.final.pdf', false, 'report.final'],
    ['.bashrc', false, '.bashrc'],
    ['noext', false, 'noext'],
    ['photos.2024', true, 'photos.2024'],
    ['..', true, '..'],
  ])('without extensions %s shows as %s', (name, isDir, want) => {
    expect(displayName({ name, is_dir: isDir }, false)).toBe(want);
    expect(displayName({ name, is_dir: isDir }, true)).toBe(name);
  });

  it('display values: folders have no dates and read Folder; modified falls back to created', () => {
    const col = (id: string) => ({ id });
    expect(getCellDisplayValue(dir('x'), col('type'))).toBe('Folder');
    expect(getCellDisplayValue(dir('x'), col('fileType'))).toBe('Folder');
    expect(getCellDisplayValue(dir('x'), col('modified'))).toBe('');
    expect(getCellDisplayValue(file('a.png'), col('fileType'))).toBe('png');
    expect(getCellDisplayValue(file('a.png'), col('type'))).toBe('Image');
    expect(getCellDisplayValue(file('a', { created: 86400000, modified: null }), col('modified'))).toBe(
      getCellDisplayValue(file('a', { created: 86400000 }), col('created')),
    );
    expect(getCellDisplayValue(file('a'), col('prop_x'))).toBe('');
  });

  it("dates read as the File panel reads them, in the saved view's chosen format when it has one", () => {
    const at = new Date(2026, 11, 31, 15, 28).getTime();
    const entry = file('a', { modified: at, created: at });
    expect(getCellDisplayValue(entry, { id: 'modified' })).toBe(formatMetadataFieldPlainText({ value: at, type: 'date' }));
    expect(getCellDisplayValue(entry, { id: 'created' }, undefined, { view: { displayAsOverrides: { created: 'date-iso' } } })).toBe(
      '2026-12-31',
    );
  });

  it('the rename field selects the name up to its last dot, folders and leading-dot names whole', () => {
    expect(renameSelectionEnd('charlie.png', false)).toBe(7);
    expect(renameSelectionEnd('a.b.c', false)).toBe(3);
    expect(renameSelectionEnd('.bashrc', false)).toBe(7);
    expect(renameSelectionEnd('photos.2024', true)).toBe(11);
  });
});

describe('table geometry', () => {
  it('frozen columns sit at the sum of the widths before them, earlier ones above later ones; compact rows are 32 px', () => {
    const l = buildDetailsLayout(
      [
        { id: 'a', width: 100, frozen: true },
        { id: 'b', width: 50, frozen: true },
        { id: 'c', width: 70, frozen: true },
        { id: 'd', width: 90, frozen: false },
      ],
      false,
    );
    expect(l.columns.map((c) => [c.left, c.zIndex, c.lastFrozen])).toEqual([
      [0, 13, false],
      [100, 12, false],
      [150, 11, true],
      [null, null, false],
    ]);
    expect([l.rowHeight, l.iconSize, l.iconSlot, l.gridTemplateColumns, l.totalWidth]).toEqual([42, 20, 20, '100px 50px 70px 90px', 310]);
    const c = buildDetailsLayout([{ id: 'a', width: 100, frozen: false }], true);
    expect([c.rowHeight, c.iconSize, c.iconSlot, c.frozenCount]).toEqual([32, 18, 18, 0]);
  });

  it('grouped items: headers of 32 px plus an 8 px gap after the first, collapsed groups without rows, the pinned header', () => {
    const groups = [
      { id: 'g1', label: 'One', files: [file('a'), file('b')] },
      { id: 'g2', label: 'Two', files: [file('c')] },
      { id: 'g3', label: 'Three', files: [file('d'), file('e')] },
    ];
    const list = buildGroupedItems(
      groups,
      (id) => id === 'g2',
      () => 42,
    );
    expect(list.items.map((i) => (i.kind === 'header' ? `H${i.group.id}@${i.offset}` : `${i.entry.name}@${i.offset}`))).toEqual([
      'Hg1@0',
      'a@32',
      'b@74',
      'Hg2@116',
      'Hg3@156',
      'd@196',
      'e@238',
    ]);
    expect(list.total).toBe(280);
    expect(itemIndexAtOffset(list.offsets, 0)).toBe(0);
    expect(itemIndexAtOffset(list.offsets, 73.9)).toBe(1);
    expect(itemIndexAtOffset(list.offsets, 9999)).toBe(6);
    expect(pinnedHeaderIndex(list, 0)).toBeNull(); // not scrolled past the first header's top
    expect(pinnedHeaderIndex(list, 50)).toBe(0);
    expect(pinnedHeaderIndex(list, 200)).toBe(4);
    const rows = list.items.filter((i) => i.kind === 'row');
    expect(rows.map((r) => r.kind === 'row' && [r.indexInGroup, r.lastInGroup, r.headerIndex])).toEqual([
      [0, false, 0],
      [1, true, 0],
      [0, false, 4],
      [1, true, 4],
    ]);
  });
});

describe('column header', () => {
  it('Ctrl-click: sorted by name descending, Size sorts by size descending; again flips to ascending', () => {
    let criteria = sortCriteriaForHeaderClick([{ property: 'name', order: 'desc' }], 'size');
    expect(criteria).toEqual([{ property: 'size', order: 'desc' }]);
    criteria = sortCriteriaForHeaderClick(criteria, 'size');
    expect(criteria).toEqual([{ property: 'size', order: 'asc' }]);
    expect(
      sortCriteriaForHeaderClick(
        [
          { property: 'name', order: 'asc' },
          { property: 'size', order: 'desc' },
        ],
        'size',
      ),
    ).toEqual([{ property: 'size', order: 'asc' }]);
    expect(
      sortCriteriaForMenu(
        [
          { property: 'name', order: 'asc' },
          { property: 'modified', order: 'asc' },
        ],
        'size',
        'desc',
      ),
    ).toEqual([
      { property: 'size', order: 'desc' },
      { property: 'modified', order: 'asc' },
    ]);
    expect(headerSortState({ sortKey: 'size' }, criteria)).toBe('ascending');
    expect(headerSortState({ sortKey: 'name' }, criteria)).toBe('none');
  });

  it('the column menu: sort entries, wrap switch, freeze toggle, hide refused for the name', () => {
    const defs = new Map(BUILTIN_COLUMNS.map((d) => [d.id, d]));
    const [name, type] = mergeColumnStates(factoryFileColumnConfigForViewMode('details'), defs, false);
    const calls: string[] = [];
    const actions = {
      sort: (o: string) => calls.push(`sort ${o}`),
      setWrapped: (w: boolean) => calls.push(`wrap ${w}`),
      setFrozen: (f: boolean) => calls.push(`freeze ${f}`),
      hide: () => calls.push('hide'),
    };
    const items = buildDetailsColumnHeaderMenuItems(name, actions);
    expect(items.map((i) => ('label' in i ? i.label : i.type))).toEqual([
      'Sort Ascending',
      'Sort Descending',
      'separator',
      'Wrap column',
      'Freeze Column',
      'Hide',
    ]);
    expect(items.find((i) => 'id' in i && i.id === 'hide')).toMatchObject({ disabled: true });
    const typeItems = buildDetailsColumnHeaderMenuItems({ ...type, frozen: true }, actions);
    for (const item of typeItems) {
      if (item.type === 'boolean') void item.onchange(true);
      else if ((item.type === undefined || item.type === 'action') && !item.disabled) void item.action?.();
    }
    expect(calls).toEqual(['sort asc', 'sort desc', 'wrap true', 'freeze false', 'hide']);
  });

  it('a dragged header lands on the column under the pointer', () => {
    expect([dropIndexAt(-5, [100, 50, 80]), dropIndexAt(120, [100, 50, 80]), dropIndexAt(900, [100, 50, 80])]).toEqual([0, 1, 2]);
  });
});

describe('performRename', () => {
  function host(answer: string | Error) {
    const calls: unknown[] = [];
    return {
      calls,
      invoke: async <T>(cmd: string, args: Record<string, unknown>) => {
        calls.push([cmd, args]);
        if (answer instanceof Error) throw answer.message;
        return answer as T;
      },
      refresh: () => void calls.push('refresh'),
      renamed: (_e: FileEntry, a: string, b: string) => void calls.push(['renamed', a, b]),
    };
  }

  it('blank or unchanged names make no call; forbidden characters fail before the command; errors are reported', async () => {
    const h = host('/d/b.txt');
    expect(await performRename(h, file('a.txt'), '  ')).toEqual({ ok: true, newPath: null });
    expect(await performRename(h, file('a.txt'), ' a.txt ')).toEqual({ ok: true, newPath: null });
    expect(await performRename(h, file('a.txt'), 'a/b')).toEqual({ ok: false, error: INVALID_NAME_MESSAGE });
    expect(h.calls).toEqual([]);
    expect(await performRename(h, file('a.txt'), ' b.txt ')).toEqual({ ok: true, newPath: '/d/b.txt' });
    expect(h.calls).toEqual([['rename_path_cmd', { path: '/d/a.txt', newName: 'b.txt' }], ['renamed', '/d/a.txt', '/d/b.txt'], 'refresh']);
    const failing = host(new Error('Destination already exists'));
    expect(await performRename(failing, file('a.txt'), 'b.txt')).toEqual({ ok: false, error: 'Destination already exists' });
    expect(failing.calls).toHaveLength(1);
  });
});

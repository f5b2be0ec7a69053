import { describe, expect, it } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import {
  activePathForColumn,
  browseColumnTo,
  buildColumnPaths,
  columnEntries,
  columnWidth,
  resolveColumnBrowsePath,
  rowEndScrollOffset,
  selectionFallsOutsideColumn,
} from './column-view.logic';

const entry = (path: string, dir = false): FileEntry => ({ name: path.split('/').pop()!, path, is_dir: dir, is_file: !dir, size: 0 });

describe('browse path', () => {
  const state = browseColumnTo('/a/b/c', '/a/b', 4);
  it.each([
    ['no state', null, '/a/b', 4, '/a/b'],
    ['made for this folder and navigation', state, '/a/b', 4, '/a/b/c'],
    ['the same folder written with a trailing separator', state, '/a/b/', 4, '/a/b/c'],
    ['the pane navigated since (same folder)', state, '/a/b', 5, '/a/b'],
    ['the pane is elsewhere', state, '/x', 4, '/x'],
  ] as const)('%s', (_, s, current, revision, expected) => {
    expect(resolveColumnBrowsePath(s, current, revision)).toBe(expected);
  });
});

describe('column paths', () => {
  it.each([
    ['/a/b/c', ['/', '/a', '/a/b', '/a/b/c']],
    ['/', ['/']],
    ['/home', ['/', '/home']],
    ['', []],
    ['C:\\Users\\me', ['C:\\', 'C:\\Users', 'C:\\Users\\me']],
  ])('%s', (path, expected) => {
    expect(buildColumnPaths(path)).toEqual(expected);
  });
});

describe('highlighted item and out-of-column selection', () => {
  const cols = ['/', '/a', '/a/b'];
  it.each([
    [0, null, '/a'],
    [1, '/x/y', '/a/b'],
    [2, '/a/b/f.txt', '/a/b/f.txt'],
    [2, '/a/f.txt', null],
    [2, '/a/b/c/deep.txt', null],
    [2, null, null],
    [3, '/a/b/f.txt', null],
  ] as const)('column %i with focus %s highlights %s', (index, focused, expected) => {
    expect(activePathForColumn(cols, index, focused)).toBe(expected);
  });

  it.each([
    [[], '/a', false],
    [['/a/x', '/a/y'], '/a', false],
    [['/a/x', '/a/b/y'], '/a', true],
    [['/b/x'], '/a', true],
    [['/a/x'], '/a/', false],
  ] as const)('%j outside %s: %s', (selected, column, expected) => {
    expect(selectionFallsOutsideColumn(selected, column)).toBe(expected);
  });
});

describe('column entries', () => {
  it('drops "..", hidden entries, and orders folders first then by name', () => {
    const raw = [
      entry('/d/b.txt'),
      entry('/d/Zed', true),
      entry('/d/..', true),
      entry('/d/.hidden'),
      entry('/d/a.png'),
      entry('/d/apple', true),
      entry('/d/B2.txt'),
    ];
    const shown = columnEntries(
      raw,
      (e) => !e.name.startsWith('.'),
      (a, b) => a.localeCompare(b, 'en', { sensitivity: 'base' }),
    );
    expect(shown.map((e) => e.name)).toEqual(['apple', 'Zed', 'a.png', 'b.txt', 'B2.txt']);
  });
});

describe('widths and scrolling', () => {
  it.each([
    [1200, 2, 384],
    [1200, 4, 300],
    [1200, 8, 256],
    [0, 3, 256],
    [1000, 0, 256],
  ])('%i px for %i columns gives %i px each', (row, count, width) => {
    expect(columnWidth(row, count)).toBe(width);
  });

  it.each([
    [3, 300, 1200, 0],
    [6, 256, 1000, 536],
    [1, 256, 0, 256],
  ])('%i columns of %i px in %i px scroll to %i', (count, width, row, expected) => {
    expect(rowEndScrollOffset(count, width, row)).toBe(expected);
  });
});

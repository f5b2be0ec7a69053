import { describe, expect, it } from 'vitest';
import {
  applyMovedPaths,
  moveItemTo,
  normalizeFavoritesItems,
  relocatedPath,
  reorderScopedList,
  getScopedSiblings,
  type FavoriteItem,
} from './favorites.logic';

const loc = (
  id: string,
  path: string | null,
  label: string,
  order: number,
  parentId: string | null = null,
  kind: FavoriteItem['kind'] = 'location',
): FavoriteItem => ({
  id,
  kind,
  label,
  path,
  order,
  parentId,
  icon: 'mdi:folder',
});

describe('following renames and moves', () => {
  it.each([
    ['/a/b', '/a/b', '/a/c', '/a/c'],
    ['/a/b/x.txt', '/a/b', '/a/c', '/a/c/x.txt'],
    ['/a/bc', '/a/b', '/a/c', null], // not a segment boundary
    ['/a/b/', '/a/b', '/z', '/z'],
    ['/a/b/deep/er', '/a/b/', '/q/r/', '/q/r/deep/er'],
    ['/a', '/a/b', '/a/c', null],
    ['C:\\Data\\x', 'C:\\Data', 'D:\\New', 'D:\\New\\x'],
  ])('%s after %s → %s', (path, source, destination, want) => {
    expect(relocatedPath(path, source, destination)).toBe(want);
  });

  it('moves favourites, follows the leaf label only when it was the leaf, and marks files available', () => {
    const items = [
      loc('f1', '/a/b/x.txt', 'x.txt', 0, null, 'file'),
      loc('f2', '/a/b', 'b', 1),
      loc('f3', '/a/b', 'Work', 2),
      loc('f4', '/a/bc', 'bc', 3),
      loc('sys', null, 'Home', 4),
    ];
    const r = applyMovedPaths(items, [{ source: '/a/b', destination: '/a/c' }]);
    expect(r.changed).toBe(3);
    expect(r.items.map((i) => [i.path, i.label])).toEqual([
      ['/a/c/x.txt', 'x.txt'],
      ['/a/c', 'c'],
      ['/a/c', 'Work'],
      ['/a/bc', 'bc'],
      [null, 'Home'],
    ]);
    expect(r.available).toEqual(['f1']);
  });

  it('tries the most specific change first and takes an explicit label for a moved folder', () => {
    const items = [loc('a', '/p/q/r', 'r', 0), loc('b', '/p/q', 'q', 1)];
    const r = applyMovedPaths(
      items,
      [
        { source: '/p', destination: '/P' },
        { source: '/p/q/r', destination: '/elsewhere/r2' },
      ],
      'Renamed',
    );
    expect(r.items.map((i) => [i.path, i.label])).toEqual([
      ['/elsewhere/r2', 'Renamed'],
      ['/P/q', 'q'],
    ]);
    expect(applyMovedPaths(items, [{ source: '', destination: '/x' }]).changed).toBe(0);
  });
});

describe('list rules', () => {
  it('normalises: orphans to the top level, groups never nested, orders dense', () => {
    const items = normalizeFavoritesItems([
      loc('g', null, 'G', 5, null, 'group'),
      loc('a', '/a', 'a', 7, 'g'),
      loc('b', '/b', 'b', 3, 'gone'),
      { ...loc('g2', null, 'G2', 9, 'g', 'group') },
    ]);
    expect(getScopedSiblings(items, null).map((i) => [i.id, i.order])).toEqual([
      ['b', 0],
      ['g', 1],
      ['g2', 2],
    ]);
    expect(getScopedSiblings(items, 'g').map((i) => [i.id, i.order])).toEqual([['a', 0]]);
  });

  it('reorders within a list and moves between lists, refusing a group inside a group', () => {
    const base = normalizeFavoritesItems([
      loc('a', '/a', 'a', 0),
      loc('b', '/b', 'b', 1),
      loc('c', '/c', 'c', 2),
      loc('g', null, 'G', 3, null, 'group'),
    ]);
    expect(reorderScopedList(getScopedSiblings(base, null), 0, 2).map((i) => i.id)).toEqual(['b', 'c', 'a', 'g']);
    expect(reorderScopedList(getScopedSiblings(base, null), 3, 0).map((i) => i.id)).toEqual(['g', 'a', 'b', 'c']);
    expect(reorderScopedList(getScopedSiblings(base, null), 5, 0).map((i) => i.id)).toEqual(['a', 'b', 'c', 'g']);
    let moved = moveItemTo(base, 'b', 'g', 0);
    expect(getScopedSiblings(moved, 'g').map((i) => [i.id, i.order])).toEqual([['b', 0]]);
    expect(getScopedSiblings(moved, null).map((i) => [i.id, i.order])).toEqual([
      ['a', 0],
      ['c', 1],
      ['g', 2],
    ]);
    moved = moveItemTo(moved, 'b', null, 99);
    expect(getScopedSiblings(moved, null).map((i) => [i.id, i.order])).toEqual([
      ['a', 0],
      ['c', 1],
      ['g', 2],
      ['b', 3],
    ]);
    const groupInGroup = moveItemTo(normalizeFavoritesItems([...base, loc('h', null, 'H', 4, null, 'group')]), 'h', 'g', 0);
    expect(groupInGroup.find((i) => i.id === 'h')!.parentId).toBeNull();
  });
});

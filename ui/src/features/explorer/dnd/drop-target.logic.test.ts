import { describe, expect, it } from 'vitest';
import {
  affectedFolders,
  canDropInto,
  isInProtectedBundle,
  operationMessage,
  sameTarget,
  type DraggedEntry,
  type DragOperation,
} from './drop-target.logic';

const f = (path: string): DraggedEntry => ({ path, name: path.split(/[\\/]/).pop()!, is_dir: false });
const d = (path: string): DraggedEntry => ({ path, name: path.split(/[\\/]/).pop()!, is_dir: true });

describe('canDropOn rules', () => {
  const portable = ['/work/ws'];
  const cases: Array<[string, DraggedEntry[], string | null, DragOperation, boolean]> = [
    ['no entries', [], '/b', 'move', false],
    ['no destination', [f('/a/x.txt')], null, 'move', false],
    ['move into another folder', [f('/a/x.txt'), d('/a/sub')], '/b', 'move', true],
    ['move into its own folder', [f('/a/x.txt')], '/a', 'move', false],
    ['move into its own folder, trailing separator', [f('/a/x.txt')], '/a/', 'move', false],
    ['copy into its own folder', [f('/a/x.txt')], '/a', 'copy', true],
    ['onto itself', [d('/a/sub')], '/a/sub', 'copy', false],
    ['a folder into its own sub-folder', [d('/a/sub')], '/a/sub/deeper', 'move', false],
    ['a folder into a sibling sharing its prefix', [d('/a/sub')], '/a/sub2', 'move', true],
    ['a file into a folder named like it plus more', [f('/a/sub')], '/a/sub/x', 'move', true],
    ['one bad entry refuses all', [f('/c/ok.txt'), f('/b/y.txt')], '/b', 'move', false],
    ['into a portable bundle folder', [f('/a/x.txt')], '/work/ws/.korvel', 'move', false],
    ['into a folder inside the bundle', [f('/a/x.txt')], '/work/ws/.korvel/notes', 'copy', false],
    ['into the workspace root itself', [f('/a/x.txt')], '/work/ws', 'move', true],
    ['a folder named .korvelish', [f('/a/x.txt')], '/work/ws/.korvelish', 'move', true],
    ['backslash paths compare without case', [f('C:\\A\\x.txt')], 'c:\\a', 'move', false],
  ];
  it.each(cases)('%s', (_name, entries, dest, op, expected) => {
    expect(canDropInto(entries, dest, op, portable)).toBe(expected);
  });
});

describe('protected bundle folders', () => {
  it('needs the component and a shown portable root before it', () => {
    expect(isInProtectedBundle('/w/.korvel/x', ['/w'])).toBe(true);
    expect(isInProtectedBundle('/W/.KORVEL', ['/w'])).toBe(true);
    expect(isInProtectedBundle('/other/.korvel/x', ['/w'])).toBe(false);
    expect(isInProtectedBundle('/w/.korvel/x', [])).toBe(false);
  });
});

describe('drop helpers', () => {
  it('compares targets by every field and writes the progress message', () => {
    expect(sameTarget({ type: 'folder', path: '/a', paneId: 'p' }, { type: 'folder', path: '/a', paneId: 'p' })).toBe(true);
    expect(sameTarget({ type: 'folder', path: '/a', paneId: 'p' }, { type: 'folder', path: '/a', paneId: 'q' })).toBe(false);
    expect(sameTarget({ type: 'navigator', path: '/a' }, { type: 'breadcrumb', path: '/a' })).toBe(false);
    expect(operationMessage('copy', 1)).toBe('Copying 1 file...');
    expect(operationMessage('move', 3)).toBe('Moving 3 files...');
    expect(affectedFolders(['/a/x', '/a/y', '/top', '/b/z'], '/c/')).toEqual(['/a', '/', '/b', '/c/']);
  });
});

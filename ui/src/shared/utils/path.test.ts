import { describe, expect, it } from 'vitest';
import {
  detectSeparator,
  filenameForDisplay,
  getBaseName,
  getExtension,
  getLeafName,
  isAbsolutePath,
  isFilesystemRoot,
  isWithinRoot,
  joinWithinRoot,
  normalizePath,
  parentDir,
  pathStrictlyInside,
  relativePath,
  relativeWithinRoot,
  resolveRelativePath,
  stripTrailingSeparator,
} from './path';

type Case<A extends unknown[], R> = [A, R];

function table<A extends unknown[], R>(name: string, fn: (...a: A) => R, cases: Case<A, R>[]) {
  describe(name, () => {
    it.each(cases.map(([args, want]) => ({ args, want, label: JSON.stringify(args) })))('$label', ({ args, want }) => {
      expect(fn(...args)).toEqual(want);
    });
  });
}

table('normalizePath', normalizePath, [
  [['/a//b/./c/../d/'], '/a/b/d'],
  [['a/../../b'], 'b'],
  [['/..'], '/'],
  [['/'], '/'],
  [['C:\\x\\..\\..'], 'C:\\'],
  [['C:\\a/b\\.\\c'], 'C:\\a\\b\\c'],
  [['C:'], 'C:'],
  [['C:\\'], 'C:\\'],
  [['\\\\srv\\share\\a\\..\\..'], '\\\\srv\\share\\'],
  [['\\\\srv\\share\\\\a\\\\b'], '\\\\srv\\share\\a\\b'],
  [['./a/./b/'], 'a/b'],
  [[''], ''],
]);

table('parentDir', parentDir, [
  [['/a'], '/'],
  [['/'], '/'],
  [['/a/b/'], '/a'],
  [['a'], ''],
  [[''], ''],
  [['C:\\a'], 'C:\\'],
  [['C:\\'], 'C:\\'],
  [['\\\\srv\\share\\f'], '\\\\srv\\share\\'],
  [['\\\\srv\\share'], '\\\\srv\\share\\'],
  [['C:/a/b'], 'C:/a'],
  [['/a/../b'], '/a/..'],
]);

table('isWithinRoot', isWithinRoot, [
  [['/a', '/ab'], false],
  [['/a', '/a/'], true],
  [['/a', '/a/b/c'], true],
  [['/A', '/a/b'], false],
  [['/', '/x'], true],
  [['C:\\A', 'c:\\a\\b'], true],
  [['C:\\A', 'C:/a/b'], true],
  [['C:\\', 'C:\\x'], true],
  [['\\\\srv\\share', '\\\\SRV\\Share\\x'], true],
  [['\\\\srv\\share', '\\\\srv\\shared'], false],
  [['', '/a'], false],
  [['/a', ''], false],
]);

table('pathStrictlyInside', pathStrictlyInside, [
  [['/a', '/a/'], false],
  [['/a', '/a/b'], true],
  [['C:\\a', 'c:\\A'], false],
]);

table('relativeWithinRoot', relativeWithinRoot, [
  [['C:\\root', 'C:\\ROOT\\Sub\\x'], 'Sub\\x'],
  [['/a', '/a/b/c/'], 'b/c'],
  [['/', '/x/y'], 'x/y'],
  [['/a', '/a'], ''],
  [['/a', '/b/c'], ''],
  [['', '/b'], ''],
]);

table('relativePath (target first)', relativePath, [
  [['/a/b/c', '/a'], 'b/c'],
  [['/a/b', ''], ''],
  [['/z', '/a'], ''],
]);

table('joinWithinRoot', joinWithinRoot, [
  [['/x/', '/y/z'], '/x/y/z'],
  [['/x', ''], '/x'],
  [['C:\\r', 's/t'], 'C:\\r\\s\\t'],
  [['/', 'a'], '/a'],
  [['C:\\', '\\a'], 'C:\\a'],
  [['', 'rel/x'], 'rel/x'],
]);

table('resolveRelativePath', resolveRelativePath, [
  [['/a/b', '../c'], '/a/c'],
  [['/a', '../../x'], '/x'],
  [['/a', '/x'], '/a/x'],
  [['/a/b', './c/./d'], '/a/b/c/d'],
  [['C:\\docs', '..\\img/p.png'], 'C:\\img\\p.png'],
]);

table('stripTrailingSeparator', stripTrailingSeparator, [
  [['//'], '/'],
  [['/a/b//'], '/a/b'],
  [['/'], '/'],
  [[''], ''],
  [['C:\\'], 'C:\\'],
  [['C:\\a\\'], 'C:\\a'],
  [['\\\\srv\\share'], '\\\\srv\\share\\'],
  [['\\\\srv\\share\\\\'], '\\\\srv\\share\\'],
]);

table('isAbsolutePath', isAbsolutePath, [
  [['/a'], true],
  [['C:/a'], true],
  [['c:\\a'], true],
  [['\\\\srv\\share'], true],
  [['\\\\srv'], false],
  [['a/b'], false],
  [['C:'], false],
]);

table('isFilesystemRoot', isFilesystemRoot, [
  [['/'], true],
  [['C:\\'], true],
  [['\\\\srv\\share\\'], true],
  [['/a'], false],
  [[''], false],
  [['a'], false],
]);

table('getLeafName', getLeafName, [
  [['/'], '/'],
  [['/a/b/'], 'b'],
  [['C:\\'], 'C:\\'],
  [['C:\\x\\y.txt'], 'y.txt'],
  [[''], ''],
]);

table('getExtension', getExtension, [
  [['a.TXT'], 'txt'],
  [['a.tar.gz'], 'gz'],
  [['.bashrc'], 'bashrc'],
  [['name.'], ''],
  [['README'], ''],
  [[42 as unknown as string], ''],
]);

table('getBaseName', getBaseName, [
  [['a.tar.gz'], 'a.tar'],
  [['.bashrc'], ''],
  [['README'], 'README'],
]);

table('filenameForDisplay', filenameForDisplay, [
  [['a.tar.gz', false, false], 'a.tar'],
  [['.bashrc', false, false], '.bashrc'],
  [['a.txt', true, false], 'a.txt'],
  [['dir.d', false, true], 'dir.d'],
  [['..', false, false], '..'],
]);

describe('detectSeparator', () => {
  it('is a backslash as soon as one appears', () => {
    expect(detectSeparator('C:/a\\b')).toBe('\\');
    expect(detectSeparator('/a/b')).toBe('/');
  });
});

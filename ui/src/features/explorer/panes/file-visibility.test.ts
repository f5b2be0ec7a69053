import { describe, expect, it } from 'vitest';
import {
  compileHiddenGlobMatchers,
  DEFAULT_HIDDEN_FILE_GLOBS,
  explorerVisibilityTest,
  isExplorerEntryGloballyVisible,
  isWorkspaceListEntryVisible,
  matchesHiddenGlobMatchers,
  matchesHiddenGlobMatchersOneByOne,
  normalizeHiddenFileGlobs,
  visibleEntries,
} from './file-visibility';

describe('file visibility', () => {
  it('follows the rules, case by case', () => {
    // name, path, show hidden, patterns, visible
    const cases: [string, string, boolean, readonly string[], boolean][] = [
      ['.git', '/p/.git', false, DEFAULT_HIDDEN_FILE_GLOBS, false],
      ['.DS_Store', '/p/.DS_Store', false, DEFAULT_HIDDEN_FILE_GLOBS, false],
      ['..', '/p/..', false, DEFAULT_HIDDEN_FILE_GLOBS, true],
      ['.', '/p', false, [], true],
      ['.git', '/p/.git', true, DEFAULT_HIDDEN_FILE_GLOBS, true],
      ['.DS_Store', '/p/.DS_Store', true, DEFAULT_HIDDEN_FILE_GLOBS, false],
      ['a.tmp', '/any/where/a.tmp', true, ['*.tmp'], false],
      ['a.tmpx', '/p/a.tmpx', true, ['*.tmp'], true],
      ['.a.tmp', '/p/.a.tmp', true, ['*.tmp'], false],
      ['cache', '/p/cache', true, ['/p/cache'], false],
      ['cache', '/q/cache', true, ['/p/cache'], true],
      ['cache', '/p/cache', true, ['cache/'], true],
      ['x.log', '/p/deep/x.log', true, ['/p/**/*.log'], false],
      ['b.bak', '/p/b.bak', true, ['  *.bak  '], false],
      ['b.bak', '/p/b.bak', true, ['[unclosed', '*.bak'], false],
      ['b.txt', '/p/b.txt', true, ['[unclosed'], true],
      ['a.jpg', '/p/a.jpg', true, ['*.{jpg,png}'], false],
      ['NOTES.TXT', 'C:\\Users\\NOTES.TXT', true, ['*.txt'], false],
      ['readme', '/p/readme', false, [], true],
    ];
    for (const [name, path, show, patterns, visible] of cases) {
      expect({
        name,
        path,
        show,
        patterns,
        visible: isExplorerEntryGloballyVisible(name, path, show, compileHiddenGlobMatchers(patterns)),
      }).toEqual({ name, path, show, patterns, visible });
    }
  });

  it('normalises patterns and keeps dot files in the workspace list', () => {
    expect(normalizeHiddenFileGlobs([' a ', 'a', '', null, 'b'])).toEqual(['a', 'b']);
    const compiled = compileHiddenGlobMatchers(['*.tmp', '*.tmp']);
    expect(compiled.basenameMatchers).toHaveLength(1);
    expect(isWorkspaceListEntryVisible('.config', '/p/.config', compileHiddenGlobMatchers(DEFAULT_HIDDEN_FILE_GLOBS))).toBe(true);
    expect(isWorkspaceListEntryVisible('x.tmp', '/p/x.tmp', compiled)).toBe(false);
  });

  it('answers as the matchers one by one for literal, wildcard and path patterns', () => {
    const patternSets = [
      [],
      DEFAULT_HIDDEN_FILE_GLOBS,
      ['.DS_Store', 'Thumbs.db', 'a}', 'x,y', 'dot.', 'new\nline'],
      ['i\u0307', '.ds_stori\u0307', 'thumbs.di\u0307'],
      ['*.tmp', 'cache', '[ab].txt', '{x,y}.log', 'a\\*b', 'Q?'],
      ['/p/cache', '/p/**/*.log', 'C:\\Users\\*.TXT', 'cache'],
    ];
    const names = [
      '.DS_Store',
      '.ds_store',
      'Thumbs.db',
      'thumbs.db',
      'a}',
      'x,y',
      'dot.',
      'dotx',
      'new\nline',
      'new',
      'a.tmp',
      'A.TMP',
      'cache',
      'Cache',
      'a.txt',
      'c.txt',
      'x.log',
      'a*b',
      'aXb',
      'Qz',
      'Q',
      'back\\slash',
      'ünïcödé',
      '\u{1F600}.tmp',
      '\uD800',
      '.',
      '..',
      '',
      // Longer and shorter than the plain names, and names whose lower case is longer ("İ").
      '.DS_Store1',
      '.DS_Stor',
      'Thumbs.dbx',
      'file-000001.dat',
      '.DS_STORE',
      'THUMBS.DB',
      '\u0130',
      '.DS_Stor\u0130',
      'Thumbs.d\u0130',
      '\u0130\u0130',
    ];
    const dirs = ['/p/', '/p/deep/', '/q/', 'C:\\Users\\', '/odd\\dir/'];
    for (const patterns of patternSets) {
      const compiled = compileHiddenGlobMatchers(patterns);
      // The same matchers in a set made by hand take the road one by one.
      const byHand = { basenameMatchers: [...compiled.basenameMatchers], pathMatchers: [...compiled.pathMatchers] };
      const tests = [false, true].map((show) => [show, explorerVisibilityTest(show, compiled)] as const);
      for (const name of names)
        for (const dir of dirs) {
          const path = dir + name;
          expect({ patterns, path, hidden: matchesHiddenGlobMatchers(compiled, name, path) }).toEqual({
            patterns,
            path,
            hidden: matchesHiddenGlobMatchersOneByOne(compiled, name, path),
          });
          for (const [show, visible] of tests)
            expect({ patterns, path, show, visible: visible(name, path) }).toEqual({
              patterns,
              path,
              show,
              visible: isExplorerEntryGloballyVisible(name, path, show, byHand),
            });
        }
      // A whole listing in one pass keeps what the test keeps, in order, with either kind of set.
      const entries = dirs.flatMap((dir) => names.map((name) => ({ name, path: dir + name })));
      for (const [show, visible] of tests)
        for (const set of [compiled, byHand]) {
          const kept = visibleEntries(entries, show, set);
          expect({ patterns, show, kept }).toEqual({ patterns, show, kept: entries.filter((e) => visible(e.name, e.path)) });
          const shown = kept.slice();
          expect(visibleEntries(shown, show, set)).toBe(shown);
        }
    }
  });
});

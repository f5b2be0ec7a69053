import { describe, expect, it } from 'vitest';
import {
  compileHiddenGlobMatchers, DEFAULT_HIDDEN_FILE_GLOBS, isExplorerEntryGloballyVisible, isWorkspaceListEntryVisible,
  normalizeHiddenFileGlobs,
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
      expect({ name, path, show, patterns, visible: isExplorerEntryGloballyVisible(name, path, show, compileHiddenGlobMatchers(patterns)) })
        .toEqual({ name, path, show, patterns, visible });
    }
  });

  it('normalises patterns and keeps dot files in the workspace list', () => {
    expect(normalizeHiddenFileGlobs([' a ', 'a', '', null, 'b'])).toEqual(['a', 'b']);
    const compiled = compileHiddenGlobMatchers(['*.tmp', '*.tmp']);
    expect(compiled.basenameMatchers).toHaveLength(1);
    expect(isWorkspaceListEntryVisible('.config', '/p/.config', compileHiddenGlobMatchers(DEFAULT_HIDDEN_FILE_GLOBS))).toBe(true);
    expect(isWorkspaceListEntryVisible('x.tmp', '/p/x.tmp', compiled)).toBe(false);
  });
});

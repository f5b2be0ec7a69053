// Block identity across a reparse: which previous id each block of the new reading carries.
import { describe, expect, it } from 'vitest';
import { blockPlainText, reconcileBlockIds } from './identity';
import { applyInlineSecondPass } from './inline-pass';
import { parseMarkdownDocument } from './parse';

const read = (src: string) => reconcileBlockIds([], applyInlineSecondPass(parseMarkdownDocument(src)).blocks);

/** For each block of `after` (top level): the text of the `before` block whose id it carries, or "new". */
function carried(before: string, after: string): string[] {
  const prev = read(before);
  const next = reconcileBlockIds(prev, applyInlineSecondPass(parseMarkdownDocument(after)).blocks);
  const byId = new Map(prev.map((b, i) => [b.id, `${blockPlainText(b)}#${i}`]));
  return next.map((b) => byId.get(b.id) ?? 'new');
}

describe('block identity', () => {
  it.each([
    ['moved blocks keep their ids by identity text', 'x\n\n# moved\n\nyy\n', 'x\n\nyy\n\n# moved\n', ['x#0', 'yy#2', 'moved#1']],
    ['the same type at the same start keeps the id whatever the text', 'aa\n\nb\n', 'b\n\naa\n', ['aa#0', 'new']],
    ['an edited paragraph keeps its id by position', 'one\n\ntwo\n', 'one\n\ntwo more\n', ['one#0', 'two#1']],
    ['a list item turned into a paragraph at the same start keeps its id', '- item\n', 'item\n', ['item#0']],
    [
      'equal texts: the previous block of the same text nearest in index wins, ties to the first',
      'same\n\nmid\n\nsame\n',
      '# top\n\nsame\n\nmid\n\nsame\n',
      ['new', 'same#0', 'mid#1', 'same#2'],
    ],
    [
      'equal texts: a nearer one beats the first',
      'same\n\na\n\nb\n\nc\n\nsame\n',
      '# top\n\nc\n\nd\n\ne\n\nsame\n',
      ['new', 'c#3', 'new', 'new', 'same#4'],
    ],
    [
      'a paragraph written indented under the one before is the same paragraph',
      'one\n\ntwo\n\nthree\n',
      'one\n    two\n\nthree\n',
      ['one#0', 'two#1', 'three#2'],
    ],
    ['a heading and a paragraph of the same text do not trade ids', '# t\n\nt\n', 't\n\n# t\n', ['t#1', 't#0']],
  ])('%s', (_name, before, after, want) => {
    expect(carried(before, after)).toEqual(want);
  });
});

// The editing commands as tables: (document, block, command) → (document, caret).
import { describe, expect, it } from 'vitest';
import { MarkdownEditor } from '../state/controller';
import { blockPlainText, findBlockById } from './identity';
import { setTaskStateById } from './kind-edits';
import type { EditorBlock } from './types';

/** The block whose plain text is `text` (the first, depth-first). */
function byText(blocks: readonly EditorBlock[], text: string): EditorBlock {
  for (const b of blocks) {
    if (blockPlainText(b) === text || b.data.title === text) return b;
    if (b.children) {
      try {
        return byText(b.children, text);
      } catch {
        /* not in this subtree */
      }
    }
  }
  throw new Error(`no block "${text}"`);
}

function caret(ed: MarkdownEditor): [string, number] | null {
  const sel = ed.selection;
  if (!sel) return null;
  const b = findBlockById(ed.document.blocks, sel.blockId);
  return b ? [b.type === 'callout' || b.type === 'toggle' ? (b.data.title ?? '') : blockPlainText(b), sel.range.start] : null;
}

type Run = (ed: MarkdownEditor, id: string) => boolean;

const cases: Array<[string, string, string, Run, string, [string, number] | null]> = [
  // name, document, block text, command, resulting document, caret (block text, offset)
  [
    'Enter splits keeping formatting',
    'Hello **world**\n',
    'Hello world',
    (ed, id) => ed.enterAt(id, 8),
    'Hello **wo**\n\n**rld**\n',
    ['rld', 0],
  ],
  ['Enter at the end adds an empty paragraph', 'a\n\nb\n', 'a', (ed, id) => ed.enterAt(id, 1), 'a\n\n \n\nb\n', ['', 0]],
  ['Enter at offset 0 keeps the caret in the moved block', 'abc\n', 'abc', (ed, id) => ed.enterAt(id, 0), ' \n\nabc\n', ['abc', 0]],
  [
    'Enter splits a heading; the right part is a paragraph',
    '# Big title\n',
    'Big title',
    (ed, id) => ed.enterAt(id, 3),
    '# Big\n\ntitle\n',
    ['title', 0],
  ],
  [
    'Enter on an empty numbered item splits the list, both runs renumbered',
    '1. a\n2. \n3. b\n4. c\n',
    '',
    (ed, id) => ed.enterAt(id, 0),
    '1. a\n\n \n\n1. b\n2. c\n',
    ['', 0],
  ],
  [
    'Enter in a list item makes a new item of the same kind',
    '- [x] done\n',
    'done',
    (ed, id) => ed.enterAt(id, 4),
    '- [x] done\n- [ ] \n',
    ['', 0],
  ],
  [
    "Enter at the end of a quote's first line adds a line under it",
    '> one\n>\n> two\n>\n> three\n',
    'one',
    (ed, id) => ed.enterAt(id, 3),
    '> one\n>\n>  \n>\n> two\n>\n> three\n',
    ['', 0],
  ],
  [
    'Enter on the last of two empty callout children leaves the callout',
    '> [!note] T\n> text\n>\n>  \n>\n>  \n',
    '',
    (ed) => ed.enterAt(ed.document.blocks[0].children![2].id, 0),
    '> [!note] T\n> text\n>\n>  \n\n \n',
    ['', 0],
  ],
  [
    'Backspace after an empty paragraph removes it, the text is kept',
    'a\n\n \n\nb\n',
    'b',
    (ed, id) => ed.mergeWithPreviousById(id),
    'a\n\nb\n',
    ['b', 0],
  ],
  [
    'Backspace merges two paragraphs with one space',
    'left  \n\n  right\n',
    '  right',
    (ed, id) => ed.mergeWithPreviousById(id),
    'left right\n',
    ['left right', 5],
  ],
  [
    'Backspace merges headings; the lower level wins',
    '## a\n\n# b\n',
    'b',
    (ed, id) => ed.mergeWithPreviousById(id),
    '# a b\n',
    ['a b', 2],
  ],
  [
    'Backspace joins a top-level list item into the previous item',
    '- one\n- two\n',
    'two',
    (ed, id) => ed.mergeWithPreviousById(id),
    '- onetwo\n',
    ['onetwo', 3],
  ],
  [
    'Backspace on a blank top-level list item makes it a paragraph',
    '- one\n- \n',
    '',
    (ed, id) => ed.mergeWithPreviousById(id),
    '- one\n\n \n',
    ['', 0],
  ],
  ['Backspace joins a heading under a paragraph', 'p\n\n# h\n', 'h', (ed, id) => ed.mergeWithPreviousById(id), 'p\n# h\n', ['p', 1]],
  [
    '"## " in an empty paragraph makes an empty level-2 heading',
    ' \n',
    '',
    (ed, id) => ed.tryStructuralMarkdownShortcutById(id, '##', 'space'),
    '## \n',
    ['', 0],
  ],
  [
    '"#" before an existing heading text does not change its level',
    '# Title\n',
    'Title',
    (ed, id) => !ed.tryStructuralMarkdownShortcutById(id, '# Title', 'space', 'Title'),
    '# Title\n',
    ['Title', 0],
  ],
  [
    '"- [x] " typed into a paragraph becomes a done task',
    ' \n',
    '',
    (ed, id) => ed.tryStructuralMarkdownShortcutById(id, '- [x] ', 'space'),
    '- [x] \n',
    ['', 0],
  ],
  [
    'Turn a paragraph into a callout',
    'Watch out\n',
    'Watch out',
    (ed, id) => ed.turnBlockIntoById(id, 'callout'),
    '> [!note] Watch out\n',
    ['Watch out', 9],
  ],
  ['Turn a paragraph into a table', 'x\n', 'x', (ed, id) => ed.turnBlockIntoById(id, 'table'), '|  |  |\n| :--- | :--- |\n', null],
  ['Turn a list item into a heading', '- item\n', 'item', (ed, id) => ed.turnBlockIntoById(id, 'heading2'), '## item\n', ['item', 4]],
  ['Delete the last block leaves one empty paragraph', 'only\n', 'only', (ed, id) => ed.deleteBlockById(id), ' \n', null],
  ['Move a block down swaps it with its sibling', 'a\n\nb\n', 'a', (ed, id) => ed.moveBlockSiblingById(id, 'down'), 'b\n\na\n', ['a', 0]],
  [
    'Tab nests a list item under the previous one',
    '1. a\n2. b\n',
    'b',
    (ed, id) => ed.applyBlockTreeTabReparent(id, false),
    '1. a\n    1. b\n',
    ['b', 0],
  ],
  // Written as an indented row, it reads back as a paragraph of its own: the caret stays in it.
  [
    'Tab nests a paragraph under the one before',
    'a\n\nb\n',
    'b',
    (ed, id) => ed.applyBlockTreeTabReparent(id, false),
    'a\n    b\n',
    ['    b', 0],
  ],
  [
    'Shift+Tab on a top-level paragraph toggles first-line indent',
    'para\n',
    'para',
    (ed, id) => ed.applyBlockTreeTabReparent(id, true),
    '\tpara\n',
    ['para', 0],
  ],
];

describe('editing commands', () => {
  it.each(cases)('%s', (_name, doc, blockText, run, after, expectedCaret) => {
    const ed = new MarkdownEditor(doc);
    const b = byText(ed.document.blocks, blockText);
    ed.selection = { blockId: b.id, range: { start: 0, end: 0 } };
    expect(run(ed, b.id)).toBe(true);
    expect(ed.source).toBe(after);
    if (expectedCaret) expect(caret(ed)).toEqual(expectedCaret);
  });

  it('editing one paragraph leaves every other byte as written', () => {
    const doc = '* star item\n*   odd   spacing\n\nTarget para\n\n| a |b|\n|---|---|\n\n[ref]: /x\n';
    const ed = new MarkdownEditor(doc);
    const b = byText(ed.document.blocks, 'Target para');
    ed.enterAt(b.id, 7);
    expect(ed.source).toBe('* star item\n*   odd   spacing\n\nTarget \n\npara\n\n| a |b|\n|---|---|\n\n[ref]: /x\n');
  });

  it('an edit numbers on only the list it touches: other lists, blank lines and task boxes stay as written', () => {
    const doc = '# Head\n\n10. ten\n\n7. starts at seven\n8. eight\n\n- [X] done\n\nPara\n\n3. three\n5. five\n';
    const ed = new MarkdownEditor(doc);
    const head = byText(ed.document.blocks, 'Head');
    ed.beginTyping(head.id);
    expect(
      ed.commitInlineDraftAtBlock(
        head.id,
        [{ type: 'text', text: 'Heads', sourceRange: { start: -1, end: -1, startLine: -1, endLine: -1, synthetic: true } }],
        5,
      ),
    ).toBe(true);
    expect(ed.source).toBe(doc.replace('# Head', '# Heads'));
    // Enter in the list after the paragraph: that list goes on from its first number, the first list
    // keeps its numbers, blank lines and task box.
    ed.enterAt(byText(ed.document.blocks, 'three').id, 5);
    expect(ed.source).toBe('# Heads\n\n10. ten\n\n7. starts at seven\n8. eight\n\n- [X] done\n\nPara\n\n3. three\n4. \n5. five\n');
  });

  // Lists as a Markdown reader sees them: a loose ordered list, a task list, a "*" list, and rows
  // that are no list at all.
  const LISTS =
    '# Title\n\nSteps:\n\n10. ten\n\n7. starts at seven\n8. eight\n\n- [X] done upper\n- [ ] open\n\n* star one\n* star two\n\n3) paren three\n4) paren four\n';
  const typed = (ed: MarkdownEditor, id: string, text: string) => {
    ed.beginTyping(id);
    return ed.commitInlineDraftAtBlock(
      id,
      [{ type: 'text', text, sourceRange: { start: -1, end: -1, startLine: -1, endLine: -1, synthetic: true } }],
      text.length,
    );
  };
  it.each<[string, string, Run, string]>([
    [
      'a letter typed in an item rewrites that row only',
      'starts at seven',
      (ed, id) => typed(ed, id, 'starts at sevenQ'),
      LISTS.replace('seven', 'sevenQ'),
    ],
    [
      'a letter typed in a "*" item keeps its marker and the lists apart',
      'star two',
      (ed, id) => typed(ed, id, 'star twoZ'),
      LISTS.replace('* star two', '* star twoZ'),
    ],
    [
      "a task box set keeps the row's marker and the other box as written",
      'open',
      (ed, id) => ed.apply(setTaskStateById(ed.document, id, 'done')),
      LISTS.replace('- [ ] open', '- [x] open'),
    ],
    [
      'Enter adds an item to its own list only, with the marker of that list',
      'star two',
      (ed, id) => ed.enterAt(id, 8),
      LISTS.replace('* star two\n', '* star two\n* \n'),
    ],
    [
      'Enter in a loose list numbers that list on and keeps its blank line',
      'eight',
      (ed, id) => ed.enterAt(id, 5),
      LISTS.replace('10. ten\n\n7. starts at seven\n8. eight\n', '10. ten\n\n11. starts at seven\n12. eight\n13. \n'),
    ],
    [
      'Tab nests an item in its own list',
      'star two',
      (ed, id) => ed.applyBlockTreeTabReparent(id, false),
      LISTS.replace('* star two', '    * star two'),
    ],
  ])('lists: %s', (_name, blockText, run, after) => {
    const ed = new MarkdownEditor(LISTS);
    expect(run(ed, byText(ed.document.blocks, blockText).id)).toBe(true);
    expect(ed.source).toBe(after);
  });

  it('keeps ids across typing and when an empty list item becomes a paragraph', () => {
    const ed = new MarkdownEditor('intro\n\n- \n');
    const para = byText(ed.document.blocks, 'intro');
    ed.commitDraft(para.id, 'paragraph', 'intro text\n\n- \n');
    expect(ed.document.blocks[0].id).toBe(para.id);
    const item = ed.document.blocks[1];
    ed.enterAt(item.id, 0);
    expect(ed.document.blocks[1].type).toBe('paragraph');
    expect(ed.document.blocks[1].id).toBe(item.id);
  });

  it('undo restores a whole typing session in one step, and a turn-into in another', () => {
    const ed = new MarkdownEditor('abc\n');
    const id = ed.document.blocks[0].id;
    ed.commitDraft(id, 'paragraph', 'abcd\n');
    ed.commitDraft(id, 'paragraph', 'abcde\n');
    ed.turnBlockIntoById(ed.document.blocks[0].id, 'heading1');
    expect(ed.source).toBe('# abcde\n');
    ed.undo();
    expect(ed.source).toBe('abcde\n');
    ed.undo();
    expect(ed.source).toBe('abc\n');
    ed.redo();
    expect(ed.source).toBe('abcde\n');
  });

  it('reports why a command cannot apply and leaves the source alone', () => {
    const ed = new MarkdownEditor('a\n\nb\n');
    expect(ed.moveBlockSiblingById(ed.document.blocks[0].id, 'up')).toBe(false);
    expect(ed.lastError).toBe('Cannot move first block up.');
    expect(ed.applyBlockTreeTabReparent(ed.document.blocks[0].id, false)).toBe(false);
    expect(ed.source).toBe('a\n\nb\n');
  });
});

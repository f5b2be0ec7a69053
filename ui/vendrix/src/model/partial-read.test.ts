// An edit changes the tree where the edit is: the blocks it did not touch stay the same objects (so
// nothing that shows them has anything to redo), and the tree is still what a full reading of the new
// source gives.
import { describe, expect, it } from 'vitest';
import { buildRichInlinesForText } from '../inline-specs/parse';
import { MarkdownEditor } from '../state/controller';
import { applyInlineSecondPass } from './inline-pass';
import { splitRows } from './lines';
import { parseMarkdownDocument } from './parse';
import type { EditorBlock } from './types';

const paragraphs = (from: number, n: number) => Array.from({ length: n }, (_, i) => `Paragraph ${from + i} with words.`);
const SOURCE =
  [
    '# Notes',
    ...paragraphs(1, 12),
    '3. three\n4. four\n   * loose\n5. five',
    '> a quote\n> that goes on',
    '| a | b |\n| --- | --- |\n| 1 | 2 |',
    ...paragraphs(13, 12),
    '- [X] done as written',
  ].join('\n\n') + '\n';

/** The tree without its session ids, as a full reading of its own source gives it. */
const shape = (blocks: readonly EditorBlock[]) => JSON.stringify(blocks, (k, v) => (k === 'id' ? undefined : v));
const fullReading = (source: string) => shape(applyInlineSecondPass(parseMarkdownDocument(source)).blocks);
const topIndexOf = (ed: MarkdownEditor, text: string) => ed.document.blocks.findIndex((b) => JSON.stringify(b.data).includes(text));

type Edit = (ed: MarkdownEditor, at: number) => void;
const idAt = (ed: MarkdownEditor, at: number) => ed.document.blocks[at].id;

describe('an edit rereads only the blocks it touched', () => {
  it.each<[string, string, Edit, (source: string) => boolean]>([
    ['Enter in a paragraph', 'Paragraph 16 ', (ed, at) => ed.enterAt(idAt(ed, at), 4), (s) => s.includes('Para\n\ngraph 16 with words.\n')],
    [
      'Backspace at the start of a paragraph',
      'Paragraph 16 ',
      (ed, at) => ed.mergeWithPreviousById(idAt(ed, at)),
      (s) => s.includes('Paragraph 15 with words. Paragraph 16 with words.\n'),
    ],
    [
      'Tab under the paragraph before',
      'Paragraph 16 ',
      (ed, at) => ed.applyBlockTreeTabReparent(idAt(ed, at), false),
      (s) => s.includes('Paragraph 15 with words.\n    Paragraph 16 with words.\n'),
    ],
    [
      'a draft commit',
      'Paragraph 16 ',
      (ed, at) => ed.commitInlineDraftAtBlock(idAt(ed, at), buildRichInlinesForText('Paragraph 16 with more words.'), 29),
      (s) => s.includes('\n\nParagraph 16 with more words.\n\n'),
    ],
    [
      'Enter in a list item',
      'four',
      (ed, at) => ed.enterAt(idAt(ed, at), 2),
      (s) => s.includes('3. three\n4. fo\n    * loose\n5. ur\n6. five\n\n>'),
    ],
    [
      'Backspace at the start of a list item',
      'five',
      (ed, at) => ed.mergeWithPreviousById(idAt(ed, at)),
      (s) => s.includes('3. three\n4. fourfive\n    * loose\n\n>'),
    ],
    [
      'Tab in a list item',
      'five',
      (ed, at) => ed.applyBlockTreeTabReparent(idAt(ed, at), false),
      (s) => s.includes('4. four\n    * loose\n    1. five\n\n>'),
    ],
    [
      'Shift+Tab out again',
      'five',
      (ed, at) => {
        ed.applyBlockTreeTabReparent(idAt(ed, at), false);
        ed.applyBlockTreeTabReparent(ed.document.blocks[at - 1].children![1].id, true);
      },
      (s) => s.includes('3. three\n4. four\n    * loose\n5. five\n\n>'),
    ],
  ])('%s', (_name, text, edit, wrote) => {
    const ed = new MarkdownEditor(SOURCE);
    const before = ed.document.blocks.slice();
    const at = topIndexOf(ed, text);
    const region =
      ed.document.blocks[at].type === 'listItem'
        ? before.filter((b) => b.type === 'listItem' && before.indexOf(b) < before.length - 1)
        : [];
    edit(ed, at);
    expect(wrote(ed.source)).toBe(true);
    // Every byte away from the edit is as written: the other list, the blank lines, "[X]".
    expect(ed.source.startsWith('# Notes\n\nParagraph 1 with words.\n\n')).toBe(true);
    expect(ed.source.endsWith('\n\nParagraph 24 with words.\n\n- [X] done as written\n')).toBe(true);
    expect(shape(ed.document.blocks)).toBe(fullReading(ed.source));
    // The blocks from two before the edited one (a merge and a nest reach the one before) and from
    // two after it, other than the edited list's items, are the very objects they were.
    const after = ed.document.blocks;
    const touched = new Set([before[at - 1], before[at], before[at + 1], ...region]);
    const untouched = before.filter((b) => !touched.has(b));
    expect(untouched.length).toBeGreaterThan(before.length - 8);
    for (const b of untouched) expect(after).toContain(b);
    // Their ranges, lines and inline ranges moved with the edit (the full reading above says so).
    expect(ed.state.lineCount).toBe(splitRows(ed.source).length);
    expect(ed.state.charCount).toBe(ed.source.length);
  });

  it('undo after an edit gives back the text as it was', () => {
    const ed = new MarkdownEditor(SOURCE);
    ed.enterAt(ed.document.blocks[topIndexOf(ed, 'Paragraph 16 ')].id, 4);
    expect(ed.undo()).toBe(true);
    expect(ed.source).toBe(SOURCE);
    expect(shape(ed.document.blocks)).toBe(fullReading(SOURCE));
  });

  it.each([
    // A fence row pairs with a fence anywhere after it.
    [
      'a fence row typed into a paragraph makes the code block that follows start there',
      'Text one\n\n```\n\nText two\n\n```\ncode\n```\n\nText three\n',
      'Text one',
      '```',
      'codeFence',
    ],
    // A toggle runs to its closing row, past blank lines.
    [
      'a toggle opener typed into a paragraph takes in the rows down to its closer',
      'Text one\n\nText two\n\n+++\n',
      'Text one',
      '+++ Title',
      'toggle',
    ],
  ])('%s', (_name, source, target, typed, kind) => {
    const ed = new MarkdownEditor(source);
    const id = ed.document.blocks.find((b) => JSON.stringify(b.data).includes(target))!.id;
    ed.commitInlineDraftAtBlock(id, buildRichInlinesForText(typed), typed.length);
    expect(shape(ed.document.blocks)).toBe(fullReading(ed.source));
    expect(ed.document.blocks[0].type).toBe(kind);
  });
});

import { describe, expect, it } from 'vitest';
import { MarkdownEditor } from '../state/controller';
import { buildRichInlinesForText } from '../inline-specs/parse';
import * as k from './kind-edits';
import type { CommandResult, EditorDocument } from './types';

function run(md: string, fn: (doc: EditorDocument, id: string) => CommandResult, index = 0): string {
  const ed = new MarkdownEditor(md);
  expect(ed.apply(fn(ed.document, ed.document.blocks[index].id))).toBe(true);
  return ed.source;
}

describe('kind edits', () => {
  it.each<[string, string, (doc: EditorDocument, id: string) => CommandResult, string]>([
    [
      'a cell of a real table',
      '| a | b |\n|---|:---:|\n| 1 | 2 |\n',
      (d, id) => k.setTableCellById(d, id, { row: 0, column: 1 }, buildRichInlinesForText('x|y')),
      '| a | b |\n| --- | :---: |\n| 1 | x\\|y |\n',
    ],
    ['append a column', '| a |\n| --- |\n| 1 |\n', (d, id) => k.appendTableColumnById(d, id), '| a |  |\n| --- | --- |\n| 1 |  |\n'],
    ['code and language are written back', '```\nold\n```\n', (d, id) => k.setCodeFenceById(d, id, 'new()', ' ts '), '```ts\nnew()\n```\n'],
    [
      'a callout title loses its line breaks',
      '> [!note] T\n> x\n',
      (d, id) => k.setContainerTitleById(d, id, ' two\nlines '),
      '> [!note] two lines\n> x\n',
    ],
    ['collapsing a toggle', '+++ T\nbody\n+++\n', (d, id) => k.setToggleCollapsedById(d, id, true), '+++- T\nbody\n+++\n'],
    ['a task box sets the state', '- [?] odd\n', (d, id) => k.setTaskStateById(d, id, 'in_progress'), '- [/] odd\n'],
    [
      'a frontmatter value changes only its bytes',
      '---\ntitle: "Old"  # keep\nn: 1\n---\n\ntext\n',
      (d, id) => k.setFrontmatterValueById(d, id, 1, 2.5),
      '---\ntitle: "Old"  # keep\nn: 2.5\n---\n\ntext\n',
    ],
    [
      'a link preview fills what it gives',
      '<bookmark url="https://a.org" title="Kept" />\n',
      (d, id) => k.applyLinkPreviewToBookmarkById(d, id, { title: '  ', description: 'D & "q"' }),
      '<bookmark url="https://a.org" title="Kept" description="D &amp; &quot;q&quot;" />\n',
    ],
  ])('%s', (_n, md, fn, after) => {
    expect(run(md, fn)).toBe(after);
  });

  it('moves between cells row-major and leaves the table past the first and last rows', () => {
    const ed = new MarkdownEditor('| a | b |\n| --- | --- |\n| 1 | 2 |\n');
    const t = ed.document.blocks[0];
    expect(k.tableCellMove(t, { row: -1, column: 1 }, 'Tab')).toEqual({ row: 0, column: 0 });
    expect(k.tableCellMove(t, { row: 0, column: 1 }, 'Tab')).toBeNull();
    expect(k.tableCellMove(t, { row: -1, column: 0 }, 'ShiftTab')).toBeNull();
    expect(k.tableCellMove(t, { row: 0, column: 0 }, 'Enter')).toBe('below');
    expect(k.tableCellMove(t, { row: -1, column: 0 }, 'ArrowUp')).toBe('above');
  });

  it('a bookmark turns back into one link labelled by its title or host', () => {
    const ed = new MarkdownEditor('<bookmark url="https://a.org/x(1)" />\n');
    ed.turnBlockIntoById(ed.document.blocks[0].id, 'paragraph');
    expect(ed.source).toBe('[a.org](https://a.org/x\\(1\\))\n');
  });
});

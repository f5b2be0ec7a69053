// Block drops and column layouts as tables: (document, intent) → (document, caret), plus refusals and
// the ratio arithmetic of resizing.
import { describe, expect, it } from 'vitest';
import { MarkdownEditor } from '../state/controller';
import { blockPlainText, findBlockById } from './identity';
import { isColumnLayoutIntentOffered, normalizeRatios, resizeLanePair, type ColumnLayoutIntent, DOCUMENT_SCOPE } from './layout';
import type { EditorBlock } from './types';

function byText(blocks: readonly EditorBlock[], text: string): EditorBlock | null {
  for (const b of blocks) {
    if (b.type !== 'column' && b.type !== 'columns' && blockPlainText(b) === text) return b;
    const sub = b.children ? byText(b.children, text) : null;
    if (sub) return sub;
  }
  return null;
}
function id(ed: MarkdownEditor, text: string): string {
  const b = byText(ed.document.blocks, text);
  if (!b) throw new Error(`no block "${text}"`);
  return b.id;
}
/** The n-th lane (0-based, document order). */
function lane(ed: MarkdownEditor, n: number): string {
  const out: string[] = [];
  const walk = (l: EditorBlock[]) => l.forEach((b) => (b.type === 'column' && out.push(b.id), b.children && walk(b.children)));
  walk(ed.document.blocks);
  return out[n];
}
const laneScope = (ed: MarkdownEditor, n: number) => ({ kind: 'lane' as const, laneId: lane(ed, n) });

const cols = (...lanes: Array<[string, string]>) =>
  `<columns>\n${lanes
    .map(
      ([w, body]) =>
        `\t<column width="${w}">\n${body
          .split('\n')
          .map((r) => (r ? `\t${r}` : ''))
          .join('\n')}\n\t</column>`,
    )
    .join('\n')}\n</columns>`;

type Build = (ed: MarkdownEditor) => ColumnLayoutIntent;
const cases: Array<[string, string, Build, string, string | null]> = [
  // name, document, intent, resulting document, caret block text
  [
    'a paragraph dropped on the right edge of another makes a two-lane row, target left',
    'one\n\ntwo\n\nthree\n',
    (ed) => ({ kind: 'side', draggedId: id(ed, 'three'), targetId: id(ed, 'one'), side: 'after', scope: DOCUMENT_SCOPE }),
    `${cols(['0.5', 'one'], ['0.5', 'three'])}\n\ntwo\n`,
    'three',
  ],
  [
    'a side drop on the left edge puts the dragged block first',
    'one\n\ntwo\n',
    (ed) => ({ kind: 'side', draggedId: id(ed, 'two'), targetId: id(ed, 'one'), side: 'before', scope: DOCUMENT_SCOPE }),
    `${cols(['0.5', 'two'], ['0.5', 'one'])}\n`,
    'two',
  ],
  [
    'the only block dragged out of a lane of two dissolves the group',
    `${cols(['0.5', 'a'], ['0.5', 'b\n\nc'])}\n\nafter\n`,
    (ed) => ({ kind: 'tree', drop: { draggedId: id(ed, 'a'), targetId: id(ed, 'after'), placement: 'after', scope: DOCUMENT_SCOPE } }),
    'b\n\nc\n\nafter\n\na\n',
    'a',
  ],
  [
    'the empty paragraph dragged out of a starter lane leaves an empty lane',
    `${cols(['0.5', 'a'], ['0.5', ' '])}\n\nafter\n`,
    (ed) => ({
      kind: 'tree',
      drop: {
        draggedId: findBlockById(ed.document.blocks, lane(ed, 1))!.children![0].id,
        targetId: id(ed, 'after'),
        placement: 'after',
        scope: DOCUMENT_SCOPE,
      },
    }),
    `${cols(['0.5', 'a'], ['0.5', ' '])}\n\nafter\n\n \n`,
    '',
  ],
  [
    'a heading dropped into a starter lane replaces its empty paragraph',
    `# Title\n\n${cols(['0.5', 'a'], ['0.5', ' '])}\n`,
    (ed) => ({ kind: 'inside-lane', draggedId: id(ed, 'Title'), laneId: lane(ed, 1) }),
    `${cols(['0.5', 'a'], ['0.5', '# Title'])}\n`,
    'Title',
  ],
  [
    'a block dropped before the starter paragraph of a lane replaces it',
    `x\n\n${cols(['0.5', 'a'], ['0.5', ' '])}\n`,
    (ed) => ({
      kind: 'tree',
      drop: {
        draggedId: id(ed, 'x'),
        targetId: findBlockById(ed.document.blocks, lane(ed, 1))!.children![0].id,
        placement: 'before',
        scope: laneScope(ed, 1),
      },
    }),
    `${cols(['0.5', 'a'], ['0.5', 'x'])}\n`,
    'x',
  ],
  [
    'a side drop inside a lane halves the lane and normalises the group',
    `${cols(['0.5', 'a'], ['0.5', 'b'])}\n\nz\n`,
    (ed) => ({ kind: 'side', draggedId: id(ed, 'z'), targetId: id(ed, 'b'), side: 'after', scope: laneScope(ed, 1) }),
    `${cols(['0.5', 'a'], ['0.25', 'b'], ['0.25', 'z'])}\n`,
    'z',
  ],
  [
    'a move between lanes of one group rewrites only that group, keeping other bytes',
    `intro  *kept*\n\n${cols(['0.5', 'a\n\nb'], ['0.5', 'c'])}\n`,
    (ed) => ({ kind: 'tree', drop: { draggedId: id(ed, 'b'), targetId: id(ed, 'c'), placement: 'after', scope: laneScope(ed, 1) } }),
    `intro  *kept*\n\n${cols(['0.5', 'a'], ['0.5', 'c\n\nb'])}\n`,
    'b',
  ],
  [
    'an authored lane emptied by a move leaves the group; the rest is normalised',
    `${cols(['0.25', 'a'], ['0.25', 'b'], ['0.5', 'c'])}\n`,
    (ed) => ({ kind: 'tree', drop: { draggedId: id(ed, 'a'), targetId: id(ed, 'c'), placement: 'before', scope: laneScope(ed, 2) } }),
    `${cols(['0.3333', 'b'], ['0.6667', 'a\n\nc'])}\n`,
    'a',
  ],
  [
    'a list item nested under a paragraph rewrites the whole document canonically',
    'para\n\n*  item\n',
    (ed) => ({ kind: 'tree', drop: { draggedId: id(ed, 'item'), targetId: id(ed, 'para'), placement: 'nest', scope: DOCUMENT_SCOPE } }),
    'para\n    * item\n',
    'item',
  ],
  [
    'before and after keep untouched bytes (structural write-back)',
    'a  *x*\n\nb\n\nc\n',
    (ed) => ({ kind: 'tree', drop: { draggedId: id(ed, 'c'), targetId: id(ed, 'b'), placement: 'before', scope: DOCUMENT_SCOPE } }),
    'a  *x*\n\nc\n\nb\n',
    'c',
  ],
  [
    'outdent moves a nested item to just after its parent, ordinals renumbered',
    '1. a\n    1. b\n2. c\n',
    (ed) => ({ kind: 'tree', drop: { draggedId: id(ed, 'b'), targetId: id(ed, 'b'), placement: 'outdent', scope: DOCUMENT_SCOPE } }),
    '1. a\n2. b\n3. c\n',
    'b',
  ],
  [
    'the starter wraps a top-level block in two lanes and keeps the caret in it',
    'hello\n',
    (ed) => ({ kind: 'starter', blockId: id(ed, 'hello') }),
    `${cols(['0.5', 'hello'], ['0.5', ' '])}\n`,
    'hello',
  ],
];

describe('column layout drops', () => {
  it.each(cases)('%s', (_name, doc, build, expected, caretText) => {
    const ed = new MarkdownEditor(doc);
    expect(isColumnLayoutIntentOffered(ed.document, build(ed))).toBe(true);
    expect(ed.applyColumnLayoutIntent(build(ed))).toBe(true);
    expect(ed.lastError).toBeNull();
    expect(ed.source).toBe(expected);
    const sel = ed.selection;
    const b = sel ? findBlockById(ed.document.blocks, sel.blockId) : null;
    expect(b ? blockPlainText(b) : null).toBe(caretText);
  });

  it('an empty lane reads back holding one empty paragraph', () => {
    const ed = new MarkdownEditor(`${cols(['0.5', 'a'], ['0.5', ' '])}\n\nafter\n`);
    const laneBlock = findBlockById(ed.document.blocks, lane(ed, 1))!;
    expect(laneBlock.children?.map((c) => [c.type, blockPlainText(c)])).toEqual([['paragraph', '']]);
  });

  it('a dragged block keeps its caret range when it held the caret', () => {
    const ed = new MarkdownEditor('one\n\ntwo words\n');
    ed.selection = { blockId: id(ed, 'two words'), range: { start: 2, end: 5 } };
    ed.applyColumnLayoutIntent({
      kind: 'tree',
      drop: { draggedId: id(ed, 'two words'), targetId: id(ed, 'one'), placement: 'before', scope: DOCUMENT_SCOPE },
    });
    expect(ed.source).toBe('two words\n\none\n');
    expect(ed.selection?.range).toEqual({ start: 2, end: 5 });
  });

  // Refused and unchanged drops are not offered, and change nothing.
  const refused: Array<[string, string, Build]> = [
    [
      'onto itself',
      'a\n\nb\n',
      (ed) => ({ kind: 'tree', drop: { draggedId: id(ed, 'a'), targetId: id(ed, 'a'), placement: 'before', scope: DOCUMENT_SCOPE } }),
    ],
    [
      'nest into itself',
      'a\n\nb\n',
      (ed) => ({ kind: 'tree', drop: { draggedId: id(ed, 'a'), targetId: id(ed, 'a'), placement: 'nest', scope: DOCUMENT_SCOPE } }),
    ],
    [
      'into its own descendant',
      '- a\n    - b\n',
      (ed) => ({ kind: 'tree', drop: { draggedId: id(ed, 'a'), targetId: id(ed, 'b'), placement: 'after', scope: DOCUMENT_SCOPE } }),
    ],
    [
      'same place',
      'a\n\nb\n',
      (ed) => ({ kind: 'tree', drop: { draggedId: id(ed, 'a'), targetId: id(ed, 'b'), placement: 'before', scope: DOCUMENT_SCOPE } }),
    ],
    [
      'outdent without a parent',
      'a\n',
      (ed) => ({ kind: 'tree', drop: { draggedId: id(ed, 'a'), targetId: id(ed, 'a'), placement: 'outdent', scope: DOCUMENT_SCOPE } }),
    ],
    [
      'nest under a heading',
      '# h\n\na\n',
      (ed) => ({ kind: 'tree', drop: { draggedId: id(ed, 'a'), targetId: id(ed, 'h'), placement: 'nest', scope: DOCUMENT_SCOPE } }),
    ],
    [
      'target outside the scope',
      `${cols(['0.5', 'a'], ['0.5', 'b'])}\n\nz\n`,
      (ed) => ({ kind: 'tree', drop: { draggedId: id(ed, 'z'), targetId: id(ed, 'a'), placement: 'before', scope: DOCUMENT_SCOPE } }),
    ],
    [
      'side drop on a nested block at the document level',
      '- a\n    - b\n\nz\n',
      (ed) => ({ kind: 'side', draggedId: id(ed, 'z'), targetId: id(ed, 'b'), side: 'after', scope: DOCUMENT_SCOPE }),
    ],
    [
      'side drop of a block onto its child',
      '- a\n    - b\n',
      (ed) => ({ kind: 'side', draggedId: id(ed, 'a'), targetId: id(ed, 'b'), side: 'after', scope: DOCUMENT_SCOPE }),
    ],
    [
      'into a lane with authored content',
      `${cols(['0.5', 'a'], ['0.5', 'b'])}\n\nz\n`,
      (ed) => ({ kind: 'inside-lane', draggedId: id(ed, 'z'), laneId: lane(ed, 1) }),
    ],
    [
      'before the frontmatter',
      '---\nt: 1\n---\n\na\n',
      (ed) => ({
        kind: 'tree',
        drop: { draggedId: id(ed, 'a'), targetId: ed.document.blocks[0].id, placement: 'before', scope: DOCUMENT_SCOPE },
      }),
    ],
  ];
  it.each(refused)('refuses: %s', (_name, doc, build) => {
    const ed = new MarkdownEditor(doc);
    expect(isColumnLayoutIntentOffered(ed.document, build(ed))).toBe(false);
    const forced = ed.applyColumnLayoutIntent(build(ed));
    expect(ed.source).toBe(doc);
    if (!forced) expect(ed.lastError).toBe('Column layout drop failed.');
  });
});

describe('column ratios', () => {
  it('normalises after raising each ratio to 0.01', () => {
    expect(normalizeRatios([0, 1])).toEqual([0.01 / 1.01, 1 / 1.01]);
    expect(normalizeRatios([2, 2])).toEqual([0.5, 0.5]);
  });

  it('moves one boundary within its pair, clamped to min(0.12, pair / 3)', () => {
    let r = [0.5, 0.5];
    for (let i = 0; i < 5; i++) r = resizeLanePair(r, 0, 0.02);
    expect(r.map((x) => Math.round(x * 1e4) / 1e4)).toEqual([0.6, 0.4]);
    expect(resizeLanePair([0.5, 0.5], 0, 0.9).map((x) => Math.round(x * 1e4) / 1e4)).toEqual([0.88, 0.12]);
    // A small pair keeps a third each side; the third lane is untouched.
    expect(resizeLanePair([0.15, 0.15, 0.7], 0, -1).map((x) => Math.round(x * 1e4) / 1e4)).toEqual([0.1, 0.2, 0.7]);
  });

  it('writes ratios rounded to four decimals, rewriting only the group', () => {
    const doc = `keep  *this*\n\n${cols(['0.5', 'a'], ['0.5', 'b'])}\n`;
    const ed = new MarkdownEditor(doc);
    const group = ed.document.blocks[1].id;
    expect(ed.setColumnRatiosById(group, [2, 1])).toBe(true);
    expect(ed.source).toBe(`keep  *this*\n\n${cols(['0.6667', 'a'], ['0.3333', 'b'])}\n`);
  });
});

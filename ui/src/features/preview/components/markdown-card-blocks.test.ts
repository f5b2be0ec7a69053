import { describe, expect, it } from 'vitest';
import { markdownCardContentBlocks } from './markdown-card-blocks.logic';

describe('markdown card blocks', () => {
  it.each([
    [
      'front matter, a heading and emphasis',
      '---\ntitle: x\n---\n# Title\n\n*word*',
      [
        { kind: 'heading', level: 1, text: 'Title' },
        { kind: 'paragraph', text: 'word' },
      ],
    ],
    [
      'ordered then unordered items',
      '1) one\n2) two\n- three',
      [
        { kind: 'list', ordered: true, start: 1, items: ['one', 'two'] },
        { kind: 'list', ordered: false, start: 1, items: ['three'] },
      ],
    ],
    [
      'a start number, a closing heading run and a divider',
      '3. c\n4. d\n## Sub ##\n* * *\n> quoted [link](x.md)\ntext',
      [
        { kind: 'list', ordered: true, start: 3, items: ['c', 'd'] },
        { kind: 'heading', level: 2, text: 'Sub' },
        { kind: 'divider' },
        { kind: 'paragraph', text: 'quoted link text' },
      ],
    ],
    [
      'fenced lines join the paragraph',
      'Intro\n```js\nconst a = 1;\n\n```\nafter',
      [
        { kind: 'paragraph', text: 'Intro' },
        { kind: 'paragraph', text: 'const a = 1;' },
        { kind: 'paragraph', text: 'after' },
      ],
    ],
    ['nothing but blanks', '\n\n  \n', []],
  ])('%s', (_what, md, blocks) => {
    expect(markdownCardContentBlocks(md)).toEqual(blocks);
  });

  it('cuts at the budget and drops what follows', () => {
    const blocks = markdownCardContentBlocks(`${'a'.repeat(2000)}\n\n# Later`);
    expect(blocks).toHaveLength(1);
    const text = (blocks[0] as { text: string }).text;
    expect(text).toBe(`${'a'.repeat(899)}…`);
    expect(markdownCardContentBlocks('abcdef\n\n- 1234\n- 5678\n- 9', 8)).toEqual([
      { kind: 'paragraph', text: 'abcdef' },
      { kind: 'list', ordered: false, start: 1, items: ['1…'] },
    ]);
    expect(markdownCardContentBlocks('abcdefg\n\n- 1234', 8)).toEqual([
      { kind: 'paragraph', text: 'abcdefg' },
      { kind: 'list', ordered: false, start: 1, items: ['…'] },
    ]);
    expect(markdownCardContentBlocks('abc\n\n- 12345\n- x', 6)).toEqual([
      { kind: 'paragraph', text: 'abc' },
      { kind: 'list', ordered: false, start: 1, items: ['12…'] },
    ]);
  });
});

import { describe, expect, it } from 'vitest';
import { insertTextAtPlainOffset, mergeDraftInlineWithParser, toggleWrapMarkSet, wrapInlineSelection } from './edit';
import { inlineNodesToPlainText, serializeInlineNodes } from './serialize';
import { buildRichInlinesForText } from './parse';
import type { InlineNode } from '../model/types';

/**
 * Types `text` key by key at the end of a draft the way the editing surface does: each key is inserted
 * at the caret, and with `frames` the draft merge runs between every two keys (the caret keeps its
 * distance from the end). Returns the Markdown the commit writes.
 */
function typeKeys(text: string, frames: boolean, start: InlineNode[] = []): string {
  let draft = start;
  let caret = inlineNodesToPlainText(draft).length;
  for (const ch of text) {
    draft = insertTextAtPlainOffset(draft, caret, ch);
    caret += ch.length;
    if (frames) {
      const before = inlineNodesToPlainText(draft).length;
      draft = mergeDraftInlineWithParser(draft);
      caret = Math.max(0, inlineNodesToPlainText(draft).length - (before - caret));
    }
  }
  return serializeInlineNodes(mergeDraftInlineWithParser(draft));
}

const constructs = [
  'x **bold** y',
  'a *it* b',
  'a `code` b',
  'a ~~s~~ b',
  'a ==hi== b',
  'a ==red:warm== b',
  'a [l](https://x.org) b',
  'a [l](https://x.org "T") b',
  'a __u__ b',
  'a _e_ b',
  'a ***both*** b',
  'a **b *c* d** e',
  'a *b **c** d* e',
  'a ``x`y`` b',
  'a ` x ` b',
  'a <https://x.org/?q=1> b',
  'a <mailto:me@x.org> b',
  'a ![c](img/chart(1).png) b',
  'a ![Logo|200:](logo.png) b',
  'see [Foo](https://en.wikipedia.org/wiki/Foo_(bar)) now',
  'a [[Page|label]] b',
  'a @alice and @[Big Page] b',
  'a :mdi:home: b',
  'a <kbd>K</kbd> b',
  'snake_case_word and 2*3*4',
  'a \\*not\\* b',
  'a **unclosed b',
  '**bold**',
  '*x*',
  '`c`',
  '[l](u)',
];

describe('typed inline Markdown lands in the text as typed', () => {
  it.each(constructs)('%s', (md) => {
    expect(typeKeys(md, false)).toBe(md);
    expect(typeKeys(md, true)).toBe(md);
  });

  it('text typed after a closing delimiter stays outside the formatting it closed', () => {
    for (const [md, inner] of [
      ['x **bold** y', 'strong'],
      ['a `code` b', 'code'],
      ['a [l](https://x.org) b', 'link'],
    ] as const) {
      let draft: InlineNode[] = [];
      let caret = 0;
      for (const ch of md) {
        draft = insertTextAtPlainOffset(draft, caret, ch);
        caret++;
        const before = inlineNodesToPlainText(draft).length;
        draft = mergeDraftInlineWithParser(draft);
        caret = inlineNodesToPlainText(draft).length - (before - caret);
      }
      expect(draft.map((n) => n.type)).toEqual(['text', inner, 'text']);
      expect(inlineNodesToPlainText(draft).endsWith(md.slice(-2))).toBe(true);
    }
  });

  it('typing inside typed formatting stays inside it', () => {
    let draft = mergeDraftInlineWithParser(insertTextAtPlainOffset([], 0, 'a **bd** c'));
    // Plain text "a bd c": between "b" and "d".
    draft = insertTextAtPlainOffset(draft, 3, 'ol');
    expect(serializeInlineNodes(mergeDraftInlineWithParser(draft))).toBe('a **bold** c');
    // Before the opening delimiter of typed formatting at the start of the body.
    let start = mergeDraftInlineWithParser(insertTextAtPlainOffset([], 0, '*it*'));
    start = insertTextAtPlainOffset(start, 0, 'X');
    expect(serializeInlineNodes(mergeDraftInlineWithParser(start))).toBe('X*it*');
  });

  it('marks the user set, or read from the file, are still inherited', () => {
    // Bold from a format key, then typing at its end.
    let draft = wrapInlineSelection(insertTextAtPlainOffset([], 0, 'word'), 0, 4, 'strong');
    draft = insertTextAtPlainOffset(draft, 4, 's');
    expect(serializeInlineNodes(draft)).toBe('**words**');
    // A caret toggle for the next typing.
    const set = toggleWrapMarkSet({}, 'emphasis');
    expect(serializeInlineNodes(insertTextAtPlainOffset(buildRichInlinesForText('a '), 2, 'b', set))).toBe('a *b*');
    // Formatting read from the file, typed on at its end.
    const file = buildRichInlinesForText('**bold**');
    expect(serializeInlineNodes(insertTextAtPlainOffset(file, 4, 'er'))).toBe('**bolder**');
  });

  it('formatting read from the file keeps the delimiters it was written with when its text is edited', () => {
    for (const [md, at, add, out] of [
      ['a __u__ b', 3, 'x', 'a __ux__ b'],
      ['a _e_ b', 3, 'x', 'a _ex_ b'],
      ['a `` x `` b', 3, 'y', 'a `` xy `` b'],
      ['== red:warm==', 4, 'er', '== red:warmer=='],
      ['[a](<b c>) and [d](e(f))', 1, 'z', '[az](<b c>) and [d](e(f))'],
    ] as const) {
      expect(serializeInlineNodes(insertTextAtPlainOffset(buildRichInlinesForText(md), at, add))).toBe(out);
    }
  });
});

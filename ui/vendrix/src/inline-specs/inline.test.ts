import { describe, expect, it } from 'vitest';
import { comparableInlines } from '../model/testing';
import type { InlineNode } from '../model/types';
import { deleteCharBefore, insertTextAtPlainOffset, splitInlineNodesAtPlainOffset, wrapInlineSelection } from './edit';
import { buildRichInlinesForRange, buildRichInlinesForText, createRichInlineContext, safeHref } from './parse';
import { inlineNodesToPlainText, serializeInlineNodes } from './serialize';

const read = (text: string) => buildRichInlinesForText(text);
const shape = (text: string) => comparableInlines(read(text));
const t = (text: string) => ({ type: 'text', text });

describe('inline grammar', () => {
  it.each([
    ['`` a`b ``', [{ type: 'code', text: 'a`b' }]],
    ['` `', [{ type: 'code', text: ' ' }]],
    ['==red:warm==', [{ type: 'highlight', color: 'red', children: [t('warm')] }]],
    ['==1:2==', [{ type: 'highlight', color: null, children: [t('1:2')] }]],
    ['==:x==', [{ type: 'highlight', color: null, children: [t(':x')] }]],
    ['see:mdi:home:', [t('see:mdi:home:')]],
    ['see :mdi:home: now', [t('see '), { type: 'icon', prefix: 'mdi', name: 'home' }, t(' now')]],
    ['x@alice', [t('x@alice')]],
    ['@alice hi', [{ type: 'mention', kind: 'user', name: 'alice' }, t(' hi')]],
    ['@[Page One]', [{ type: 'mention', kind: 'page', name: 'Page One' }]],
    ['[[a|b]] [[toc]]', [{ type: 'wikiLink', target: 'a', label: 'b' }, t(' [[toc]]')]],
    ['<https://x.org>', [{ type: 'autolink', href: 'https://x.org' }]],
    ['~~gone~~', [{ type: 'strikethrough', children: [t('gone')] }]],
    ['***both***', [{ type: 'emphasis', children: [{ type: 'strong', children: [t('both')] }] }]],
    ['a_b_c', [t('a_b_c')]],
  ])('%s', (text, expected) => {
    expect(shape(text)).toEqual(expected);
  });

  it('takes balanced parentheses into a link target; emphasis never cuts through an autolink, a tag or a link', () => {
    const link = read('[Foo](https://en.wikipedia.org/wiki/Foo_(bar)) x')[0] as Extract<InlineNode, { type: 'link' }>;
    expect(link.href).toBe('https://en.wikipedia.org/wiki/Foo_(bar)');
    const img = read('![c](img/chart(1).png)')[0] as Extract<InlineNode, { type: 'image' }>;
    expect(img.href).toBe('img/chart(1).png');
    const js = read('[x](javascript:alert(1))');
    expect(js.map((n) => n.type)).toEqual(['link']);
    expect((js[0] as Extract<InlineNode, { type: 'link' }>).href).toBeNull();
    // Parentheses that do not pair up end the target where CommonMark does: not a link at all.
    expect(shape('[a](b(c)')).toEqual([t('[a](b(c)')]);
    expect(shape('__a<https://foo.bar/?q=__>')).toEqual([t('__a'), { type: 'autolink', href: 'https://foo.bar/?q=__' }]);
    expect(shape('__<a href="__">')).toEqual([t('__'), { type: 'htmlTag', text: '<a href="__">' }]);
    expect(shape('*a [b*](c)')).toEqual([t('*a '), { type: 'link', href: 'c', writtenHref: 'c', title: null, children: [t('b*')] }]);
    // A non-breaking space is content of a code span, not white space to strip.
    expect(shape('`\u00a0x\u00a0`')).toEqual([{ type: 'code', text: '\u00a0x\u00a0' }]);
    expect(shape('` x `')).toEqual([{ type: 'code', text: 'x' }]);
  });

  it('writes back what it read, byte for byte, when the text around is edited', () => {
    for (const md of [
      '[Foo](https://en.wikipedia.org/wiki/Foo_(bar))',
      '![c](img/chart(1).png)',
      '[x](javascript:alert(1))',
      '__a<https://foo.bar/?q=__>',
      '__<a href="__">',
      '`\u00a0x\u00a0`',
      '__strong__ and _em_ and ``co`de``',
      '[t](<a b> "T") ![i|200:](p.png)',
    ]) {
      const nodes = read(`${md} z`);
      expect(serializeInlineNodes(insertTextAtPlainOffset(nodes, inlineNodesToPlainText(nodes).length, '!'))).toBe(`${md} z!`);
    }
  });

  it('keeps an unsafe written link target in the model and writes it back; only rendering refuses it', () => {
    for (const md of ['[x](javascript:void)', '[spec](file:///tmp/spec.pdf)', '[f](ftp://h/x)', '![](data:image/png;base64,AAAA)']) {
      const nodes = read(md);
      const link = nodes[0] as Extract<InlineNode, { type: 'link' | 'image' }>;
      expect(link.href).toBeNull();
      expect(serializeInlineNodes(nodes)).toBe(md);
    }
    expect(safeHref('https://a')).toBe('https://a');
    expect(safeHref('//evil')).toBeNull();
    expect(safeHref('notes/a.md')).toBe('notes/a.md');
  });

  it('reads reference links against the document definitions and writes them back as references', () => {
    const src = 'see [text][ref] and [ref]\n\n[REF]: /page "T"\n';
    const ctx = createRichInlineContext(src);
    const nodes = buildRichInlinesForRange(src, 0, 25, ctx);
    const links = nodes.filter((n) => n.type === 'link') as Array<Extract<InlineNode, { type: 'link' }>>;
    expect(links.map((l) => [l.href, l.title])).toEqual([
      ['/page', 'T'],
      ['/page', 'T'],
    ]);
    expect(serializeInlineNodes(nodes)).toBe('see [text][ref] and [ref]');
  });

  it('reads image layout suffixes', () => {
    const img = (md: string) => read(md)[0] as Extract<InlineNode, { type: 'image' }>;
    expect([img('![Logo|200:](logo.png)').displayWidth, img('![Logo|200:](logo.png)').floatAlign]).toEqual([200, 'right']);
    expect(inlineNodesToPlainText(img('![Logo|abc](logo.png)').children)).toBe('Logo|abc');
    expect(serializeInlineNodes(read('![Logo|:40:](l.png)'))).toBe('![Logo|:40:](l.png)');
  });

  it('is linear on a long line of delimiters', () => {
    const time = (n: number) => {
      const text = '*a _b [c `d '.repeat(n);
      const t0 = performance.now();
      read(text);
      return performance.now() - t0;
    };
    time(500);
    const small = time(4000);
    const large = time(16000);
    expect(large).toBeLessThan(small * 4 * 3 + 50);
  });
});

describe('inline edits', () => {
  it('wrapping twice in bold returns the plain text; wrapping part of a bold word removes bold there only', () => {
    const once = wrapInlineSelection(read('hello'), 0, 5, 'strong');
    expect(serializeInlineNodes(once)).toBe('**hello**');
    expect(serializeInlineNodes(wrapInlineSelection(once, 0, 5, 'strong'))).toBe('hello');
    expect(serializeInlineNodes(wrapInlineSelection(read('**hello**'), 1, 3, 'strong'))).toBe('**h**el**lo**');
  });

  it('splits keeping formatting and link targets on both sides', () => {
    const [left, right] = splitInlineNodesAtPlainOffset(read('Hello **world** [li](u)'), 8);
    expect(serializeInlineNodes(left)).toBe('Hello **wo**');
    expect(serializeInlineNodes(right)).toBe('**rld** [li](u)');
  });

  it('typed text inherits the marks before the caret; Backspace next to an atom removes the whole atom', () => {
    expect(serializeInlineNodes(insertTextAtPlainOffset(read('**ab**'), 2, 'c'))).toBe('**abc**');
    const r = deleteCharBefore(read('go [[Home]]'), 7);
    expect(serializeInlineNodes(r.nodes)).toBe('go ');
    expect(r.offset).toBe(3);
  });
});

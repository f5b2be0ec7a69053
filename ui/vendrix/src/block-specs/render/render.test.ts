// @vitest-environment jsdom
// (the HTML sanitiser needs a standard parser: happy-dom keeps script elements it is told to remove)
import { render } from '@testing-library/svelte';
import { tick } from 'svelte';
import { describe, expect, it, vi } from 'vitest';
import { MarkdownEditor } from '../../state/controller';
import { editorCommandsToMenuItems, getCommandsForSurface } from '../commands';
import { getBlockSpec, registeredRenderAdapters, toRenderBlock } from '../registry';
import BlockView from './BlockView.svelte';
import { pairInlineHtml, type EditorHost } from './display';
import { buildRichInlinesForText } from '../../inline-specs/parse';

function show(md: string, editorHost?: EditorHost): HTMLElement {
  const ed = new MarkdownEditor(md);
  const host = document.createElement('div');
  for (const b of ed.document.blocks) render(BlockView, { target: host, props: { block: b, host: editorHost } });
  return host;
}

const settle = async () => {
  for (let i = 0; i < 5; i++) {
    await Promise.resolve();
    await tick();
  }
};

describe('read-only rendering', () => {
  it('renders kinds with their structure', () => {
    const el = show('# Title\n\n- [x] done\n1. one\n\n> [!warning] Careful\n> body\n\n| a | b |\n| --- | ---: |\n| 1 | 2 |\n\n::toc\n');
    expect(el.querySelector('h1')?.textContent).toBe('Title');
    expect(el.querySelector('.kor-vx-task--done')).not.toBeNull();
    expect(el.querySelector('.kor-vx-callout__title')?.textContent).toContain('Careful');
    expect(el.querySelectorAll('td')[1].style.textAlign).toBe('right');
    expect(el.querySelector('.kor-vx-toc__entry')?.textContent).toBe('Title');
  });

  it('renders unsafe targets as plain content and sanitises HTML blocks', () => {
    const el = show(
      '[x](javascript:alert(1)) and [ok](https://a.org)\n\n<div onclick="x()">hi<script>bad()</script><iframe></iframe></div>\n',
    );
    const links = [...el.querySelectorAll('a')];
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['https://a.org']);
    expect(links[0].getAttribute('rel')).toBe('noopener noreferrer');
    const html = el.querySelector('.kor-vx-html')!;
    expect(html.innerHTML).not.toMatch(/script|iframe|onclick/);
    expect(html.textContent).toContain('hi');
  });

  // A saved bookmark names its picture and icon; a fetched page may name this machine or the private
  // network. The card asks the host's checked fetch and shows only what it answered.
  it("never puts a bookmark's remote picture or icon address in an <img>", async () => {
    const md =
      '<bookmark url="https://a.org/post" title="Post" image="http://192.168.1.1/admin.png" favicon="http://127.0.0.1:9/f.ico" />\n\n' +
      '<bookmark url="https://b.org/" title="B" image="https://cdn.b.org/p.png" favicon="https://b.org/favicon.ico" />\n\n' +
      // a pasted link that a preview labelled with the page's icon
      '[:<http://10.0.0.1/icon.ico>: Router](https://c.org/)\n';
    const remote = (el: HTMLElement) =>
      [...el.querySelectorAll('img')].map((i) => i.getAttribute('src') ?? '').filter((s) => !/^data:image\//.test(s));

    // No hook: placeholders only.
    const bare = show(md);
    await settle();
    expect(bare.querySelectorAll('img')).toHaveLength(0);
    expect(bare.querySelectorAll('.kor-vx-bookmark__placeholder')).toHaveLength(5);

    // The host refuses the private ones and answers the public picture; an answer that is itself a
    // remote address is not shown either.
    const pixel = 'data:image/png;base64,iVBORw0KGgo=';
    const loadLinkImage = vi.fn(async (url: string) => {
      if (url === 'https://cdn.b.org/p.png') return pixel;
      if (url === 'https://b.org/favicon.ico') return 'http://10.0.0.1/icon.png';
      throw new Error('Failed to fetch URL: the address is on this machine or a private network');
    });
    const el = show(md, { loadLinkImage });
    await settle();
    expect(loadLinkImage.mock.calls.map((c) => c[0]).sort()).toEqual([
      'http://10.0.0.1/icon.ico',
      'http://127.0.0.1:9/f.ico',
      'http://192.168.1.1/admin.png',
      'https://b.org/favicon.ico',
      'https://cdn.b.org/p.png',
    ]);
    expect(remote(el)).toEqual([]);
    const cards = [...el.querySelectorAll('.kor-vx-bookmark')];
    expect(cards[0].querySelectorAll('img')).toHaveLength(0);
    expect(cards[0].querySelectorAll('.kor-vx-bookmark__placeholder')).toHaveLength(2);
    expect(cards[1].querySelector('img.kor-vx-bookmark__image')?.getAttribute('src')).toBe(pixel);
    expect(cards[1].querySelector('.kor-vx-bookmark__favicon.kor-vx-bookmark__placeholder')).not.toBeNull();
    expect(el.querySelector('a[href="https://c.org/"] .kor-vx-icon.kor-vx-bookmark__placeholder')).not.toBeNull();
  });

  it('pairs allowed inline HTML and shows other tags as text', () => {
    const d = pairInlineHtml(buildRichInlinesForText('a <kbd>K</kbd> <span onclick="x" class="c">s</span> <blink>b</blink>'));
    const kinds = d.map((x) => (x.kind === 'element' ? `${x.tag}:${JSON.stringify(x.attrs)}` : x.kind));
    expect(kinds).toEqual(['node', 'kbd:[]', 'node', 'span:[["class","c"]]', 'node', 'literal', 'node', 'literal']);
  });
});

describe('block specifications', () => {
  it('registers every kind with its adapter and offers the menu commands', () => {
    expect(registeredRenderAdapters().map((a) => a.id)).toEqual([
      'frontmatter',
      'file-embed',
      'bookmark',
      'paragraphs',
      'header',
      'lists',
      'blockquotes',
      'tables',
      'code',
      'horizontal-rule',
      'callout',
      'toggle',
      'columns',
      'toc',
      'html-block',
    ]);
    const ed = new MarkdownEditor('para\n\nnext\n');
    const b = ed.document.blocks[0];
    expect(toRenderBlock(b).pluginId).toBe('paragraphs');
    expect(getBlockSpec('callout')?.container?.titleEnter).toBe('insertChild');
    const ctx = {
      editor: ed,
      blockId: b.id,
      blockType: b.type,
      blockSynthetic: false,
      isNested: false,
      parentBlockId: null,
      parentBlockType: null,
      topLevelBlockId: b.id,
      canMoveUp: false,
      canMoveDown: true,
    };
    const menu = editorCommandsToMenuItems(getCommandsForSurface('blockMenu', ctx), ctx);
    expect(menu.map((m) => m.label)).toEqual(['Duplicate', 'Delete', 'Move up', 'Move down', '', 'Turn into']);
    expect(menu.find((m) => m.label === 'Move up')?.disabled).toBe(true);
    menu.find((m) => m.label === 'Turn into')!.children!.find((c) => c.label === 'Heading 2')!.run!();
    expect(ed.source).toBe('## para\n\nnext\n');
  });
});

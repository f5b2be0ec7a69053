// @vitest-environment jsdom
// (the HTML sanitiser needs a standard parser: happy-dom keeps script elements it is told to remove)
import { render } from '@testing-library/svelte';
import { describe, expect, it } from 'vitest';
import { MarkdownEditor } from '../../state/controller';
import { editorCommandsToMenuItems, getCommandsForSurface } from '../commands';
import { getBlockSpec, registeredRenderAdapters, toRenderBlock } from '../registry';
import BlockView from './BlockView.svelte';
import { pairInlineHtml } from './display';
import { buildRichInlinesForText } from '../../inline-specs/parse';

function show(md: string): HTMLElement {
  const ed = new MarkdownEditor(md);
  const host = document.createElement('div');
  for (const b of ed.document.blocks) render(BlockView, { target: host, props: { block: b } });
  return host;
}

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
    const el = show('[x](javascript:alert(1)) and [ok](https://a.org)\n\n<div onclick="x()">hi<script>bad()</script><iframe></iframe></div>\n');
    const links = [...el.querySelectorAll('a')];
    expect(links.map((a) => a.getAttribute('href'))).toEqual(['https://a.org']);
    expect(links[0].getAttribute('rel')).toBe('noopener noreferrer');
    const html = el.querySelector('.kor-vx-html')!;
    expect(html.innerHTML).not.toMatch(/script|iframe|onclick/);
    expect(html.textContent).toContain('hi');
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
      'frontmatter', 'file-embed', 'bookmark', 'paragraphs', 'header', 'lists', 'blockquotes', 'tables', 'code',
      'horizontal-rule', 'callout', 'toggle', 'columns', 'toc', 'html-block',
    ]);
    const ed = new MarkdownEditor('para\n\nnext\n');
    const b = ed.document.blocks[0];
    expect(toRenderBlock(b).pluginId).toBe('paragraphs');
    expect(getBlockSpec('callout')?.container?.titleEnter).toBe('insertChild');
    const ctx = {
      editor: ed, blockId: b.id, blockType: b.type, blockSynthetic: false, isNested: false, parentBlockId: null,
      parentBlockType: null, topLevelBlockId: b.id, canMoveUp: false, canMoveDown: true,
    };
    const menu = editorCommandsToMenuItems(getCommandsForSurface('blockMenu', ctx), ctx);
    expect(menu.map((m) => m.label)).toEqual(['Duplicate', 'Delete', 'Move up', 'Move down', '', 'Turn into']);
    expect(menu.find((m) => m.label === 'Move up')?.disabled).toBe(true);
    menu.find((m) => m.label === 'Turn into')!.children!.find((c) => c.label === 'Heading 2')!.run!();
    expect(ed.source).toBe('## para\n\nnext\n');
  });
});

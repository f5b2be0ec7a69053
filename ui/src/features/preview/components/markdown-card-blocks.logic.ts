// Markdown → a few plain blocks for compact cards (grid cards, Markdown thumbnails): headings,
// paragraphs, lists and dividers, cut to a text budget.
import { MARKDOWN_EXCERPT_LENGTH, markdownInlineText } from '$shared/utils/markdown-excerpt.logic';

export type MarkdownCardBlock =
  | { kind: 'heading'; level: 1 | 2 | 3 | 4 | 5 | 6; text: string }
  | { kind: 'paragraph'; text: string }
  | { kind: 'list'; ordered: boolean; start: number; items: string[] }
  | { kind: 'divider' };

const FENCE = /^\s*(`{3,}|~{3,})/;
const HEADING = /^ {0,3}(#{1,6}) (.*)$/;
const DIVIDER = /^ {0,3}([*\-_])(?:\s*\1){2,}\s*$/;
const BULLET = /^\s*[-+*] (.*)$/;
const NUMBERED = /^\s*(\d+)[.)] (.*)$/;

export function markdownCardContentBlocks(markdown: string, maxLength = MARKDOWN_EXCERPT_LENGTH): MarkdownCardBlock[] {
  let text = (markdown ?? '').replace(/\r\n?/g, '\n');
  text = text.replace(/^---\n[\s\S]*?\n---(?:\n|$)/, '');
  const blocks: MarkdownCardBlock[] = [];
  let paragraph: string[] = [];
  let list: { ordered: boolean; start: number; items: string[] } | null = null;
  let fenced = false;

  const endParagraph = () => {
    if (paragraph.length > 0) blocks.push({ kind: 'paragraph', text: paragraph.join(' ') });
    paragraph = [];
  };
  const endList = () => {
    if (list && list.items.length > 0) blocks.push({ kind: 'list', ...list });
    list = null;
  };
  const inline = (s: string) => markdownInlineText(s);

  for (const line of text.split('\n')) {
    if (FENCE.test(line)) {
      endParagraph();
      endList();
      fenced = !fenced;
      continue;
    }
    if (fenced) {
      if (line.trim() !== '') {
        const t = inline(line);
        if (t) paragraph.push(t);
      }
      continue;
    }
    if (line.trim() === '') {
      endParagraph();
      endList();
      continue;
    }
    const heading = HEADING.exec(line);
    if (heading) {
      endParagraph();
      endList();
      const t = inline(heading[2].replace(/\s+#+\s*$/, '').replace(/^#+\s*$/, ''));
      if (t) blocks.push({ kind: 'heading', level: heading[1].length as 1, text: t });
      continue;
    }
    if (DIVIDER.test(line)) {
      endParagraph();
      endList();
      blocks.push({ kind: 'divider' });
      continue;
    }
    const bullet = BULLET.exec(line);
    const numbered = bullet ? null : NUMBERED.exec(line);
    if (bullet || numbered) {
      endParagraph();
      const ordered = numbered !== null;
      const current = list as { ordered: boolean; start: number; items: string[] } | null;
      if (current && current.ordered !== ordered) endList();
      if (!list) list = { ordered, start: numbered ? Number(numbered[1]) : 1, items: [] };
      const t = inline((bullet ?? numbered)![bullet ? 1 : 2]);
      if (t) (list as { items: string[] }).items.push(t);
      continue;
    }
    endList();
    const t = inline(line.replace(/^\s*> ?/, ''));
    if (t) paragraph.push(t);
  }
  endParagraph();
  endList();
  return bound(
    blocks.filter((b) => b.kind !== 'paragraph' || b.text !== ''),
    maxLength,
  );
}

function cut(text: string, budget: number): string {
  if (budget <= 1) return '…';
  return `${text.slice(0, budget - 1).trimEnd()}…`;
}

function bound(blocks: MarkdownCardBlock[], maxLength: number): MarkdownCardBlock[] {
  const out: MarkdownCardBlock[] = [];
  let budget = maxLength;
  for (const block of blocks) {
    if (block.kind === 'divider') {
      out.push(block);
      continue;
    }
    if (block.kind === 'list') {
      const items: string[] = [];
      let stopped = false;
      for (const item of block.items) {
        if (budget <= 0) {
          stopped = true;
          break;
        }
        if (item.length <= budget) {
          items.push(item);
          budget -= item.length;
        } else {
          items.push(cut(item, budget));
          budget = 0;
          stopped = true;
          break;
        }
      }
      if (items.length > 0) out.push({ ...block, items });
      if (stopped) break;
      continue;
    }
    if (budget <= 0) break;
    if (block.text.length <= budget) {
      out.push(block);
      budget -= block.text.length;
    } else {
      out.push({ ...block, text: cut(block.text, budget) });
      break;
    }
  }
  return out;
}

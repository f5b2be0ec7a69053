// The guides' pages as the help tab reads them: through the block editor's parser. A page that parses
// with warnings, or whose text still holds Markdown the parser did not take (a code span broken over
// two lines, an escaped bar, a link left as text), would show stray marks to the reader.
import { describe, expect, it } from 'vitest';
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { join, resolve } from 'node:path';
import { applyInlineSecondPass, parseMarkdownDocument } from 'vendrix';

const CONTENT = resolve(__dirname, '../../../documentation/content');

function pages(dir: string, out: string[] = []): string[] {
  for (const name of readdirSync(dir)) {
    const path = join(dir, name);
    if (statSync(path).isDirectory()) pages(path, out);
    else if (name.endsWith('.md') && name !== 'README.md') out.push(path);
  }
  return out;
}

function strayText(node: unknown, found: string[]): void {
  if (!node || typeof node !== 'object') return;
  if (Array.isArray(node)) return node.forEach((n) => strayText(n, found));
  const n = node as Record<string, unknown>;
  if (n.type === 'text' && typeof n.text === 'string' && /\\\||\]\(|\*\*|(^|\s)`|`(\s|$)/.test(n.text)) found.push(n.text);
  for (const [key, value] of Object.entries(n)) if (key !== 'sourceRange') strayText(value, found);
}

describe('documentation pages', () => {
  it('parse cleanly in the block editor', () => {
    const files = pages(CONTENT);
    expect(files.length).toBeGreaterThan(100);
    const problems: string[] = [];
    for (const file of files) {
      const body = readFileSync(file, 'utf8').replace(/^---\n[\s\S]*?\n---\n/, '');
      const doc = applyInlineSecondPass(parseMarkdownDocument(body) as never) as unknown as { blocks: unknown; parseWarnings?: unknown[] };
      for (const w of doc.parseWarnings ?? []) problems.push(`${file}: ${JSON.stringify(w)}`);
      const stray: string[] = [];
      strayText(doc.blocks, stray);
      for (const t of stray) problems.push(`${file}: unparsed Markdown in "${t.slice(0, 60)}"`);
    }
    expect(problems).toEqual([]);
  });

  it('write each paragraph and list item on one line (a wrapped row would show as a paragraph of its own)', () => {
    // A block start: a heading, list row, quote, table row, fence, rule, HTML, image, toc or callout.
    const blockStart = /^\s*([-*+]\s|\d+\.\s|>|\||#{1,6}(\s|$)|```|~~~|<|::|\+\+\+|!\[|---\s*$|\*\*\*\s*$|___\s*$)/;
    const ownRow = /^\s*(\||#{1,6}(\s|$)|```|~~~|<|::|\+\+\+|---\s*$|\*\*\*\s*$|___\s*$)/;
    const wrapped: string[] = [];
    for (const file of pages(CONTENT)) {
      const rows = readFileSync(file, 'utf8')
        .replace(/^---\n[\s\S]*?\n---\n/, '')
        .split('\n');
      let fence = false;
      rows.forEach((row, i) => {
        if (/^\s*(```|~~~)/.test(row)) fence = !fence;
        if (fence || i === 0) return;
        const prev = rows[i - 1];
        if (!row.trim() || blockStart.test(row) || !prev.trim() || ownRow.test(prev) || prev.endsWith('  ')) return;
        wrapped.push(`${file.slice(CONTENT.length + 1)}:${i + 1}: ${row.trim().slice(0, 60)}`);
      });
    }
    expect(wrapped).toEqual([]);
  });
});

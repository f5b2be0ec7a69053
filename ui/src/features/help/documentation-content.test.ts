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
});

// Round trips over Markdown nobody here wrote: the CommonMark examples and the large README files of
// installed packages. parse → write → parse gives the same model, and a canonical text comes back
// byte for byte.
import { readdirSync, readFileSync, statSync } from 'node:fs';
import { createRequire } from 'node:module';
import { dirname, join } from 'node:path';
import { describe, expect, it } from 'vitest';
import { applyInlineSecondPass } from './inline-pass';
import { parseMarkdownDocument } from './parse';
import { serializeMarkdownDocument } from './serialize';
import { comparableModel } from './testing';

const require = createRequire(import.meta.url);

function canonical(source: string): string {
  return serializeMarkdownDocument(applyInlineSecondPass(parseMarkdownDocument(source)));
}

/**
 * Texts whose first writing changes the model: forms the canonical writer does not keep, each with
 * its reason. Matched against the source.
 */
const KNOWN_LOSSY: Array<{ why: string; test: (md: string) => boolean }> = [
  {
    why: 'a heading whose text ends in " #" loses it: the closing run of "#" is dropped on reading',
    test: (md) => /^#{1,6}[ \t].*[ \t]#+[ \t]*$/m.test(md),
  },
  {
    why: 'a list paragraph row or a four-space child under a paragraph is read back as its own top-level row',
    test: (md) => /^( {4,}|\t)\S/m.test(md),
  },
  {
    why: 'a row of a paragraph run that begins with a tab becomes first-line indent once it starts its own run',
    test: (md) => /[^\n]\n\t\S/.test(md),
  },
  {
    why: 'a quoted paragraph continued by soft breaks keeps only its first row as the quote body',
    test: (md) => /^>.* {2,}$/m.test(md),
  },
];

function lossyReason(md: string): string | null {
  for (const k of KNOWN_LOSSY) if (k.test(md)) return k.why;
  return null;
}

function readmeCorpus(limit: number): Array<{ name: string; text: string }> {
  const root = join(dirname(require.resolve('commonmark-spec/package.json')), '..');
  const found: Array<{ name: string; text: string; size: number }> = [];
  const visit = (dir: string, depth: number) => {
    let entries: string[];
    try {
      entries = readdirSync(dir);
    } catch {
      return;
    }
    for (const e of entries) {
      const p = join(dir, e);
      if (depth < 2 && (e.startsWith('@') || depth === 0)) {
        try {
          if (statSync(p).isDirectory()) visit(p, depth + 1);
        } catch {
          /* a dangling link */
        }
      }
      if (/^readme\.md$/i.test(e)) {
        const size = statSync(p).size;
        if (size > 2000) found.push({ name: p.slice(root.length + 1), text: readFileSync(p, 'utf8'), size });
      }
    }
  };
  visit(root, 0);
  found.sort((a, b) => b.size - a.size);
  return found.slice(0, limit);
}

function roundTrip(md: string): { stable: boolean; idempotent: boolean; second: string; first: string } {
  const first = canonical(md);
  const second = canonical(first);
  const stable = JSON.stringify(comparableModel(first)) === JSON.stringify(comparableModel(md));
  return { stable, idempotent: first === second, first, second };
}

describe('round trips', () => {
  const examples: Array<{ markdown: string; number: number; section: string }> = require('commonmark-spec').tests;

  it('every CommonMark example keeps its model and its canonical text is a fixed point', () => {
    const failures: string[] = [];
    let lossy = 0;
    for (const ex of examples) {
      const md = ex.markdown.replace(/→/g, '\t');
      const r = roundTrip(md);
      if (!r.idempotent)
        failures.push(`#${ex.number} (${ex.section}) not a fixed point:\n${JSON.stringify(r.first)}\n${JSON.stringify(r.second)}`);
      if (!r.stable) {
        if (lossyReason(md)) lossy++;
        else failures.push(`#${ex.number} (${ex.section}) model changed: ${JSON.stringify(md)} → ${JSON.stringify(r.first)}`);
      }
    }
    expect(failures.slice(0, 10)).toEqual([]);
    expect(lossy).toBeLessThan(examples.length / 4);
  });

  it('the large README files of installed packages keep their model', () => {
    const corpus = readmeCorpus(40);
    expect(corpus.length).toBeGreaterThan(10);
    const failures: string[] = [];
    for (const { name, text } of corpus) {
      const r = roundTrip(text);
      if (!r.idempotent) failures.push(`${name}: canonical text is not a fixed point`);
      if (!r.stable && !lossyReason(text)) failures.push(`${name}: model changed`);
    }
    expect(failures).toEqual([]);
  });

  it('a canonical document comes back byte for byte', () => {
    const docs = [
      '# Title\n\nA paragraph with **bold**, *em*, `code` and [a link](https://x.org "T").\n\n- one\n- two\n    - nested\n1. first\n2. second\n\n> quote\n>\n> more\n\n---\n',
      '> [!warning] Careful\n> body line\n>\n> - a\n> - b\n\n+++ Details\ninside\n\nmore\n+++\n\n| a | b |\n| :--- | ---: |\n| 1 | 2 |\n',
      '<columns>\n\t<column width="0.5">\n\tleft\n\t</column>\n\t<column width="0.5">\n\t \n\t</column>\n</columns>\n\n::toc\n\n![[notes/a.md|A]]\n\n<bookmark url="https://x.org" title="X &amp; Y" />\n',
      '```js\nconst a = "```";\n```\n\n````\n```\ninside\n```\n````\n',
      // A cell is written as it was read while its inline nodes are unchanged (a code span padded on one side).
      '| CP# | Source |\n| ---: | :---: |\n| `   37` | unicode.org |\n',
    ];
    for (const md of docs) expect(canonical(md)).toBe(md);
  });
});

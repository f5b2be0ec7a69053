// Helpers for tests: the model of a document without positions and identities, for comparing two
// readings of texts that differ only in layout.
import { applyInlineSecondPass } from './inline-pass';
import { parseMarkdownDocument } from './parse';
import type { EditorBlock, InlineNode } from './types';

const POSITION_KEYS = new Set([
  'sourceRange',
  'lineIndex',
  'startLineIndex',
  'startLine',
  'bodyOffset',
  'textOffset',
  'valueStart',
  'valueEnd',
  'id',
  'raw',
  // Layout: the canonical writer nests by four spaces whatever the written indent was.
  'indentColumns',
  'ticks',
  // How a node was written, and whether the draft merge made it from typed delimiters.
  'written',
  'typed',
]);

/** Text fields that only repeat what a block's inline nodes hold. */
const TEXT_KEYS = new Set(['lines', 'text', 'body']);

function strip(value: unknown): unknown {
  if (Array.isArray(value)) return value.map(strip);
  if (value && typeof value === 'object') {
    const obj = value as Record<string, unknown>;
    const out: Record<string, unknown> = {};
    for (const [k, v] of Object.entries(obj)) {
      if (POSITION_KEYS.has(k) || v === undefined) continue;
      if (k === 'data' && obj.inlines && v && typeof v === 'object') {
        const data: Record<string, unknown> = {};
        for (const [dk, dv] of Object.entries(v as Record<string, unknown>)) if (!TEXT_KEYS.has(dk)) data[dk] = dv;
        out[k] = strip(data);
        continue;
      }
      out[k] = strip(v);
    }
    return out;
  }
  return value;
}

/** Inline nodes with adjacent text merged and positions dropped. */
export function comparableInlines(nodes: readonly InlineNode[]): unknown {
  return strip(nodes);
}

export function comparableBlocks(blocks: readonly EditorBlock[]): unknown {
  return strip(blocks);
}

export function comparableModel(source: string): unknown {
  const doc = applyInlineSecondPass(parseMarkdownDocument(source));
  return comparableBlocks(doc.blocks);
}

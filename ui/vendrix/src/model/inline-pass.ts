// The inline pass: every text-bearing block gets its `inlines`, all read against one context built from
// the whole source (its link reference definitions).
import {
  buildRichInlinesForRange,
  buildRichInlinesForText,
  createRichInlineContext,
  createRichInlineContextWithDefinitions,
  type RichInlineContext,
} from '../inline-specs/parse';
import { headingOf } from './parse';
import type { Row } from './lines';
import type { EditorBlock, EditorDocument, InlineNode, ParagraphLine } from './types';

export function paragraphLinesText(lines: readonly ParagraphLine[]): string {
  let out = '';
  lines.forEach((l, i) => {
    out += l.text;
    if (i < lines.length - 1) out += l.softBreakAfter ? '  \n' : '\n';
  });
  return out;
}

interface PassState {
  source: string;
  ctx: RichInlineContext;
  rows: Row[];
}

function inPlace(st: PassState, start: number, end: number): InlineNode[] {
  return buildRichInlinesForRange(st.source, start, end, st.ctx);
}

function blockInlines(st: PassState, b: EditorBlock, nestedInQuote: boolean): EditorBlock {
  const out: EditorBlock = { ...b };
  const d = b.data;
  switch (b.type) {
    case 'paragraph': {
      const lines = d.lines ?? [];
      // The empty-paragraph marker " " is an empty body.
      if (lines.length === 1 && lines[0].text === ' ') {
        out.inlines = [];
        break;
      }
      if (typeof d.textOffset === 'number' && !nestedInQuote && !b.sourceRange.synthetic) {
        const end = Math.min(st.rows[b.sourceRange.endLine].textEnd, b.sourceRange.end);
        out.inlines = inPlace(st, d.textOffset as number, end);
      } else out.inlines = buildRichInlinesForText(paragraphLinesText(lines));
      break;
    }
    case 'heading': {
      if (!b.sourceRange.synthetic && typeof d.lineIndex === 'number') {
        const row = st.rows[d.lineIndex as number];
        const h = row ? headingOf(row.text) : null;
        if (h && h.text === d.text) {
          const start = row.start + h.textStart;
          out.inlines = inPlace(st, start, start + h.text.length);
          break;
        }
      }
      out.inlines = buildRichInlinesForText(d.text ?? '');
      break;
    }
    case 'listItem': {
      const text = d.text ?? '';
      const off = d.bodyOffset;
      if (typeof off === 'number' && !b.sourceRange.synthetic && st.source.slice(off, off + text.length) === text) {
        out.inlines = inPlace(st, off, off + text.length);
      } else out.inlines = buildRichInlinesForText(text);
      break;
    }
    case 'blockquote': {
      const first = d.body?.[0]?.text ?? '';
      if (first === ' ' && (d.body?.length ?? 0) === 1) {
        out.inlines = [];
        break;
      }
      const off = d.bodyOffset;
      if (typeof off === 'number' && !nestedInQuote && st.source.slice(off, off + first.length) === first) {
        out.inlines = inPlace(st, off, off + first.length);
      } else out.inlines = buildRichInlinesForText(first);
      break;
    }
    case 'table': {
      out.data = {
        ...d,
        headerInlines: (d.headers ?? []).map((c) => buildRichInlinesForText(c)),
        rowInlines: (d.rows ?? []).map((r) => r.map((c) => buildRichInlinesForText(c))),
      };
      break;
    }
    default:
      break;
  }
  if (b.children) {
    const childQuote = nestedInQuote || b.type === 'blockquote' || b.type === 'callout';
    out.children = b.children.map((c) => blockInlines(st, c, childQuote));
  }
  return out;
}

export function applyInlineSecondPass(document: EditorDocument): EditorDocument {
  const ctx = createRichInlineContext(document.source);
  const st: PassState = { source: document.source, ctx, rows: ctx.rows };
  return { ...document, blocks: document.blocks.map((b) => blockInlines(st, b, false)) };
}

/** The inline pass over a document that is a slice of a larger one, read with that one's definitions. */
export function applyInlineSecondPassWithDefinitions(
  document: EditorDocument,
  definitions: RichInlineContext['definitions'],
): EditorDocument {
  const ctx = createRichInlineContextWithDefinitions(document.source, definitions);
  const st: PassState = { source: document.source, ctx, rows: ctx.rows };
  return { ...document, blocks: document.blocks.map((b) => blockInlines(st, b, false)) };
}

export function applyInlineSecondPassToBlockIndices(document: EditorDocument, indices: readonly number[]): EditorDocument {
  const ctx = createRichInlineContext(document.source);
  const st: PassState = { source: document.source, ctx, rows: ctx.rows };
  const set = new Set(indices);
  return { ...document, blocks: document.blocks.map((b, i) => (set.has(i) ? blockInlines(st, b, false) : b)) };
}

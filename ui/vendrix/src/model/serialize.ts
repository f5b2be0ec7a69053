// The canonical writer: every block kind's Markdown form, and the whole tree joined with blank lines,
// list regions as units.
import { buildRichInlinesForText } from '../inline-specs/parse';
import { serializeInlineNodes } from '../inline-specs/serialize';
import { paragraphLinesText } from './inline-pass';
import type { EditorBlock, EditorDocument, InlineNode, TableAlign } from './types';

const INDENT = '    ';

function prefixRows(text: string, prefix: string, emptyRow: string): string {
  return text
    .split('\n')
    .map((r) => (r === '' ? emptyRow : prefix + r))
    .join('\n');
}

function indentChildren(children: readonly EditorBlock[]): string {
  let out = '';
  for (const c of children) {
    const text = serializeEditorBlock(c);
    out +=
      '\n' +
      text
        .split('\n')
        .map((r) => (r === '' ? '' : INDENT + r))
        .join('\n');
  }
  return out;
}

function paragraphBody(b: EditorBlock): string {
  const text = b.inlines ? serializeInlineNodes(b.inlines) : paragraphLinesText(b.data.lines ?? []);
  return text === '' ? ' ' : text;
}

/** The longest backtick run of the rows that could close a fence (backticks and white space only). */
function longestFenceRun(code: string): number {
  let best = 0;
  for (const row of code.split(/\r\n|\r|\n/)) {
    const m = /^\s*(`{3,})\s*$/.exec(row);
    if (m) best = Math.max(best, m[1].length);
  }
  return best;
}

/** The fence of a code block: three backticks, or one more than the longest closing-like row inside. */
export function codeFenceMarker(code: string): string {
  return '`'.repeat(Math.max(3, longestFenceRun(code) + 1));
}

function escapeCell(text: string): string {
  let out = '';
  for (let i = 0; i < text.length; i++) {
    const c = text[i];
    if (c === '\\' && i + 1 < text.length) {
      out += c + text[i + 1];
      i++;
      continue;
    }
    out += c === '|' ? '\\|' : c;
  }
  return out;
}

/** A cell as written: its own text while its inline nodes are still what that text reads as. */
function cellText(inlines: InlineNode[] | undefined, text: string): string {
  if (!inlines || JSON.stringify(inlines) === JSON.stringify(buildRichInlinesForText(text))) return escapeCell(text);
  return escapeCell(serializeInlineNodes(inlines));
}

function delimiterCell(a: TableAlign): string {
  switch (a) {
    case 'left':
      return ':---';
    case 'center':
      return ':---:';
    case 'right':
      return '---:';
    default:
      return '---';
  }
}

export function formatWidthRatio(r: number): string {
  const rounded = Math.round(r * 10000) / 10000;
  return String(rounded);
}

function escapeAttr(v: string): string {
  return v.replace(/&/g, '&amp;').replace(/"/g, '&quot;');
}

export function listItemLeader(b: EditorBlock): string {
  const d = b.data;
  let lead = d.ordered ? `${d.ordinalValue ?? 1}.` : (d.bulletChar ?? '-');
  if (d.task) {
    let c: string;
    switch (d.task) {
      case 'todo':
        c = ' ';
        break;
      case 'done':
        c = 'x';
        break;
      case 'in_progress':
        c = '/';
        break;
      case 'deferred':
        c = '>';
        break;
      default:
        c = d.taskMarkerChar ?? '?';
    }
    lead += ` [${c}]`;
  }
  return lead;
}

/** Children written one after another, blank rows between, a run of list items as one unit. */
function joinChildren(children: readonly EditorBlock[], sep = '\n\n'): string[] {
  const parts: string[] = [];
  let listRun: string[] = [];
  const flush = () => {
    if (listRun.length) parts.push(listRun.join('\n'));
    listRun = [];
  };
  for (const c of children) {
    if (c.type === 'listItem') listRun.push(serializeEditorBlock(c));
    else {
      flush();
      parts.push(serializeEditorBlock(c));
    }
  }
  flush();
  void sep;
  return parts;
}

function quoteOwnBody(b: EditorBlock): string {
  const lines = b.data.body ?? [];
  const first = b.inlines ? serializeInlineNodes(b.inlines) : (lines[0]?.text ?? '');
  let out = first;
  for (let i = 1; i < lines.length; i++) out += (lines[i - 1].softBreakAfter ? '  \n' : '\n') + lines[i].text;
  return out;
}

/** A quote's text without its own outer "> " prefix. */
function quoteInner(b: EditorBlock): string {
  const depth = (b.data.quoteDepth as number | undefined) ?? 1;
  const parts: string[] = [];
  const own = quoteOwnBody(b);
  parts.push(own);
  let listRun: string[] = [];
  const flush = () => {
    if (listRun.length) parts.push(listRun.join('\n'));
    listRun = [];
  };
  for (const c of b.children ?? []) {
    if (c.type === 'listItem') {
      listRun.push(serializeEditorBlock(c));
      continue;
    }
    flush();
    if (c.type === 'blockquote') {
      const cd = (c.data.quoteDepth as number | undefined) ?? depth + 1;
      if (cd <= depth) {
        // An empty continuation line is written as the empty-paragraph marker so that it stays a line.
        const inner = quoteInner(c);
        parts.push(inner === '' ? ' ' : inner);
      } else parts.push(prefixRows(quoteInner(c), '> ', '>'));
    } else parts.push(serializeEditorBlock(c));
  }
  flush();
  return parts.join('\n\n');
}

export function serializeEditorBlock(b: EditorBlock, source?: string): string {
  const d = b.data;
  switch (b.type) {
    case 'paragraph': {
      const body = paragraphBody(b);
      return (d.firstLineIndent ? '\t' : '') + body + indentChildren(b.children ?? []);
    }
    case 'heading':
      return '#'.repeat(d.level ?? 1) + ' ' + (b.inlines ? serializeInlineNodes(b.inlines) : (d.text ?? ''));
    case 'listItem': {
      const body = b.inlines ? serializeInlineNodes(b.inlines) : (d.text ?? '');
      return `${listItemLeader(b)} ${body}` + indentChildren(b.children ?? []);
    }
    case 'blockquote':
      return prefixRows(quoteInner(b), '> ', '>');
    case 'table': {
      const headers = d.headers ?? [];
      const hi = d.headerInlines;
      const ri = d.rowInlines;
      const row = (cells: string[]) => `| ${cells.join(' | ')} |`;
      const lines = [row(headers.map((h, i) => cellText(hi?.[i], h)))];
      lines.push(row(headers.map((_, i) => delimiterCell(d.aligns?.[i] ?? 'none'))));
      (d.rows ?? []).forEach((r, ri2) => lines.push(row(headers.map((_, c) => cellText(ri?.[ri2]?.[c], r[c] ?? '')))));
      return lines.join('\n');
    }
    case 'codeFence': {
      const code = d.code ?? '';
      const fence = codeFenceMarker(code);
      return `${fence}${d.language ?? ''}\n${code}\n${fence}`;
    }
    case 'horizontalRule':
      return '---';
    case 'callout': {
      const opener = `> [!${d.type ?? 'note'}]` + ((d.title ?? '').trim() !== '' ? ` ${d.title}` : '');
      const parts = joinChildren(b.children ?? []).map((p) => prefixRows(p, '> ', '>'));
      return [opener, ...(parts.length ? [parts.join('\n>\n')] : [])].join('\n');
    }
    case 'toggle': {
      const plus = '+'.repeat(toggleDepthPlus(b));
      const opener = d.collapsed ? `${plus}-${(d.title ?? '') !== '' ? ` ${d.title}` : ''}` : `${plus} ${d.title ?? ''}`;
      const parts = joinChildrenNestedToggle(b, plus.length);
      return [opener, ...(parts.length ? [parts.join('\n\n')] : []), plus].join('\n');
    }
    case 'columns': {
      const lines = ['<columns>'];
      for (const col of b.children ?? []) {
        lines.push(`\t<column width="${formatWidthRatio(col.data.widthRatio ?? 0.5)}">`);
        const kids = col.children ?? [];
        if (!kids.length) lines.push('\t ');
        else {
          const body = joinChildren(kids).join('\n\n');
          for (const r of body.split('\n')) lines.push(r === '' ? '' : `\t${r}`);
        }
        lines.push('\t</column>');
      }
      lines.push('</columns>');
      return lines.join('\n');
    }
    case 'toc':
      return '::toc';
    case 'fileEmbed':
      return `![[${d.target ?? ''}${d.label != null ? `|${d.label}` : ''}]]`;
    case 'bookmark': {
      let out = `<bookmark url="${escapeAttr(d.url ?? '')}"`;
      for (const k of ['title', 'description', 'image', 'favicon'] as const) {
        const v = d[k];
        if (typeof v === 'string' && v.trim() !== '') out += ` ${k}="${escapeAttr(v)}"`;
      }
      return out + ' />';
    }
    case 'frontmatter':
      return d.raw ?? '';
    case 'htmlBlock':
      return d.html ?? '';
    case 'column': {
      return joinChildren(b.children ?? []).join('\n\n');
    }
    default: {
      if (b.sourceRange.synthetic || source === undefined) return '';
      return source.slice(b.sourceRange.start, b.sourceRange.end);
    }
  }
}

// A toggle nested directly in a toggle uses one more "+" than its parent. The nesting is told by a
// transient field set while writing the parent.
function toggleDepthPlus(b: EditorBlock): number {
  return (b.data.__plus as number | undefined) ?? 3;
}

function joinChildrenNestedToggle(b: EditorBlock, plus: number): string[] {
  const kids = (b.children ?? []).map((c) => (c.type === 'toggle' ? { ...c, data: { ...c.data, __plus: plus + 1 } } : c));
  return joinChildren(kids);
}

/**
 * Whether two adjacent top-level list items belong to one list region: the list a Markdown reader
 * sees, which ends at another bullet character or between ordered and bullet items (a blank line
 * between items of one list does not end it).
 */
export function sameList(a: EditorBlock | undefined, b: EditorBlock | undefined): boolean {
  if (a?.type !== 'listItem' || b?.type !== 'listItem') return false;
  if (!!a.data.ordered !== !!b.data.ordered) return false;
  return !!a.data.ordered || (a.data.bulletChar ?? '-') === (b.data.bulletChar ?? '-');
}

/** Top-level segments: a list region is one segment, every other block one. */
export function topLevelSegments(blocks: readonly EditorBlock[]): EditorBlock[][] {
  const segs: EditorBlock[][] = [];
  for (const b of blocks) {
    const last = segs[segs.length - 1];
    if (last && sameList(last[last.length - 1], b)) last.push(b);
    else segs.push([b]);
  }
  return segs;
}

/**
 * What separates two items of a list region: a line break, or the blank rows that stood between
 * them in `source` when both are read from it and only blank rows lie between (a loose list stays
 * loose when it is written again).
 */
function itemGap(a: EditorBlock, b: EditorBlock, source: string | undefined): string {
  if (source === undefined || a.sourceRange.synthetic || b.sourceRange.synthetic) return '\n';
  const gap = source.slice(a.sourceRange.end, b.sourceRange.start);
  return a.sourceRange.end < b.sourceRange.start && /^[ \t]*(?:\r\n|\r|\n)(?:[ \t]*(?:\r\n|\r|\n))*$/.test(gap)
    ? `\n${gap.replace(/[ \t]+/g, '')}`
    : '\n';
}

export function serializeSegment(seg: readonly EditorBlock[], source?: string): string {
  if (seg[0].type !== 'listItem') return serializeEditorBlock(seg[0], source);
  let out = serializeEditorBlock(seg[0], source);
  for (let i = 1; i < seg.length; i++) out += itemGap(seg[i - 1], seg[i], source) + serializeEditorBlock(seg[i], source);
  return out;
}

/** Segments joined by blank rows; two lists that meet are written as they stood (by a line break). */
export function serializeBlocks(blocks: readonly EditorBlock[], source?: string): string {
  const segs = topLevelSegments(blocks);
  let out = '';
  segs.forEach((s, i) => {
    if (i > 0) {
      const prev = segs[i - 1][segs[i - 1].length - 1];
      out += prev.type === 'listItem' && s[0].type === 'listItem' ? itemGap(prev, s[0], source) : '\n\n';
    }
    out += serializeSegment(s, source);
  });
  return out;
}

export function serializeMarkdownDocument(document: EditorDocument): string {
  let text = serializeBlocks(document.blocks, document.source);
  // A rule written "---" as the very first row would open frontmatter when a later row closes it.
  if (document.blocks[0]?.type === 'horizontalRule' && /^---\n[\s\S]*^(---|\.\.\.)[ \t]*$/m.test(text)) {
    text = `***${text.slice(3)}`;
  }
  // The file's final line break is kept.
  return /(\r\n|\r|\n)$/.test(document.source) && text !== '' ? `${text}\n` : text;
}

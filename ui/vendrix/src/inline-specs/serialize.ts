// Canonical Markdown of inline nodes, and their plain text.
import type { ImageNode, InlineNode, WrapNode } from '../model/types';
import { buildRichInlinesForText, normalizeReferenceLabel } from './parse';
import { writtenOf } from './written';

function longestBacktickRun(text: string): number {
  let best = 0;
  let run = 0;
  for (let i = 0; i < text.length; i++) {
    if (text.charCodeAt(i) === 96) {
      run++;
      if (run > best) best = run;
    } else run = 0;
  }
  return best;
}

/**
 * A code span that reads back as the same text: the backtick run is longer than any run inside, and
 * text that begins or ends with a backtick or a space is padded with one space on each side.
 */
export function writeCodeSpan(text: string, writtenTicks = 1): string {
  if (text === '') return '';
  const fence = '`'.repeat(Math.max(writtenTicks, longestBacktickRun(text) + 1));
  const allSpace = /^\s+$/.test(text);
  const pad = !allSpace && (/^[ `]/.test(text) || /[ `]$/.test(text));
  return pad ? `${fence} ${text} ${fence}` : `${fence}${text}${fence}`;
}

function escapeTitle(title: string): string {
  return title.replace(/[\\"]/g, (c) => `\\${c}`);
}

/** Whether the unescaped parentheses of a target pair up (such a target reads back whole). */
function balancedParentheses(dest: string): boolean {
  let depth = 0;
  for (let i = 0; i < dest.length; i++) {
    const c = dest[i];
    if (c === '\\') {
      i++;
      continue;
    }
    if (c === '(') depth++;
    else if (c === ')' && --depth < 0) return false;
  }
  return depth === 0;
}

function writeDestination(dest: string): string {
  if (dest === '') return '';
  // Written as it stands; angle brackets only where the target would not read back whole otherwise
  // (white space, "<" or ">", parentheses that do not pair up, a trailing backslash).
  if (/[\s<>]/.test(dest) || !balancedParentheses(dest) || /(^|[^\\])(\\\\)*\\$/.test(dest)) {
    return `<${dest.replace(/[<>]/g, (c) => encodeURIComponent(c))}>`;
  }
  return dest;
}

export function imageLayoutSuffix(node: Pick<ImageNode, 'displayWidth' | 'floatAlign'>): string {
  const w = node.displayWidth;
  if (w == null) return '';
  if (w === 'full') return '|-1';
  switch (node.floatAlign) {
    case 'left':
      return `|:${w}`;
    case 'right':
      return `|${w}:`;
    case 'center':
      return `|:${w}:`;
    default:
      return `|${w}`;
  }
}

const ALNUM_RE = /[\p{L}\p{N}]/u;

/**
 * Emphasis is written with "*", or with "_" when its contents hold a "*" (and no "_") and it does not
 * stand inside a word, so that the inner star does not pair with the outer delimiters when read again.
 */
function emphasisMarker(inner: string, before: string, after: string): '*' | '_' {
  const intraword = ALNUM_RE.test(before) || ALNUM_RE.test(after);
  return !intraword && inner.includes('*') && !inner.includes('_') ? '_' : '*';
}

function firstChar(text: string): string {
  return text === '' ? '' : String.fromCodePoint(text.codePointAt(0)!);
}
function lastChar(text: string): string {
  if (text === '') return '';
  const lo = text.charCodeAt(text.length - 1);
  return lo >= 0xdc00 && lo <= 0xdfff && text.length >= 2 ? text.slice(-2) : text[text.length - 1];
}

/**
 * `outside` holds the characters that stand just before and after the list in the written text (not
 * counting emphasis delimiters), so that emphasis inside a word is told as such at any depth.
 */
export function serializeInlineNodes(
  nodes: readonly InlineNode[],
  outside: { before: string; after: string } = { before: '', after: '' },
): string {
  const pieces: Array<string | null> = nodes.map((n) => (n.type === 'emphasis' || n.type === 'strong' ? null : serializeInlineNode(n)));
  // The real neighbour text of each position: runs of emphasis are looked through.
  const after: string[] = new Array(nodes.length);
  let nextText = outside.after;
  for (let k = nodes.length - 1; k >= 0; k--) {
    after[k] = nextText;
    const p = pieces[k];
    if (p !== null && p !== '') nextText = firstChar(p);
  }
  let out = '';
  let prevText = outside.before;
  for (let k = 0; k < nodes.length; k++) {
    const n = nodes[k];
    const p = pieces[k];
    if (p !== null) {
      out += p;
      if (p !== '') prevText = lastChar(p);
      continue;
    }
    const ctx = { before: prevText, after: after[k] };
    const inner = serializeInlineNodes((n as WrapNode).children, ctx);
    // The delimiters it was written with, unless "_" now stands inside a word (it would not read back).
    const w = writtenOf(n);
    const intraword = ALNUM_RE.test(ctx.before) || ALNUM_RE.test(ctx.after);
    if (w && !(intraword && (w.open.includes('_') || w.close.includes('_')))) {
      const written = `${w.open}${inner}${w.close}`;
      // Contents that hold the same delimiter character are checked to read back as this node.
      if (!inner.includes(w.open[0]) || readsBackAs(written, n)) {
        out += written;
        continue;
      }
    }
    const mark = emphasisMarker(inner, ctx.before, ctx.after).repeat(n.type === 'strong' ? 2 : 1);
    out += `${mark}${inner}${mark}`;
  }
  return out;
}

/** Whether `text`, read on its own, is one node of `n`'s kind with the same plain text. */
function readsBackAs(text: string, n: InlineNode): boolean {
  const read = buildRichInlinesForText(text);
  return read.length === 1 && read[0].type === n.type && inlineNodeToPlainText(read[0]) === inlineNodeToPlainText(n);
}

export function serializeInlineNode(n: InlineNode): string {
  switch (n.type) {
    case 'text':
    case 'htmlTag':
      return n.text;
    case 'code': {
      const w = writtenOf(n);
      if (w && !n.text.includes('`')) return `${w.open}${n.text}${w.close}`;
      return writeCodeSpan(n.text, n.ticks ?? 1);
    }
    case 'emphasis':
    case 'strong':
      return serializeInlineNodes([n]);
    case 'strikethrough':
      return `~~${serializeInlineNodes(n.children)}~~`;
    case 'highlight': {
      const w = writtenOf(n);
      if (w) return `${w.open}${serializeInlineNodes(n.children)}${w.close}`;
      return `==${n.color != null ? `${n.color}:` : ''}${serializeInlineNodes(n.children)}==`;
    }
    case 'autolink':
      return `<${n.href}>`;
    case 'wikiLink':
      return n.label === n.target ? `[[${n.target}]]` : `[[${n.target}|${n.label}]]`;
    case 'mention':
      return n.kind === 'page' ? `@[${n.name}]` : `@${n.name}`;
    case 'icon':
      return n.href ? `:<${n.href}>:` : `:${n.prefix}:${n.name}:`;
    case 'link': {
      const label = serializeInlineNodes(n.children);
      const w = writtenOf(n);
      if (w) return `${w.open}${label}${w.close}`;
      if (n.referenceLabel !== undefined) {
        return normalizeReferenceLabel(n.referenceLabel) === normalizeReferenceLabel(label)
          ? `[${label}]`
          : `[${label}][${n.referenceLabel}]`;
      }
      const target = n.writtenHref !== undefined ? n.writtenHref : n.href;
      if (target == null) return label;
      const title = n.title ? ` "${escapeTitle(n.title)}"` : '';
      return `[${label}](${writeDestination(target)}${title})`;
    }
    case 'image': {
      const alt = serializeInlineNodes(n.children);
      const w = writtenOf(n);
      if (w) return `${w.open}${alt}${w.close}`;
      if (n.referenceLabel !== undefined) {
        return normalizeReferenceLabel(n.referenceLabel) === normalizeReferenceLabel(alt) ? `![${alt}]` : `![${alt}][${n.referenceLabel}]`;
      }
      const target = n.writtenHref !== undefined ? n.writtenHref : n.href;
      if (target == null) return alt;
      const title = n.title ? ` "${escapeTitle(n.title)}"` : '';
      return `![${alt}${imageLayoutSuffix(n)}](${writeDestination(target)}${title})`;
    }
  }
}

export function inlineNodeToPlainText(n: InlineNode): string {
  switch (n.type) {
    case 'text':
    case 'code':
    case 'htmlTag':
      return n.text;
    case 'autolink':
      return n.href;
    case 'wikiLink':
      return n.label;
    case 'mention':
      return n.kind === 'page' ? `@[${n.name}]` : `@${n.name}`;
    case 'icon':
      return n.href ? `:<${n.href}>:` : `:${n.prefix}:${n.name}:`;
    default:
      return inlineNodesToPlainText(n.children);
  }
}

export function inlineNodesToPlainText(nodes: readonly InlineNode[]): string {
  let out = '';
  for (const n of nodes) out += inlineNodeToPlainText(n);
  return out;
}

/** Atom kinds: a range touching one is widened over all of it. */
export function isInlineAtom(n: InlineNode): boolean {
  return (
    n.type === 'link' || n.type === 'image' || n.type === 'autolink' || n.type === 'wikiLink' || n.type === 'mention' || n.type === 'icon'
  );
}

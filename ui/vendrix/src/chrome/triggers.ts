// What the text around the caret asks for: the slash menu, the wiki-link autocomplete, the inline icon
// picker; what a pasted text is; which formatting a selection carries; the image dialog's form rules.
import { wrapInlineSelection, type WrapKind } from '../inline-specs/edit';
import { inlineNodeToPlainText } from '../inline-specs/serialize';
import type { ImageNode, InlineNode } from '../model/types';

/** One option of the inline menu. */
export interface InlineMenuOption {
  value: string;
  label: string;
  description?: string;
  icon?: string;
  disabled?: boolean;
}

export interface SlashTrigger {
  /** Offset of the "/" in the plain text. */
  queryStart: number;
  query: string;
}

/** The caret's logical line starts with "/" and the text from there to the caret holds no whitespace. */
export function slashTrigger(plain: string, caret: number): SlashTrigger | null {
  const lineStart = plain.lastIndexOf('\n', caret - 1) + 1;
  if (plain[lineStart] !== '/' || caret <= lineStart) return null;
  const query = plain.slice(lineStart + 1, caret);
  if (/\s/.test(query)) return null;
  return { queryStart: lineStart, query };
}

export interface WikiTrigger {
  /** Offset of "[[" (or of the "!" of "![["). */
  start: number;
  embed: boolean;
  query: string;
}

/** "[[" before the caret not yet followed by "]]" nor by a line break; "!" right before it marks an embed. */
export function wikiLinkTrigger(plain: string, caret: number): WikiTrigger | null {
  const before = plain.slice(0, caret);
  const open = before.lastIndexOf('[[');
  if (open < 0) return null;
  const query = before.slice(open + 2);
  if (query.includes(']]') || /[\r\n]/.test(query)) return null;
  const embed = open > 0 && before[open - 1] === '!';
  return { start: embed ? open - 1 : open, embed, query };
}

const ICON_QUERY = /(^|\s):([a-z0-9][a-z0-9-]*(?::[a-z0-9-]+)?)$/;

export interface IconTrigger {
  /** Offset of the ":" that opens the query. */
  start: number;
  query: string;
}

/**
 * ":" and a query (a lower-case letter or digit, then letters, digits and "-", optionally one ":" and
 * more) right before a collapsed caret, the ":" at the start or after whitespace, and not in a code
 * span or an HTML token.
 */
export function iconTrigger(nodes: readonly InlineNode[], plain: string, caret: number): IconTrigger | null {
  const before = plain.slice(0, caret);
  const m = ICON_QUERY.exec(before);
  if (!m) return null;
  const start = m.index + m[1].length;
  if (inCodeOrHtml(nodes, start, caret)) return null;
  // A code span still being typed: an odd number of backticks before the query on its line.
  const line = before.slice(before.lastIndexOf('\n') + 1, start);
  if ((line.match(/`/g) ?? []).length % 2 === 1) return null;
  if (/<[^>]*$/.test(line)) return null;
  return { start, query: m[2] };
}

function inCodeOrHtml(nodes: readonly InlineNode[], start: number, end: number): boolean {
  let pos = 0;
  const walk = (list: readonly InlineNode[]): boolean => {
    for (const n of list) {
      const len = inlineNodeToPlainText(n).length;
      const overlaps = pos < end && pos + len > start;
      if (overlaps && (n.type === 'code' || n.type === 'htmlTag')) return true;
      if (overlaps && 'children' in n && n.type !== 'image' && n.type !== 'link') {
        if (walk(n.children)) return true;
        continue;
      }
      pos += len;
    }
    return false;
  };
  return walk(nodes);
}

/** An icon id of the form prefix ":" name. */
export function parseIconId(id: string): { prefix: string; name: string } | null {
  const m = /^([a-z0-9][a-z0-9-]*):([a-z0-9][a-z0-9-]*)$/i.exec(id.trim());
  return m ? { prefix: m[1], name: m[2] } : null;
}

/** Clipboard text that, trimmed, is one http or https URL without whitespace. */
export function bareUrl(text: string): string | null {
  const t = text.trim();
  if (!/^https?:\/\/\S+$/i.test(t)) return null;
  try {
    const u = new URL(t);
    return u.protocol === 'http:' || u.protocol === 'https:' ? t : null;
  } catch {
    return null;
  }
}

export interface SelectionFormats {
  strong: boolean;
  emphasis: boolean;
  code: boolean;
  strikethrough: boolean;
  highlight: boolean;
  link: boolean;
  /** The one highlight colour of the selection, when every highlighted character has the same one. */
  highlightColor: string | null;
}

/** Which kinds any character of the range carries (one walk over the nodes). */
export function selectionFormats(nodes: readonly InlineNode[], start: number, end: number): SelectionFormats {
  const out: SelectionFormats = {
    strong: false,
    emphasis: false,
    code: false,
    strikethrough: false,
    highlight: false,
    link: false,
    highlightColor: null,
  };
  const colours = new Set<string | null>();
  const a = Math.min(start, end);
  const b = Math.max(start, end);
  type Active = { strong?: boolean; emphasis?: boolean; strikethrough?: boolean; link?: boolean; highlight?: string | null | undefined };
  let pos = 0;
  const mark = (m: Active, code: boolean) => {
    if (m.strong) out.strong = true;
    if (m.emphasis) out.emphasis = true;
    if (m.strikethrough) out.strikethrough = true;
    if (m.link) out.link = true;
    if (code) out.code = true;
    if (m.highlight !== undefined) {
      out.highlight = true;
      colours.add(m.highlight);
    }
  };
  const walk = (list: readonly InlineNode[], m: Active) => {
    for (const n of list) {
      const len = inlineNodeToPlainText(n).length;
      const overlaps = pos < b && pos + len > a;
      if (!overlaps) {
        pos += len;
        continue;
      }
      switch (n.type) {
        case 'strong':
        case 'emphasis':
        case 'strikethrough':
          walk(n.children, { ...m, [n.type]: true });
          break;
        case 'highlight':
          walk(n.children, { ...m, highlight: n.color ?? null });
          break;
        case 'link':
          if (n.children.length) walk(n.children, { ...m, link: true });
          else pos += len;
          break;
        default:
          mark(m, n.type === 'code');
          pos += len;
      }
    }
  };
  walk(nodes, {});
  if (colours.size === 1) out.highlightColor = [...colours][0];
  return out;
}

export const HIGHLIGHT_COLOURS = ['red', 'orange', 'yellow', 'green', 'cyan', 'blue', 'purple', 'pink', 'gray'] as const;

export interface ImageForm {
  url: string;
  title: string;
  width: 'default' | 'full' | 'custom';
  customWidth: string;
  align: 'none' | 'left' | 'center' | 'right';
}

export function imageFormOf(n: ImageNode): ImageForm {
  return {
    url: n.writtenHref ?? n.href ?? '',
    title: n.title ?? '',
    width: n.displayWidth === 'full' ? 'full' : typeof n.displayWidth === 'number' ? 'custom' : 'default',
    customWidth: typeof n.displayWidth === 'number' ? String(n.displayWidth) : '200',
    align: n.floatAlign ?? 'none',
  };
}

/** The image patch of a form, or null while the URL is blank or a custom width is not a positive integer. */
export function imagePatchOf(
  f: ImageForm,
): { href: string; title: string | null; displayWidth: ImageNode['displayWidth']; floatAlign: ImageNode['floatAlign'] } | null {
  const href = f.url.trim();
  if (!href) return null;
  const title = f.title.trim() ? f.title.trim() : null;
  if (f.width === 'full') return { href, title, displayWidth: 'full', floatAlign: null };
  if (f.width === 'default') return { href, title, displayWidth: null, floatAlign: null };
  if (!/^\d+$/.test(f.customWidth.trim())) return null;
  const w = Number(f.customWidth.trim());
  if (!Number.isSafeInteger(w) || w <= 0) return null;
  return { href, title, displayWidth: w, floatAlign: f.align === 'none' ? null : f.align };
}

const CELL_DELIMITERS: Record<'strong' | 'emphasis' | 'code' | 'strikethrough' | 'highlight', string> = {
  strong: '**',
  emphasis: '*',
  code: '`',
  strikethrough: '~~',
  highlight: '==',
};

/**
 * A format key in a table cell field (which edits the cell's Markdown): the selection is wrapped in the
 * kind's delimiters, or loses them when it is already wrapped (inside or just outside the selection).
 */
export function toggleCellMarkdown(
  value: string,
  start: number,
  end: number,
  kind: keyof typeof CELL_DELIMITERS,
): { value: string; start: number; end: number } | null {
  const a = Math.min(start, end);
  const b = Math.max(start, end);
  if (a === b) return null;
  const d = CELL_DELIMITERS[kind];
  const sel = value.slice(a, b);
  // A "*" that belongs to a "**" run is no emphasis delimiter: emphasis needs an odd run of stars.
  const run = (text: string, from: number, step: 1 | -1) => {
    let n = 0;
    for (let i = from; i >= 0 && i < text.length && text[i] === '*'; i += step) n++;
    return n;
  };
  const oddOr = (n: number) => kind !== 'emphasis' || n % 2 === 1;
  if (sel.length >= 2 * d.length && sel.startsWith(d) && sel.endsWith(d) && oddOr(run(sel, 0, 1)) && oddOr(run(sel, sel.length - 1, -1)))
    return { value: value.slice(0, a) + sel.slice(d.length, sel.length - d.length) + value.slice(b), start: a, end: b - 2 * d.length };
  if (
    value.slice(Math.max(0, a - d.length), a) === d &&
    value.slice(b, b + d.length) === d &&
    oddOr(run(value, a - 1, -1)) &&
    oddOr(run(value, b, 1))
  )
    return { value: value.slice(0, a - d.length) + sel + value.slice(b + d.length), start: a - d.length, end: b - d.length };
  return { value: value.slice(0, a) + d + sel + d + value.slice(b), start: a + d.length, end: b + d.length };
}

/**
 * A wrap as the chrome applies it: a link with a target sets that target on the whole range (a range
 * that is link throughout would otherwise lose its link); everything else is the wrap toggle.
 */
export function applyWrap(
  nodes: readonly InlineNode[],
  start: number,
  end: number,
  kind: WrapKind,
  options: { href?: string | null; color?: string | null } = {},
): InlineNode[] {
  if (kind !== 'link' || !options.href)
    return wrapInlineSelection(nodes, start, end, kind, kind === 'link' ? { href: options.href ?? '' } : options);
  const once = wrapInlineSelection(nodes, start, end, 'link', { href: options.href });
  return selectionFormats(once, start, end).link ? once : wrapInlineSelection(once, start, end, 'link', { href: options.href });
}

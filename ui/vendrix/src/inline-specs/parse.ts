// The inline grammar: candidate spans of every kind are collected over a source range, resolved
// greedily (earlier start, then longer, then higher priority), and the contents of containers are read
// again with the same rules. Text between taken spans stays as written, so writing the nodes out gives
// back the same bytes wherever no canonical form applies.
import { lineOfOffset, splitRows, type Row } from '../model/lines';
import type { CodeNode, ImageNode, ImageWidth, InlineNode, LinkNode, SourceRange } from '../model/types';
import { withWritten } from './written';

export interface LinkDefinition {
  destination: string;
  title: string | null;
}

export interface RichInlineContext {
  source: string;
  rows: Row[];
  /** Normalised label → definition (a later definition of a label wins). */
  definitions: Map<string, LinkDefinition>;
  /** Ranges of definition lines: they stay text and never start a link. */
  excluded: Array<{ start: number; end: number }>;
}

export interface InlineParseOptions {
  /** Links, images, wiki links, autolinks and mentions are not recognised (contents of a label etc.). */
  noLinks?: boolean;
  /** Nodes get synthetic ranges (text read from a block's plain text rather than in place). */
  synthetic?: boolean;
}

export interface InlineWarningSink {
  push(text: string): void;
}

const PRIORITY = {
  code: 1000,
  link: 700,
  wikiLink: 650,
  html: 620,
  autolink: 600,
  icon: 575,
  pageMention: 550,
  userMention: 540,
  strikethrough: 400,
  highlight: 390,
  strong: 120,
  emphasis: 100,
} as const;

export function normalizeReferenceLabel(label: string): string {
  return label.trim().toLowerCase().replace(/\s+/g, ' ');
}

const DEFINITION_RE =
  /^ {0,3}\[([^\]]+)\]:[ \t]*(<[^<>\s]*>|\S+)(?:[ \t]+("(?:[^"\\]|\\.)*"|'(?:[^'\\]|\\.)*'|\((?:[^()\\]|\\.)*\)))?[ \t]*$/;

export function parseDefinitionLine(text: string): { label: string; def: LinkDefinition } | null {
  const m = DEFINITION_RE.exec(text);
  if (!m) return null;
  let dest = m[2];
  if (dest.startsWith('<') && dest.endsWith('>')) dest = dest.slice(1, -1);
  const title = m[3] ? unescapeBackslashes(m[3].slice(1, -1)) : null;
  return { label: m[1], def: { destination: dest, title } };
}

/** Rows of closed code fences: definitions inside them do not count. */
function fencedRows(rows: Row[]): Set<number> {
  const out = new Set<number>();
  for (let i = 0; i < rows.length; i++) {
    const open = /^\s*(`{3,})/.exec(rows[i].text);
    if (!open) continue;
    const n = open[1].length;
    for (let j = i + 1; j < rows.length; j++) {
      const close = /^\s*(`{3,})\s*$/.exec(rows[j].text);
      if (close && close[1].length >= n) {
        for (let k = i; k <= j; k++) out.add(k);
        i = j;
        break;
      }
    }
  }
  return out;
}

let lastContext: RichInlineContext | null = null;

/** The context of a source; the last one built is kept, as one document is read several times in a row. */
export function createRichInlineContext(source: string): RichInlineContext {
  if (lastContext && lastContext.source === source) return lastContext;
  lastContext = buildContext(source);
  return lastContext;
}

function buildContext(source: string): RichInlineContext {
  const rows = splitRows(source);
  const fenced = fencedRows(rows);
  const definitions = new Map<string, LinkDefinition>();
  const excluded: Array<{ start: number; end: number }> = [];
  for (let i = 0; i < rows.length; i++) {
    if (fenced.has(i)) continue;
    const parsed = parseDefinitionLine(rows[i].text);
    if (!parsed) continue;
    definitions.set(normalizeReferenceLabel(parsed.label), parsed.def);
    excluded.push({ start: rows[i].start, end: rows[i].textEnd });
  }
  return { source, rows, definitions, excluded };
}

/** The context of a slice of a document, read with the whole document's link reference definitions. */
export function createRichInlineContextWithDefinitions(source: string, definitions: Map<string, LinkDefinition>): RichInlineContext {
  return { ...buildContext(source), definitions };
}

/** The link reference definitions a text holds, in their order, as one comparable string. */
export function definitionRowsFingerprint(text: string): string {
  const out: string[] = [];
  for (const row of splitRows(text)) {
    const d = parseDefinitionLine(row.text);
    if (d) out.push(`${normalizeReferenceLabel(d.label)}\u0000${d.def.destination}\u0000${d.def.title ?? ''}`);
  }
  return out.join('\u0001');
}

/** The set of link reference definitions of a text, as one comparable string. */
export function definitionFingerprint(source: string): string {
  const ctx = createRichInlineContext(source);
  return [...ctx.definitions.entries()]
    .map(([k, v]) => `${k}\u0000${v.destination}\u0000${v.title ?? ''}`)
    .sort()
    .join('\u0001');
}

export function safeHref(text: string | null | undefined): string | null {
  if (text == null) return null;
  const t = text.trim();
  if (t === '') return null;
  const lower = t.toLowerCase();
  if (lower.startsWith('javascript:') || lower.startsWith('data:') || lower.startsWith('vbscript:')) return null;
  if (t.startsWith('//')) return null;
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(t);
  if (!scheme) return t;
  const s = scheme[1].toLowerCase();
  return s === 'http' || s === 'https' || s === 'mailto' ? t : null;
}

export function unescapeBackslashes(text: string): string {
  return text.replace(/\\([\s\S])/g, '$1');
}

// ---- character classes ----

const WS_RE = /\s/u;
const PUNCT_RE = /[\p{P}\p{S}]/u;
const WORDISH_RE = /[\p{L}\p{N}_]/u;
const LETTER_OR_DIGIT_RE = /[\p{L}\p{N}]/u;

function charAt(s: string, i: number): string {
  if (i < 0 || i >= s.length) return '';
  const c = s.codePointAt(i)!;
  if (c >= 0xdc00 && c <= 0xdfff && i > 0) {
    const p = s.codePointAt(i - 1)!;
    if (p > 0xffff) return String.fromCodePoint(p);
  }
  return String.fromCodePoint(c);
}
function charBefore(s: string, i: number): string {
  if (i <= 0) return '';
  const lo = s.charCodeAt(i - 1);
  if (lo >= 0xdc00 && lo <= 0xdfff && i >= 2) return s.slice(i - 2, i);
  return s[i - 1];
}

/** Escape state of every position: true where the character is preceded by an odd backslash run. */
function escapeMap(s: string): Uint8Array {
  const esc = new Uint8Array(s.length + 1);
  let run = 0;
  for (let i = 0; i < s.length; i++) {
    esc[i] = run % 2 === 1 ? 1 : 0;
    if (s.charCodeAt(i) === 92) run++;
    else run = 0;
  }
  esc[s.length] = run % 2 === 1 ? 1 : 0;
  return esc;
}

interface Candidate {
  start: number;
  end: number;
  priority: number;
  build: (reader: SegmentReader) => InlineNode;
}

interface SegmentReader {
  /** Nodes of s[start, end) read with links disabled. */
  nested(start: number, end: number): InlineNode[];
  range(start: number, end: number): SourceRange;
  /** The character at a position of the segment. */
  char(i: number): string;
  /** The segment's text between two positions. */
  text(start: number, end: number): string;
}

// ---- collection of candidates ----

function collectCodeSpans(s: string, esc: Uint8Array, out: Candidate[]): void {
  const runs: Array<{ pos: number; len: number }> = [];
  for (let i = 0; i < s.length;) {
    if (s.charCodeAt(i) === 96) {
      let j = i;
      while (j < s.length && s.charCodeAt(j) === 96) j++;
      runs.push({ pos: i, len: j - i });
      i = j;
    } else i++;
  }
  const byLen = new Map<number, number[]>();
  runs.forEach((r, idx) => {
    const list = byLen.get(r.len);
    if (list) list.push(idx);
    else byLen.set(r.len, [idx]);
  });
  const cursor = new Map<number, number>();
  let k = 0;
  while (k < runs.length) {
    const r = runs[k];
    if (esc[r.pos]) {
      k++;
      continue;
    }
    const list = byLen.get(r.len)!;
    let c = cursor.get(r.len) ?? 0;
    while (c < list.length && list[c] <= k) c++;
    cursor.set(r.len, c);
    if (c >= list.length) {
      k++;
      continue;
    }
    const m = list[c];
    const start = r.pos;
    const end = runs[m].pos + r.len;
    const inner = s.slice(r.pos + r.len, runs[m].pos);
    out.push({
      start,
      end,
      priority: PRIORITY.code,
      build: (rd) => {
        const text = normalizeCodeSpan(inner);
        const node: CodeNode = { type: 'code', text, sourceRange: rd.range(start, end) };
        if (r.len > 1) node.ticks = r.len;
        const ticks = '`'.repeat(r.len);
        const raw = s.slice(start, end);
        const at = inner.indexOf(text);
        if (text !== '' && at >= 0 && ticks + inner.slice(0, at) + text + inner.slice(at + text.length) + ticks === raw) {
          withWritten(node, ticks + inner.slice(0, at), inner.slice(at + text.length) + ticks);
        }
        return node;
      },
    });
    k = m + 1;
  }
}

/** White space of a code span's edges: space, tab and line breaks (a non-breaking space is content). */
const CODE_WS_ALL = /^[ \t\r\n]+$/;
const CODE_WS_START = /^[ \t\r\n]/;
const CODE_WS_END = /[ \t\r\n]$/;

export function normalizeCodeSpan(inner: string): string {
  if (inner === '') return '';
  if (CODE_WS_ALL.test(inner)) return ' ';
  if (CODE_WS_START.test(inner) && CODE_WS_END.test(inner) && inner.length >= 2) return inner.slice(1, -1);
  return inner;
}

function skipSpaces(s: string, i: number): number {
  while (i < s.length && (s[i] === ' ' || s[i] === '\t')) i++;
  return i;
}

/** A link title in double quotes, single quotes or parentheses starting at i; returns the end. */
function readTitle(s: string, i: number): { title: string; end: number } | null {
  const open = s[i];
  if (open === '"' || open === "'") {
    for (let j = i + 1; j < s.length; j++) {
      if (s[j] === '\\') {
        j++;
        continue;
      }
      if (s[j] === open) return { title: unescapeBackslashes(s.slice(i + 1, j)), end: j + 1 };
    }
    return null;
  }
  if (open === '(') {
    let depth = 1;
    for (let j = i + 1; j < s.length; j++) {
      if (s[j] === '\\') {
        j++;
        continue;
      }
      if (s[j] === '(') depth++;
      else if (s[j] === ')') {
        depth--;
        if (depth === 0) return { title: unescapeBackslashes(s.slice(i + 1, j)), end: j + 1 };
      }
    }
  }
  return null;
}

const IMAGE_SUFFIX_RULES: Array<{ re: RegExp; make: (m: RegExpExecArray) => { width: ImageWidth; align: ImageNode['floatAlign'] } }> = [
  { re: /^-1$/, make: () => ({ width: 'full', align: null }) },
  { re: /^:([1-9][0-9]*):$/, make: (m) => ({ width: Number(m[1]), align: 'center' }) },
  { re: /^:([1-9][0-9]*)$/, make: (m) => ({ width: Number(m[1]), align: 'left' }) },
  { re: /^([1-9][0-9]*):$/, make: (m) => ({ width: Number(m[1]), align: 'right' }) },
  { re: /^([1-9][0-9]*)$/, make: (m) => ({ width: Number(m[1]), align: null }) },
];

/** The layout suffix of an image label: alt length, width, alignment, and whether it looked malformed. */
export function readImageLayoutSuffix(label: string): {
  altEnd: number;
  width: ImageWidth;
  align: ImageNode['floatAlign'];
  malformed: boolean;
} {
  for (let p = label.lastIndexOf('|'); p >= 0; p = p > 0 ? label.lastIndexOf('|', p - 1) : -1) {
    const rest = label.slice(p + 1);
    for (const rule of IMAGE_SUFFIX_RULES) {
      const m = rule.re.exec(rest);
      if (m) {
        const r = rule.make(m);
        return { altEnd: p, width: r.width, align: r.align, malformed: false };
      }
    }
    if (p === 0) break;
  }
  const last = label.lastIndexOf('|');
  if (last >= 0) {
    const rest = label.slice(last + 1);
    if (/^-1/.test(rest) || /^:?[0-9]+:?$/.test(rest) || /^[0-9]/.test(rest)) {
      return { altEnd: label.length, width: null, align: null, malformed: true };
    }
  }
  return { altEnd: label.length, width: null, align: null, malformed: false };
}

interface LinkScanState {
  nextClose: Int32Array; // first unescaped "]" at or after i, or -1
  nextBreak: Int32Array; // first line break at or after i, or length
}

function linkScanState(s: string, esc: Uint8Array): LinkScanState {
  const n = s.length;
  const nextClose = new Int32Array(n + 1);
  const nextBreak = new Int32Array(n + 1);
  nextClose[n] = -1;
  nextBreak[n] = n;
  for (let i = n - 1; i >= 0; i--) {
    const c = s.charCodeAt(i);
    nextClose[i] = c === 93 && !esc[i] ? i : nextClose[i + 1];
    nextBreak[i] = c === 10 || c === 13 ? i : nextBreak[i + 1];
  }
  return { nextClose, nextBreak };
}

function collectLinks(
  s: string,
  esc: Uint8Array,
  ctx: RichInlineContext,
  scan: LinkScanState,
  out: Candidate[],
  warn: ((t: string, at: number) => void) | null,
): void {
  for (let i = 0; i < s.length; i++) {
    if (s.charCodeAt(i) !== 91 || esc[i]) continue;
    const image = i > 0 && s[i - 1] === '!' && !esc[i - 1];
    const start = image ? i - 1 : i;
    const close = scan.nextClose[i + 1];
    if (close < 0 || scan.nextBreak[i + 1] < close) continue;
    const label = s.slice(i + 1, close);
    let p = skipSpaces(s, close + 1);
    // Inline destination.
    if (s[p] === '(') {
      let q = skipSpaces(s, p + 1);
      let target = '';
      let ok = true;
      if (s[q] === '<') {
        const gt = s.indexOf('>', q + 1);
        const bad = gt < 0 ? -1 : s.slice(q + 1, gt).search(/[<\n\r]/);
        if (gt < 0 || bad >= 0) ok = false;
        else {
          target = s.slice(q + 1, gt);
          q = gt + 1;
        }
      } else {
        // Parentheses inside the target are taken when they are balanced.
        const t0 = q;
        let depth = 0;
        while (q < s.length && !/\s/.test(s[q])) {
          if (s[q] === '\\' && q + 1 < s.length) {
            q += 2;
            continue;
          }
          if (s[q] === '(') depth++;
          else if (s[q] === ')') {
            if (depth === 0) break;
            depth--;
          }
          q++;
        }
        if (depth !== 0) ok = false;
        target = s.slice(t0, q);
      }
      if (ok) {
        const afterTarget = q;
        q = skipSpaces(s, q);
        let title: string | null = null;
        if (q > afterTarget || s[q] === '"' || s[q] === "'" || s[q] === '(') {
          if (s[q] === '"' || s[q] === "'" || s[q] === '(') {
            const t = readTitle(s, q);
            if (t) {
              title = t.title;
              q = skipSpaces(s, t.end);
            } else ok = false;
          }
        }
        if (ok && s[q] === ')') {
          const end = q + 1;
          const labelStart = i + 1;
          const writtenTarget = target;
          const linkTitle = title;
          out.push({
            start,
            end,
            priority: PRIORITY.link,
            build: (rd) => makeLinkNode(image, labelStart, close, label, writtenTarget, linkTitle, undefined, rd, start, end),
          });
          continue;
        }
      }
    }
    // Full reference.
    if (s[p] === '[') {
      const rclose = scan.nextClose[p + 1];
      if (rclose >= 0 && scan.nextBreak[p + 1] > rclose && s.slice(p + 1, rclose).indexOf('[') < 0) {
        const refText = s.slice(p + 1, rclose);
        const ref = refText.trim() === '' ? label : refText;
        const def = ctx.definitions.get(normalizeReferenceLabel(ref));
        if (def) {
          const end = rclose + 1;
          const labelStart = i + 1;
          out.push({
            start,
            end,
            priority: PRIORITY.link,
            build: (rd) => makeLinkNode(image, labelStart, close, label, def.destination, def.title, ref, rd, start, end, true),
          });
          continue;
        }
      }
    }
    // Shortcut reference.
    if (label.trim() !== '') {
      const def = ctx.definitions.get(normalizeReferenceLabel(label));
      if (def) {
        const end = close + 1;
        const labelStart = i + 1;
        out.push({
          start,
          end,
          priority: PRIORITY.link,
          build: (rd) => makeLinkNode(image, labelStart, close, label, def.destination, def.title, label, rd, start, end, true),
        });
      }
    }
  }
  void warn;
}

function makeLinkNode(
  image: boolean,
  labelStart: number,
  labelEnd: number,
  label: string,
  target: string,
  title: string | null,
  referenceLabel: string | undefined,
  rd: SegmentReader,
  start: number,
  end: number,
  fromReference = false,
): InlineNode {
  const href = safeHref(target);
  const range = rd.range(start, end);
  if (image) {
    let width: ImageWidth = null;
    let align: ImageNode['floatAlign'] = null;
    let altEnd = labelEnd;
    if (!fromReference) {
      const suffix = readImageLayoutSuffix(label);
      width = suffix.width;
      align = suffix.align;
      altEnd = labelStart + suffix.altEnd;
    }
    // The alt text is trimmed when a suffix was cut off.
    let a0 = labelStart;
    let a1 = altEnd;
    if (altEnd !== labelEnd) {
      while (a0 < a1 && /\s/.test(rd.char(a0))) a0++;
      while (a1 > a0 && /\s/.test(rd.char(a1 - 1))) a1--;
    }
    const node: ImageNode = {
      type: 'image',
      href,
      title,
      displayWidth: width,
      floatAlign: align,
      children: rd.nested(a0, a1),
      sourceRange: range,
    };
    if (!fromReference) node.writtenHref = target;
    if (referenceLabel !== undefined) node.referenceLabel = referenceLabel;
    return withWritten(node, rd.text(start, a0), rd.text(a1, end));
  }
  const node: LinkNode = { type: 'link', href, title, children: rd.nested(labelStart, labelEnd), sourceRange: range };
  if (!fromReference) node.writtenHref = target;
  if (referenceLabel !== undefined) node.referenceLabel = referenceLabel;
  return withWritten(node, rd.text(start, labelStart), rd.text(labelEnd, end));
}

function collectWikiLinks(s: string, out: Candidate[]): void {
  for (let i = s.indexOf('[['); i >= 0; i = s.indexOf('[[', i + 1)) {
    let j = i + 2;
    while (j < s.length && s[j] !== '[' && s[j] !== ']') j++;
    if (j === i + 2 || s[j] !== ']' || s[j + 1] !== ']') continue;
    const inner = s.slice(i + 2, j).trim();
    const bar = inner.indexOf('|');
    const target = (bar >= 0 ? inner.slice(0, bar) : inner).trim();
    let label = bar >= 0 ? inner.slice(bar + 1).trim() : target;
    if (label === '') label = target;
    if (target === '' || target.toLowerCase() === 'toc') continue;
    const start = i;
    const end = j + 2;
    out.push({
      start,
      end,
      priority: PRIORITY.wikiLink,
      build: (rd) => ({ type: 'wikiLink', target, label, sourceRange: rd.range(start, end) }),
    });
  }
}

const AUTOLINK_RE = /<((?:https?:\/\/|mailto:)[^\s>]*)>/giy;

function collectAutolinks(s: string, out: Candidate[]): void {
  for (let i = s.indexOf('<'); i >= 0; i = s.indexOf('<', i + 1)) {
    AUTOLINK_RE.lastIndex = i;
    const m = AUTOLINK_RE.exec(s);
    if (!m) continue;
    const start = i;
    const end = i + m[0].length;
    const href = m[1];
    out.push({
      start,
      end,
      priority: PRIORITY.autolink,
      build: (rd) => ({ type: 'autolink', href, sourceRange: rd.range(start, end) }),
    });
  }
}

const USER_MENTION_RE = /@(\p{L}[\p{L}\p{N}_-]{0,63})/uy;

function collectMentions(s: string, scan: LinkScanState, out: Candidate[]): void {
  for (let i = s.indexOf('@'); i >= 0; i = s.indexOf('@', i + 1)) {
    if (s[i + 1] === '[') {
      const close = scan.nextClose[i + 2];
      if (close >= 0 && scan.nextBreak[i + 2] > close) {
        const name = s.slice(i + 2, close).trim();
        if (name !== '') {
          const start = i;
          const end = close + 1;
          out.push({
            start,
            end,
            priority: PRIORITY.pageMention,
            build: (rd) => ({ type: 'mention', kind: 'page', name, sourceRange: rd.range(start, end) }),
          });
        }
      }
      continue;
    }
    const before = charBefore(s, i);
    if (before && LETTER_OR_DIGIT_RE.test(before)) continue;
    USER_MENTION_RE.lastIndex = i;
    const m = USER_MENTION_RE.exec(s);
    if (!m) continue;
    const start = i;
    const end = i + m[0].length;
    const name = m[1];
    out.push({
      start,
      end,
      priority: PRIORITY.userMention,
      build: (rd) => ({ type: 'mention', kind: 'user', name, sourceRange: rd.range(start, end) }),
    });
  }
}

const HTML_OPEN_RE = /<[A-Za-z][A-Za-z0-9-]*(?:\s+[A-Za-z_:][A-Za-z0-9_:.-]*(?:\s*=\s*(?:"[^"]*"|'[^']*'|[^\s"'=<>`]+))?)*\s*\/?>/y;
const HTML_CLOSE_RE = /<\/[A-Za-z][A-Za-z0-9-]*\s*>/y;

function collectHtmlTokens(s: string, out: Candidate[]): void {
  for (let i = s.indexOf('<'); i >= 0; i = s.indexOf('<', i + 1)) {
    let end = -1;
    if (s.startsWith('<!--', i)) {
      const c = s.indexOf('-->', i + 4);
      if (c >= 0) end = c + 3;
    } else {
      for (const re of [HTML_CLOSE_RE, HTML_OPEN_RE]) {
        re.lastIndex = i;
        const m = re.exec(s);
        if (m) {
          end = i + m[0].length;
          break;
        }
      }
    }
    if (end < 0) continue;
    const start = i;
    const text = s.slice(start, end);
    out.push({
      start,
      end,
      priority: PRIORITY.html,
      build: (rd) => ({ type: 'htmlTag', text, sourceRange: rd.range(start, end) }),
    });
  }
}

const ICON_COLLECTION_RE = /:([a-z0-9]+(?:-[a-z0-9]+)*):([a-z0-9]+(?:-[a-z0-9]+)*):/y;

export function iconUrlAllowed(url: string): boolean {
  const t = url.trim();
  if (t === '' || t.startsWith('//')) return false;
  const lower = t.toLowerCase();
  for (const bad of ['javascript:', 'data:', 'vbscript:', 'file:', 'mailto:']) if (lower.startsWith(bad)) return false;
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(t);
  if (!scheme) return true;
  const sc = scheme[1].toLowerCase();
  return sc === 'http' || sc === 'https';
}

function collectIcons(s: string, esc: Uint8Array, out: Candidate[]): void {
  const urlSpans: Array<[number, number]> = [];
  const touches = (i: number, end: number): boolean => {
    const b = charBefore(s, i);
    const a = charAt(s, end);
    return (b !== '' && WORDISH_RE.test(b)) || (a !== '' && WORDISH_RE.test(a));
  };
  for (let i = s.indexOf(':<'); i >= 0; i = s.indexOf(':<', i + 1)) {
    if (esc[i]) continue;
    const close = s.indexOf('>:', i + 2);
    if (close < 0) continue;
    const url = s.slice(i + 2, close);
    if (/[\r\n]/.test(url) || !iconUrlAllowed(url)) continue;
    const start = i;
    const end = close + 2;
    if (touches(start, end)) continue;
    urlSpans.push([start, end]);
    const href = url.trim();
    out.push({
      start,
      end,
      priority: PRIORITY.icon,
      build: (rd) => ({ type: 'icon', prefix: '', name: '', href, sourceRange: rd.range(start, end) }),
    });
  }
  for (let i = s.indexOf(':'); i >= 0; i = s.indexOf(':', i + 1)) {
    if (esc[i]) continue;
    ICON_COLLECTION_RE.lastIndex = i;
    const m = ICON_COLLECTION_RE.exec(s);
    if (!m) continue;
    const start = i;
    const end = i + m[0].length;
    if (touches(start, end)) continue;
    if (urlSpans.some(([a, b]) => start < b && a < end)) continue;
    const prefix = m[1];
    const name = m[2];
    out.push({
      start,
      end,
      priority: PRIORITY.icon,
      build: (rd) => ({ type: 'icon', prefix, name, sourceRange: rd.range(start, end) }),
    });
  }
}

const COLOR_TOKEN_RE = /^(?:#(?:[0-9a-fA-F]{3}|[0-9a-fA-F]{6}|[0-9a-fA-F]{8})|[A-Za-z][A-Za-z0-9_-]{0,39}|rgba?\([0-9.%, ]*\))$/;

export function isColorToken(text: string): boolean {
  return COLOR_TOKEN_RE.test(text);
}

function collectPairs(s: string, esc: Uint8Array, pair: '~~' | '==', out: Candidate[]): void {
  let i = 0;
  while (i < s.length) {
    const open = s.indexOf(pair, i);
    if (open < 0) return;
    if (esc[open]) {
      i = open + 1;
      continue;
    }
    let j = open + 2;
    let close = -1;
    while (j < s.length - 1) {
      if (s[j] === '\\') {
        j += 2;
        continue;
      }
      if (s[j] === pair[0] && s[j + 1] === pair[1]) {
        close = j;
        break;
      }
      j++;
    }
    if (close < 0) return;
    if (close === open + 2) {
      i = close;
      continue;
    }
    const start = open;
    const end = close + 2;
    if (pair === '~~') {
      out.push({
        start,
        end,
        priority: PRIORITY.strikethrough,
        build: (rd) => ({ type: 'strikethrough', children: rd.nested(start + 2, end - 2), sourceRange: rd.range(start, end) }),
      });
    } else {
      const inner = s.slice(start + 2, end - 2);
      const colon = inner.indexOf(':');
      const token = colon >= 0 ? inner.slice(0, colon).trim() : '';
      const color = colon >= 0 && token !== '' && isColorToken(token) ? token : null;
      const bodyStart = color !== null ? start + 2 + colon + 1 : start + 2;
      out.push({
        start,
        end,
        priority: PRIORITY.highlight,
        build: (rd) =>
          withWritten(
            { type: 'highlight', color, children: rd.nested(bodyStart, end - 2), sourceRange: rd.range(start, end) },
            rd.text(start, bodyStart),
            '==',
          ),
      });
    }
    i = end;
  }
}

interface Delim {
  ch: string;
  pos: number; // start of the run
  origLen: number;
  len: number; // remaining
  canOpen: boolean;
  canClose: boolean;
  active: boolean;
}

/** Emphasis by the delimiter-run rules, one line at a time. */
function collectEmphasis(s: string, esc: Uint8Array, out: Candidate[]): void {
  let lineStart = 0;
  while (lineStart <= s.length) {
    let lineEnd = lineStart;
    while (lineEnd < s.length && s[lineEnd] !== '\n' && s[lineEnd] !== '\r') lineEnd++;
    emphasisInLine(s, esc, lineStart, lineEnd, out);
    if (lineEnd >= s.length) break;
    lineStart = lineEnd + (s[lineEnd] === '\r' && s[lineEnd + 1] === '\n' ? 2 : 1);
  }
}

function emphasisInLine(s: string, esc: Uint8Array, from: number, to: number, out: Candidate[]): void {
  const delims: Delim[] = [];
  for (let i = from; i < to;) {
    const c = s[i];
    if ((c !== '*' && c !== '_') || esc[i]) {
      i++;
      continue;
    }
    let j = i;
    while (j < to && s[j] === c) j++;
    const before = i > from ? charBefore(s, i) : '';
    const after = j < to ? charAt(s, j) : '';
    const beforeWs = before === '' || WS_RE.test(before);
    const afterWs = after === '' || WS_RE.test(after);
    const beforePunct = before !== '' && PUNCT_RE.test(before);
    const afterPunct = after !== '' && PUNCT_RE.test(after);
    const left = !afterWs && (!afterPunct || beforeWs || beforePunct);
    const right = !beforeWs && (!beforePunct || afterWs || afterPunct);
    let canOpen: boolean;
    let canClose: boolean;
    if (c === '*') {
      canOpen = left;
      canClose = right;
    } else {
      canOpen = left && (!right || beforePunct);
      canClose = right && (!left || afterPunct);
    }
    delims.push({ ch: c, pos: i, origLen: j - i, len: j - i, canOpen, canClose, active: true });
    i = j;
  }
  if (delims.length < 2) return;
  // openers_bottom per (char, closer length mod 3, closer can open)
  const bottom = new Map<string, number>();
  for (let ci = 0; ci < delims.length; ci++) {
    const closer = delims[ci];
    if (!closer.canClose || closer.len === 0) continue;
    const key = `${closer.ch}${closer.origLen % 3}${closer.canOpen ? 1 : 0}`;
    while (closer.len > 0) {
      const floor = bottom.get(key) ?? -1;
      let oi = ci - 1;
      let found = -1;
      for (; oi > floor; oi--) {
        const op = delims[oi];
        if (!op.active || op.len === 0 || op.ch !== closer.ch || !op.canOpen) continue;
        const oddMatch =
          (op.canClose || closer.canOpen) && (op.origLen + closer.origLen) % 3 === 0 && !(op.origLen % 3 === 0 && closer.origLen % 3 === 0);
        if (oddMatch) continue;
        found = oi;
        break;
      }
      if (found < 0) {
        bottom.set(key, ci - 1);
        break;
      }
      const op = delims[found];
      const use = op.len >= 2 && closer.len >= 2 ? 2 : 1;
      const start = op.pos + op.len - use;
      const closeUsed = closer.origLen - closer.len;
      const end = closer.pos + closeUsed + use;
      op.len -= use;
      closer.len -= use;
      for (let k = found + 1; k < ci; k++) delims[k].active = false;
      const strong = use === 2;
      const innerStart = start + use;
      const innerEnd = end - use;
      out.push({
        start,
        end,
        priority: strong ? PRIORITY.strong : PRIORITY.emphasis,
        build: (rd) =>
          withWritten(
            { type: strong ? 'strong' : 'emphasis', children: rd.nested(innerStart, innerEnd), sourceRange: rd.range(start, end) },
            rd.text(start, innerStart),
            rd.text(innerEnd, end),
          ),
      });
      if (op.len === 0) op.active = false;
    }
  }
}

// ---- reading a segment ----

interface ReadState {
  ctx: RichInlineContext;
  base: number; // document offset of s[0]
  s: string;
  esc: Uint8Array;
  synthetic: boolean;
  depth: number;
}

function overlaps(a: { start: number; end: number }, b: { start: number; end: number }): boolean {
  return a.start < b.end && b.start < a.end;
}

/** Overlapping without either holding the other whole. */
function crosses(a: { start: number; end: number }, b: { start: number; end: number }): boolean {
  return overlaps(a, b) && !(a.start <= b.start && b.end <= a.end) && !(b.start <= a.start && a.end <= b.end);
}

function readSpan(st: ReadState, from: number, to: number, noLinks: boolean): InlineNode[] {
  const { s, esc, ctx } = st;
  const slice = s.slice(from, to);
  // Candidates are collected on the slice, with positions shifted to `s`.
  const local: Candidate[] = [];
  const subEsc = esc.subarray(from, to + 1);
  // Each collector runs only when its trigger character occurs at all.
  const has = (c: string) => slice.indexOf(c) >= 0;
  if (has('`')) collectCodeSpans(slice, subEsc, local);
  const codeSpans = local.slice();
  if (!noLinks) {
    const bracket = has('[');
    const at = has('@');
    const scan = bracket || at ? linkScanState(slice, subEsc) : null;
    if (bracket) {
      collectLinks(slice, subEsc, ctx, scan!, local, null);
      collectWikiLinks(slice, local);
    }
    if (has('<')) collectAutolinks(slice, local);
    if (at) collectMentions(slice, scan!, local);
  }
  if (has('<')) collectHtmlTokens(slice, local);
  if (has(':')) collectIcons(slice, subEsc, local);
  const pairs: Candidate[] = [];
  if (has('~~')) collectPairs(slice, subEsc, '~~', pairs);
  if (has('==')) collectPairs(slice, subEsc, '==', pairs);
  const emph: Candidate[] = [];
  if (has('*') || has('_')) collectEmphasis(slice, subEsc, emph);
  // Autolinks, HTML tokens and links (their destinations included) are read as wholes: a span of
  // delimiters that would cut through one of them is not taken.
  const wholes = local.filter((k) => k.priority === PRIORITY.autolink || k.priority === PRIORITY.html || k.priority === PRIORITY.link);
  for (const c of [...pairs, ...emph]) {
    if (codeSpans.some((k) => overlaps(k, c))) continue;
    if (wholes.some((k) => crosses(k, c))) continue;
    local.push(c);
  }
  local.sort((a, b) => a.start - b.start || b.end - b.start - (a.end - a.start) || b.priority - a.priority);
  const taken: Candidate[] = [];
  let lastEnd = -1;
  for (const c of local) {
    if (c.start < lastEnd) continue;
    taken.push(c);
    lastEnd = c.end;
  }
  const reader: SegmentReader = {
    nested: (a, b) => (st.depth > 48 ? textNodes(st, from + a, from + b) : nestedRead(st, from + a, from + b)),
    range: (a, b) => rangeOf(st, from + a, from + b),
    char: (i) => slice[i] ?? '',
    text: (a, b) => slice.slice(a, b),
  };
  const nodes: InlineNode[] = [];
  let pos = 0;
  for (const c of taken) {
    if (c.start > pos) nodes.push(...textNodes(st, from + pos, from + c.start));
    nodes.push(c.build(reader));
    pos = c.end;
  }
  if (pos < slice.length) nodes.push(...textNodes(st, from + pos, to));
  return nodes;
}

function nestedRead(st: ReadState, from: number, to: number): InlineNode[] {
  if (from >= to) return [];
  st.depth++;
  try {
    return readSpan(st, from, to, true);
  } finally {
    st.depth--;
  }
}

function textNodes(st: ReadState, from: number, to: number): InlineNode[] {
  if (from >= to) return [];
  return [{ type: 'text', text: st.s.slice(from, to), sourceRange: rangeOf(st, from, to) }];
}

function rangeOf(st: ReadState, from: number, to: number): SourceRange {
  if (st.synthetic) return { start: -1, end: -1, startLine: -1, endLine: -1, synthetic: true };
  const start = st.base + from;
  const end = st.base + to;
  return {
    start,
    end,
    startLine: lineOfOffset(st.ctx.rows, start),
    endLine: lineOfOffset(st.ctx.rows, Math.max(start, end - 1)),
  };
}

/**
 * The inline nodes of source[start, end), read against the document's context. Definition lines
 * inside the range stay text.
 */
export function buildRichInlinesForRange(
  source: string,
  start: number,
  end: number,
  context?: RichInlineContext | null,
  options: InlineParseOptions = {},
): InlineNode[] {
  const ctx = context ?? createRichInlineContext(source);
  const s = source.slice(start, end);
  const esc = escapeMap(s);
  const st: ReadState = { ctx, base: start, s, esc, synthetic: !!options.synthetic, depth: 0 };
  const pieces: Array<[number, number, boolean]> = [];
  let pos = 0;
  // Definition lines are in source order: start at the first that can reach the range. A text read
  // on its own keeps its definition lines as text too (a typed "[ref]: /path" is a definition, not a
  // shortcut link to itself), so its plain offsets count the brackets wherever they are taken.
  let lo = 0;
  let hi = ctx.excluded.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (ctx.excluded[mid].end <= start) lo = mid + 1;
    else hi = mid;
  }
  for (let k = lo; k < ctx.excluded.length; k++) {
    const ex = ctx.excluded[k];
    if (ex.start >= end) break;
    if (ex.end <= start) continue;
    const a = Math.max(ex.start, start) - start;
    const b = Math.min(ex.end, end) - start;
    if (a > pos) pieces.push([pos, a, false]);
    pieces.push([a, b, true]);
    pos = b;
  }
  if (pos < s.length) pieces.push([pos, s.length, false]);
  const nodes: InlineNode[] = [];
  for (const [a, b, isText] of pieces) {
    if (isText) nodes.push(...textNodes(st, a, b));
    else nodes.push(...readSpan(st, a, b, !!options.noLinks));
  }
  return mergeAdjacentText(nodes);
}

/** Inline nodes of a text read on its own (synthetic ranges), against a context of that text. */
export function buildRichInlinesForText(text: string, options: InlineParseOptions = {}): InlineNode[] {
  const ctx = createRichInlineContext(text);
  return buildRichInlinesForRange(text, 0, text.length, ctx, { ...options, synthetic: true });
}

export function mergeAdjacentText(nodes: InlineNode[]): InlineNode[] {
  const out: InlineNode[] = [];
  for (const n of nodes) {
    const prev = out[out.length - 1];
    if (prev && prev.type === 'text' && n.type === 'text') {
      const merged = { ...prev, text: prev.text + n.text };
      if (!prev.sourceRange.synthetic && !n.sourceRange.synthetic && prev.sourceRange.end === n.sourceRange.start) {
        merged.sourceRange = { ...prev.sourceRange, end: n.sourceRange.end, endLine: n.sourceRange.endLine };
      } else merged.sourceRange = { start: -1, end: -1, startLine: -1, endLine: -1, synthetic: true };
      out[out.length - 1] = merged;
    } else out.push(n);
  }
  return out;
}

/** Document warnings of the inline grammar for the whole source (outside fences and definitions). */
export function collectInlineWarnings(source: string, ctx: RichInlineContext, skipRows: Set<number>): string[] {
  const unresolved: string[] = [];
  const malformed: string[] = [];
  const rows = ctx.rows;
  const refRe = /\[([^\]\n\r]*)\]\s*\[([^\]\n\r]*)\]/g;
  const imgRe = /!\[([^\]\n\r]*)\]\(/g;
  const definitionRows = new Set(ctx.excluded.map((e) => e.start));
  for (let i = 0; i < rows.length; i++) {
    if (skipRows.has(i)) continue;
    const text = rows[i].text;
    if (definitionRows.has(rows[i].start)) continue;
    if (text.indexOf('[') < 0) continue;
    refRe.lastIndex = 0;
    for (let m = refRe.exec(text); m; m = refRe.exec(text)) {
      const ref = m[2].trim() === '' ? m[1] : m[2];
      if (!ctx.definitions.has(normalizeReferenceLabel(ref)))
        unresolved.push(`Unresolved reference link at line ${i + 1}: [${m[1]}][${m[2]}]`);
    }
    imgRe.lastIndex = 0;
    for (let m = imgRe.exec(text); m; m = imgRe.exec(text)) {
      if (readImageLayoutSuffix(m[1]).malformed) malformed.push(`Malformed image format suffix at line ${i + 1}: ![${m[1]}](…)`);
    }
  }
  return [...unresolved, ...malformed];
}

// Reading Markdown into the block tree. The grammar works on rows; closed code fences are found first
// and are opaque to everything else. Parsing never fails: what matches no rule is a paragraph, and
// problems become warnings.
import { isBlankSeparator, isWhitespaceOnly, leadingColumns, splitRows, type Row } from './lines';
import type {
  BlockData,
  BlockType,
  EditorBlock,
  EditorDocument,
  FrontmatterEntry,
  ParagraphLine,
  ParseOptions,
  SourceRange,
  TableAlign,
  TaskState,
} from './types';
import { parseFrontmatterEntries } from './frontmatter';
import { htmlBlockRemovesContent, ALLOWED_INLINE_HTML } from './html';
import { collectInlineWarnings, createRichInlineContext } from '../inline-specs/parse';

interface Fence {
  open: number;
  close: number;
  language: string | null;
}

/** A row of a container body: its row index, the text after the stripped markers and its offset. */
interface CRow {
  idx: number;
  text: string;
  offset: number;
}

const HEADING_RE = /^([ \t]*)(#{1,6})([ \t]+)(.*)$/;
const HR_RE = /^[ \t]*([-*_])\1{2,}[ \t]*$/;
const TOC_RE = /^\s*::toc\s*$/i;
const FILE_EMBED_RE = /^\s*!\[\[([^[\]|]+)(?:\|([^[\]]*))?\]\]\s*$/;
const BOOKMARK_RE = /^\s*<bookmark\s+((?:[A-Za-z_:][A-Za-z0-9_:.-]*\s*=\s*"[^"]*"\s*)*)\/>\s*$/i;
const CALLOUT_RE = /^[ \t]*>[ \t]*\[!([^\]]+)\][ \t]*(.*)$/;
const TOGGLE_RE = /^[ \t]*(\+{3,})(-?)(?:([ \t]+)(.*))?$/;
const FENCE_OPEN_RE = /^\s*(`{3,})(.*)$/;
const FENCE_CLOSE_RE = /^\s*(`{3,})\s*$/;
const COLUMNS_OPEN_RE = /^\s*<columns>\s*$/;
const COLUMNS_CLOSE_RE = /^\s*<\/columns>\s*$/;
const COLUMN_OPEN_RE = /^\s*<column(?:\s+width\s*=\s*"([^"]*)")?\s*>\s*$/;
const COLUMN_CLOSE_RE = /^\s*<\/column>\s*$/;
const UNORDERED_RE = /^([-*+])[ \t]+(.*)$/;
const ORDERED_RE = /^([0-9]+)\.[ \t]+(.*)$/;
const TASK_RE = /^\[([^\]]+)\][ \t]+(.*)$/;
const TASK_AT_END_RE = /^\[([^\]]+)\][ \t]+$/;
const HTML_BLOCK_TAGS = new Set(
  'address article aside blockquote details summary div dl dd dt figure figcaption footer header hr main nav ol ul li p pre section table thead tbody tfoot tr td th caption colgroup col picture video audio canvas'.split(
    ' ',
  ),
);

export interface ListRowInfo {
  indent: number;
  indentChars: number;
  ordered: boolean;
  ordinal: number | null;
  marker: string;
  task: TaskState | null;
  taskMarkerChar: string | null;
  /** Offset of the body within the row text. */
  bodyStart: number;
  body: string;
}

export function readListRow(text: string): ListRowInfo | null {
  const lead = leadingColumns(text);
  const rest = text.slice(lead.chars);
  let m = UNORDERED_RE.exec(rest);
  let ordered = false;
  let ordinal: number | null = null;
  let marker: string;
  let bodyOffset: number;
  if (m) {
    marker = m[1];
    bodyOffset = rest.length - m[2].length;
  } else {
    m = ORDERED_RE.exec(rest);
    if (!m) return null;
    ordered = true;
    ordinal = Number(m[1]);
    marker = `${m[1]}.`;
    bodyOffset = rest.length - m[2].length;
  }
  let body = rest.slice(bodyOffset);
  let task: TaskState | null = null;
  let taskMarkerChar: string | null = null;
  const t = TASK_RE.exec(body) ?? TASK_AT_END_RE.exec(body);
  if (t) {
    const c = t[1];
    taskMarkerChar = null;
    if (c === ' ') task = 'todo';
    else if (c === 'x' || c === 'X') task = 'done';
    else if (c === '/') task = 'in_progress';
    else if (c === '>') task = 'deferred';
    else {
      task = 'other';
      taskMarkerChar = c;
    }
    if (c === 'X') taskMarkerChar = null;
    const consumed = body.length - (t[2] ?? '').length;
    bodyOffset += consumed;
    body = body.slice(consumed);
  }
  const trimmed = body.replace(/[ \t]+$/, '');
  return {
    indent: lead.columns,
    indentChars: lead.chars,
    ordered,
    ordinal,
    marker,
    task,
    taskMarkerChar,
    bodyStart: lead.chars + bodyOffset,
    body: trimmed,
  };
}

export function isListRow(text: string): boolean {
  return readListRow(text) !== null;
}

export function readTableCells(text: string): string[] {
  const t = text.trim();
  if (t.indexOf('|') < 0) return [];
  const cells: string[] = [];
  let cur = '';
  for (let i = 0; i < t.length; i++) {
    const c = t[i];
    if (c === '\\' && i + 1 < t.length) {
      cur += c + t[i + 1];
      i++;
      continue;
    }
    if (c === '|') {
      cells.push(cur);
      cur = '';
      continue;
    }
    cur += c;
  }
  cells.push(cur);
  if (t.startsWith('|')) cells.shift();
  if (t.endsWith('|') && !t.endsWith('\\|') && cells.length > 0) cells.pop();
  return cells.map((c) => c.trim());
}

const DELIM_CELL_RE = /^:?-{3,}:?$/;

function alignOf(cell: string): TableAlign {
  const l = cell.startsWith(':');
  const r = cell.endsWith(':');
  if (l && r) return 'center';
  if (l) return 'left';
  if (r) return 'right';
  return 'none';
}

export function headingOf(text: string): { level: number; text: string; textStart: number } | null {
  const m = HEADING_RE.exec(text);
  if (!m) return null;
  let rest = m[3] + m[4];
  rest = rest.replace(/[ \t]+#+[ \t]*$/, '');
  const body = rest.trim();
  const textStart = m[1].length + m[2].length + m[3].length;
  return { level: m[2].length, text: body, textStart };
}

export function isCalloutOpener(text: string): boolean {
  return CALLOUT_RE.test(text);
}

export function toggleOpener(text: string): { plus: number; collapsed: boolean; title: string } | null {
  const m = TOGGLE_RE.exec(text);
  if (!m) return null;
  const collapsed = m[2] === '-';
  if (!collapsed && m[3] === undefined) return null;
  return { plus: m[1].length, collapsed, title: (m[4] ?? '').trim() };
}

function isToggleCloser(text: string, plus: number): boolean {
  const m = /^[ \t]*(\+{3,})[ \t]*$/.exec(text);
  return !!m && m[1].length === plus;
}

export function htmlBlockStart(text: string): 'comment' | 'raw' | 'tag' | null {
  const m = /^ {0,3}(<.*)$/.exec(text);
  if (!m) return null;
  const t = m[1];
  if (t.startsWith('<!--')) return 'comment';
  if (/^<(script|style|pre)(\s|>|\/|$)/i.test(t)) return 'raw';
  const tag = /^<\/?([A-Za-z][A-Za-z0-9]*)(\s|\/?>|$)/.exec(t);
  if (tag && HTML_BLOCK_TAGS.has(tag[1].toLowerCase())) return 'tag';
  return null;
}

export function readBookmarkRow(text: string): BlockData | null {
  const m = BOOKMARK_RE.exec(text);
  if (!m) return null;
  const attrs = new Map<string, string>();
  const re = /([A-Za-z_:][A-Za-z0-9_:.-]*)\s*=\s*"([^"]*)"/g;
  for (let a = re.exec(m[1]); a; a = re.exec(m[1])) attrs.set(a[1].toLowerCase(), unescapeAttr(a[2]));
  const url = (attrs.get('url') ?? '').trim();
  if (!/^https?:\/\/\S+$/i.test(url)) return null;
  const blankNone = (v: string | undefined) => (v == null || v.trim() === '' ? null : v.trim());
  const safe = (v: string | null) => (v != null && safeLinkForMedia(v) ? v : null);
  return {
    url,
    title: blankNone(attrs.get('title')),
    description: blankNone(attrs.get('description')),
    image: safe(blankNone(attrs.get('image'))),
    favicon: safe(blankNone(attrs.get('favicon'))),
  };
}

function unescapeAttr(v: string): string {
  return v.replace(/&quot;/g, '"').replace(/&amp;/g, '&');
}

function safeLinkForMedia(v: string): boolean {
  const t = v.trim();
  const lower = t.toLowerCase();
  if (t === '' || t.startsWith('//')) return false;
  if (lower.startsWith('javascript:') || lower.startsWith('data:') || lower.startsWith('vbscript:')) return false;
  const scheme = /^([a-zA-Z][a-zA-Z0-9+.-]*):/.exec(t);
  if (!scheme) return true;
  const s = scheme[1].toLowerCase();
  return s === 'http' || s === 'https' || s === 'mailto';
}

export function positionalId(type: BlockType, range: SourceRange): string {
  return range.synthetic ? `${type}:syn:${range.startLine}:${range.endLine}` : `${type}:${range.start}:${range.end}`;
}

class Parser {
  rows: Row[];
  fences = new Map<number, Fence>();
  fenceWarnings: string[] = [];
  structural: string[] = [];
  toggleWarnings: string[] = [];
  extensionWarnings: string[] = [];
  htmlWarnings: string[] = [];
  /** Rows inside closed fences (opaque). */
  fencedRows = new Set<number>();
  htmlRows = new Set<number>();
  structuralRows = new Set<number>();

  constructor(
    public source: string,
    public allowFrontmatter: boolean,
  ) {
    this.rows = splitRows(source);
    this.collectFences();
  }

  collectFences(): void {
    const rows = this.rows;
    for (let i = 0; i < rows.length; i++) {
      const open = FENCE_OPEN_RE.exec(rows[i].text);
      if (!open) continue;
      const n = open[1].length;
      let close = -1;
      for (let j = i + 1; j < rows.length; j++) {
        const c = FENCE_CLOSE_RE.exec(rows[j].text);
        if (c && c[1].length >= n) {
          close = j;
          break;
        }
      }
      if (close < 0) {
        this.fenceWarnings.push(`Unclosed code fence starting at line ${i + 1}.`);
        continue;
      }
      const info = open[2].trim();
      const language = info === '' ? null : info.split(/\s+/)[0];
      this.fences.set(i, { open: i, close, language });
      for (let k = i; k <= close; k++) this.fencedRows.add(k);
      i = close;
    }
  }

  range(startRow: number, endRow: number): SourceRange {
    return {
      start: this.rows[startRow].start,
      end: this.rows[endRow].end,
      startLine: startRow,
      endLine: endRow,
    };
  }

  block(type: BlockType, startRow: number, endRow: number, data: BlockData, children?: EditorBlock[]): EditorBlock {
    const sourceRange = this.range(startRow, endRow);
    const b: EditorBlock = { type, id: positionalId(type, sourceRange), sourceRange, data };
    if (children) b.children = children;
    return b;
  }

  fenceBlock(f: Fence, startRow = f.open, endRow = f.close): EditorBlock {
    const body: string[] = [];
    for (let k = f.open + 1; k < f.close; k++) body.push(this.rows[k].text);
    return this.block('codeFence', startRow, endRow, {
      kind: 'fenced',
      language: f.language,
      code: body.join('\n'),
      startLine: f.open,
    });
  }

  // ---- top level ----

  parseTop(): EditorBlock[] {
    const rows = this.rows;
    const out: EditorBlock[] = [];
    let i = 0;
    if (this.allowFrontmatter) {
      const fm = this.frontmatter();
      if (fm) {
        out.push(fm);
        i = fm.sourceRange.endLine + 1;
      }
    }
    while (i < rows.length) {
      const next = this.topRule(i, out);
      i = next;
    }
    return out;
  }

  frontmatter(): EditorBlock | null {
    const rows = this.rows;
    if (!/^---[ \t]*$/.test(rows[0].text)) return null;
    for (let j = 1; j < rows.length; j++) {
      if (/^(---|\.\.\.)[ \t]*$/.test(rows[j].text)) {
        const raw = this.source.slice(rows[0].start, rows[j].textEnd);
        const entries: FrontmatterEntry[] = parseFrontmatterEntries(this.source, rows, 1, j);
        for (let k = 0; k <= j; k++) this.structuralRows.add(k);
        return this.block('frontmatter', 0, j, { entries, raw });
      }
    }
    return null;
  }

  /** Applies the first top-level rule that matches row i; returns the next row to read. */
  topRule(i: number, out: EditorBlock[]): number {
    const rows = this.rows;
    const text = rows[i].text;
    const fence = this.fences.get(i);
    if (fence) {
      out.push(this.fenceBlock(fence));
      return fence.close + 1;
    }
    if (isBlankSeparator(text)) return i + 1;
    if (TOC_RE.test(text)) {
      this.structuralRows.add(i);
      out.push(this.block('toc', i, i, { lineIndex: i, entries: [] }));
      return i + 1;
    }
    const embed = FILE_EMBED_RE.exec(text);
    if (embed) {
      const target = embed[1].trim();
      if (target.includes('#'))
        this.structural.push(`Line ${i + 1}: file-embed fragments are not supported; embed the whole file or folder.`);
      const label = embed[2] !== undefined ? embed[2] : null;
      this.structuralRows.add(i);
      out.push(this.block('fileEmbed', i, i, { target, label, lineIndex: i }));
      return i + 1;
    }
    const bookmark = readBookmarkRow(text);
    if (bookmark) {
      this.structuralRows.add(i);
      out.push(this.block('bookmark', i, i, bookmark));
      return i + 1;
    }
    const h = headingOf(text);
    if (h) {
      out.push(this.block('heading', i, i, { level: h.level, text: h.text, lineIndex: i }));
      return i + 1;
    }
    if (HR_RE.test(text)) {
      out.push(this.block('horizontalRule', i, i, { lineIndex: i }));
      return i + 1;
    }
    const table = this.table(i, true);
    if (table) {
      out.push(table);
      return table.sourceRange.endLine + 1;
    }
    if (CALLOUT_RE.test(text)) {
      const c = this.topCallout(i);
      out.push(c);
      return c.sourceRange.endLine + 1;
    }
    const toggle = this.topToggle(i);
    if (toggle) {
      out.push(toggle);
      return toggle.sourceRange.endLine + 1;
    }
    if (COLUMNS_OPEN_RE.test(text)) {
      const cols = this.columns(i);
      if (cols) {
        out.push(cols);
        return cols.sourceRange.endLine + 1;
      }
    }
    const html = this.htmlBlock(i);
    if (html) {
      out.push(html);
      return html.sourceRange.endLine + 1;
    }
    if (/^[ \t]*>/.test(text)) {
      const q = this.topQuote(i);
      out.push(q);
      return q.sourceRange.endLine + 1;
    }
    if (readListRow(text)) {
      const end = this.topList(i, out);
      return end;
    }
    return this.paragraphRun(i, out);
  }

  startsTable(i: number): boolean {
    return this.table(i, false) !== null;
  }

  table(i: number, warn: boolean): EditorBlock | null {
    const rows = this.rows;
    const text = rows[i].text;
    if (text.indexOf('|') < 0) return null;
    const headers = readTableCells(text);
    if (headers.length < 1) return null;
    const nextRow = i + 1 < rows.length && !this.fencedRows.has(i + 1) ? rows[i + 1].text : null;
    const delims = nextRow !== null ? readTableCells(nextRow) : [];
    const valid = delims.length === headers.length && delims.every((d) => DELIM_CELL_RE.test(d));
    if (!valid) {
      if (warn) this.tableWarning(i, text, nextRow, headers, delims);
      return null;
    }
    const aligns = delims.map(alignOf);
    const body: string[][] = [];
    let k = i + 2;
    while (k < rows.length && rows[k].text.indexOf('|') >= 0 && !this.fences.has(k) && !this.fencedRows.has(k)) {
      const cells = readTableCells(rows[k].text);
      const padded = headers.map((_, c) => cells[c] ?? '');
      body.push(padded);
      k++;
    }
    for (let r = i; r < k; r++) this.structuralRows.add(r);
    return this.block('table', i, k - 1, { headers, aligns, rows: body, startLineIndex: i });
  }

  tableWarning(i: number, text: string, nextRow: string | null, headers: string[], delims: string[]): void {
    const t = text.trim();
    const headerLike = t.startsWith('|') || t.endsWith('|');
    if (nextRow === null) {
      if (headerLike && i === this.rows.length - 1)
        this.structural.push(`Line ${i + 1}: pipe row looks like a table header, but there is no following delimiter row.`);
      return;
    }
    const delimLike = /^[\s|:-]+$/.test(nextRow) && nextRow.includes('-') && nextRow.includes('|');
    if (!delimLike) return;
    if (delims.length !== headers.length) {
      this.structural.push(
        `Line ${i + 1}: table header has ${headers.length} column(s) but line ${i + 2} has ${delims.length} cell(s); not parsed as a GFM table.`,
      );
      return;
    }
    const bad = delims.findIndex((d) => !DELIM_CELL_RE.test(d));
    if (bad >= 0) {
      this.structural.push(
        `Line ${i + 1}: column ${bad + 1} delimiter "${delims[bad]}" is not valid GFM table syntax; table not recognized.`,
      );
      return;
    }
    this.structural.push(`Line ${i + 1}: could not parse as a GFM table.`);
  }

  htmlBlock(i: number): EditorBlock | null {
    const rows = this.rows;
    const kind = htmlBlockStart(rows[i].text);
    if (!kind) return null;
    let end = -1;
    if (kind === 'comment' || kind === 'raw') {
      const closeRe = kind === 'comment' ? /-->/ : new RegExp(`</${/^ {0,3}<([A-Za-z]+)/.exec(rows[i].text)![1]}\\s*>`, 'i');
      for (let j = i; j < rows.length; j++) {
        const probe = j === i && kind === 'comment' ? rows[j].text.slice(rows[j].text.indexOf('<!--') + 4) : rows[j].text;
        if (closeRe.test(probe)) {
          end = j;
          break;
        }
      }
    }
    if (end < 0) {
      end = rows.length - 1;
      for (let j = i + 1; j < rows.length; j++) {
        if (isBlankSeparator(rows[j].text)) {
          end = j - 1;
          break;
        }
      }
    }
    let html = this.source.slice(rows[i].start, rows[end].end);
    html = html.replace(/(\r\n|\r|\n)+$/, '');
    for (let r = i; r <= end; r++) this.htmlRows.add(r);
    if (htmlBlockRemovesContent(html)) this.htmlWarnings.push(`Line ${i + 1}: HTML block contains content removed by the sanitizer.`);
    return this.block('htmlBlock', i, end, { kind: 'html', html, startLine: i });
  }

  // ---- paragraphs ----

  stopsTopParagraph(k: number): boolean {
    const text = this.rows[k].text;
    if (this.fences.has(k)) return true;
    if (isBlankSeparator(text)) return true;
    if (TOC_RE.test(text) || FILE_EMBED_RE.test(text) || readBookmarkRow(text)) return true;
    if (headingOf(text) || HR_RE.test(text)) return true;
    if (this.startsTable(k)) return true;
    if (CALLOUT_RE.test(text)) return true;
    if (/^\+\+\+\s/.test(text)) return true;
    if (htmlBlockStart(text)) return true;
    if (/^[ \t]*>/.test(text)) return true;
    if (readListRow(text)) return true;
    if (COLUMNS_OPEN_RE.test(text)) return true;
    return false;
  }

  paragraphRun(i: number, out: EditorBlock[]): number {
    let k = i + 1;
    while (k < this.rows.length && !this.stopsTopParagraph(k)) k++;
    const crows: CRow[] = [];
    for (let r = i; r < k; r++) crows.push({ idx: r, text: this.rows[r].text, offset: this.rows[r].start });
    out.push(...this.splitParagraphs(crows, true));
    return k;
  }

  /** The hybrid rule: every row is a paragraph unless it ends in two or more spaces. */
  splitParagraphs(crows: CRow[], allowIndent: boolean): EditorBlock[] {
    const out: EditorBlock[] = [];
    let cur: { first: number; lines: ParagraphLine[]; indent: boolean } | null = null;
    crows.forEach((row, n) => {
      let text = row.text;
      let indent = false;
      if (!cur && n === 0 && allowIndent && text.startsWith('\t')) {
        indent = true;
        text = text.slice(1);
      }
      const last = n === crows.length - 1;
      const soft = !last && / {2,}$/.test(text);
      if (soft) text = text.replace(/ +$/, '');
      if (!cur) cur = { first: n, lines: [], indent };
      cur.lines.push({ text, softBreakAfter: soft });
      if (!soft) {
        const first = crows[cur.first];
        const data: BlockData = { startLineIndex: first.idx, lines: cur.lines };
        const unstripped = crows.slice(cur.first, n + 1).every((r) => r.offset === this.rows[r.idx].start);
        if (unstripped) data.textOffset = first.offset + (cur.indent ? 1 : 0);
        if (cur.indent) data.firstLineIndent = true;
        out.push(this.block('paragraph', first.idx, row.idx, data));
        cur = null;
      }
    });
    return out;
  }

  // ---- lists ----

  topList(i: number, out: EditorBlock[]): number {
    const rows = this.rows;
    let k = i;
    while (k < rows.length && !this.fences.has(k)) {
      const t = rows[k].text;
      if (readListRow(t)) {
        k++;
        continue;
      }
      const lead = leadingColumns(t);
      if (isWhitespaceOnly(t)) {
        if (lead.columns >= 5) {
          k++;
          continue;
        }
        break;
      }
      if (lead.columns >= 4) {
        k++;
        continue;
      }
      break;
    }
    const crows: CRow[] = [];
    for (let r = i; r < k; r++) crows.push({ idx: r, text: rows[r].text, offset: rows[r].start });
    const { roots, consumed } = this.buildList(crows, true);
    const end = i + consumed;
    if (roots.length > 0) {
      // The list region's range covers the whole run.
      const first = roots[0];
      const last = roots[roots.length - 1];
      first.sourceRange = { ...first.sourceRange, start: rows[i].start, startLine: i };
      first.id = positionalId('listItem', first.sourceRange);
      last.sourceRange = { ...last.sourceRange, end: rows[end - 1].end, endLine: end - 1 };
      last.id = positionalId('listItem', last.sourceRange);
    }
    out.push(...roots);
    return end;
  }

  /**
   * Items nested by indent with a stack of open levels. `withParagraphs` admits list paragraph rows
   * (the main grammar); container bodies take list rows only. Returns the roots and how many rows of
   * `crows` belong to the run.
   */
  buildList(crows: CRow[], withParagraphs: boolean): { roots: EditorBlock[]; consumed: number } {
    interface Level {
      col: number;
      ordered: boolean;
      last: EditorBlock;
      siblings: EditorBlock[];
    }
    const roots: EditorBlock[] = [];
    const stack: Level[] = [];
    let n = 0;
    for (; n < crows.length; n++) {
      const row = crows[n];
      const info = readListRow(row.text);
      if (info) {
        while (stack.length && stack[stack.length - 1].col > info.indent) stack.pop();
        const item = this.listItem(row, info);
        if (!stack.length) {
          roots.push(item);
          stack.push({ col: info.indent, ordered: info.ordered, last: item, siblings: roots });
          continue;
        }
        const top = stack[stack.length - 1];
        if (info.indent > top.col) {
          const parent = top.last;
          parent.children = parent.children ?? [];
          parent.children.push(item);
          stack.push({ col: info.indent, ordered: info.ordered, last: item, siblings: parent.children });
        } else if (info.ordered === top.ordered) {
          top.siblings.push(item);
          top.last = item;
        } else {
          top.siblings.push(item);
          stack[stack.length - 1] = { col: info.indent, ordered: info.ordered, last: item, siblings: top.siblings };
        }
        continue;
      }
      if (!withParagraphs) break;
      const lead = leadingColumns(row.text);
      const blankish = isWhitespaceOnly(row.text);
      if (blankish && lead.columns < 5) break;
      if (!blankish && lead.columns < 4) break;
      while (stack.length && stack[stack.length - 1].col >= lead.columns) stack.pop();
      // A paragraph row that no open item can take ends the run (it is read as an ordinary row then,
      // so no text is lost when the list is written back).
      if (!stack.length) break;
      const owner = stack[stack.length - 1].last;
      const body = blankish ? ' ' : row.text.slice(lead.chars).replace(/[ \t]+$/, '');
      const start = row.offset + (blankish ? 0 : lead.chars);
      const end = blankish ? row.offset + row.text.length : start + body.length;
      const range: SourceRange = { start, end, startLine: row.idx, endLine: row.idx };
      const para: EditorBlock = {
        type: 'paragraph',
        id: positionalId('paragraph', range),
        sourceRange: range,
        data: { startLineIndex: row.idx, lines: [{ text: body, softBreakAfter: false }] },
      };
      if (!blankish && row.offset === this.rows[row.idx].start) para.data.textOffset = start;
      owner.children = owner.children ?? [];
      owner.children.push(para);
    }
    return { roots, consumed: n };
  }

  listItem(row: CRow, info: ListRowInfo): EditorBlock {
    const r = this.rows[row.idx];
    const inContainer = row.offset !== r.start || row.text !== r.text;
    const range: SourceRange = inContainer
      ? { start: r.start, end: r.end, startLine: row.idx, endLine: row.idx }
      : this.range(row.idx, row.idx);
    const data: BlockData = {
      ordered: info.ordered,
      indentColumns: info.indent,
      text: info.body,
      bodyOffset: row.offset + info.bodyStart,
    };
    if (info.ordered) data.ordinalValue = info.ordinal ?? 1;
    else if (info.marker !== '-') data.bulletChar = info.marker;
    if (info.task) {
      data.task = info.task;
      if (info.taskMarkerChar != null) data.taskMarkerChar = info.taskMarkerChar;
    }
    return { type: 'listItem', id: positionalId('listItem', range), sourceRange: range, data };
  }

  // ---- quotes and callouts ----

  topCallout(i: number): EditorBlock {
    const rows = this.rows;
    const m = CALLOUT_RE.exec(rows[i].text)!;
    let k = i + 1;
    while (k < rows.length) {
      const t = rows[k].text;
      if (/^[ \t]*>[ \t]*$/.test(t) || (/^[ \t]*>/.test(t) && !CALLOUT_RE.test(t))) k++;
      else break;
    }
    const body: CRow[] = [];
    for (let r = i + 1; r < k; r++) body.push({ idx: r, text: rows[r].text, offset: rows[r].start });
    const children = this.containerBody(body, 1, 'callout');
    const data: BlockData = { type: m[1], title: m[2].trim(), lineIndex: i };
    return this.block('callout', i, k - 1, data, children);
  }

  topToggle(i: number): EditorBlock | null {
    const rows = this.rows;
    const op = toggleOpener(rows[i].text);
    if (!op) return null;
    let close = -1;
    for (let j = i + 1; j < rows.length; j++) {
      const f = this.fences.get(j);
      if (f) {
        j = f.close;
        continue;
      }
      if (isToggleCloser(rows[j].text, op.plus)) {
        close = j;
        break;
      }
    }
    if (close < 0) {
      this.toggleWarnings.push(
        `Line ${i + 1}: toggle opened with ${'+'.repeat(op.plus)} but no matching closing fence before end of file.`,
      );
      return null;
    }
    const body: CRow[] = [];
    for (let r = i + 1; r < close; r++) body.push({ idx: r, text: rows[r].text, offset: rows[r].start });
    const children = this.containerBody(body, 0, 'toggle');
    const data: BlockData = { title: op.title, startLineIndex: i };
    if (op.collapsed) data.collapsed = true;
    this.structuralRows.add(i);
    this.structuralRows.add(close);
    return this.block('toggle', i, close, data, children);
  }

  topQuote(i: number): EditorBlock {
    const rows = this.rows;
    let k = i;
    while (k < rows.length && /^[ \t]*>/.test(rows[k].text) && !(k > i && CALLOUT_RE.test(rows[k].text))) k++;
    const region: CRow[] = [];
    for (let r = i; r < k; r++) region.push({ idx: r, text: rows[r].text, offset: rows[r].start });
    return this.quoteTree(region, 1, true);
  }

  /**
   * A quote region whose rows still carry their markers (`depth` is the quote's own depth counted
   * from the region's rows). The head runs to the first row that is empty after one marker.
   */
  quoteTree(region: CRow[], depth: number, topLevel: boolean): EditorBlock {
    const markerInfo = (row: CRow) => {
      const m = /^(?:[ \t]*>)+[ \t]?/.exec(row.text);
      const run = m ? m[0] : '';
      const count = (run.match(/>/g) ?? []).length;
      let textStart = run.length;
      while (textStart < row.text.length && (row.text[textStart] === ' ' || row.text[textStart] === '\t')) textStart++;
      return { count, text: row.text.slice(textStart), textOffset: row.offset + textStart };
    };
    const afterOne = (row: CRow) => row.text.replace(/^[ \t]*>[ \t]?/, '');
    let headEnd = region.findIndex((r) => isWhitespaceOnly(afterOne(r)));
    if (headEnd === 0) headEnd = 1;
    else if (headEnd < 0) headEnd = region.length;
    const head = region.slice(0, headEnd);
    const rest = region.slice(headEnd);
    const children: EditorBlock[] = [];
    let body: ParagraphLine[] = [];
    let bodyOffset = -1;
    let ownTaken = false;
    let n = 0;
    while (n < head.length) {
      const info = markerInfo(head[n]);
      if (info.count <= depth) {
        const run: CRow[] = [];
        while (n < head.length) {
          const inf = markerInfo(head[n]);
          if (inf.count > depth || inf.text === '') break;
          run.push({ idx: head[n].idx, text: inf.text, offset: inf.textOffset });
          n++;
        }
        if (!run.length) {
          n++;
          continue;
        }
        const paras = this.splitParagraphs(run, false);
        for (const p of paras) {
          if (!ownTaken) {
            ownTaken = true;
            body = p.data.lines!;
            bodyOffset = run[0].offset;
            continue;
          }
          children.push(this.contentQuote(p, depth));
        }
      } else {
        const deeper: CRow[] = [];
        while (n < head.length && markerInfo(head[n]).count > depth) {
          deeper.push(head[n]);
          n++;
        }
        children.push(this.quoteTree(deeper, depth + 1, false));
      }
    }
    if (rest.length) {
      const stripped = rest.map((r) => this.stripMarkers(r, 1)).filter((r): r is CRow => r !== null);
      children.push(...this.containerBody(stripped, 0, 'quote', depth));
    }
    const first = region[0].idx;
    const last = region[region.length - 1].idx;
    const data: BlockData = { body, quoteDepth: depth };
    if (topLevel && bodyOffset >= 0) data.bodyOffset = bodyOffset;
    return this.block('blockquote', first, last, data, children);
  }

  contentQuote(p: EditorBlock, depth: number): EditorBlock {
    return {
      type: 'blockquote',
      id: positionalId('blockquote', p.sourceRange),
      sourceRange: p.sourceRange,
      data: { body: p.data.lines!, quoteDepth: depth },
      children: [],
    };
  }

  /** Removes `d` ">" markers (each with one optional following space); null when the row lacks them. */
  stripMarkers(row: CRow, d: number): CRow | null {
    let text = row.text;
    let offset = row.offset;
    for (let k = 0; k < d; k++) {
      const m = /^[ \t]*>[ ]?/.exec(text);
      if (!m) return null;
      text = text.slice(m[0].length);
      offset += m[0].length;
    }
    return { idx: row.idx, text, offset };
  }

  /**
   * The body of a callout, toggle or quote: rows with `depth` markers still on them (they are
   * stripped here). In a quote body, paragraphs become content quotes at `quoteDepth`.
   */
  containerBody(rowsIn: CRow[], depth: number, mode: 'callout' | 'toggle' | 'quote', quoteDepth = 1): EditorBlock[] {
    const rowsS: CRow[] = [];
    for (const r of rowsIn) {
      const s = this.stripMarkers(r, depth);
      if (!s) break;
      rowsS.push(s);
    }
    const out: EditorBlock[] = [];
    const innerFence = (k: number): number => {
      const open = FENCE_OPEN_RE.exec(rowsS[k].text);
      if (!open) return -1;
      for (let j = k + 1; j < rowsS.length; j++) {
        const c = FENCE_CLOSE_RE.exec(rowsS[j].text);
        if (c && c[1].length >= open[1].length) return j;
      }
      return -1;
    };
    const stops = (k: number): boolean => {
      const t = rowsS[k].text;
      if (t === ' ') return false;
      return (
        isWhitespaceOnly(t) ||
        innerFence(k) >= 0 ||
        CALLOUT_RE.test(t) ||
        toggleOpener(t) !== null ||
        /^[ \t]*>/.test(t) ||
        readListRow(t) !== null
      );
    };
    let k = 0;
    while (k < rowsS.length) {
      const row = rowsS[k];
      const t = row.text;
      if (t === ' ') {
        const para = this.splitParagraphs([row], false)[0];
        out.push(mode === 'quote' ? this.contentQuote(para, quoteDepth) : para);
        k++;
        continue;
      }
      if (isWhitespaceOnly(t)) {
        k++;
        continue;
      }
      const fc = innerFence(k);
      if (fc >= 0) {
        const open = FENCE_OPEN_RE.exec(t)!;
        const info = open[2].trim();
        const body: string[] = [];
        for (let j = k + 1; j < fc; j++) body.push(rowsS[j].text);
        out.push(
          this.block('codeFence', row.idx, rowsS[fc].idx, {
            kind: 'fenced',
            language: info === '' ? null : info.split(/\s+/)[0],
            code: body.join('\n'),
            startLine: row.idx,
          }),
        );
        k = fc + 1;
        continue;
      }
      const callout = CALLOUT_RE.exec(t);
      if (callout) {
        let j = k + 1;
        while (j < rowsS.length) {
          const tj = rowsS[j].text;
          if (!/^[ \t]*>/.test(tj) || CALLOUT_RE.test(tj)) break;
          j++;
        }
        const body = rowsS.slice(k + 1, j);
        const children = this.containerBody(body, 1, 'callout');
        out.push(
          this.block('callout', row.idx, rowsS[j - 1].idx, { type: callout[1], title: callout[2].trim(), lineIndex: row.idx }, children),
        );
        k = j;
        continue;
      }
      const op = toggleOpener(t);
      if (op) {
        let close = -1;
        for (let j = k + 1; j < rowsS.length; j++) {
          if (isToggleCloser(rowsS[j].text, op.plus)) {
            close = j;
            break;
          }
        }
        if (close >= 0) {
          const children = this.containerBody(rowsS.slice(k + 1, close), 0, 'toggle');
          const data: BlockData = { title: op.title, startLineIndex: row.idx };
          if (op.collapsed) data.collapsed = true;
          out.push(this.block('toggle', row.idx, rowsS[close].idx, data, children));
          k = close + 1;
          continue;
        }
      }
      if (/^[ \t]*>/.test(t)) {
        let j = k;
        while (j < rowsS.length && /^[ \t]*>/.test(rowsS[j].text) && !(j > k && CALLOUT_RE.test(rowsS[j].text))) j++;
        out.push(this.quoteTree(rowsS.slice(k, j), mode === 'quote' ? quoteDepth + 1 : 1, false));
        k = j;
        continue;
      }
      if (readListRow(t)) {
        let j = k;
        while (j < rowsS.length && readListRow(rowsS[j].text)) j++;
        const { roots } = this.buildList(rowsS.slice(k, j), false);
        out.push(...roots);
        k = j;
        continue;
      }
      let j = k + 1;
      while (j < rowsS.length && !stops(j)) j++;
      const paras = this.splitParagraphs(rowsS.slice(k, j), false);
      for (const p of paras) out.push(mode === 'quote' ? this.contentQuote(p, quoteDepth) : p);
      k = j;
    }
    return out;
  }

  // ---- columns ----

  columns(i: number): EditorBlock | null {
    const rows = this.rows;
    const lanes: Array<{ open: number; close: number; width: number | null }> = [];
    const laneWarnings: string[] = [];
    let k = i + 1;
    let closeRow = -1;
    while (k < rows.length) {
      const t = rows[k].text;
      if (isBlankSeparator(t)) {
        k++;
        continue;
      }
      if (COLUMNS_CLOSE_RE.test(t)) {
        closeRow = k;
        break;
      }
      const lane = COLUMN_OPEN_RE.exec(t);
      if (!lane) return null;
      let c = -1;
      for (let j = k + 1; j < rows.length; j++) {
        const f = this.fences.get(j);
        if (f) {
          j = f.close;
          continue;
        }
        if (COLUMN_CLOSE_RE.test(rows[j].text)) {
          c = j;
          break;
        }
      }
      if (c < 0) return null;
      let width: number | null = null;
      if (lane[1] !== undefined) {
        const w = Number(lane[1]);
        if (lane[1].trim() !== '' && Number.isFinite(w) && w > 0) width = w;
        else laneWarnings.push(`Column ${lanes.length + 1}: Line ${k + 1}: column width must be a positive number.`);
      }
      lanes.push({ open: k, close: c, width });
      k = c + 1;
    }
    if (closeRow < 0 || lanes.length < 2) return null;
    const anyMissing = lanes.some((l) => l.width === null);
    const widths = lanes.map((l) => (l.width === null || anyMissing ? (l.width ?? 1) : l.width));
    const sum = widths.reduce((a, b) => a + b, 0);
    const columnBlocks: EditorBlock[] = [];
    const innerWarnings: string[] = [];
    for (let n = 0; n < lanes.length; n++) {
      const lane = lanes[n];
      const laneRows: Array<{ idx: number; offset: number; text: string }> = [];
      for (let r = lane.open + 1; r < lane.close; r++) {
        const t = rows[r].text;
        const cut = t.startsWith('\t') ? 1 : t.startsWith('    ') ? 4 : t.startsWith('  ') ? 2 : 0;
        laneRows.push({ idx: r, offset: rows[r].start + cut, text: t.slice(cut) });
      }
      const laneText = laneRows.map((r) => r.text).join('\n');
      const sub = parseMarkdownDocument(laneText, null, { allowFrontmatter: false });
      if (sub.blocks.some((b) => b.type === 'columns')) return null;
      let inFence = false;
      for (const r of laneRows) {
        if (FENCE_OPEN_RE.test(r.text) || FENCE_CLOSE_RE.test(r.text)) inFence = !inFence;
        if (!inFence && COLUMNS_OPEN_RE.test(r.text)) return null;
      }
      for (const w of sub.parseWarnings ?? []) innerWarnings.push(`Column ${n + 1}: ${shiftLineNumbers(w, lane.open + 1)}`);
      const mapped = sub.blocks.map((b) => mapLaneBlock(b, laneRows, rows));
      const range = this.range(lane.open, lane.close);
      columnBlocks.push({
        type: 'column',
        id: positionalId('column', range),
        sourceRange: range,
        data: { widthRatio: widths[n] / sum, startLineIndex: lane.open },
        children: mapped,
      });
    }
    this.structural.push(...laneWarnings, ...innerWarnings);
    for (let r = i; r <= closeRow; r++) this.structuralRows.add(r);
    return this.block('columns', i, closeRow, { startLineIndex: i }, columnBlocks);
  }

  tocEntries(): Array<{ level: number; text: string }> {
    const entries: Array<{ level: number; text: string }> = [];
    this.rows.forEach((row, i) => {
      if (this.fencedRows.has(i)) return;
      const h = headingOf(row.text);
      if (h) entries.push({ level: h.level, text: h.text });
    });
    return entries;
  }

  extensionSyntaxWarnings(): void {
    this.rows.forEach((row, i) => {
      if (this.fencedRows.has(i)) return;
      if (/\{\{\s*block:/.test(row.text))
        this.extensionWarnings.push(
          `Line ${i + 1}: synced block syntax (\`{{block:…}}\`) is recognized but not yet editable as a structured block.`,
        );
      if (row.text.includes('![[') && !FILE_EMBED_RE.test(row.text))
        this.extensionWarnings.push(`Line ${i + 1}: file embeds must occupy their own paragraph; use [[target]] inside prose.`);
    });
  }

  inlineHtmlWarnings(): void {
    this.rows.forEach((row, i) => {
      if (this.fencedRows.has(i) || this.htmlRows.has(i) || this.structuralRows.has(i)) return;
      const text = row.text.replace(/(`+)[\s\S]*?\1/g, '');
      const re = /<([A-Za-z][A-Za-z0-9-]*)(?:\s[^<>]*)?\/?>/g;
      for (let m = re.exec(text); m; m = re.exec(text)) {
        if (!ALLOWED_INLINE_HTML.has(m[1].toLowerCase()))
          this.htmlWarnings.push(`Line ${i + 1}: inline HTML <${m[1]}> is not allowed and will render as text.`);
      }
    });
  }
}

function shiftLineNumbers(warning: string, base: number): string {
  return warning.replace(/(Line |line |at line )(\d+)/g, (_, p: string, n: string) => `${p}${Number(n) + base}`);
}

/** Maps a block parsed from a dedented lane body back to document offsets and line numbers. */
function mapLaneBlock(b: EditorBlock, laneRows: Array<{ idx: number; offset: number; text: string }>, rows: Row[]): EditorBlock {
  const laneStarts: number[] = [];
  let acc = 0;
  for (const r of laneRows) {
    laneStarts.push(acc);
    acc += r.text.length + 1;
  }
  const mapOffset = (off: number): number => {
    if (off < 0) return off;
    let lo = 0;
    let hi = laneStarts.length - 1;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (laneStarts[mid] <= off) lo = mid;
      else hi = mid - 1;
    }
    const col = off - laneStarts[lo];
    const lr = laneRows[lo];
    if (!lr) return off;
    if (col > lr.text.length) return rows[lr.idx].end;
    return lr.offset + col;
  };
  const mapLine = (line: number): number => (line < 0 ? line : (laneRows[line]?.idx ?? laneRows[laneRows.length - 1].idx));
  const walk = (blk: EditorBlock): EditorBlock => {
    const r = blk.sourceRange;
    const sourceRange: SourceRange = r.synthetic
      ? r
      : { start: mapOffset(r.start), end: mapOffset(r.end), startLine: mapLine(r.startLine), endLine: mapLine(r.endLine) };
    const data: BlockData = { ...blk.data };
    for (const key of ['lineIndex', 'startLineIndex', 'startLine'] as const) {
      if (typeof data[key] === 'number') data[key] = mapLine(data[key] as number);
    }
    for (const key of ['bodyOffset', 'textOffset'] as const) {
      if (typeof data[key] === 'number') data[key] = mapOffset(data[key] as number);
    }
    const out: EditorBlock = { ...blk, sourceRange, data, id: positionalId(blk.type, sourceRange) };
    if (blk.children) out.children = blk.children.map(walk);
    return out;
  };
  return walk(b);
}

export function parseMarkdownDocument(source: string, fileName: string | null = null, options: ParseOptions = {}): EditorDocument {
  const allowFrontmatter = options.allowFrontmatter !== false;
  const p = new Parser(source, allowFrontmatter);
  const blocks = p.parseTop();
  const entries = p.tocEntries();
  const setToc = (list: EditorBlock[]) => {
    for (const b of list) {
      if (b.type === 'toc') b.data.entries = entries;
      if (b.children) setToc(b.children);
    }
  };
  setToc(blocks);
  p.extensionSyntaxWarnings();
  p.inlineHtmlWarnings();
  const inlineWarnings = collectInlineWarnings(source, createRichInlineContext(source), new Set([...p.fencedRows, ...p.htmlRows]));
  const parseWarnings = [
    ...p.fenceWarnings,
    ...p.structural,
    ...p.toggleWarnings,
    ...p.extensionWarnings,
    ...inlineWarnings,
    ...p.htmlWarnings,
  ];
  return { source, fileName, blocks, parseWarnings };
}

/** Rows of closed fences and HTML blocks of a source (for warnings that skip them). */
export function opaqueRows(source: string): Set<number> {
  const p = new Parser(source, true);
  p.parseTop();
  return new Set([...p.fencedRows, ...p.htmlRows]);
}

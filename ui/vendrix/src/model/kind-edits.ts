// The edit rules of the kinds with their own surfaces: table cells, code blocks, callout and toggle
// titles, task boxes, frontmatter values and bookmark previews. Each is an id-addressed command.
import { writeFrontmatterValue } from './frontmatter';
import { buildRichInlinesForText } from '../inline-specs/parse';
import { inlineNodesToPlainText, serializeInlineNodes } from '../inline-specs/serialize';
import { locate } from './commands';
import type { CommandResult, EditorBlock, EditorDocument, FrontmatterEntry, InlineNode, TableCellRef, TaskState } from './types';
import { mutateById } from './writeback';

function withBlock(
  document: EditorDocument,
  blockId: string,
  name: string,
  type: EditorBlock['type'],
  fn: (b: EditorBlock) => string | void,
): CommandResult {
  return mutateById(document, blockId, name, (blocks) => {
    const loc = locate(blocks, blockId);
    if (!loc) return 'Block not found.';
    if (loc.block.type !== type) return 'Block is not editable.';
    const r = fn(loc.block);
    if (typeof r === 'string') return r;
    return { focus: { kind: 'blockId', blockId } };
  });
}

// ---- tables ----

export type CellKey = 'Tab' | 'ShiftTab' | 'Enter' | 'ShiftEnter' | 'ArrowDown' | 'ArrowUp';

/** Where a key moves the caret from a cell: another cell, out of the table, or nowhere. Row -1 is the header. */
export function tableCellMove(table: EditorBlock, cell: TableCellRef, key: CellKey): TableCellRef | 'above' | 'below' | null {
  const cols = (table.data.headers ?? []).length;
  const rows = (table.data.rows ?? []).length;
  if (key === 'Tab' || key === 'ShiftTab') {
    const flat = (cell.row + 1) * cols + cell.column + (key === 'Tab' ? 1 : -1);
    if (flat < 0 || flat >= (rows + 1) * cols) return null;
    return { row: Math.floor(flat / cols) - 1, column: flat % cols };
  }
  const down = key === 'Enter' || key === 'ArrowDown';
  const row = cell.row + (down ? 1 : -1);
  if (row < -1) return 'above';
  if (row >= rows) return 'below';
  return { row, column: cell.column };
}

export function setTableCellById(document: EditorDocument, blockId: string, cell: TableCellRef, inlines: InlineNode[]): CommandResult {
  return withBlock(document, blockId, 'table-cell', 'table', (b) => {
    const d = { ...b.data };
    const text = serializeInlineNodes(inlines).replace(/\r?\n/g, ' ');
    const cols = (d.headers ?? []).length;
    if (cell.column < 0 || cell.column >= cols) return 'Invalid block index.';
    if (cell.row === -1) {
      d.headers = [...(d.headers ?? [])];
      d.headers[cell.column] = text;
      d.headerInlines = (d.headerInlines ?? d.headers.map((h) => buildRichInlinesForText(h))).slice();
      d.headerInlines[cell.column] = buildRichInlinesForText(text);
    } else {
      if (cell.row < 0 || cell.row >= (d.rows ?? []).length) return 'Invalid block index.';
      d.rows = (d.rows ?? []).map((r) => r.slice());
      d.rows[cell.row][cell.column] = text;
      d.rowInlines = (d.rowInlines ?? d.rows.map((r) => r.map((c) => buildRichInlinesForText(c)))).map((r) => r.slice());
      d.rowInlines[cell.row][cell.column] = buildRichInlinesForText(text);
    }
    b.data = d;
  });
}

export function appendTableRowById(document: EditorDocument, blockId: string): CommandResult {
  let row = 0;
  const r = withBlock(document, blockId, 'table-row', 'table', (b) => {
    const cols = (b.data.headers ?? []).length;
    const rows = [...(b.data.rows ?? []), new Array(cols).fill('')];
    row = rows.length - 1;
    b.data = { ...b.data, rows, rowInlines: undefined };
  });
  if (r.ok) r.focus = { kind: 'blockId', blockId, cell: { row, column: 0 } };
  return r;
}

export function appendTableColumnById(document: EditorDocument, blockId: string): CommandResult {
  let column = 0;
  const r = withBlock(document, blockId, 'table-column', 'table', (b) => {
    const headers = [...(b.data.headers ?? []), ''];
    column = headers.length - 1;
    b.data = {
      ...b.data,
      headers,
      aligns: [...(b.data.aligns ?? []), 'none'],
      rows: (b.data.rows ?? []).map((r) => [...r, '']),
      headerInlines: undefined,
      rowInlines: undefined,
    };
  });
  if (r.ok) r.focus = { kind: 'blockId', blockId, cell: { row: -1, column } };
  return r;
}

// ---- code blocks ----

/** Code and language written back when focus leaves the block; an empty language is none. */
export function setCodeFenceById(document: EditorDocument, blockId: string, code: string, language: string | null): CommandResult {
  return withBlock(document, blockId, 'code', 'codeFence', (b) => {
    const lang = language?.trim() ? language.trim().split(/\s+/)[0] : null;
    b.data = { ...b.data, code, language: lang };
  });
}

const LANGUAGE_ALIASES: Record<string, string> = {
  js: 'javascript',
  ts: 'typescript',
  py: 'python',
  rb: 'ruby',
  sh: 'shell',
  bash: 'shell',
  zsh: 'shell',
  yml: 'yaml',
  md: 'markdown',
  txt: 'plaintext',
  text: 'plaintext',
};

/** The grammar name for syntax colouring (letter case ignored); unknown tags are plain text. */
export function codeLanguageFor(tag: string | null | undefined, known: ReadonlySet<string>): string {
  if (!tag) return 'plaintext';
  const t = tag.toLowerCase();
  const name = LANGUAGE_ALIASES[t] ?? t;
  return known.has(name) ? name : 'plaintext';
}

/** The HTML block's source, kept as written (the sanitizer only acts when rendering). */
export function setHtmlBlockById(document: EditorDocument, blockId: string, html: string): CommandResult {
  return withBlock(document, blockId, 'html', 'htmlBlock', (b) => {
    b.data = { ...b.data, html: html.replace(/(\r\n|\r|\n)+$/, '') };
  });
}

// ---- callouts, toggles, tasks ----

function cleanTitle(title: string): string {
  return title.replace(/[\r\n]+/g, ' ').trim();
}

export function setContainerTitleById(document: EditorDocument, blockId: string, title: string): CommandResult {
  const loc = locate(document.blocks, blockId);
  if (!loc || (loc.block.type !== 'callout' && loc.block.type !== 'toggle')) return { ok: false, error: 'Block not found.' };
  return withBlock(document, blockId, 'title', loc.block.type, (b) => {
    b.data = { ...b.data, title: cleanTitle(title) };
  });
}

export function setCalloutTypeById(document: EditorDocument, blockId: string, type: string): CommandResult {
  return withBlock(document, blockId, 'callout-type', 'callout', (b) => {
    b.data = { ...b.data, type };
  });
}

export function setToggleCollapsedById(document: EditorDocument, blockId: string, collapsed: boolean): CommandResult {
  return withBlock(document, blockId, 'toggle-collapse', 'toggle', (b) => {
    const d = { ...b.data };
    if (collapsed) d.collapsed = true;
    else delete d.collapsed;
    b.data = d;
  });
}

export function setTaskStateById(document: EditorDocument, blockId: string, task: Exclude<TaskState, 'other'>): CommandResult {
  return withBlock(document, blockId, 'task', 'listItem', (b) => {
    const d = { ...b.data, task };
    delete d.taskMarkerChar;
    b.data = d;
  });
}

// ---- frontmatter ----

/** Replaces only the bytes of one value inside the frontmatter; nothing else in it changes. */
export function setFrontmatterValueById(
  document: EditorDocument,
  blockId: string,
  entryIndex: number,
  value: string | number | boolean,
): CommandResult {
  return withBlock(document, blockId, 'frontmatter', 'frontmatter', (b) => {
    const entries = (b.data.entries ?? []) as FrontmatterEntry[];
    const e = entries[entryIndex];
    if (!e || !e.editable) return 'Block is not editable.';
    const raw = b.data.raw ?? '';
    const base = b.sourceRange.start;
    const written = writeFrontmatterValue(e, value);
    const a = e.valueStart - base;
    const z = e.valueEnd - base;
    b.data = { ...b.data, raw: raw.slice(0, a) + written + raw.slice(z) };
  });
}

// ---- bookmarks ----

export interface LinkPreview {
  title?: string | null;
  description?: string | null;
  image?: string | null;
  favicon?: string | null;
}

/** A preview's non-blank fields replace the stored ones; the others are kept. */
export function applyLinkPreviewToBookmarkById(document: EditorDocument, blockId: string, preview: LinkPreview): CommandResult {
  return withBlock(document, blockId, 'bookmark-preview', 'bookmark', (b) => {
    const d = { ...b.data };
    for (const k of ['title', 'description', 'image', 'favicon'] as const) {
      const v = preview[k];
      if (typeof v === 'string' && v.trim() !== '') d[k] = v.trim();
    }
    b.data = d;
  });
}

export { bookmarkAsLinkText } from './commands';

/**
 * The text a cell field edits: the cell's Markdown as written, so that formatting and link targets in
 * it survive an edit of another character (its plain text would drop them on the way back).
 */
export function markdownOfCell(b: EditorBlock, cell: TableCellRef): string {
  const inl = cell.row === -1 ? b.data.headerInlines?.[cell.column] : b.data.rowInlines?.[cell.row]?.[cell.column];
  if (inl) return serializeInlineNodes(inl);
  return cell.row === -1 ? (b.data.headers?.[cell.column] ?? '') : (b.data.rows?.[cell.row]?.[cell.column] ?? '');
}

export function plainOfCell(b: EditorBlock, cell: TableCellRef): string {
  const inl = cell.row === -1 ? b.data.headerInlines?.[cell.column] : b.data.rowInlines?.[cell.row]?.[cell.column];
  if (inl) return inlineNodesToPlainText(inl);
  return cell.row === -1 ? (b.data.headers?.[cell.column] ?? '') : (b.data.rows?.[cell.row]?.[cell.column] ?? '');
}

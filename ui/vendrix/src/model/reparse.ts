// Re-deriving the tree after an edit: the incremental path for typing in one top-level block, the full
// parse with identity reconciliation otherwise, and the coordinator that is the single gate for both.
import { createRichInlineContext, definitionRowsFingerprint, type LinkDefinition } from '../inline-specs/parse';
import { inlineNodesToPlainText } from '../inline-specs/serialize';
import { findBlockById, reconcileBlockIds } from './identity';
import { applyInlineSecondPass, applyInlineSecondPassWithDefinitions } from './inline-pass';
import { isBlankSeparator, splitRows } from './lines';
import { htmlBlockStart, parseMarkdownDocument } from './parse';
import type { BlockType, EditorBlock, EditorDocument, InlineNode, ParseOptions, SourceRange } from './types';

export const EMPTY_DOCUMENT_SOURCE = ' ';

/** A source with no block content is the canonical empty document " ". */
export function normalizeEmptyDocument(source: string): string {
  // Any character other than a space, a tab or a line break is content (the common case, found at once).
  if (/[^ \t\r\n]/.test(source)) return source;
  return splitRows(source).every((r) => isBlankSeparator(r.text)) ? EMPTY_DOCUMENT_SOURCE : source;
}

/** The number of rows of a source (its line terminators plus one), without splitting it. */
export function countRows(source: string): number {
  let n = 1;
  for (let i = 0; i < source.length; i++) {
    const c = source.charCodeAt(i);
    if (c === 10) n++;
    else if (c === 13) {
      n++;
      if (source.charCodeAt(i + 1) === 10) i++;
    }
  }
  return n;
}

// ---- what a document's later edits need to know of it ----

interface DocumentFacts {
  /** The whole source's link reference definitions (a slice is read with them). */
  definitions: Map<string, LinkDefinition>;
  /** A table of contents lists every heading: an edit anywhere may change it. */
  hasToc: boolean;
}

const facts = new WeakMap<EditorDocument, DocumentFacts>();

function hasTocBlock(list: readonly EditorBlock[]): boolean {
  return list.some((b) => b.type === 'toc' || (!!b.children && hasTocBlock(b.children)));
}

function factsOf(document: EditorDocument): DocumentFacts {
  let f = facts.get(document);
  if (!f)
    facts.set(document, (f = { definitions: createRichInlineContext(document.source).definitions, hasToc: hasTocBlock(document.blocks) }));
  return f;
}

// ---- offsets ----

function contains(r: SourceRange, offset: number): boolean {
  return !r.synthetic && r.start <= offset && offset <= r.end;
}

export function findEditorBlockIdAtSourceOffset(blocks: readonly EditorBlock[], offset: number): string | null {
  let found: EditorBlock | null = null;
  const visit = (list: readonly EditorBlock[]) => {
    for (const b of list) {
      if (!contains(b.sourceRange, offset)) continue;
      if (!found || b.sourceRange.start >= found.sourceRange.start) found = b;
      if (b.children) visit(b.children);
    }
  };
  visit(blocks);
  return found ? (found as EditorBlock).id : null;
}

/** The plain-text offset inside inline nodes that corresponds to a source offset. */
export function plainOffsetForSourceOffset(nodes: readonly InlineNode[], offset: number): number {
  let plain = 0;
  for (const n of nodes) {
    const len = inlineNodesToPlainText([n]).length;
    const r = n.sourceRange;
    if (r.synthetic) {
      plain += len;
      continue;
    }
    if (offset <= r.start) return plain;
    if (offset < r.end) {
      if (n.type === 'text') return plain + (offset - r.start);
      if ('children' in n && n.type !== 'image' && n.type !== 'link') return plain + plainOffsetForSourceOffset(n.children, offset);
      return plain + (offset - r.start < (r.end - r.start) / 2 ? 0 : len);
    }
    plain += len;
  }
  return plain;
}

export interface DocumentSelection {
  blockId: string;
  range: { start: number; end: number };
}

export function documentSelectionFromSourceOffset(
  blocks: readonly EditorBlock[],
  source: string,
  selection: { anchor: number; focus: number },
): DocumentSelection | null {
  void source;
  const id = findEditorBlockIdAtSourceOffset(blocks, selection.focus);
  if (!id) return null;
  const b = findBlockById(blocks, id)!;
  const inl = b.inlines ?? [];
  const len = inlineNodesToPlainText(inl).length;
  const off = Math.max(0, Math.min(len, plainOffsetForSourceOffset(inl, selection.focus)));
  return { blockId: id, range: { start: off, end: off } };
}

// ---- incremental reparse ----

export type IncrementalResult = { ok: true; document: EditorDocument } | { ok: false; reason: string };

/**
 * Moves a block of the published tree by an edit before it: its range, the line and offset fields of
 * its data and the ranges of its inline nodes and children. The block object stays the same, so that
 * everything that shows it sees no change (an edit costs in proportion to what it changed, not to the
 * length of the document after it).
 */
export function shiftBlockInPlace(b: EditorBlock, delta: number, lineDelta: number): void {
  if (delta === 0 && lineDelta === 0) return;
  const shiftRange = (r: SourceRange): SourceRange =>
    r.synthetic ? r : { start: r.start + delta, end: r.end + delta, startLine: r.startLine + lineDelta, endLine: r.endLine + lineDelta };
  const shiftInlines = (nodes: readonly InlineNode[]) => {
    for (const n of nodes) {
      n.sourceRange = shiftRange(n.sourceRange);
      if ('children' in n) shiftInlines(n.children);
    }
  };
  b.sourceRange = shiftRange(b.sourceRange);
  let data: typeof b.data | null = null;
  for (const key of ['lineIndex', 'startLineIndex', 'startLine'] as const) {
    if (typeof b.data[key] === 'number') (data ??= { ...b.data })[key] = (b.data[key] as number) + lineDelta;
  }
  for (const key of ['bodyOffset', 'textOffset'] as const) {
    if (typeof b.data[key] === 'number') (data ??= { ...b.data })[key] = (b.data[key] as number) + delta;
  }
  if (data) b.data = data;
  if (b.inlines) shiftInlines(b.inlines);
  for (const c of b.children ?? []) shiftBlockInPlace(c, delta, lineDelta);
}

export function tryIncrementalReparse(
  source: string,
  fileName: string | null,
  previous: EditorDocument,
  request: { blockId: string; expectedType: BlockType },
): IncrementalResult {
  const idx = previous.blocks.findIndex((b) => b.id === request.blockId);
  if (idx < 0) {
    return findBlockById(previous.blocks, request.blockId)
      ? { ok: false, reason: 'Nested owner requires a full reparse.' }
      : { ok: false, reason: 'Inline draft target was not found.' };
  }
  const target = previous.blocks[idx];
  if (target.type !== request.expectedType) return { ok: false, reason: 'Block type mismatch.' };
  if (target.sourceRange.synthetic) return { ok: false, reason: 'Block is not incrementally reparseable.' };
  if (target.type !== 'paragraph' && target.type !== 'heading' && target.type !== 'table')
    return { ok: false, reason: 'Block type is not incrementally reparseable.' };
  const old = previous.source;
  const { start, end } = target.sourceRange;
  const delta = source.length - old.length;
  const newEnd = end + delta;
  if (newEnd < start || source.slice(0, start) !== old.slice(0, start) || source.slice(newEnd) !== old.slice(end))
    return { ok: false, reason: 'Edited block boundary validation failed.' };
  const slice = source.slice(start, newEnd);
  // A fence, toggle, column or HTML row pairs with rows elsewhere in the document: read it whole.
  if (readsBeyondItsBlocks(old.slice(start, end)) || readsBeyondItsBlocks(slice))
    return { ok: false, reason: 'Slice did not parse to a single expected block.' };
  // Only the target's text changed: the document's definitions are the same when the slice's are.
  if (definitionRowsFingerprint(old.slice(start, end)) !== definitionRowsFingerprint(slice))
    return { ok: false, reason: 'Edit changes link-reference definitions.' };
  const sub = parseMarkdownDocument(slice, fileName, { allowFrontmatter: false });
  const real = sub.blocks.filter((b) => !b.sourceRange.synthetic);
  if (real.length !== 1 || real[0].type !== request.expectedType)
    return { ok: false, reason: 'Slice did not parse to a single expected block.' };
  const nextOld = previous.blocks[idx + 1];
  if (nextOld && !nextOld.sourceRange.synthetic) {
    const a = old.slice(nextOld.sourceRange.start, nextOld.sourceRange.end);
    const b = source.slice(nextOld.sourceRange.start + delta, nextOld.sourceRange.end + delta);
    if (a !== b) return { ok: false, reason: 'Next block source fingerprint mismatch.' };
  }
  const known = factsOf(previous);
  const placed = applyInlineSecondPassWithDefinitions({ ...sub, blocks: real }, known.definitions).blocks[0];
  const linesBefore = target.sourceRange.startLine;
  const oldLines = target.sourceRange.endLine - target.sourceRange.startLine;
  shiftBlockInPlace(placed, start, linesBefore);
  const newLines = placed.sourceRange.endLine - placed.sourceRange.startLine;
  const lineDelta = newLines - oldLines;
  const blocks = previous.blocks.slice();
  blocks[idx] = { ...reconcileBlockIds([target], [placed])[0], id: target.id };
  for (let k = idx + 1; k < blocks.length; k++) shiftBlockInPlace(blocks[k], delta, lineDelta);
  const doc: EditorDocument = { source, fileName, blocks, parseWarnings: previous.parseWarnings };
  facts.set(doc, { definitions: known.definitions, hasToc: known.hasToc });
  return { ok: true, document: doc };
}

// ---- reparsing the top-level blocks an edit touched ----

/** Rows whose reading reaches past blank lines or into the rest of the document: a slice alone cannot read them. */
function readsBeyondItsBlocks(text: string): boolean {
  if (/-->|\?>|\]\]>|<\/(?:script|pre|style|textarea)\b|<\/?columns?\b|::toc/i.test(text)) return true;
  for (const row of splitRows(text)) {
    if (/^\s*`{3,}/.test(row.text) || /^[ \t]*\+{3,}/.test(row.text) || htmlBlockStart(row.text) !== null) return true;
  }
  return false;
}

/** The first index whose value is at least `at` in a list sorted by `key`, or the length. */
function lowerBound(blocks: readonly EditorBlock[], at: number, key: (b: EditorBlock) => number): number {
  let lo = 0;
  let hi = blocks.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (key(blocks[mid]) < at) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

export type WindowResult = { ok: true; document: EditorDocument; removedIds: string[] } | { ok: false; reason: string };

/**
 * After an edit that replaced `edit` (a range of the previous source) the top-level blocks it touched
 * are read again, and only they: the run of them from a block that follows a blank line to a block
 * that a blank line follows, so that the reading of those rows does not depend on the rows around
 * them. Their ids are reconciled against the blocks they replace; every later block is moved in place.
 * Refused (for a full reading) where a slice could read otherwise than the whole: fences, toggles,
 * column wrappers and HTML blocks in the slice, changed link reference definitions, a table of
 * contents, any parse note.
 */
export function tryWindowReparse(
  source: string,
  fileName: string | null,
  previous: EditorDocument,
  edit: { start: number; end: number },
  options: ParseOptions = {},
): WindowResult {
  const old = previous.source;
  const blocks = previous.blocks;
  const n = blocks.length;
  const delta = source.length - old.length;
  const { start: cs, end: ce } = edit;
  if (!n || cs < 0 || ce < cs || ce > old.length || ce + delta < cs) return { ok: false, reason: 'Edit range is not in the source.' };
  if (previous.parseWarnings?.length) return { ok: false, reason: 'The document has parse notes.' };
  const known = factsOf(previous);
  if (known.hasToc) return { ok: false, reason: 'The document has a table of contents.' };
  const range = (i: number) => blocks[i].sourceRange;
  // The blocks that meet the edited range, then out to blank lines on both sides.
  let lo = Math.min(
    n - 1,
    lowerBound(blocks, cs, (b) => b.sourceRange.end),
  );
  let hi = Math.max(0, lowerBound(blocks, ce + 1, (b) => b.sourceRange.start) - 1);
  if (hi < lo) [lo, hi] = [hi, lo];
  while (lo > 0 && range(lo).start > cs) lo--;
  while (hi < n - 1 && range(hi).end < ce) hi++;
  while (lo > 0 && !(range(lo - 1).end < range(lo).start)) lo--;
  while (hi < n - 1 && !(range(hi).end < range(hi + 1).start)) hi++;
  for (let i = lo; i <= hi; i++) if (range(i).synthetic) return { ok: false, reason: 'A touched block has no source range.' };
  const ws = lo === 0 ? 0 : range(lo).start;
  const we = hi === n - 1 ? old.length : range(hi).end;
  if (ws > cs || we < ce) return { ok: false, reason: 'Edit range is not in the source.' };
  const newEnd = we + delta;
  if (newEnd < source.length && !/[\r\n]$/.test(source.slice(Math.max(ws, newEnd - 1), newEnd)))
    return { ok: false, reason: 'The slice does not end a row.' };
  if (source.charCodeAt(newEnd - 1) === 13 && source.charCodeAt(newEnd) === 10)
    return { ok: false, reason: 'The slice does not end a row.' };
  const oldSlice = old.slice(ws, we);
  const slice = source.slice(ws, newEnd);
  if (readsBeyondItsBlocks(oldSlice) || readsBeyondItsBlocks(slice))
    return { ok: false, reason: 'The slice holds rows read with the rest of the document.' };
  if (definitionRowsFingerprint(oldSlice) !== definitionRowsFingerprint(slice))
    return { ok: false, reason: 'Edit changes link-reference definitions.' };
  const sub = parseMarkdownDocument(slice, fileName, { ...options, allowFrontmatter: ws === 0 && options.allowFrontmatter !== false });
  if (sub.parseWarnings?.length) return { ok: false, reason: 'The slice has parse notes.' };
  if (sub.blocks.some((b) => b.sourceRange.synthetic) || hasTocBlock(sub.blocks))
    return { ok: false, reason: 'The slice did not read as source blocks.' };
  if (!sub.blocks.length && n === hi - lo + 1) return { ok: false, reason: 'No block is left.' };
  const read = applyInlineSecondPassWithDefinitions(sub, known.definitions).blocks;
  const lineBase = lo === 0 ? 0 : range(lo).startLine;
  for (const b of read) shiftBlockInPlace(b, ws, lineBase);
  const lineDelta = countRows(slice) - countRows(oldSlice);
  const replaced = blocks.slice(lo, hi + 1);
  const reconciled = reconcileBlockIds(replaced, read);
  const next = blocks.slice(0, lo);
  for (const b of reconciled) next.push(b);
  for (let k = hi + 1; k < n; k++) {
    shiftBlockInPlace(blocks[k], delta, lineDelta);
    next.push(blocks[k]);
  }
  const kept = new Set<string>();
  const collect = (list: readonly EditorBlock[], into: (id: string) => void) =>
    list.forEach((b) => (into(b.id), b.children && collect(b.children, into)));
  collect(reconciled, (id) => kept.add(id));
  const removedIds: string[] = [];
  collect(replaced, (id) => {
    if (!kept.has(id)) removedIds.push(id);
  });
  const doc: EditorDocument = { source, fileName, blocks: next, parseWarnings: [] };
  facts.set(doc, { definitions: known.definitions, hasToc: false });
  return { ok: true, document: doc, removedIds };
}

// ---- the coordinator ----

export interface RenderItem {
  id: string;
  pluginId: string;
  data: unknown;
}

export interface ReparseState {
  source: string;
  document: EditorDocument;
  renderList: RenderItem[];
  lineCount: number;
  charCount: number;
}

export interface ReparseOptions extends ParseOptions {
  inlineDraftCommit?: { blockId: string; expectedType: BlockType };
  /** The range of the previous source that the edit replaced: only the blocks it touched are read again. */
  edit?: { start: number; end: number } | null;
}

/** A published state: the render list and the line count are worked out when first asked for. */
function publishedState(source: string, document: EditorDocument, toRenderItem: (b: EditorBlock) => RenderItem): ReparseState {
  let renderList: RenderItem[] | null = null;
  let lineCount = -1;
  return {
    source,
    document,
    get renderList() {
      return (renderList ??= document.blocks.map(toRenderItem));
    },
    get lineCount() {
      if (lineCount < 0) lineCount = countRows(source);
      return lineCount;
    },
    charCount: source.length,
  };
}

/** Set by the tests: every partial reading is compared with a full reading of the same source. */
let verifyPartialReads = !!(globalThis as { process?: { env?: Record<string, string | undefined> } }).process?.env?.VITEST;
export function setPartialReadVerification(on: boolean): void {
  verifyPartialReads = on;
}

/** A tree without its session ids, for comparing two readings of one source. */
function withoutIds(blocks: readonly EditorBlock[]): string {
  return JSON.stringify(blocks, (k, v) => (k === 'id' ? undefined : v));
}

function verifyPartialRead(document: EditorDocument, fileName: string | null, options: ParseOptions, how: 'draft' | 'partial'): void {
  const full = applyInlineSecondPass(parseMarkdownDocument(document.source, fileName, options));
  // A draft commit keeps the parse notes it had (they are for diagnostics): only its blocks are compared.
  const notesDiffer = how === 'partial' && JSON.stringify(full.parseWarnings ?? []) !== JSON.stringify(document.parseWarnings ?? []);
  if (notesDiffer || withoutIds(full.blocks) !== withoutIds(document.blocks))
    throw new Error(`A ${how} reading differs from the full reading of the same source.`);
}

export class ReparseCoordinator {
  /** Above 0 while a reparse runs: caret reports are ignored then. */
  depth = 0;
  state: ReparseState | null = null;
  dirtyBlockIds = new Set<string>();
  lastIncrementalRefusal: string | null = null;
  private listeners = new Set<(s: ReparseState) => void>();

  constructor(
    private readonly toRenderItem: (b: EditorBlock) => RenderItem = (b) => ({ id: b.id, pluginId: b.type, data: b }),
    private readonly onSelectionRemap: ((prev: EditorDocument | null, next: EditorDocument) => void) | null = null,
  ) {}

  subscribe(fn: (s: ReparseState) => void): () => void {
    this.listeners.add(fn);
    return () => this.listeners.delete(fn);
  }

  reparse(sourceIn: string, fileName: string | null, options: ReparseOptions = {}): ReparseState {
    this.depth++;
    try {
      const source = normalizeEmptyDocument(sourceIn);
      const previous = this.state?.document ?? null;
      let document: EditorDocument | null = null;
      // The ids a partial reading dropped; null after a full reading.
      let removedIds: string[] | null = null;
      const { inlineDraftCommit, edit, ...parseOptions } = options;
      if (inlineDraftCommit && previous) {
        const r = tryIncrementalReparse(source, fileName, previous, inlineDraftCommit);
        if (r.ok) {
          document = r.document;
          removedIds = [];
          if (verifyPartialReads && !factsOf(previous).hasToc) verifyPartialRead(document, fileName, parseOptions, 'draft');
        } else this.lastIncrementalRefusal = r.reason;
      }
      if (!document && edit && previous && source === sourceIn) {
        const r = tryWindowReparse(source, fileName, previous, edit, parseOptions);
        if (r.ok) {
          document = r.document;
          removedIds = r.removedIds;
          if (verifyPartialReads) verifyPartialRead(document, fileName, parseOptions, 'partial');
        } else this.lastIncrementalRefusal = r.reason;
      }
      if (!document) {
        const parsed = applyInlineSecondPass(parseMarkdownDocument(source, fileName, parseOptions));
        let blocks = parsed.blocks;
        if (!blocks.some((b) => !b.sourceRange.synthetic)) {
          blocks = applyInlineSecondPass(parseMarkdownDocument(EMPTY_DOCUMENT_SOURCE, fileName, parseOptions)).blocks;
        }
        blocks = reconcileBlockIds(previous?.blocks ?? [], blocks);
        document = { ...parsed, blocks };
      }
      if (removedIds) for (const id of removedIds) this.dirtyBlockIds.delete(id);
      else if (this.dirtyBlockIds.size) {
        const ids = new Set<string>();
        const collect = (list: EditorBlock[]) => list.forEach((b) => (ids.add(b.id), b.children && collect(b.children)));
        collect(document.blocks);
        for (const id of [...this.dirtyBlockIds]) if (!ids.has(id)) this.dirtyBlockIds.delete(id);
      }
      const state = publishedState(source, document, this.toRenderItem);
      this.state = state;
      this.onSelectionRemap?.(previous, document);
      for (const l of this.listeners) l(state);
      return state;
    } finally {
      this.depth--;
    }
  }

  markDirty(topLevelIndices: readonly number[]): void {
    const blocks = this.state?.document.blocks ?? [];
    for (const i of topLevelIndices) {
      const b = blocks[i];
      if (b && !b.sourceRange.synthetic) this.dirtyBlockIds.add(b.id);
    }
  }

  clearDirty(): void {
    this.dirtyBlockIds.clear();
  }
}

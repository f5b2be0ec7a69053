// Re-deriving the tree after an edit: the incremental path for typing in one top-level block, the full
// parse with identity reconciliation otherwise, and the coordinator that is the single gate for both.
import { definitionFingerprint } from '../inline-specs/parse';
import { inlineNodesToPlainText } from '../inline-specs/serialize';
import { findBlockById, reconcileBlockIds } from './identity';
import { applyInlineSecondPass, applyInlineSecondPassToBlockIndices } from './inline-pass';
import { isBlankSeparator, splitRows } from './lines';
import { parseMarkdownDocument } from './parse';
import type { BlockType, EditorBlock, EditorDocument, InlineNode, ParseOptions, SourceRange } from './types';

export const EMPTY_DOCUMENT_SOURCE = ' ';

/** A source with no block content is the canonical empty document " ". */
export function normalizeEmptyDocument(source: string): string {
  return splitRows(source).every((r) => isBlankSeparator(r.text)) ? EMPTY_DOCUMENT_SOURCE : source;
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

function shiftBlock(b: EditorBlock, delta: number, lineDelta: number): EditorBlock {
  const shiftRange = (r: SourceRange): SourceRange =>
    r.synthetic ? r : { start: r.start + delta, end: r.end + delta, startLine: r.startLine + lineDelta, endLine: r.endLine + lineDelta };
  const shiftInlines = (nodes: InlineNode[]): InlineNode[] =>
    nodes.map((n) => {
      const out = { ...n, sourceRange: shiftRange(n.sourceRange) } as InlineNode;
      if ('children' in n) (out as { children: InlineNode[] }).children = shiftInlines(n.children);
      return out;
    });
  const data = { ...b.data };
  for (const key of ['lineIndex', 'startLineIndex', 'startLine'] as const) {
    if (typeof data[key] === 'number') data[key] = (data[key] as number) + lineDelta;
  }
  for (const key of ['bodyOffset', 'textOffset'] as const) {
    if (typeof data[key] === 'number') data[key] = (data[key] as number) + delta;
  }
  const out: EditorBlock = { ...b, sourceRange: shiftRange(b.sourceRange), data };
  if (b.inlines) out.inlines = shiftInlines(b.inlines);
  if (b.children) out.children = b.children.map((c) => shiftBlock(c, delta, lineDelta));
  return out;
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
  if (definitionFingerprint(old) !== definitionFingerprint(source))
    return { ok: false, reason: 'Edit changes link-reference definitions.' };
  const slice = source.slice(start, newEnd);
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
  const linesBefore = target.sourceRange.startLine;
  const oldLines = target.sourceRange.endLine - target.sourceRange.startLine;
  const placed = shiftBlock(real[0], start, linesBefore);
  const newLines = placed.sourceRange.endLine - placed.sourceRange.startLine;
  const lineDelta = newLines - oldLines;
  const blocks = previous.blocks.slice();
  blocks[idx] = placed;
  for (let k = idx + 1; k < blocks.length; k++) blocks[k] = shiftBlock(blocks[k], delta, lineDelta);
  let doc: EditorDocument = { source, fileName, blocks, parseWarnings: previous.parseWarnings };
  doc = applyInlineSecondPassToBlockIndices(doc, [idx]);
  const reconciled = reconcileBlockIds([target], [doc.blocks[idx]]);
  doc.blocks[idx] = { ...reconciled[0], id: target.id };
  return { ok: true, document: doc };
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
      if (options.inlineDraftCommit && previous) {
        const r = tryIncrementalReparse(source, fileName, previous, options.inlineDraftCommit);
        if (r.ok) document = r.document;
        else this.lastIncrementalRefusal = r.reason;
      }
      if (!document) {
        const parsed = applyInlineSecondPass(parseMarkdownDocument(source, fileName, options));
        let blocks = parsed.blocks;
        if (!blocks.some((b) => !b.sourceRange.synthetic)) {
          blocks = applyInlineSecondPass(parseMarkdownDocument(EMPTY_DOCUMENT_SOURCE, fileName, options)).blocks;
        }
        blocks = reconcileBlockIds(previous?.blocks ?? [], blocks);
        document = { ...parsed, blocks };
      }
      const ids = new Set<string>();
      const collect = (list: EditorBlock[]) => list.forEach((b) => (ids.add(b.id), b.children && collect(b.children)));
      collect(document.blocks);
      for (const id of [...this.dirtyBlockIds]) if (!ids.has(id)) this.dirtyBlockIds.delete(id);
      const renderList = document.blocks.map(this.toRenderItem);
      const state: ReparseState = {
        source,
        document,
        renderList,
        lineCount: splitRows(source).length,
        charCount: source.length,
      };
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

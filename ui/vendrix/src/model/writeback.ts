// How an edited tree becomes slice replacements of the source: only the top-level regions whose
// canonical text changed are rewritten; every other byte stays as written.
import { readListRow } from './parse';
import { listItemLeader, sameList, serializeEditorBlock, serializeSegment, topLevelSegments } from './serialize';
import { serializeInlineNodes } from '../inline-specs/serialize';
import type {
  CommandResult,
  EditorBlock,
  EditorDocument,
  EditorTransaction,
  FocusOutcome,
  ReplaceSliceOperation,
  SourceSelection,
} from './types';
import { findBlockById } from './identity';

export interface BlockSourceOwner {
  kind: 'listRegion' | 'columns' | 'block';
  firstIndex: number;
  lastIndex: number;
  range: { start: number; end: number };
}

function containsId(b: EditorBlock, id: string): boolean {
  if (b.id === id) return true;
  return (b.children ?? []).some((c) => containsId(c, id));
}

export function resolveBlockSourceOwner(document: EditorDocument, blockId: string): BlockSourceOwner | null {
  const blocks = document.blocks;
  const top = blocks.findIndex((b) => containsId(b, blockId));
  if (top < 0) return null;
  let first = top;
  let last = top;
  let kind: BlockSourceOwner['kind'] = 'block';
  if (blocks[top].type === 'listItem') {
    kind = 'listRegion';
    while (first > 0 && sameList(blocks[first - 1], blocks[first])) first--;
    while (last + 1 < blocks.length && sameList(blocks[last], blocks[last + 1])) last++;
  } else if (blocks[top].type === 'columns') kind = 'columns';
  const realOnes = blocks.slice(first, last + 1).filter((b) => !b.sourceRange.synthetic);
  if (!realOnes.length) return null;
  const start = realOnes[0].sourceRange.start;
  const end = realOnes[realOnes.length - 1].sourceRange.end;
  if (start < 0 || end < 0) return null;
  return { kind, firstIndex: first, lastIndex: last, range: { start, end } };
}

interface Segment {
  blocks: EditorBlock[];
  anchor: string;
  synthetic: boolean;
  start: number;
  end: number;
}

function segmentsOf(blocks: readonly EditorBlock[]): Segment[] {
  return topLevelSegments(blocks).map((seg) => {
    const real = seg.filter((b) => !b.sourceRange.synthetic);
    return {
      blocks: seg,
      anchor: seg[0].id,
      synthetic: real.length === 0,
      start: real.length ? real[0].sourceRange.start : -1,
      end: real.length ? real[real.length - 1].sourceRange.end : -1,
    };
  });
}

function terminatorAtEnd(text: string): string {
  const m = /(\r\n|\r|\n)$/.exec(text);
  return m ? m[1] : '';
}

/** True when a and b are items of one list: they belong to one segment when adjacent. */
function joins(a: EditorBlock | undefined, b: EditorBlock | undefined): boolean {
  return sameList(a, b);
}

/**
 * The top-level span that an edit changed: the old and the new tree share every block object before
 * `head` and the last `tail` ones (an edit copies only the blocks it changes), widened to whole
 * segments and by one untouched segment on each side, which is where new segments are placed.
 */
function changedSpan(oldBlocks: readonly EditorBlock[], newBlocks: readonly EditorBlock[]): { head: number; tail: number } {
  const max = Math.min(oldBlocks.length, newBlocks.length);
  let head = 0;
  while (head < max && oldBlocks[head] === newBlocks[head]) head++;
  let tail = 0;
  while (tail < max - head && oldBlocks[oldBlocks.length - 1 - tail] === newBlocks[newBlocks.length - 1 - tail]) tail++;
  const cutHead = (h: number) => joins(oldBlocks[h - 1], oldBlocks[h]) || joins(newBlocks[h - 1], newBlocks[h]);
  const cutTail = (t: number) =>
    joins(oldBlocks[oldBlocks.length - t - 1], oldBlocks[oldBlocks.length - t]) ||
    joins(newBlocks[newBlocks.length - t - 1], newBlocks[newBlocks.length - t]);
  while (head > 0 && cutHead(head)) head--;
  while (tail > 0 && cutTail(tail)) tail--;
  // One whole untouched segment on each side.
  if (head > 0) {
    head--;
    while (head > 0 && cutHead(head)) head--;
  }
  if (tail > 0) {
    tail--;
    while (tail > 0 && cutTail(tail)) tail--;
  }
  return { head, tail };
}

function sameBlocks(a: readonly EditorBlock[], b: readonly EditorBlock[]): boolean {
  return a.length === b.length && a.every((x, i) => x === b[i]);
}

// ---- a list region edited inside its rows ----

interface ListRow {
  block: EditorBlock;
  depth: number;
}

/** The rows of a list region in order: its items and their one-row paragraphs; null for anything else. */
function listRowsOf(items: readonly EditorBlock[], depth = 0, out: ListRow[] = []): ListRow[] | null {
  for (const b of items) {
    if (b.type !== 'listItem' && b.type !== 'paragraph') return null;
    if (b.type === 'paragraph' && (depth === 0 || b.children?.length)) return null;
    out.push({ block: b, depth });
    if (b.children?.length && !listRowsOf(b.children, depth + 1, out)) return null;
  }
  return out;
}

function itemBody(b: EditorBlock): string {
  return b.inlines ? serializeInlineNodes(b.inlines) : (b.data.text ?? '');
}

function rowEnd(source: string, from: number): number {
  const m = /\r\n|\r|\n/g;
  m.lastIndex = from;
  const hit = m.exec(source);
  return hit ? hit.index : source.length;
}

/**
 * A list region whose items are the same, in the same nesting, before and after an edit (a text, a
 * task box or a format changed): the region as written with only the changed rows rewritten, so the
 * other rows keep their bytes (markers, numbers, spacing, blank lines). A changed item row keeps its
 * marker as written while its box is unchanged. Null when the rows differ in any other way: the
 * region is then written whole.
 */
function listTextKeepingRows(source: string, os: Segment, ns: Segment): string | null {
  const before = listRowsOf(os.blocks);
  const after = listRowsOf(ns.blocks);
  if (!before || !after || before.length !== after.length) return null;
  const edits: Array<{ start: number; end: number; text: string }> = [];
  for (let i = 0; i < before.length; i++) {
    const a = before[i].block;
    const b = after[i].block;
    if (a.id !== b.id || a.type !== b.type || before[i].depth !== after[i].depth || a.sourceRange.synthetic) return null;
    if (a === b) continue;
    const start = a.sourceRange.start;
    if (start < os.start || start > os.end) return null;
    if (a.type === 'paragraph') {
      const was = serializeEditorBlock(a);
      const now = serializeEditorBlock(b);
      if (was === now) continue;
      if (/[\r\n\t]/.test(now) || a.sourceRange.end > rowEnd(source, start)) return null;
      edits.push({ start, end: a.sourceRange.end, text: now });
      continue;
    }
    if (!!a.data.ordered !== !!b.data.ordered || (a.data.bulletChar ?? '-') !== (b.data.bulletChar ?? '-')) return null;
    const body = itemBody(b);
    if (/[\r\n]/.test(body)) return null;
    const lead = listItemLeader(b);
    const sameLead = listItemLeader(a) === lead;
    if (sameLead && itemBody(a) === body) continue;
    const end = rowEnd(source, start);
    const info = readListRow(source.slice(start, end));
    if (!info) return null;
    if (sameLead) edits.push({ start: start + info.bodyStart, end, text: body });
    else edits.push({ start: start + info.indentChars, end, text: `${lead} ${body}` });
  }
  let out = source.slice(os.start, os.end);
  for (const e of edits.sort((x, y) => y.start - x.start)) out = out.slice(0, e.start - os.start) + e.text + out.slice(e.end - os.start);
  return out.slice(0, out.length - terminatorAtEnd(out).length);
}

export function buildStructuralReplaceOps(
  source: string,
  oldAll: readonly EditorBlock[],
  newAll: readonly EditorBlock[],
): ReplaceSliceOperation[] {
  // Blocks both trees share are the same text: only the span between them is compared.
  const { head, tail } = changedSpan(oldAll, newAll);
  const oldBlocks = oldAll.slice(head, oldAll.length - tail);
  const newBlocks = newAll.slice(head, newAll.length - tail);
  const oldSegs = segmentsOf(oldBlocks);
  const newSegs = segmentsOf(newBlocks);
  const oldByAnchor = new Map(oldSegs.filter((s) => !s.synthetic).map((s) => [s.anchor, s]));
  const newAnchors = new Set(newSegs.map((s) => s.anchor));
  const newByAnchor = new Map<string, Segment>();
  for (const ns of newSegs) if (!newByAnchor.has(ns.anchor)) newByAnchor.set(ns.anchor, ns);
  const ops: ReplaceSliceOperation[] = [];
  // Each segment is written once, however often the comparison below asks for it; a list region
  // edited inside its rows is its old text with those rows rewritten.
  const texts = new Map<Segment, string>();
  const rowEdited = new Set<Segment>();
  const textOf = (seg: Segment) => {
    let t = texts.get(seg);
    if (t === undefined) texts.set(seg, (t = serializeSegment(seg.blocks, source)));
    return t;
  };
  const sameText = (os: Segment, ns: Segment) => !rowEdited.has(ns) && textOf(os) === textOf(ns);
  // Old segments: deleted, rewritten or left alone.
  for (const os of oldSegs) {
    if (os.synthetic) continue;
    if (!newAnchors.has(os.anchor)) {
      ops.push({ type: 'replaceSlice', range: { start: os.start, end: os.end }, text: '' });
      continue;
    }
    const ns = newByAnchor.get(os.anchor)!;
    if (sameBlocks(os.blocks, ns.blocks)) continue;
    const kept = os.blocks[0].type === 'listItem' ? listTextKeepingRows(source, os, ns) : null;
    if (kept !== null) {
      const was = source.slice(os.start, os.end);
      if (kept === was.slice(0, was.length - terminatorAtEnd(was).length)) continue;
      texts.set(ns, kept);
      rowEdited.add(ns);
      ops.push({ type: 'replaceSlice', range: { start: os.start, end: os.end }, text: kept });
      continue;
    }
    const before = textOf(os);
    const after = textOf(ns);
    if (before !== after) ops.push({ type: 'replaceSlice', range: { start: os.start, end: os.end }, text: after });
  }
  // New segments: inserted after the nearest preceding segment that existed before.
  newSegs.forEach((ns, idx) => {
    if (oldByAnchor.has(ns.anchor)) return;
    if (ns.synthetic && ns.blocks.every((b) => b.sourceRange.synthetic) && serializeSegment(ns.blocks, source) === '') return;
    const text = textOf(ns);
    let prev: Segment | undefined;
    for (let k = idx - 1; k >= 0; k--) {
      const cand = oldByAnchor.get(newSegs[k].anchor);
      if (cand) {
        prev = cand;
        break;
      }
    }
    if (prev) {
      const at = prev.end;
      const endsWithBreak = at > 0 && /[\r\n]/.test(source[at - 1]);
      if (endsWithBreak) {
        const more = at < source.length;
        ops.push({ type: 'replaceSlice', range: { start: at, end: at }, text: `\n${text}${more ? '\n' : terminatorAtEnd(source)}` });
      } else ops.push({ type: 'replaceSlice', range: { start: at, end: at }, text: `\n\n${text}` });
      return;
    }
    const firstOld = oldSegs.find((s) => !s.synthetic);
    if (firstOld) ops.push({ type: 'replaceSlice', range: { start: firstOld.start, end: firstOld.start }, text: `${text}\n\n` });
    else
      ops.push({ type: 'replaceSlice', range: { start: source.length, end: source.length }, text: source.length ? `\n\n${text}` : text });
  });
  const oldOrder = oldSegs.filter((s) => !s.synthetic && newAnchors.has(s.anchor)).map((s) => s.anchor);
  const newOrder = newSegs.filter((s) => oldByAnchor.has(s.anchor)).map((s) => s.anchor);
  const moved = oldOrder.length !== newOrder.length || oldOrder.some((a, i) => a !== newOrder[i]);
  if (ops.length > 1 || moved) return spanReplacement(source, oldSegs, newSegs, textOf, sameText);
  return finishOps(source, ops);
}

/** One replacement of the span from the first to the last old block, new segments in order. */
function spanReplacement(
  source: string,
  oldSegs: Segment[],
  newSegs: Segment[],
  textOf: (s: Segment) => string,
  sameText: (os: Segment, ns: Segment) => boolean,
): ReplaceSliceOperation[] {
  const realOld = oldSegs.filter((s) => !s.synthetic);
  if (!realOld.length) return [];
  const spanStart = realOld[0].start;
  const spanEnd = realOld[realOld.length - 1].end;
  const oldIndex = new Map(realOld.map((s, i) => [s.anchor, i]));
  const pieces: Array<{ text: string; oldIdx: number | null }> = [];
  for (const ns of newSegs) {
    const oi = oldIndex.get(ns.anchor);
    if (oi !== undefined) {
      const os = realOld[oi];
      const oldSlice = source.slice(os.start, os.end);
      const unchanged = sameBlocks(os.blocks, ns.blocks) || sameText(os, ns);
      const body = unchanged ? oldSlice.slice(0, oldSlice.length - terminatorAtEnd(oldSlice).length) : textOf(ns);
      pieces.push({ text: body, oldIdx: oi });
    } else {
      const t = textOf(ns);
      if (t === '' && ns.synthetic) continue;
      pieces.push({ text: t, oldIdx: null });
    }
  }
  let out = '';
  pieces.forEach((p, i) => {
    if (i > 0) {
      const prev = pieces[i - 1];
      if (prev.oldIdx !== null && p.oldIdx !== null && p.oldIdx === prev.oldIdx + 1) {
        const a = realOld[prev.oldIdx];
        const b = realOld[p.oldIdx];
        const aSlice = source.slice(a.start, a.end);
        out += source.slice(a.end - terminatorAtEnd(aSlice).length, b.start);
      } else out += '\n\n';
    }
    out += p.text;
  });
  const lastSlice = source.slice(realOld[realOld.length - 1].start, spanEnd);
  out += terminatorAtEnd(lastSlice);
  const was = source.slice(spanStart, spanEnd);
  if (out === was) return [];
  // Only what differs is replaced (the same text results): the blocks around the change keep their bytes
  // untouched, and a reading after the edit need not look at them.
  const max = Math.min(was.length, out.length);
  let head = 0;
  while (head < max && was.charCodeAt(head) === out.charCodeAt(head)) head++;
  let tail = 0;
  while (tail < max - head && was.charCodeAt(was.length - 1 - tail) === out.charCodeAt(out.length - 1 - tail)) tail++;
  return [{ type: 'replaceSlice', range: { start: spanStart + head, end: spanEnd - tail }, text: out.slice(head, out.length - tail) }];
}

function finishOps(source: string, ops: ReplaceSliceOperation[]): ReplaceSliceOperation[] {
  for (const op of ops) {
    const slice = source.slice(op.range.start, op.range.end);
    const term = terminatorAtEnd(slice);
    if (op.text !== '' && term && !/(\r\n|\r|\n)$/.test(op.text)) op.text += term;
  }
  return ops.sort((a, b) => b.range.start - a.range.start);
}

/**
 * The range of the source that a transaction's operations replace together, when they are in
 * descending order without overlap (as the write-back makes them); null otherwise.
 */
export function editSpanOf(operations: readonly ReplaceSliceOperation[]): { start: number; end: number } | null {
  if (!operations.length) return null;
  for (let i = 1; i < operations.length; i++) if (operations[i].range.end > operations[i - 1].range.start) return null;
  const start = operations[operations.length - 1].range.start;
  const end = operations[0].range.end;
  return start <= end ? { start, end } : null;
}

export function applyEditorTransaction(source: string, transaction: EditorTransaction): { source: string; selection: SourceSelection } {
  let text = source;
  for (const op of transaction.operations) {
    if ((op as { type: string }).type !== 'replaceSlice') throw new Error(`Unknown editor operation: ${(op as { type: string }).type}`);
    const start = Math.max(0, Math.min(op.range.start, text.length));
    const end = Math.max(start, Math.min(op.range.end, text.length));
    text = text.slice(0, start) + op.text + text.slice(end);
  }
  const clamp = (n: number) => Math.max(0, Math.min(n, text.length));
  return { source: text, selection: { anchor: clamp(transaction.selection.anchor), focus: clamp(transaction.selection.focus) } };
}

// ---- ordinals ----
// Renumbering never changes a block in place: a block whose number changes is replaced in its list by
// a copy, so that blocks an edit shares with the tree before it stay as they were.

function renumberList(list: EditorBlock[], start = 1, at: readonly number[] = list.map((_, i) => i)): void {
  let n = start - 1;
  for (const i of at) {
    const b = list[i];
    if (b.type === 'listItem' && b.data.ordered) {
      n++;
      if (b.data.ordinalValue !== n) list[i] = { ...b, data: { ...b.data, ordinalValue: n } };
    }
  }
}

/**
 * The block with the ordered items among its descendants' children numbered on; itself when none
 * changes. With `before` (the blocks before the edit by id), only child lists whose items changed
 * (new, removed or moved ones) are numbered on: an edit inside an item leaves the numbers as written.
 */
function withRenumberedChildren(b: EditorBlock, before?: ReadonlyMap<string, EditorBlock>): EditorBlock {
  if (!b.children?.length) return b;
  const kids = b.children.map((k) => withRenumberedChildren(k, before));
  const was = before?.get(b.id);
  const itemsChanged = !before || !was || !sameIds(was.children ?? [], b.children);
  if (b.type === 'listItem' && itemsChanged) renumberList(kids);
  return kids.every((k, i) => k === b.children![i]) ? b : { ...b, children: kids };
}

function sameIds(a: readonly EditorBlock[], b: readonly EditorBlock[]): boolean {
  return a.length === b.length && a.every((x, i) => x.id === b[i].id);
}

function renumberChildrenAt(list: EditorBlock[], i: number, before?: ReadonlyMap<string, EditorBlock>): void {
  list[i] = withRenumberedChildren(list[i], before);
}

function byId(blocks: readonly EditorBlock[], out = new Map<string, EditorBlock>()): Map<string, EditorBlock> {
  for (const b of blocks) {
    out.set(b.id, b);
    if (b.children) byId(b.children, out);
  }
  return out;
}

/**
 * The number a list region starts at: a region that begins with the item that began a region before
 * the edit keeps its number (a list that starts at 7 goes on starting at 7); any other starts at 1.
 */
function listStart(region: readonly EditorBlock[], firstBefore: ReadonlySet<string>): number {
  const first = region[0];
  if (first.type === 'listItem' && first.data.ordered && firstBefore.has(first.id) && typeof first.data.ordinalValue === 'number')
    return Math.max(0, first.data.ordinalValue);
  return 1;
}

/** The top-level list regions, as the indices of their items. */
function listRegions(blocks: readonly EditorBlock[]): number[][] {
  const out: number[][] = [];
  let region: number[] = [];
  blocks.forEach((b, i) => {
    if (region.length && !sameList(blocks[region[region.length - 1]], b)) {
      out.push(region);
      region = [];
    }
    if (b.type === 'listItem') region.push(i);
  });
  if (region.length) out.push(region);
  return out;
}

/**
 * After an edit, the ordered items are numbered on only in the lists whose items changed (a new,
 * removed or moved item), at the top level and among an addressed block's descendants. Every other
 * list, the one an edit inside an item touched included, keeps its numbers as written, so its bytes
 * do not change.
 */
export function renumberTouchedLists(before: readonly EditorBlock[], after: EditorBlock[], addressed: ReadonlySet<string>): void {
  // Blocks the edit shares with the tree before it are neither touched nor moved: only the span
  // between them (whole list regions) is looked at. The addressed blocks were copied, so they are in it.
  const { head, tail } = changedSpan(before, after);
  const was = before.slice(head, before.length - tail);
  const span = after.slice(head, after.length - tail);
  const regionsBefore = listRegions(was).map((r) => r.map((i) => was[i]));
  const unchanged = new Set(regionsBefore.map((r) => r.map((b) => b.id).join('\u0000')));
  const firstBefore = new Set(regionsBefore.map((r) => r[0].id));
  const wasById = byId(was);
  for (const at of listRegions(span)) {
    const region = at.map((i) => span[i]);
    if (unchanged.has(region.map((b) => b.id).join('\u0000'))) {
      for (const i of at) if (addressed.has(span[i].id)) renumberChildrenAt(span, i, wasById);
      continue;
    }
    renumberList(span, listStart(region, firstBefore), at);
    for (const i of at) renumberChildrenAt(span, i);
  }
  span.forEach((b, i) => {
    if (b.type !== 'listItem' && addressed.has(b.id)) renumberChildrenAt(span, i, wasById);
  });
  span.forEach((b, i) => (after[head + i] = b));
}

/** Ordered items of each top-level list region and among a list item's children are numbered 1, 2, 3. */
export function renumberOrderedLists(blocks: EditorBlock[]): void {
  for (const at of listRegions(blocks)) renumberList(blocks, 1, at);
  blocks.forEach((_, i) => renumberChildrenAt(blocks, i));
}

// ---- id-addressed mutation ----

export function deepCloneBlocks(blocks: readonly EditorBlock[]): EditorBlock[] {
  return structuredClone(blocks as EditorBlock[]);
}

/**
 * The tree an id-addressed command may change: a new top-level list whose blocks from one before the
 * owner to one after it are deep copies, every other block shared with the document. An edit reaches
 * its block, the block's ancestors and siblings, and the top-level neighbours (a merge, a nest under
 * the previous block, the paragraph after a divider); nothing further, so the rest is not copied.
 */
export function editableCopy(blocks: readonly EditorBlock[], owner: Pick<BlockSourceOwner, 'firstIndex' | 'lastIndex'>): EditorBlock[] {
  const copy = blocks.slice();
  const from = Math.max(0, owner.firstIndex - 1);
  const to = Math.min(blocks.length - 1, owner.lastIndex + 1);
  for (let i = from; i <= to; i++) copy[i] = structuredClone(blocks[i]);
  return copy;
}

/**
 * The frame of every id-addressed command: the block's owner must have a real range; the blocks it
 * may change are copied, mutated and renumbered, and the changed regions become the transaction.
 */
export type MutationOutcome = { focus: FocusOutcome | null } | string;

export function mutateById(
  document: EditorDocument,
  blockId: string,
  commandName: string,
  mutate: (blocks: EditorBlock[]) => MutationOutcome,
): CommandResult {
  const owner = resolveBlockSourceOwner(document, blockId);
  if (!owner) {
    if (!findBlockById(document.blocks, blockId)) return { ok: false, error: 'Block source owner not found.' };
    return { ok: false, error: 'Block source owner is not editable.' };
  }
  const copy = editableCopy(document.blocks, owner);
  const r = mutate(copy);
  if (typeof r === 'string') return { ok: false, error: r };
  const addressed = new Set<string>([blockId]);
  for (let i = owner.firstIndex; i <= owner.lastIndex; i++) addressed.add(document.blocks[i].id);
  renumberTouchedLists(document.blocks, copy, addressed);
  const ops = buildStructuralReplaceOps(document.source, document.blocks, copy);
  if (!ops.length) return { ok: false, error: 'Block mutation made no source changes.', reason: 'no-change' };
  const touched: number[] = [];
  for (let i = owner.firstIndex; i <= owner.lastIndex; i++) touched.push(i);
  const focusPath = r.focus ? focusPathIn(copy, r.focus) : null;
  return {
    ok: true,
    transaction: {
      id: `${commandName}:${blockId}`,
      operations: ops,
      selection: { anchor: owner.range.start, focus: owner.range.start },
    },
    touched,
    focus: r.focus,
    ...(focusPath ? { focusPath } : {}),
  };
}

export function pathOf(blocks: readonly EditorBlock[], id: string): number[] | null {
  for (let i = 0; i < blocks.length; i++) {
    if (blocks[i].id === id) return [i];
    const sub = pathOf(blocks[i].children ?? [], id);
    if (sub) return [i, ...sub];
  }
  return null;
}

/** The caret's block as a path in the edited tree: it survives the reparse that renames ids. */
function focusPathIn(blocks: readonly EditorBlock[], focus: FocusOutcome): number[] | null {
  if (focus.kind === 'blockId') return pathOf(blocks, focus.blockId);
  if (focus.kind !== 'siblingOffset') return null;
  const p = pathOf(blocks, focus.anchorBlockId);
  if (!p) return null;
  if (focus.offset === 0) return [...p, 0];
  const last = p[p.length - 1] + focus.offset;
  return last < 0 ? null : [...p.slice(0, -1), last];
}

export function blockAtPath(blocks: readonly EditorBlock[], path: readonly number[]): EditorBlock | null {
  let list = blocks;
  let b: EditorBlock | null = null;
  for (const i of path) {
    b = list[i] ?? null;
    if (!b) return null;
    list = b.children ?? [];
  }
  return b;
}

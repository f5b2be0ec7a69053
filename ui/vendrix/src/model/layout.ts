// Block drops and column layouts: the tree rules that decide where a dragged block may go, the
// column rules that create, split, empty and dissolve column groups, and the ratio arithmetic of
// column resizing. Every accepted drop becomes one transaction on the source.
import { mayNest, locate, newParagraph, type Located } from './commands';
import { blockPlainText, findBlockById } from './identity';
import { serializeMarkdownDocument } from './serialize';
import type { BlockType, CommandResult, EditorBlock, EditorDocument, FocusOutcome, PlainRange } from './types';
import { syntheticRange } from './types';
import { buildStructuralReplaceOps, deepCloneBlocks, pathOf, renumberOrderedLists } from './writeback';
import { newSessionId } from './identity';

export type TreePlacement = 'before' | 'after' | 'nest' | 'outdent';
/** The document itself, or one column lane by id. */
export type DropScope = { kind: 'document' } | { kind: 'lane'; laneId: string };
export const DOCUMENT_SCOPE: DropScope = Object.freeze({ kind: 'document' }) as DropScope;

export interface TreeDrop {
  draggedId: string;
  targetId: string;
  placement: TreePlacement;
  scope: DropScope;
}

export type ColumnLayoutIntent =
  | { kind: 'tree'; drop: TreeDrop }
  | { kind: 'inside-lane'; draggedId: string; laneId: string }
  | { kind: 'side'; draggedId: string; targetId: string; side: 'before' | 'after'; scope: DropScope }
  | { kind: 'starter'; blockId: string };

export const TREE_NO_CHANGE = 'Block tree drop made no source changes.';
export const LAYOUT_NO_CHANGE = 'Column layout drop made no source changes.';
export const LAYOUT_FAILED = 'Column layout drop failed.';

const NOT_IN_LANE: BlockType[] = ['frontmatter', 'columns', 'column'];

/** Whether a block of this kind may be a lane's child. */
export function mayLiveInLane(type: BlockType): boolean {
  return !NOT_IN_LANE.includes(type) && mayNest('column', type);
}

function contains(b: EditorBlock, id: string): boolean {
  if (b.id === id) return true;
  return (b.children ?? []).some((c) => contains(c, id));
}

/** The nearest column lane around a block (not the block itself), or null outside every lane. */
export function laneOf(blocks: EditorBlock[], id: string): EditorBlock | null {
  const loc = locate(blocks, id);
  if (!loc) return null;
  for (let i = loc.ancestors.length - 1; i >= 0; i--) if (loc.ancestors[i].type === 'column') return loc.ancestors[i];
  return null;
}

function isDisplayEmptyParagraph(b: EditorBlock): boolean {
  return b.type === 'paragraph' && !b.children?.length && blockPlainText(b).trim() === '';
}

/** A lane whose only child is a display-empty paragraph. */
export function isStarterLane(lane: EditorBlock): boolean {
  const kids = lane.children ?? [];
  return kids.length === 1 && isDisplayEmptyParagraph(kids[0]);
}

/** A lane with children that is not a starter lane. */
export function hasAuthoredContent(lane: EditorBlock): boolean {
  return (lane.children ?? []).length > 0 && !isStarterLane(lane);
}

/** Each ratio raised to at least 0.01, then all divided by their sum. */
export function normalizeRatios(ratios: readonly number[]): number[] {
  const raised = ratios.map((r) => (Number.isFinite(r) ? Math.max(0.01, r) : 0.01));
  const sum = raised.reduce((a, b) => a + b, 0);
  return raised.map((r) => r / sum);
}

function setRatios(group: EditorBlock, ratios: readonly number[]): void {
  const norm = normalizeRatios(ratios);
  (group.children ?? []).forEach((lane, i) => (lane.data = { ...lane.data, widthRatio: norm[i] }));
}

function ratiosOf(group: EditorBlock): number[] {
  const lanes = group.children ?? [];
  return lanes.map((l) => l.data.widthRatio ?? 1 / Math.max(1, lanes.length));
}

function stripFirstLineIndent(b: EditorBlock): void {
  if (b.type === 'paragraph' && b.data.firstLineIndent) {
    const d = { ...b.data };
    delete d.firstLineIndent;
    b.data = d;
  }
}

function newLane(ratio: number, children: EditorBlock[]): EditorBlock {
  return { type: 'column', id: newSessionId(), sourceRange: syntheticRange(), data: { widthRatio: ratio }, children };
}
function newGroup(lanes: EditorBlock[]): EditorBlock {
  return { type: 'columns', id: newSessionId(), sourceRange: syntheticRange(), data: {}, children: lanes };
}

// ---- the tree rules ----

interface Planned {
  blocks: EditorBlock[];
  /** Where the dragged block was before the drop: parent id (null at the root) and index. */
  from: { parentId: string | null; index: number };
}

/** Removes the dragged block from its place in `blocks` (a copy) and returns it with its old place. */
function detach(blocks: EditorBlock[], id: string): { block: EditorBlock; loc: Located } | null {
  const loc = locate(blocks, id);
  if (!loc) return null;
  loc.siblings.splice(loc.index, 1);
  return { block: loc.block, loc };
}

/**
 * Applies the tree rules of a drop to a copy of the tree. Returns the new tree, or a refusal text;
 * `TREE_NO_CHANGE` when the block would stay where it is.
 */
export function planBlockTreeDrop(blocks: readonly EditorBlock[], drop: TreeDrop): Planned | string {
  const { draggedId, targetId, placement } = drop;
  const copy = deepCloneBlocks(blocks);
  const dragged0 = locate(copy, draggedId);
  const target0 = locate(copy, targetId);
  if (!dragged0 || !target0) return 'Block not found.';
  if (dragged0.block.type === 'frontmatter' || dragged0.block.type === 'column') return 'Block cannot be moved.';
  // Onto itself: only a nest could mean anything, and a block cannot nest into itself.
  if (draggedId === targetId && placement !== 'outdent') return 'Block cannot be dropped onto itself.';
  if (placement !== 'outdent' && contains(dragged0.block, targetId)) return 'Block cannot be dropped into itself.';
  const from = { parentId: dragged0.parent?.id ?? null, index: dragged0.index };
  if (placement === 'outdent') {
    const parent = dragged0.parent;
    if (!parent) return 'Cannot outdent.';
    const parentLoc = locate(copy, parent.id)!;
    const grand = parentLoc.parent?.type ?? null;
    if (!mayNest(grand, dragged0.block.type)) return 'Cannot outdent.';
    detach(copy, draggedId);
    const p = locate(copy, parent.id)!;
    p.siblings.splice(p.index + 1, 0, dragged0.block);
    renumberOrderedLists(copy);
    return { blocks: copy, from };
  }
  if (placement === 'nest') {
    if (!mayNest(target0.block.type, dragged0.block.type)) return 'Cannot nest.';
    const { block } = detach(copy, draggedId)!;
    stripFirstLineIndent(block);
    const t = locate(copy, targetId)!.block;
    t.children = [...(t.children ?? []), block];
    renumberOrderedLists(copy);
    return { blocks: copy, from };
  }
  const parentType = target0.parent?.type ?? null;
  if (!mayNest(parentType, dragged0.block.type)) return `${dragged0.block.type} not allowed under current parent.`;
  // A top-level block cannot go before the frontmatter.
  if (placement === 'before' && target0.block.type === 'frontmatter') return 'Frontmatter block is pinned to the top.';
  const { block } = detach(copy, draggedId)!;
  const t = locate(copy, targetId)!;
  const at = placement === 'before' ? t.index : t.index + 1;
  if ((t.parent?.id ?? null) === from.parentId && at === from.index) return TREE_NO_CHANGE;
  t.siblings.splice(at, 0, block);
  renumberOrderedLists(copy);
  return { blocks: copy, from };
}

// ---- the column rules ----

function scopeHolds(blocks: EditorBlock[], scope: DropScope, targetId: string): boolean {
  const lane = laneOf(blocks, targetId);
  return scope.kind === 'document' ? lane === null : lane?.id === scope.laneId;
}

/**
 * After a move out of a lane: a lane that had authored content and now has none leaves its group
 * (the other ratios normalised); a group left with one lane is dissolved into that lane's children.
 */
function tidyAfterMove(blocks: EditorBlock[], sourceLaneId: string | null, sourceLaneAuthored: boolean): void {
  if (!sourceLaneId || !sourceLaneAuthored) return;
  const loc = locate(blocks, sourceLaneId);
  if (!loc || !loc.parent || loc.parent.type !== 'columns') return;
  const lane = loc.block;
  if ((lane.children ?? []).length > 0) return;
  const group = loc.parent;
  const lanes = group.children ?? [];
  lanes.splice(loc.index, 1);
  if (lanes.length === 1) {
    const g = locate(blocks, group.id)!;
    g.siblings.splice(g.index, 1, ...(lanes[0].children ?? []));
    return;
  }
  if (lanes.length === 0) {
    const g = locate(blocks, group.id)!;
    g.siblings.splice(g.index, 1);
    return;
  }
  setRatios(group, ratiosOf(group));
}

/** When the dragged block now sits in a starter lane beside its empty paragraph, the paragraph goes. */
function dropStarterParagraph(blocks: EditorBlock[], laneId: string, draggedId: string): void {
  const lane = findBlockById(blocks, laneId);
  if (!lane) return;
  const kids = lane.children ?? [];
  if (kids.length !== 2 || !kids.some((k) => k.id === draggedId)) return;
  const other = kids.find((k) => k.id !== draggedId)!;
  if (isDisplayEmptyParagraph(other)) lane.children = kids.filter((k) => k !== other);
}

export interface LayoutPlan {
  blocks: EditorBlock[];
  /** The block the caret goes to. */
  focusBlockId: string;
  /** The one column group that the change stays inside and that survives, when there is one. */
  groupId: string | null;
  /** A tree drop between blocks outside all lanes. */
  outsideLanes: boolean;
  placement?: TreePlacement;
}

/** The new tree of a column layout intent, or a refusal text. */
export function planColumnLayout(blocks: readonly EditorBlock[], intent: ColumnLayoutIntent): LayoutPlan | string {
  const original = blocks as EditorBlock[];
  const groupOf = (id: string | null): string | null => {
    if (!id) return null;
    const lane = locate(original, id);
    return lane?.parent?.type === 'columns' ? lane.parent.id : null;
  };
  if (intent.kind === 'starter') {
    const copy = deepCloneBlocks(blocks);
    const loc = locate(copy, intent.blockId);
    if (!loc) return 'Block not found.';
    if (loc.parent) return 'Columns cannot preserve children.';
    if (!mayLiveInLane(loc.block.type)) return 'Block type cannot convert.';
    const group = newGroup([newLane(0.5, [loc.block]), newLane(0.5, [newParagraph()])]);
    loc.siblings.splice(loc.index, 1, group);
    return { blocks: copy, focusBlockId: intent.blockId, groupId: null, outsideLanes: false };
  }
  const draggedId = intent.kind === 'tree' ? intent.drop.draggedId : intent.draggedId;
  const draggedLoc = locate(original, draggedId);
  if (!draggedLoc) return 'Block not found.';
  const sourceLane = laneOf(original, draggedId);
  const sourceAuthored = sourceLane ? hasAuthoredContent(sourceLane) : false;
  const sourceGroup = groupOf(sourceLane?.id ?? null);

  if (intent.kind === 'tree') {
    const { drop } = intent;
    if (!scopeHolds(original, drop.scope, drop.targetId)) return 'Drop target is outside the drop scope.';
    const planned = planBlockTreeDrop(blocks, drop);
    if (typeof planned === 'string') return planned;
    const copy = planned.blocks;
    const targetLane = laneOf(original, drop.targetId);
    if (targetLane && isStarterLane(targetLane) && (drop.placement === 'before' || drop.placement === 'after'))
      dropStarterParagraph(copy, targetLane.id, draggedId);
    const newLaneNow = laneOf(copy, draggedId);
    if (sourceLane && newLaneNow?.id !== sourceLane.id) tidyAfterMove(copy, sourceLane.id, sourceAuthored);
    const targetGroup = groupOf(targetLane?.id ?? null);
    const group = sourceGroup && sourceGroup === targetGroup && findBlockById(copy, sourceGroup) ? sourceGroup : null;
    return { blocks: copy, focusBlockId: draggedId, groupId: group, outsideLanes: !sourceLane && !targetLane, placement: drop.placement };
  }

  if (draggedLoc.block.type === 'frontmatter') return 'Block cannot be moved.';
  if (!mayLiveInLane(draggedLoc.block.type)) return 'Block cannot live in a column.';

  if (intent.kind === 'inside-lane') {
    const lane = locate(original, intent.laneId);
    if (!lane || lane.block.type !== 'column') return 'Lane not found.';
    if (contains(draggedLoc.block, intent.laneId)) return 'Block cannot be dropped into itself.';
    const kids = lane.block.children ?? [];
    if (kids.length && !isStarterLane(lane.block)) return 'Lane is not empty.';
    if (kids.length === 1 && kids[0].id === draggedId) return LAYOUT_NO_CHANGE;
    const copy = deepCloneBlocks(blocks);
    const { block } = detach(copy, draggedId)!;
    stripFirstLineIndent(block);
    const target = findBlockById(copy, intent.laneId)!;
    target.children = [block];
    if (sourceLane && sourceLane.id !== intent.laneId) tidyAfterMove(copy, sourceLane.id, sourceAuthored);
    renumberOrderedLists(copy);
    const targetGroup = groupOf(intent.laneId);
    const group = sourceGroup && sourceGroup === targetGroup && findBlockById(copy, sourceGroup) ? sourceGroup : null;
    return { blocks: copy, focusBlockId: draggedId, groupId: group, outsideLanes: false };
  }

  // Side drops.
  const targetLoc = locate(original, intent.targetId);
  if (!targetLoc) return 'Block not found.';
  if (intent.targetId === draggedId) return 'Block cannot be dropped onto itself.';
  if (contains(draggedLoc.block, intent.targetId) || contains(targetLoc.block, draggedId)) return 'Block cannot be dropped into itself.';
  if (intent.scope.kind === 'document') {
    if (targetLoc.parent) return 'Side drop target must be a top-level block.';
    if (!mayLiveInLane(targetLoc.block.type)) return 'Block cannot live in a column.';
    const copy = deepCloneBlocks(blocks);
    const { block } = detach(copy, draggedId)!;
    stripFirstLineIndent(block);
    const t = locate(copy, intent.targetId)!;
    const target = t.block;
    stripFirstLineIndent(target);
    const pair = intent.side === 'before' ? [block, target] : [target, block];
    t.siblings.splice(t.index, 1, newGroup(pair.map((b) => newLane(0.5, [b]))));
    if (sourceLane) tidyAfterMove(copy, sourceLane.id, sourceAuthored);
    renumberOrderedLists(copy);
    return { blocks: copy, focusBlockId: draggedId, groupId: null, outsideLanes: false };
  }
  const lane = laneOf(original, intent.targetId);
  if (!lane || lane.id !== intent.scope.laneId) return 'Drop target is outside the drop scope.';
  if (targetLoc.parent?.id !== lane.id) return 'Drop target is outside the drop scope.';
  const copy = deepCloneBlocks(blocks);
  const { block } = detach(copy, draggedId)!;
  stripFirstLineIndent(block);
  const laneLoc = locate(copy, lane.id)!;
  const group = laneLoc.parent!;
  const half = (laneLoc.block.data.widthRatio ?? 0.5) / 2;
  laneLoc.block.data = { ...laneLoc.block.data, widthRatio: half };
  const added = newLane(half, [block]);
  group.children!.splice(intent.side === 'before' ? laneLoc.index : laneLoc.index + 1, 0, added);
  setRatios(group, ratiosOf(group));
  if (sourceLane) tidyAfterMove(copy, sourceLane.id, sourceAuthored);
  renumberOrderedLists(copy);
  const g = groupOf(lane.id);
  return {
    blocks: copy,
    focusBlockId: draggedId,
    groupId: g && g === sourceGroup && findBlockById(copy, g) ? g : null,
    outsideLanes: false,
  };
}

// ---- write-back ----

function wholeSource(document: EditorDocument, blocks: EditorBlock[]): string {
  return serializeMarkdownDocument({ ...document, blocks });
}

/** The caret: the dragged block, with its previous plain range when it held the caret, else its start. */
function focusFor(
  blocks: EditorBlock[],
  id: string,
  caret: { blockId: string; range: PlainRange } | null,
): { focus: FocusOutcome; focusPath?: number[] } {
  const range = caret && caret.blockId === id ? caret.range : { start: 0, end: 0 };
  const path = pathOf(blocks, id);
  return { focus: { kind: 'blockId', blockId: id, range }, ...(path ? { focusPath: path } : {}) };
}

function result(
  document: EditorDocument,
  id: string,
  ops: Array<{ start: number; end: number; text: string }>,
  blocks: EditorBlock[],
  caretId: string,
  caret: { blockId: string; range: PlainRange } | null,
): CommandResult {
  const touched = document.blocks.map((_, i) => i);
  return {
    ok: true,
    transaction: {
      id,
      operations: ops.map((o) => ({ type: 'replaceSlice', range: { start: o.start, end: o.end }, text: o.text })),
      selection: { anchor: 0, focus: 0 },
    },
    touched,
    ...focusFor(blocks, caretId, caret),
  };
}

/**
 * A drop between blocks outside all lanes (the tree rules alone). Nest and outdent rewrite the whole
 * source canonically; before and after use the structural write-back.
 */
export function applyBlockTreeDrop(
  document: EditorDocument,
  drop: TreeDrop,
  caret: { blockId: string; range: PlainRange } | null = null,
): CommandResult {
  const planned = planBlockTreeDrop(document.blocks, drop);
  if (planned === TREE_NO_CHANGE) return { ok: false, error: TREE_NO_CHANGE, reason: 'no-change' };
  if (typeof planned === 'string') return { ok: false, error: planned };
  return treeWriteBack(document, planned.blocks, drop.placement, drop.draggedId, caret);
}

function treeWriteBack(
  document: EditorDocument,
  blocks: EditorBlock[],
  placement: TreePlacement,
  draggedId: string,
  caret: { blockId: string; range: PlainRange } | null,
): CommandResult {
  if (placement === 'nest' || placement === 'outdent') {
    const text = wholeSource(document, blocks);
    if (text === document.source) return { ok: false, error: TREE_NO_CHANGE, reason: 'no-change' };
    return result(
      document,
      `block-drop-${placement}:${draggedId}`,
      [{ start: 0, end: document.source.length, text }],
      blocks,
      draggedId,
      caret,
    );
  }
  const ops = buildStructuralReplaceOps(document.source, document.blocks, blocks);
  if (!ops.length) return { ok: false, error: TREE_NO_CHANGE, reason: 'no-change' };
  return result(
    document,
    `block-drop-${placement}:${draggedId}`,
    ops.map((o) => ({ ...o.range, text: o.text })),
    blocks,
    draggedId,
    caret,
  );
}

/** Every drop in the editor: the column rules, then the write-back they call for. */
export function applyColumnLayoutIntent(
  document: EditorDocument,
  intent: ColumnLayoutIntent,
  caret: { blockId: string; range: PlainRange } | null = null,
): CommandResult {
  const plan = planColumnLayout(document.blocks, intent);
  if (plan === TREE_NO_CHANGE || plan === LAYOUT_NO_CHANGE) return { ok: false, error: plan, reason: 'no-change' };
  // A refused drop is never offered; forced anyway, it fails as a whole.
  if (typeof plan === 'string') return { ok: false, error: LAYOUT_FAILED };
  const id = `column-layout-${intent.kind}:${plan.focusBlockId}`;
  if (plan.outsideLanes && plan.placement) return treeWriteBack(document, plan.blocks, plan.placement, plan.focusBlockId, caret);
  if (plan.groupId) {
    // The change stays inside one surviving group: only that group's source is rewritten.
    const ops = buildStructuralReplaceOps(document.source, document.blocks, plan.blocks);
    if (!ops.length) return { ok: false, error: LAYOUT_NO_CHANGE, reason: 'no-change' };
    return result(
      document,
      id,
      ops.map((o) => ({ ...o.range, text: o.text })),
      plan.blocks,
      plan.focusBlockId,
      caret,
    );
  }
  const text = wholeSource(document, plan.blocks);
  if (text === document.source) return { ok: false, error: LAYOUT_NO_CHANGE, reason: 'no-change' };
  return result(document, id, [{ start: 0, end: document.source.length, text }], plan.blocks, plan.focusBlockId, caret);
}

/**
 * Whether an intent would be accepted and change the document (what the drag offers). The rules are
 * read on the tree as it is, without the copy and write-back of a drop: it runs on every new target
 * under the pointer, also in long documents.
 */
export function isColumnLayoutIntentOffered(document: EditorDocument, intent: ColumnLayoutIntent): boolean {
  const blocks = document.blocks;
  if (intent.kind === 'starter') {
    const loc = locate(blocks, intent.blockId);
    return !!loc && !loc.parent && mayLiveInLane(loc.block.type);
  }
  const draggedId = intent.kind === 'tree' ? intent.drop.draggedId : intent.draggedId;
  const dragged = locate(blocks, draggedId);
  if (!dragged || dragged.block.type === 'frontmatter' || dragged.block.type === 'column') return false;
  if (intent.kind === 'tree') {
    const { drop } = intent;
    if (!scopeHolds(blocks, drop.scope, drop.targetId)) return false;
    const target = locate(blocks, drop.targetId);
    if (!target) return false;
    if (drop.placement === 'outdent') {
      if (!dragged.parent) return false;
      const parentLoc = locate(blocks, dragged.parent.id)!;
      return mayNest(parentLoc.parent?.type ?? null, dragged.block.type);
    }
    if (draggedId === drop.targetId || contains(dragged.block, drop.targetId)) return false;
    if (drop.placement === 'nest') return mayNest(target.block.type, dragged.block.type);
    if (!mayNest(target.parent?.type ?? null, dragged.block.type)) return false;
    if (drop.placement === 'before' && target.block.type === 'frontmatter') return false;
    if ((target.parent?.id ?? null) === (dragged.parent?.id ?? null)) {
      const t = target.index - (dragged.index < target.index ? 1 : 0);
      const at = drop.placement === 'before' ? t : t + 1;
      if (at === dragged.index) return false;
    }
    return true;
  }
  if (!mayLiveInLane(dragged.block.type)) return false;
  if (intent.kind === 'inside-lane') {
    const lane = locate(blocks, intent.laneId);
    if (!lane || lane.block.type !== 'column' || contains(dragged.block, intent.laneId)) return false;
    const kids = lane.block.children ?? [];
    if (kids.length && !isStarterLane(lane.block)) return false;
    return !(kids.length === 1 && kids[0].id === draggedId);
  }
  const target = locate(blocks, intent.targetId);
  if (!target || intent.targetId === draggedId) return false;
  if (contains(dragged.block, intent.targetId) || contains(target.block, draggedId)) return false;
  if (intent.scope.kind === 'document') return !target.parent && mayLiveInLane(target.block.type);
  return target.parent?.type === 'column' && target.parent.id === intent.scope.laneId;
}

// ---- resizing ----

/**
 * Moves the boundary between lanes `index` and `index + 1` by `delta` of the row's width: the pair's
 * total stays fixed and each side keeps at least min(0.12, pair total / 3).
 */
export function resizeLanePair(ratios: readonly number[], index: number, delta: number): number[] {
  const out = ratios.slice();
  if (index < 0 || index + 1 >= out.length) return out;
  const total = out[index] + out[index + 1];
  const min = Math.min(0.12, total / 3);
  const left = Math.max(min, Math.min(total - min, out[index] + delta));
  out[index] = left;
  out[index + 1] = total - left;
  return out;
}

/** Writes a group's lane ratios (each at least 0.01, normalised); only the group's source changes. */
export function setColumnRatiosById(document: EditorDocument, groupId: string, ratios: readonly number[]): CommandResult {
  const copy = deepCloneBlocks(document.blocks);
  const group = findBlockById(copy, groupId);
  if (!group || group.type !== 'columns') return { ok: false, error: 'Block not found.' };
  if ((group.children ?? []).length !== ratios.length) return { ok: false, error: LAYOUT_FAILED };
  if (group.sourceRange.synthetic) return { ok: false, error: 'Block source owner is not editable.' };
  setRatios(group, ratios);
  const ops = buildStructuralReplaceOps(document.source, document.blocks, copy);
  if (!ops.length) return { ok: false, error: LAYOUT_NO_CHANGE, reason: 'no-change' };
  const top = document.blocks.findIndex((b) => contains(b, groupId));
  return {
    ok: true,
    transaction: { id: `column-resize:${groupId}`, operations: ops, selection: { anchor: 0, focus: 0 } },
    touched: top >= 0 ? [top] : [],
    focus: null,
  };
}

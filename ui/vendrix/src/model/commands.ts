// The structural editing commands: each reads the document and returns a transaction with a focus
// outcome, or a failure text. Every one works on a copy of the tree and writes back only what changed.
import { splitInlineNodesAtPlainOffset, normalizeInlineNodes } from '../inline-specs/edit';
import { buildRichInlinesForText } from '../inline-specs/parse';
import { inlineNodesToPlainText, serializeInlineNodes } from '../inline-specs/serialize';
import { blockPlainText, findBlockById, newSessionId } from './identity';
import { paragraphLinesText } from './inline-pass';
import type { BlockType, CommandResult, EditorBlock, EditorDocument, FocusOutcome, InlineNode } from './types';
import { syntheticRange } from './types';
import { mutateById, resolveBlockSourceOwner, type MutationOutcome } from './writeback';

// ---- nesting rules ----

const ROOT_CHILDREN: BlockType[] = [
  'heading',
  'paragraph',
  'codeFence',
  'listItem',
  'blockquote',
  'horizontalRule',
  'table',
  'callout',
  'toggle',
  'columns',
  'toc',
  'fileEmbed',
  'bookmark',
];
const TEXT_PARENT_CHILDREN: BlockType[] = ['listItem', 'paragraph', 'blockquote', 'codeFence', 'callout', 'toggle', 'bookmark'];
const CONTAINER_CHILDREN: BlockType[] = ['blockquote', 'listItem', 'paragraph', 'codeFence', 'callout', 'toggle', 'bookmark'];
const COLUMN_CHILDREN: BlockType[] = [
  'heading',
  'paragraph',
  'codeFence',
  'listItem',
  'blockquote',
  'horizontalRule',
  'table',
  'callout',
  'toggle',
  'toc',
  'fileEmbed',
  'bookmark',
  'htmlBlock',
];

export function allowedChildren(parent: BlockType | null): BlockType[] {
  switch (parent) {
    case null:
      return ROOT_CHILDREN;
    case 'listItem':
    case 'paragraph':
      return TEXT_PARENT_CHILDREN;
    case 'blockquote':
    case 'callout':
    case 'toggle':
      return CONTAINER_CHILDREN;
    case 'columns':
      return ['column'];
    case 'column':
      return COLUMN_CHILDREN;
    default:
      return [];
  }
}

export function mayNest(parent: BlockType | null, child: BlockType): boolean {
  return allowedChildren(parent).includes(child);
}

// ---- locating and building blocks ----

export interface Located {
  block: EditorBlock;
  parent: EditorBlock | null;
  siblings: EditorBlock[];
  index: number;
  topIndex: number;
  ancestors: EditorBlock[];
}

export function locate(blocks: EditorBlock[], id: string): Located | null {
  const walk = (list: EditorBlock[], parent: EditorBlock | null, ancestors: EditorBlock[], top: number): Located | null => {
    for (let i = 0; i < list.length; i++) {
      const b = list[i];
      const topIndex = parent ? top : i;
      if (b.id === id) return { block: b, parent, siblings: list, index: i, topIndex, ancestors };
      if (b.children) {
        const f = walk(b.children, b, [...ancestors, b], topIndex);
        if (f) return f;
      }
    }
    return null;
  };
  return walk(blocks, null, [], 0);
}

export function inlinesOf(b: EditorBlock): InlineNode[] {
  if (b.inlines) return b.inlines;
  if (b.type === 'paragraph') return buildRichInlinesForText(paragraphLinesText(b.data.lines ?? []));
  if (b.type === 'blockquote') return buildRichInlinesForText(b.data.body?.[0]?.text ?? '');
  return buildRichInlinesForText(b.data.text ?? '');
}

export function setInlines(b: EditorBlock, nodes: InlineNode[]): void {
  const n = normalizeInlineNodes(nodes);
  b.inlines = n;
  const text = serializeInlineNodes(n);
  if (b.type === 'paragraph') b.data = { ...b.data, lines: [{ text, softBreakAfter: false }] };
  else if (b.type === 'blockquote') b.data = { ...b.data, body: [{ text, softBreakAfter: false }] };
  else b.data = { ...b.data, text: b.type === 'heading' ? inlineNodesToPlainText(n) : text };
}

function isBlank(b: EditorBlock): boolean {
  return blockPlainText(b).trim() === '';
}

export function newParagraph(inlines: InlineNode[] = []): EditorBlock {
  const b: EditorBlock = {
    type: 'paragraph',
    id: newSessionId(),
    sourceRange: syntheticRange(),
    data: { lines: [{ text: '', softBreakAfter: false }] },
  };
  setInlines(b, inlines);
  return b;
}

function newListItemLike(item: EditorBlock, inlines: InlineNode[] = []): EditorBlock {
  const d = item.data;
  const b: EditorBlock = {
    type: 'listItem',
    id: newSessionId(),
    sourceRange: syntheticRange(),
    data: {
      ordered: !!d.ordered,
      indentColumns: d.indentColumns ?? 0,
      ...(d.ordered ? { ordinalValue: 1 } : d.bulletChar ? { bulletChar: d.bulletChar } : {}),
      ...(d.task ? { task: 'todo' } : {}),
    },
  };
  setInlines(b, inlines);
  return b;
}

function newQuoteLine(depth: number, inlines: InlineNode[] = []): EditorBlock {
  const b: EditorBlock = {
    type: 'blockquote',
    id: newSessionId(),
    sourceRange: syntheticRange(),
    data: { body: [], quoteDepth: depth },
    children: [],
  };
  setInlines(b, inlines);
  return b;
}

function text(t: string): InlineNode[] {
  return t === '' ? [] : [{ type: 'text', text: t, sourceRange: syntheticRange() }];
}

function trimInlineEnd(nodes: InlineNode[]): InlineNode[] {
  const out = nodes.slice();
  const last = out[out.length - 1];
  if (last && last.type === 'text') {
    const t = last.text.replace(/[ \t]+$/, '');
    if (t === '') out.pop();
    else out[out.length - 1] = { ...last, text: t };
  }
  return out;
}
function trimInlineStart(nodes: InlineNode[]): InlineNode[] {
  const out = nodes.slice();
  const first = out[0];
  if (first && first.type === 'text') {
    const t = first.text.replace(/^[ \t]+/, '');
    if (t === '') out.shift();
    else out[0] = { ...first, text: t };
  }
  return out;
}

const focusBlock = (blockId: string, at?: number): FocusOutcome => ({
  kind: 'blockId',
  blockId,
  ...(at !== undefined ? { range: { start: at, end: at } } : {}),
});
const focusSibling = (anchorBlockId: string, offset: number, at = 0): FocusOutcome => ({
  kind: 'siblingOffset',
  anchorBlockId,
  offset,
  range: { start: at, end: at },
});

// ---- Enter ----

function splitInto(b: EditorBlock, offset: number): [InlineNode[], InlineNode[]] {
  return splitInlineNodesAtPlainOffset(inlinesOf(b), offset);
}

function enterParagraphLike(loc: Located, offset: number, topLevel: boolean): MutationOutcome {
  const { block, siblings, index } = loc;
  const len = blockPlainText(block).length;
  if (block.type === 'paragraph' && isBlank(block)) {
    siblings.splice(index + 1, 0, newParagraph());
    return { focus: focusSibling(block.id, 1) };
  }
  if (offset <= 0) {
    siblings.splice(index, 0, newParagraph());
    return { focus: focusBlock(block.id, 0) };
  }
  if (offset >= len) {
    siblings.splice(index + 1, 0, newParagraph());
    return { focus: focusSibling(block.id, 1) };
  }
  let [left, right] = splitInto(block, offset);
  if (block.type === 'heading') {
    left = trimInlineEnd(left);
    right = trimInlineStart(right);
  }
  setInlines(block, left);
  siblings.splice(index + 1, 0, newParagraph(right));
  void topLevel;
  return { focus: focusSibling(block.id, 1) };
}

function enterListItem(loc: Located, offset: number): MutationOutcome {
  const { block, siblings, index } = loc;
  if (isBlank(block)) {
    const para = newParagraph();
    para.id = block.id;
    if (block.children?.length) para.children = block.children;
    siblings[index] = para;
    return { focus: focusBlock(block.id, 0) };
  }
  const len = blockPlainText(block).length;
  if (offset <= 0) {
    siblings.splice(index, 0, newListItemLike(block));
    return { focus: focusSibling(block.id, -1) };
  }
  if (offset >= len) {
    siblings.splice(index + 1, 0, newListItemLike(block));
    return { focus: focusSibling(block.id, 1) };
  }
  const [left, right] = splitInto(block, offset);
  setInlines(block, left);
  const item = newListItemLike(block, right);
  siblings.splice(index + 1, 0, item);
  return { focus: focusSibling(block.id, 1) };
}

function quoteDepthOf(b: EditorBlock): number {
  return (b.data.quoteDepth as number | undefined) ?? 1;
}

/** Enter in a quote: its own first line (a top-level quote) or one of its continuation lines. */
function enterQuote(blocks: EditorBlock[], loc: Located, offset: number): MutationOutcome {
  const { block } = loc;
  const depth = quoteDepthOf(block);
  const isOwnLine = !loc.parent || loc.parent.type !== 'blockquote' || quoteDepthOf(loc.parent) !== depth;
  const len = blockPlainText(block).length;
  const exitAfter = (quote: EditorBlock, quoteLoc: Located): MutationOutcome => {
    const p = newParagraph();
    quoteLoc.siblings.splice(quoteLoc.index + 1, 0, p);
    return { focus: focusSibling(quote.id, 1) };
  };
  if (isOwnLine) {
    const kids = block.children ?? (block.children = []);
    const last = kids[kids.length - 1];
    if (isBlank(block) && last && last.type === 'blockquote' && isBlank(last)) {
      while (kids.length && kids[kids.length - 1].type === 'blockquote' && isBlank(kids[kids.length - 1])) kids.pop();
      return exitAfter(block, loc);
    }
    if (offset > 0 && offset < len) {
      const [left, right] = splitInto(block, offset);
      setInlines(block, left);
      kids.unshift(newQuoteLine(depth, right));
    } else kids.unshift(newQuoteLine(depth));
    return { focus: { kind: 'siblingOffset', anchorBlockId: block.id, offset: 0, range: { start: 0, end: 0 } } };
  }
  const parent = loc.parent!;
  const prev = loc.index > 0 ? loc.siblings[loc.index - 1] : null;
  const prevEmpty = prev ? isBlank(prev) : isBlank(parent);
  if (isBlank(block) && prevEmpty) {
    loc.siblings.splice(loc.index, 1);
    const parentLoc = locate(blocks, parent.id)!;
    // A quote inside a callout or toggle exits to an empty paragraph in its place there.
    return exitAfter(parent, parentLoc);
  }
  if (offset > 0 && offset < len) {
    const [left, right] = splitInto(block, offset);
    setInlines(block, left);
    loc.siblings.splice(loc.index + 1, 0, newQuoteLine(depth, right));
    return { focus: focusSibling(block.id, 1) };
  }
  if (offset <= 0 && !isBlank(block)) {
    loc.siblings.splice(loc.index, 0, newQuoteLine(depth));
    return { focus: focusSibling(block.id, -1) };
  }
  loc.siblings.splice(loc.index + 1, 0, newQuoteLine(depth));
  return { focus: focusSibling(block.id, 1) };
}

function enterContainerChild(blocks: EditorBlock[], loc: Located, offset: number): MutationOutcome {
  const { block, siblings, index, parent } = loc;
  if (block.type === 'listItem') return enterListItem(loc, offset);
  if (block.type === 'blockquote') return enterQuote(blocks, loc, offset);
  const prev = index > 0 ? siblings[index - 1] : null;
  if (isBlank(block) && prev && prev.type === 'paragraph' && isBlank(prev)) {
    siblings.splice(index, 1);
    const parentLoc = locate(blocks, parent!.id)!;
    parentLoc.siblings.splice(parentLoc.index + 1, 0, newParagraph());
    return { focus: focusSibling(parent!.id, 1) };
  }
  return enterParagraphLike(loc, offset, false);
}

export function enterAt(document: EditorDocument, blockId: string, offset: number): CommandResult {
  return mutateById(document, blockId, 'enter', (blocks) => {
    const loc = locate(blocks, blockId);
    if (!loc) return 'Block not found.';
    const { block, parent, ancestors } = loc;
    const inColumns = ancestors.some((a) => a.type === 'columns');
    if (inColumns) {
      if (parent && (parent.type === 'callout' || parent.type === 'toggle')) return enterContainerChild(blocks, loc, offset);
      if (block.type === 'listItem') return enterListItem(loc, offset);
      if (block.type === 'blockquote') return enterQuote(blocks, loc, offset);
      if (block.type === 'paragraph' || block.type === 'heading') return enterParagraphLike(loc, offset, false);
      return 'Enter not supported for this block type.';
    }
    if (parent && (parent.type === 'callout' || parent.type === 'toggle')) {
      if (block.type === 'paragraph' || block.type === 'listItem' || block.type === 'blockquote')
        return enterContainerChild(blocks, loc, offset);
      return `Enter not supported for this ${block.type} child type.`;
    }
    if (block.type === 'listItem') return enterListItem(loc, offset);
    if (block.type === 'blockquote') return enterQuote(blocks, loc, offset);
    if (!parent && (block.type === 'paragraph' || block.type === 'heading')) return enterParagraphLike(loc, offset, true);
    if (block.type === 'paragraph') return 'Nested paragraph enter not supported.';
    return 'Enter not supported for this block type.';
  });
}

// ---- Backspace at the start ----

function lastCaretRow(b: EditorBlock): { blockId: string; offset: number } | null {
  const kids = b.children ?? [];
  for (let i = kids.length - 1; i >= 0; i--) {
    const r = lastCaretRow(kids[i]);
    if (r) return r;
  }
  if (b.type === 'paragraph' || b.type === 'heading' || b.type === 'listItem' || b.type === 'blockquote')
    return { blockId: b.id, offset: blockPlainText(b).length };
  if (b.type === 'codeFence') return { blockId: b.id, offset: (b.data.code ?? '').length };
  if (b.type === 'table') return { blockId: b.id, offset: 0 };
  return null;
}

export function mergeWithPreviousById(document: EditorDocument, blockId: string): CommandResult {
  const top = document.blocks.findIndex((b) => b.id === blockId);
  if (top < 0) {
    const found = findBlockById(document.blocks, blockId);
    if (!found) return { ok: false, error: 'Block not found.' };
    return backspaceNested(document, blockId);
  }
  const block = document.blocks[top];
  // A top-level list item follows the list rules (a blank body becomes a paragraph, else it joins
  // the previous item), as a nested one does.
  if (block.type === 'listItem') return backspaceNested(document, blockId);
  if (block.type !== 'paragraph' && block.type !== 'heading') return { ok: false, error: 'Block is not editable.' };
  if (document.blocks.length === 1 && block.type === 'paragraph' && isBlank(block)) {
    return { ok: false, error: 'Nothing to merge into.', reason: 'no-change' };
  }
  if (top === 0) return { ok: false, error: 'Nothing to merge into.' };
  const prev = document.blocks[top - 1];
  if (block.sourceRange.synthetic || prev.sourceRange.synthetic) return { ok: false, error: 'Cannot merge synthetic blocks.' };
  if (block.type === 'paragraph' && isBlank(block) && !(block.children && block.children.length)) {
    return mutateById(document, blockId, 'delete-empty', (blocks) => {
      blocks.splice(top, 1);
      let caret: { blockId: string; offset: number } | null = null;
      for (let i = top - 1; i >= 0 && !caret; i--) caret = lastCaretRow(blocks[i]);
      return { focus: caret ? focusBlock(caret.blockId, caret.offset) : null };
    });
  }
  if (prev.type === 'paragraph' && block.type === 'heading') {
    // The heading's row goes directly under the paragraph; read again it is still a heading.
    const start = prev.sourceRange.end;
    const end = block.sourceRange.start;
    return {
      ok: true,
      transaction: {
        id: `merge:${blockId}`,
        operations: [{ type: 'replaceSlice', range: { start, end }, text: '' }],
        selection: { anchor: start, focus: start },
      },
      touched: [top - 1, top],
      focus: focusBlock(prev.id, blockPlainText(prev).length),
    };
  }
  const pairOk =
    (prev.type === 'paragraph' && block.type === 'paragraph') ||
    (prev.type === 'heading' && block.type === 'heading') ||
    (prev.type === 'heading' && block.type === 'paragraph');
  if (!pairOk) return { ok: false, error: 'Merge not supported for this block pair.' };
  return mutateById(document, prev.id, 'merge', (blocks) => {
    const p = blocks[top - 1];
    const b = blocks[top];
    const left = trimInlineEnd(inlinesOf(p));
    let rightNodes = inlinesOf(b);
    if (b.type === 'paragraph' && p.type === 'heading') {
      rightNodes = buildRichInlinesForText(serializeInlineNodes(rightNodes).replace(/ {0,2}\r?\n/g, ' '));
    }
    const right = trimInlineStart(rightNodes);
    const leftLen = inlineNodesToPlainText(left).length;
    const space = leftLen > 0 && inlineNodesToPlainText(right).length > 0;
    setInlines(p, [...left, ...(space ? text(' ') : []), ...right]);
    if (p.type === 'heading' && b.type === 'heading') p.data = { ...p.data, level: Math.min(p.data.level ?? 1, b.data.level ?? 1) };
    if (b.children?.length) p.children = [...(p.children ?? []), ...b.children];
    blocks.splice(top, 1);
    return { focus: focusBlock(p.id, leftLen + (space ? 1 : 0)) };
  });
}

function backspaceNested(document: EditorDocument, blockId: string): CommandResult {
  return mutateById(document, blockId, 'backspace', (blocks) => {
    const loc = locate(blocks, blockId)!;
    const { block, siblings, index, parent } = loc;
    if (block.type === 'listItem') {
      if (isBlank(block)) {
        const para = newParagraph();
        para.id = block.id;
        if (block.children?.length) para.children = block.children;
        siblings[index] = para;
        return { focus: focusBlock(block.id, 0) };
      }
      const prev = index > 0 ? siblings[index - 1] : null;
      if (!prev || prev.type !== 'listItem') return 'Nothing to merge into.';
      const left = inlinesOf(prev);
      const caret = inlineNodesToPlainText(trimInlineEnd(left)).length;
      setInlines(prev, [...left, ...inlinesOf(block)]);
      if (block.children?.length) prev.children = [...(prev.children ?? []), ...block.children];
      siblings.splice(index, 1);
      return { focus: focusBlock(prev.id, caret) };
    }
    if (block.type === 'paragraph' || block.type === 'heading') {
      if (block.type === 'paragraph' && isBlank(block) && !(block.children && block.children.length)) {
        siblings.splice(index, 1);
        const target = siblings[index - 1] ?? siblings[index] ?? parent;
        if (!siblings.length && parent?.type === 'column') siblings.push(newParagraph());
        return { focus: target ? focusBlock(target.id, 0) : null };
      }
      return 'Block is not editable.';
    }
    if (block.type === 'blockquote' && parent?.type === 'blockquote' && !loc.ancestors.some((a) => a.type !== 'blockquote')) {
      if (isBlank(block)) {
        siblings.splice(index, 1, ...(block.children ?? []));
        const target = siblings[index - 1] ?? parent;
        return { focus: focusBlock(target.id, blockPlainText(target).length) };
      }
      const prev = index > 0 ? siblings[index - 1] : parent;
      const left = inlinesOf(prev);
      const leftLen = inlineNodesToPlainText(left).length;
      const right = inlinesOf(block);
      const space = leftLen > 0 && inlineNodesToPlainText(right).length > 0;
      setInlines(prev, [...left, ...(space ? text(' ') : []), ...right]);
      if (block.children?.length) prev.children = [...(prev.children ?? []), ...block.children];
      siblings.splice(index, 1);
      return { focus: focusBlock(prev.id, leftLen + (space ? 1 : 0)) };
    }
    return 'Block is not editable.';
  });
}

/** Backspace in an empty callout or toggle title: the container goes, its children take its place. */
export function backspaceAtContainerTitleById(document: EditorDocument, blockId: string): CommandResult {
  return mutateById(document, blockId, 'backspace-title', (blocks) => {
    const loc = locate(blocks, blockId);
    if (!loc) return 'Block not found.';
    const { block, siblings, index, parent } = loc;
    if (block.type !== 'callout' && block.type !== 'toggle') return 'Block is not editable.';
    if ((block.data.title ?? '').trim() !== '') return 'Block is not editable.';
    const kids = block.children ?? [];
    if (parent?.type === 'column' && siblings.length === 1 && !kids.length) {
      siblings[index] = newParagraph();
      return { focus: focusSibling(parent.id, 0) };
    }
    siblings.splice(index, 1, ...kids);
    const prev = siblings[index - 1];
    if (prev) {
      const r = lastCaretRow(prev);
      return { focus: r ? focusBlock(r.blockId, r.offset) : focusBlock(prev.id) };
    }
    return { focus: siblings[index] ? focusBlock(siblings[index].id, 0) : null };
  });
}

// ---- delete, duplicate, move, insert ----

function freshCopy(b: EditorBlock): EditorBlock {
  const out: EditorBlock = structuredClone(b);
  const renew = (x: EditorBlock) => {
    x.id = newSessionId();
    x.sourceRange = syntheticRange();
    x.children?.forEach(renew);
  };
  renew(out);
  return out;
}

export function deleteBlockById(document: EditorDocument, blockId: string): CommandResult {
  if (
    document.blocks.length === 1 &&
    document.blocks[0].id === blockId &&
    document.blocks[0].type === 'paragraph' &&
    isBlank(document.blocks[0])
  )
    return { ok: false, error: 'Block mutation made no source changes.', reason: 'no-change' };
  const located = locate(document.blocks, blockId);
  if (located?.block.type === 'frontmatter') return { ok: false, error: 'Frontmatter block is pinned to the top.' };
  return mutateById(document, blockId, 'delete-block', (blocks) => {
    const loc = locate(blocks, blockId);
    if (!loc) return 'Block not found.';
    const { siblings, index, parent } = loc;
    siblings.splice(index, 1);
    if (!siblings.length && parent?.type === 'column') {
      const p = newParagraph();
      siblings.push(p);
      return { focus: focusSibling(parent.id, 0) };
    }
    if (!blocks.length) {
      blocks.push(newParagraph());
      return { focus: null };
    }
    const target = siblings[index - 1] ?? siblings[index] ?? parent;
    return { focus: target ? focusBlock(target.id, 0) : null };
  });
}

export function duplicateBlockById(document: EditorDocument, blockId: string): CommandResult {
  const b = findBlockById(document.blocks, blockId);
  if (b?.sourceRange.synthetic) return { ok: false, error: 'Block is not editable.' };
  return mutateById(document, blockId, 'duplicate-block', (blocks) => {
    const loc = locate(blocks, blockId);
    if (!loc) return 'Block not found.';
    loc.siblings.splice(loc.index + 1, 0, freshCopy(loc.block));
    return { focus: focusSibling(blockId, 1) };
  });
}

export function moveBlockSiblingById(document: EditorDocument, blockId: string, direction: 'up' | 'down'): CommandResult {
  const found = locate(document.blocks, blockId);
  if (!found) return { ok: false, error: 'Block not found.' };
  if (direction === 'up' && found.index === 0) return { ok: false, error: 'Cannot move first block up.' };
  if (direction === 'down' && found.index >= found.siblings.length - 1) return { ok: false, error: 'Cannot move last block down.' };
  const other = found.siblings[direction === 'up' ? found.index - 1 : found.index + 1];
  if (found.block.type === 'frontmatter' || other.type === 'frontmatter')
    return { ok: false, error: 'Frontmatter block is pinned to the top.' };
  return mutateById(document, blockId, 'move-block', (blocks) => {
    const loc = locate(blocks, blockId)!;
    const j = direction === 'up' ? loc.index - 1 : loc.index + 1;
    const tmp = loc.siblings[j];
    loc.siblings[j] = loc.block;
    loc.siblings[loc.index] = tmp;
    return { focus: focusBlock(blockId) };
  });
}

export function insertEmptyParagraphById(document: EditorDocument, blockId: string, after: boolean): CommandResult {
  return mutateById(document, blockId, 'insert-paragraph', (blocks) => {
    const loc = locate(blocks, blockId);
    if (!loc) return 'Block not found.';
    loc.siblings.splice(after ? loc.index + 1 : loc.index, 0, newParagraph());
    return { focus: focusSibling(blockId, after ? 1 : -1) };
  });
}

export function insertContainerBodyParagraphById(document: EditorDocument, blockId: string): CommandResult {
  return mutateById(document, blockId, 'insert-body-paragraph', (blocks) => {
    const loc = locate(blocks, blockId);
    if (!loc) return 'Block not found.';
    const kids = loc.block.children ?? (loc.block.children = []);
    kids.unshift(newParagraph());
    return { focus: { kind: 'siblingOffset', anchorBlockId: blockId, offset: 0, range: { start: 0, end: 0 } } };
  });
}

/** The click zone under the last block: focus the last block when it is an empty paragraph, else append one. */
export function activateEditorTailClickZone(document: EditorDocument): CommandResult {
  const last = document.blocks[document.blocks.length - 1];
  if (!last) return { ok: false, error: 'Block not found.' };
  if (last.type === 'paragraph' && isBlank(last))
    return { ok: false, error: 'Block mutation made no source changes.', reason: 'no-change' };
  return insertEmptyParagraphById(document, last.id, true);
}

// ---- first-line indent and Tab ----

export function toggleParagraphFirstLineIndentById(document: EditorDocument, blockId: string): CommandResult {
  const loc = locate(document.blocks, blockId);
  if (!loc || loc.block.type !== 'paragraph') return { ok: false, error: 'Block not found.' };
  if (loc.parent) return { ok: false, error: 'First-line indent applies to document-root paragraphs only.' };
  return mutateById(document, blockId, 'first-line-indent', (blocks) => {
    const b = locate(blocks, blockId)!.block;
    const d = { ...b.data };
    if (d.firstLineIndent) delete d.firstLineIndent;
    else d.firstLineIndent = true;
    b.data = d;
    return { focus: focusBlock(blockId) };
  });
}

function stripIndentDeep(b: EditorBlock): void {
  if (b.type === 'paragraph' && b.data.firstLineIndent) {
    const d = { ...b.data };
    delete d.firstLineIndent;
    b.data = d;
  }
}

/** Tab nests a block under its previous sibling; Shift+Tab moves it out to just after its parent. */
export function applyBlockTreeTabReparent(document: EditorDocument, blockId: string, shift: boolean, caret = 0): CommandResult {
  const loc0 = locate(document.blocks, blockId);
  if (!loc0) return { ok: false, error: 'Block not found.' };
  const { block } = loc0;
  if (block.type === 'paragraph' && shift && !loc0.parent) return toggleParagraphFirstLineIndentById(document, blockId);
  if (block.type !== 'paragraph' && block.type !== 'listItem') return { ok: false, error: 'Block is not editable.' };
  return mutateById(document, blockId, shift ? 'outdent' : 'nest', (blocks) => {
    const loc = locate(blocks, blockId)!;
    const b = loc.block;
    if (!shift) {
      const prev = loc.siblings[loc.index - 1];
      const ok = prev && (b.type === 'listItem' ? prev.type === 'listItem' : mayNest(prev.type, 'paragraph'));
      if (!ok) return 'Cannot nest.';
      loc.siblings.splice(loc.index, 1);
      stripIndentDeep(b);
      prev.children = [...(prev.children ?? []), b];
      return { focus: focusBlock(blockId, caret) };
    }
    const parent = loc.parent;
    if (!parent) return 'Cannot outdent.';
    const parentLoc = locate(blocks, parent.id)!;
    const grand = parentLoc.parent?.type ?? null;
    if (b.type === 'listItem' ? parent.type !== 'listItem' : !mayNest(grand, b.type)) return 'Cannot outdent.';
    loc.siblings.splice(loc.index, 1);
    parentLoc.siblings.splice(parentLoc.index + 1, 0, b);
    return { focus: focusBlock(blockId, caret) };
  });
}

// ---- structural Markdown shortcuts ----

interface ShortcutResult {
  type: 'heading' | 'listItem';
  level?: number;
  ordered?: boolean;
  /** The bullet typed ("-", "*" or "+"). */
  bullet?: string;
  task?: string;
  body: string;
}

function readShortcut(plain: string, trigger: 'space' | 'enter' | 'blur'): ShortcutResult | null {
  const keyed = trigger !== 'blur';
  let m = /^(#{1,6})\s+(.*)$/.exec(plain);
  if (m) return { type: 'heading', level: m[1].length, body: m[2].trim() };
  if (keyed && (m = /^(#{1,6})$/.exec(plain))) return { type: 'heading', level: m[1].length, body: '' };
  if ((m = /^-\s+\[([ xX/>])\](?:\s+(.*))?$/.exec(plain))) {
    if (m[2] === undefined && !keyed && !/\s$/.test(plain)) return null;
    return { type: 'listItem', ordered: false, task: m[1], body: (m[2] ?? '').trim() };
  }
  if ((m = /^([-*+])\s+(.*)$/.exec(plain)) && !m[2].startsWith('['))
    return { type: 'listItem', ordered: false, bullet: m[1], body: m[2].trim() };
  if (keyed && /^[-*+]$/.test(plain)) return { type: 'listItem', ordered: false, bullet: plain, body: '' };
  if ((m = /^(\d+)\.\s+(.*)$/.exec(plain))) return { type: 'listItem', ordered: true, body: m[2].trim() };
  if (keyed && /^\d+\.$/.test(plain)) return { type: 'listItem', ordered: true, body: '' };
  return null;
}

function taskOf(c: string): 'todo' | 'done' | 'in_progress' | 'deferred' {
  return c === ' ' ? 'todo' : c === 'x' || c === 'X' ? 'done' : c === '/' ? 'in_progress' : 'deferred';
}

export function tryStructuralMarkdownShortcutById(
  document: EditorDocument,
  blockId: string,
  plainText: string,
  trigger: 'space' | 'enter' | 'blur' = 'space',
  focusedHeadingText: string | null = null,
): CommandResult {
  const loc0 = locate(document.blocks, blockId);
  if (!loc0) return { ok: false, error: 'Block not found.' };
  const b0 = loc0.block;
  if (b0.type === 'listItem' && !b0.data.task) {
    const t = /^\[([ xX/>])\]$/.exec(plainText.trim());
    if (t && trigger !== 'blur') {
      return mutateById(document, blockId, 'shortcut', (blocks) => {
        const b = locate(blocks, blockId)!.block;
        b.data = { ...b.data, task: taskOf(t[1]) };
        setInlines(b, []);
        return { focus: focusBlock(blockId, 0) };
      });
    }
    return { ok: false, error: 'No shortcut applied.' };
  }
  if (b0.type !== 'paragraph' && b0.type !== 'heading') return { ok: false, error: 'Unsupported block type for shortcut.' };
  if (plainText.includes('\n')) return { ok: false, error: 'No shortcut applied.' };
  const sc = readShortcut(trigger === 'blur' ? plainText : plainText.replace(/^\s+/, ''), trigger);
  if (!sc) return { ok: false, error: 'No shortcut applied.' };
  if (b0.type === 'heading' && sc.type === 'heading' && focusedHeadingText !== null && sc.body === focusedHeadingText.trim())
    return { ok: false, error: 'No shortcut applied.' };
  const parentType = loc0.parent?.type ?? null;
  if (!mayNest(parentType, sc.type)) return { ok: false, error: `${sc.type} not allowed under current parent.` };
  return mutateById(document, blockId, 'shortcut', (blocks) => {
    const loc = locate(blocks, blockId)!;
    const old = loc.block;
    const body = buildRichInlinesForText(sc.body);
    const next: EditorBlock = {
      type: sc.type,
      id: old.id,
      sourceRange: old.sourceRange,
      data:
        sc.type === 'heading'
          ? { level: sc.level, text: sc.body }
          : {
              ordered: !!sc.ordered,
              indentColumns: 0,
              ...(sc.ordered ? { ordinalValue: 1 } : sc.bullet && sc.bullet !== '-' ? { bulletChar: sc.bullet } : {}),
              ...(sc.task !== undefined ? { task: taskOf(sc.task) } : {}),
            },
    };
    if (old.children?.length) next.children = old.children;
    setInlines(next, body);
    loc.siblings[loc.index] = next;
    return { focus: focusBlock(blockId, inlineNodesToPlainText(body).length) };
  });
}

// ---- turn into ----

export type TurnIntoTarget =
  | 'paragraph'
  | 'heading1'
  | 'heading2'
  | 'heading3'
  | 'bulletList'
  | 'numberedList'
  | 'taskList'
  | 'blockquote'
  | 'callout'
  | 'toggle'
  | 'codeFence'
  | 'horizontalRule'
  | 'table'
  | 'toc'
  | 'htmlBlock'
  | 'bookmark'
  | 'columns';

function kindOfTarget(t: TurnIntoTarget): BlockType {
  if (t.startsWith('heading')) return 'heading';
  if (t === 'bulletList' || t === 'numberedList' || t === 'taskList') return 'listItem';
  return t as BlockType;
}

function sameKind(b: EditorBlock, t: TurnIntoTarget): boolean {
  if (t.startsWith('heading')) return b.type === 'heading' && b.data.level === Number(t.slice(7));
  if (t === 'bulletList') return b.type === 'listItem' && !b.data.ordered && !b.data.task;
  if (t === 'numberedList') return b.type === 'listItem' && !!b.data.ordered;
  if (t === 'taskList') return b.type === 'listItem' && !!b.data.task;
  return b.type === t;
}

function bodyText(b: EditorBlock): string {
  switch (b.type) {
    case 'codeFence':
      return (b.data.code ?? '').replace(/\s+$/, '');
    case 'callout':
    case 'toggle':
      return b.data.title ?? '';
    case 'toc':
      return 'Table of contents';
    case 'bookmark':
      return bookmarkAsLinkText(b);
    default:
      return serializeInlineNodes(inlinesOf(b));
  }
}

/** The paragraph text a bookmark turns back into: one link, labelled by favicon icon and title or host. */
export function bookmarkAsLinkText(b: EditorBlock): string {
  const d = b.data;
  const url = d.url ?? '';
  let host = '';
  try {
    host = new URL(url).host;
  } catch {
    host = '';
  }
  const esc = (s: string, chars: RegExp) => s.replace(chars, (c) => `\\${c}`);
  const label = (d.favicon ? `:<${d.favicon}>: ` : '') + (d.title || host || url);
  return `[${esc(label, /[\\[\]]/g)}](${esc(url, /[()\\]/g)})`;
}

function make(type: BlockType, data: EditorBlock['data'], inlines?: InlineNode[], children?: EditorBlock[]): EditorBlock {
  const b: EditorBlock = { type, id: newSessionId(), sourceRange: syntheticRange(), data };
  if (inlines) setInlines(b, inlines);
  if (children) b.children = children;
  return b;
}

function emptyTable(): EditorBlock {
  return make('table', { headers: ['', ''], aligns: ['left', 'left'], rows: [] });
}

/** The block a turn-into produces, or an error text. */
function turnedInto(b: EditorBlock, target: TurnIntoTarget, parentType: BlockType | null): EditorBlock | string {
  const kids = b.children ?? [];
  const textBody = bodyText(b);
  const inl = () => buildRichInlinesForText(textBody);
  const plain = () => inlineNodesToPlainText(inl());
  const keepKids = (parent: BlockType) => (kids.every((c) => mayNest(parent, c.type)) ? kids : null);
  switch (target) {
    case 'paragraph': {
      if (b.type === 'horizontalRule') return make('paragraph', { lines: [] }, text('---'));
      if (b.type === 'codeFence') {
        const rows = textBody.split('\n');
        return make('paragraph', { lines: [] }, buildRichInlinesForText(rows.join('\n')));
      }
      const k = keepKids('paragraph');
      if (!k) return b.type === 'listItem' ? 'List item cannot preserve children.' : 'Children cannot be preserved as paragraph.';
      return make('paragraph', { lines: [] }, b.type === 'heading' ? inlinesOf(b) : inl(), k.length ? k : undefined);
    }
    case 'heading1':
    case 'heading2':
    case 'heading3': {
      if (kids.length) return b.type === 'listItem' ? 'Heading requires top-level list item.' : 'Heading cannot preserve children.';
      if (b.type === 'listItem' && parentType !== null) return 'Heading requires top-level list item.';
      const nodes = b.type === 'paragraph' ? buildRichInlinesForText(textBody.replace(/[ \t]*\n/g, ' ').replace(/\s+$/, '')) : inl();
      return make('heading', { level: Number(target.slice(7)), text: inlineNodesToPlainText(nodes) }, nodes);
    }
    case 'bulletList':
    case 'numberedList':
    case 'taskList': {
      const k = keepKids('listItem');
      if (!k) return 'List item cannot preserve children.';
      const ordered = target === 'numberedList';
      const data: EditorBlock['data'] = { ordered, indentColumns: 0 };
      if (ordered) data.ordinalValue = b.type === 'listItem' && b.data.ordered ? (b.data.ordinalValue ?? 1) : 1;
      if (target === 'taskList') data.task = 'todo';
      if (!ordered && b.type === 'listItem' && !b.data.ordered && b.data.bulletChar) data.bulletChar = b.data.bulletChar;
      return make('listItem', data, inl(), k.length ? k : undefined);
    }
    case 'blockquote': {
      const k = keepKids('blockquote');
      if (!k) return 'Children cannot be preserved as paragraph.';
      const q = make('blockquote', { body: [], quoteDepth: 1 }, inl(), k);
      return q;
    }
    case 'callout':
    case 'toggle': {
      const k = keepKids(target);
      if (!k) return 'Children cannot be preserved as paragraph.';
      const title = b.type === 'callout' || b.type === 'toggle' ? (b.data.title ?? '') : plain();
      const type = b.type === 'toggle' && target === 'callout' ? 'info' : b.type === 'callout' ? (b.data.type ?? 'note') : 'note';
      const children =
        b.type === 'blockquote'
          ? k.map((c) => (c.type === 'blockquote' && (c.data.quoteDepth ?? 1) === (b.data.quoteDepth ?? 1) ? toParagraph(c) : c))
          : k;
      return target === 'callout' ? make('callout', { type, title }, undefined, children) : make('toggle', { title }, undefined, children);
    }
    case 'codeFence':
      if (kids.length) return 'Code block cannot preserve children.';
      return make('codeFence', { kind: 'fenced', language: null, code: b.type === 'paragraph' ? plain() : textBody });
    case 'horizontalRule':
      if (kids.length) return 'Divider cannot preserve children.';
      return make('horizontalRule', {});
    case 'toc':
      if (kids.length) return 'Table of contents cannot preserve children.';
      return make('toc', { entries: [] });
    case 'table':
      return emptyTable();
    case 'htmlBlock':
      return make('htmlBlock', { kind: 'html', html: `<div>\n${plain()}\n</div>` });
    case 'bookmark': {
      const nodes = inl().filter((n) => !(n.type === 'text' && n.text.trim() === ''));
      const one = nodes.length === 1 ? nodes[0] : null;
      const url = one?.type === 'autolink' ? one.href : one?.type === 'link' ? one.href : null;
      if (!url || !/^https?:\/\//i.test(url)) return 'Block type cannot convert.';
      let title: string | null = null;
      let favicon: string | null = null;
      if (one?.type === 'link') {
        const label = one.children;
        if (label[0]?.type === 'icon' && label[0].href) favicon = label[0].href;
        title = inlineNodesToPlainText(favicon ? label.slice(1) : label).trim() || null;
      }
      return make('bookmark', { url, title, description: null, image: null, favicon });
    }
    case 'columns': {
      const lane = (children: EditorBlock[]) => make('column', { widthRatio: 0.5 }, undefined, children);
      return make('columns', {}, undefined, [lane([b]), lane([newParagraph()])]);
    }
  }
}

function toParagraph(q: EditorBlock): EditorBlock {
  return make('paragraph', { lines: [] }, inlinesOf(q), q.children?.length ? q.children : undefined);
}

const ALLOWED_TURNS: Record<string, TurnIntoTarget[]> = {
  paragraph: [
    'paragraph',
    'heading1',
    'heading2',
    'heading3',
    'bulletList',
    'numberedList',
    'taskList',
    'blockquote',
    'callout',
    'toggle',
    'codeFence',
    'htmlBlock',
    'horizontalRule',
    'toc',
    'table',
    'bookmark',
    'columns',
  ],
  heading: [
    'paragraph',
    'heading1',
    'heading2',
    'heading3',
    'bulletList',
    'numberedList',
    'taskList',
    'blockquote',
    'callout',
    'toggle',
    'codeFence',
    'htmlBlock',
    'horizontalRule',
    'toc',
    'table',
    'columns',
  ],
  bookmark: ['paragraph'],
  codeFence: ['paragraph', 'heading1', 'heading2', 'heading3', 'bulletList', 'numberedList', 'blockquote', 'callout', 'toggle'],
  blockquote: ['callout', 'toggle', 'paragraph', 'heading2', 'codeFence', 'bulletList', 'numberedList', 'horizontalRule', 'columns', 'toc'],
  callout: ['blockquote', 'toggle', 'paragraph', 'heading2', 'codeFence', 'bulletList', 'numberedList', 'horizontalRule', 'columns', 'toc'],
  toggle: ['blockquote', 'callout', 'paragraph', 'heading2', 'codeFence', 'bulletList', 'numberedList', 'horizontalRule', 'columns', 'toc'],
  toc: ['paragraph'],
  horizontalRule: ['paragraph'],
  listItem: [
    'paragraph',
    'blockquote',
    'callout',
    'toggle',
    'bulletList',
    'numberedList',
    'taskList',
    'heading1',
    'heading2',
    'heading3',
    'codeFence',
  ],
};

export function turnBlockIntoById(document: EditorDocument, blockId: string, target: TurnIntoTarget): CommandResult {
  const loc0 = locate(document.blocks, blockId);
  if (!loc0) return { ok: false, error: 'Block not found.' };
  const b0 = loc0.block;
  if (sameKind(b0, target)) return { ok: false, error: 'Block mutation made no source changes.', reason: 'no-change' };
  if (!(ALLOWED_TURNS[b0.type] ?? []).includes(target)) return { ok: false, error: 'Block type cannot convert.' };
  const nested = loc0.parent !== null && b0.type !== 'listItem';
  if (nested && target !== 'columns') {
    if (b0.type !== 'paragraph' && b0.type !== 'heading') return { ok: false, error: 'Block type cannot convert.' };
    if (!mayNest(loc0.parent!.type, kindOfTarget(target)))
      return { ok: false, error: `${kindOfTarget(target)} not allowed under current parent.` };
  }
  if (target === 'columns' && loc0.parent) return { ok: false, error: 'Columns cannot preserve children.' };
  return mutateById(document, blockId, `turn-into-${target}`, (blocks) => {
    const loc = locate(blocks, blockId)!;
    const r = turnedInto(loc.block, target, loc.parent?.type ?? null);
    if (typeof r === 'string') return r;
    if (target !== 'columns') r.id = loc.block.id;
    loc.siblings[loc.index] = r;
    // A new table takes the caret in its first header cell.
    if (r.type === 'table') return { focus: { ...focusBlock(r.id, 0), cell: { row: -1, column: 0 } } };
    if (r.type === 'horizontalRule') return { focus: focusPastRule(loc.siblings, loc.index) };
    const caret = r.type === 'callout' || r.type === 'toggle' ? (r.data.title ?? '').length : blockPlainText(r).length;
    // Turned into columns, the block moves into the first lane and keeps the caret.
    return { focus: target === 'columns' ? focusBlock(blockId, 0) : focusBlock(r.id, caret) };
  });
}

/**
 * A divider has no text: the caret goes on in the paragraph after it (a new empty one when the next
 * block is not a paragraph), so the keys that follow are not lost.
 */
function focusPastRule(siblings: EditorBlock[], index: number): FocusOutcome {
  let next = siblings[index + 1];
  if (next?.type !== 'paragraph') {
    next = newParagraph();
    siblings.splice(index + 1, 0, next);
  }
  return focusBlock(next.id, 0);
}

/**
 * The caret past a divider that typed text became: in the paragraph after it, made when there is
 * none. Fails with "no-change" when that paragraph is there already (the caller then places the caret).
 */
export function caretPastRuleById(document: EditorDocument, ruleId: string): CommandResult {
  return mutateById(document, ruleId, 'past-rule', (blocks) => {
    const loc = locate(blocks, ruleId);
    if (!loc || loc.block.type !== 'horizontalRule') return 'Block is not a divider.';
    return { focus: focusPastRule(loc.siblings, loc.index) };
  });
}

export function isBlockEditable(document: EditorDocument, blockId: string): boolean {
  return resolveBlockSourceOwner(document, blockId) !== null;
}

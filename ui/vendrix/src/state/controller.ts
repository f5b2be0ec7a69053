// The editor's controller: the source, the derived tree, the undo history and the commands. Every
// command is a builder that returns a transaction; the controller applies it, records history and
// reparses. Typing in one block is one undo step.
import * as cmd from '../model/commands';
import { findBlockById, tryRemapBlockIdAfterReparse } from '../model/identity';
import { findEditorBlockIdAtSourceOffset, ReparseCoordinator, type RenderItem, type ReparseState } from '../model/reparse';
import type { BlockType, CommandResult, EditorBlock, EditorDocument, FocusOutcome, PlainRange, SourceSelection, TableCellRef } from '../model/types';
import { applyEditorTransaction, blockAtPath } from '../model/writeback';

export interface DocumentSelection {
  blockId: string;
  range: PlainRange;
  cell?: TableCellRef;
}

export interface HistorySnapshot {
  source: string;
  selection: SourceSelection;
  documentSelection: DocumentSelection | null;
}

export const HISTORY_LIMIT = 120;

export class HistoryStore {
  undoStack: HistorySnapshot[] = [];
  redoStack: HistorySnapshot[] = [];

  push(s: HistorySnapshot): void {
    this.undoStack.push(s);
    if (this.undoStack.length > HISTORY_LIMIT) this.undoStack.shift();
    this.redoStack = [];
  }
  clear(): void {
    this.undoStack = [];
    this.redoStack = [];
  }
}

export class MarkdownEditor {
  readonly coordinator: ReparseCoordinator;
  readonly history = new HistoryStore();
  fileName: string | null;
  readOnly = false;
  lastError: string | null = null;
  selection: DocumentSelection | null = null;
  private typingSession: { blockId: string; snapshot: HistorySnapshot } | null = null;

  constructor(source: string, fileName: string | null = null, toRenderItem?: (b: EditorBlock) => RenderItem) {
    this.fileName = fileName;
    this.coordinator = new ReparseCoordinator(toRenderItem);
    this.coordinator.reparse(source, fileName);
  }

  get state(): ReparseState {
    return this.coordinator.state!;
  }
  get document(): EditorDocument {
    return this.state.document;
  }
  get source(): string {
    return this.state.source;
  }
  get dirtyBlockIds(): ReadonlySet<string> {
    return this.coordinator.dirtyBlockIds;
  }

  private snapshot(): HistorySnapshot {
    return { source: this.source, selection: { anchor: 0, focus: 0 }, documentSelection: this.selection ? { ...this.selection } : null };
  }

  /** Loads a new source; history and dirty marks are reset unless `keepHistory`. */
  load(source: string, keepHistory = false): void {
    if (!keepHistory) {
      this.history.clear();
      this.coordinator.clearDirty();
    }
    this.typingSession = null;
    this.coordinator.reparse(source, this.fileName);
  }

  // ---- typing ----

  beginTyping(blockId: string): void {
    if (this.readOnly || this.typingSession) return;
    const snap = this.snapshot();
    this.history.push(snap);
    this.typingSession = { blockId, snapshot: snap };
  }

  endTyping(): void {
    this.typingSession = null;
  }

  /** Commits a block's draft (its new Markdown text for the block's slice) without a new snapshot. */
  commitDraft(blockId: string, expectedType: BlockType, newSource: string): void {
    if (this.readOnly) return;
    this.beginTyping(blockId);
    const top = this.document.blocks.findIndex((b) => b.id === blockId);
    this.coordinator.reparse(newSource, this.fileName, { inlineDraftCommit: { blockId, expectedType } });
    if (top >= 0) this.coordinator.markDirty([top]);
  }

  // ---- discrete commands ----

  /** Applies a command result: history, the new source, dirty marks and the caret. */
  apply(result: CommandResult): boolean {
    if (this.readOnly) return false;
    if (!result.ok) {
      if (result.reason === 'no-change') {
        this.lastError = null;
        return true;
      }
      this.lastError = result.error;
      return false;
    }
    if (this.typingSession) {
      if (this.typingSession.snapshot.source === this.source) this.history.undoStack.pop();
      this.typingSession = null;
    }
    const previous = this.document;
    this.history.push(this.snapshot());
    const applied = applyEditorTransaction(this.source, result.transaction);
    this.coordinator.reparse(applied.source, this.fileName);
    this.coordinator.markDirty(result.touched.filter((i) => i < this.document.blocks.length));
    const byPath = result.focusPath ? blockAtPath(this.document.blocks, result.focusPath) : null;
    this.selection = byPath
      ? { blockId: byPath.id, range: result.focus?.range ?? { start: 0, end: 0 } }
      : this.resolveFocus(previous, result.focus);
    this.lastError = null;
    return true;
  }

  resolveFocus(previous: EditorDocument, focus: FocusOutcome | null): DocumentSelection | null {
    if (!focus) return this.selection;
    const doc = this.document;
    const range = focus.range ?? { start: 0, end: 0 };
    if (focus.kind === 'blockId') {
      const id = tryRemapBlockIdAfterReparse(previous.blocks, doc.blocks, focus.blockId);
      return id ? { blockId: id, range, ...(focus.cell ? { cell: focus.cell } : {}) } : null;
    }
    if (focus.kind === 'siblingOffset') {
      const id = tryRemapBlockIdAfterReparse(previous.blocks, doc.blocks, focus.anchorBlockId);
      if (!id) return null;
      const loc = cmd.locate(doc.blocks, id);
      if (!loc) return null;
      if (focus.offset === 0 && loc.block.children?.length) return { blockId: loc.block.children[0].id, range };
      const sib = loc.siblings[loc.index + focus.offset];
      return sib ? { blockId: sib.id, range } : { blockId: id, range };
    }
    const id = findEditorBlockIdAtSourceOffset(doc.blocks, focus.offset);
    return id ? { blockId: id, range } : null;
  }

  enterAt(blockId: string, offset: number): boolean {
    return this.apply(cmd.enterAt(this.document, blockId, offset));
  }
  mergeWithPreviousById(blockId: string): boolean {
    return this.apply(cmd.mergeWithPreviousById(this.document, blockId));
  }
  backspaceAtContainerTitleById(blockId: string): boolean {
    return this.apply(cmd.backspaceAtContainerTitleById(this.document, blockId));
  }
  deleteBlockById(blockId: string): boolean {
    return this.apply(cmd.deleteBlockById(this.document, blockId));
  }
  duplicateBlockById(blockId: string): boolean {
    return this.apply(cmd.duplicateBlockById(this.document, blockId));
  }
  moveBlockSiblingById(blockId: string, direction: 'up' | 'down'): boolean {
    return this.apply(cmd.moveBlockSiblingById(this.document, blockId, direction));
  }
  insertEmptyParagraphById(blockId: string, after: boolean): boolean {
    return this.apply(cmd.insertEmptyParagraphById(this.document, blockId, after));
  }
  insertContainerBodyParagraphById(blockId: string): boolean {
    return this.apply(cmd.insertContainerBodyParagraphById(this.document, blockId));
  }
  turnBlockIntoById(blockId: string, target: cmd.TurnIntoTarget): boolean {
    return this.apply(cmd.turnBlockIntoById(this.document, blockId, target));
  }
  tryStructuralMarkdownShortcutById(blockId: string, plainText: string, trigger: 'space' | 'enter' | 'blur' = 'space', focusedHeadingText: string | null = null): boolean {
    return this.apply(cmd.tryStructuralMarkdownShortcutById(this.document, blockId, plainText, trigger, focusedHeadingText));
  }
  toggleParagraphFirstLineIndentById(blockId: string): boolean {
    return this.apply(cmd.toggleParagraphFirstLineIndentById(this.document, blockId));
  }
  applyBlockTreeTabReparent(blockId: string, shift: boolean, caret = 0): boolean {
    return this.apply(cmd.applyBlockTreeTabReparent(this.document, blockId, shift, caret));
  }
  activateEditorTailClickZone(): boolean {
    const last = this.document.blocks[this.document.blocks.length - 1];
    const r = cmd.activateEditorTailClickZone(this.document);
    if (!r.ok && r.reason === 'no-change' && last) {
      this.selection = { blockId: last.id, range: { start: 0, end: 0 } };
      return true;
    }
    return this.apply(r);
  }

  undo(): boolean {
    if (this.readOnly) return false;
    const snap = this.history.undoStack.pop();
    if (!snap) return false;
    this.typingSession = null;
    this.history.redoStack.push(this.snapshot());
    this.restore(snap);
    return true;
  }

  redo(): boolean {
    if (this.readOnly) return false;
    const snap = this.history.redoStack.pop();
    if (!snap) return false;
    this.typingSession = null;
    this.history.undoStack.push(this.snapshot());
    this.restore(snap);
    return true;
  }

  private restore(snap: HistorySnapshot): void {
    this.coordinator.reparse(snap.source, this.fileName);
    this.coordinator.clearDirty();
    const sel = snap.documentSelection;
    this.selection = sel && findBlockById(this.document.blocks, sel.blockId) ? sel : null;
  }
}

/** Undo and redo keys: Cmd or Ctrl + Z, Cmd or Ctrl + Shift + Z, and Ctrl + Y except on Mac; never with Alt. */
export function historyKeyAction(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>, mac: boolean): 'undo' | 'redo' | null {
  if (e.altKey) return null;
  const mod = mac ? e.metaKey : e.ctrlKey || e.metaKey;
  const key = e.key.toLowerCase();
  if (mod && key === 'z') return e.shiftKey ? 'redo' : 'undo';
  if (!mac && e.ctrlKey && !e.shiftKey && key === 'y') return 'redo';
  return null;
}

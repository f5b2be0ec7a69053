// The editor's controller: the source, the derived tree, the undo history and the commands. Every
// command is a builder that returns a transaction; the controller applies it, records history and
// reparses. Typing in one block is one undo step.
import * as cmd from '../model/commands';
import * as layout from '../model/layout';
import { findBlockById, tryRemapBlockIdAfterReparse } from '../model/identity';
import { findEditorBlockIdAtSourceOffset, ReparseCoordinator, type RenderItem, type ReparseState } from '../model/reparse';
import type {
  BlockType,
  CommandResult,
  EditorBlock,
  EditorDocument,
  FocusOutcome,
  PlainRange,
  SourceSelection,
  TableCellRef,
} from '../model/types';
import { applyEditorTransaction, blockAtPath, editSpanOf, mutateById } from '../model/writeback';
import { inlineNodesToPlainText, serializeInlineNodes } from '../inline-specs/serialize';
import type { InlineNode } from '../model/types';
import type { WrapKind } from '../inline-specs/edit';
import { traceFocus } from './focus-trace';
import { applyLinkPreviewToBookmarkById, type LinkPreview } from '../model/kind-edits';
import type { BlockData } from '../model/types';
import { newSessionId } from '../model/identity';

export interface LinkPreviewHooks {
  fetch?(url: string, init?: { signal: AbortSignal }): Promise<LinkPreview>;
}

interface PendingLinkPreview {
  id: string;
  kind: 'link' | 'bookmark';
  blockId: string;
  url: string;
  abort: AbortController;
}
import { caretStops, nextCaretStop, type CaretStop } from './caret-stops';
import { mergeDraftInlineWithParser, replaceInlineRangePreservingWraps } from '../inline-specs/edit';
import { buildRichInlinesForText } from '../inline-specs/parse';
import { applyWrap, parseIconId } from '../chrome/triggers';

import type { InlineIconHooks } from '../edit-shell/options';
export type { InlineIconHooks, InlineIconPickerRequest } from '../edit-shell/options';
interface IconPickerState {
  blockId: string;
  kind: BlockType;
  range: PlainRange;
  text: string;
  currentIcon: string | null;
  cleanup: (() => void) | null;
}

/** Options of an inline wrap: a link target or a highlight colour. */
export interface WrapOptions {
  href?: string | null;
  color?: string | null;
}
export type InlineWrapHandler = (kind: WrapKind, options?: WrapOptions, range?: PlainRange) => void;

/** A paragraph whose whole body is one link or autolink to the URL, its text the URL or its host. */
export function isLinkStub(b: EditorBlock | null, url: string): boolean {
  if (!b || b.type !== 'paragraph') return false;
  const nodes = cmd.inlinesOf(b).filter((n) => !(n.type === 'text' && n.text.trim() === ''));
  if (nodes.length !== 1) return false;
  const n = nodes[0];
  if (n.type !== 'link' && n.type !== 'autolink') return false;
  const href = n.type === 'link' ? (n.writtenHref ?? n.href) : n.href;
  if (href !== url) return false;
  const text = n.type === 'link' ? inlineNodesToPlainText(n.children) : n.href;
  let host = '';
  try {
    host = new URL(url).host;
  } catch {
    host = '';
  }
  return text === url || (host !== '' && text === host);
}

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
  private typingSession: { blockId: string; snapshot: HistorySnapshot; pushed: boolean } | null = null;
  /** The source that was last saved (or loaded); `dirty` while the source differs from it. */
  savedSource = '';
  /** The block (and table cell) that the next surface to mount or refresh should focus, once. */
  private pendingFocus: { blockId: string; cell?: TableCellRef } | null = null;
  /** Blocks whose surface may blur while being replaced: their blur neither commits nor clears. */
  private blurGuards = new Set<string>();
  /** The one-shot horizontal position for a caret that arrives vertically. */
  private pendingVisualColumn: { x: number; line: 'first' | 'last' } | null = null;
  private verticalExtent: { anchor: { stop: CaretStop; offset: number }; focus: { stop: CaretStop; offset: number } } | null = null;
  private activeSaveFlush: { blockId: string; flush: (forSave?: boolean) => void; hasChanges: () => boolean } | null = null;
  private enterSuppressed = new Set<string>();
  private linkPreviews = new Map<string, PendingLinkPreview>();
  private linkPreviewHooks: LinkPreviewHooks | null = null;
  assetBaseUrl = '';
  spellcheckEnabled = false;
  private wrapHandler: { blockId: string; wrap: InlineWrapHandler } | null = null;
  private inlineIconHooks: InlineIconHooks | null = null;
  private iconPicker: IconPickerState | null = null;
  private sourceListeners = new Set<(source: string) => void>();
  private changeListeners = new Set<() => void>();

  constructor(source: string, fileName: string | null = null, toRenderItem?: (b: EditorBlock) => RenderItem) {
    this.fileName = fileName;
    this.coordinator = new ReparseCoordinator(toRenderItem);
    this.coordinator.reparse(source, fileName);
    this.savedSource = this.source;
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
    this.notify(false);
  }

  /**
   * Loads a source from the host: clears the error; with `resetHistory` clears history, the typing
   * session and the dirty marks; with `syncBaseline` the loaded source becomes the saved baseline.
   * Source listeners are not told.
   */
  setSource(source: string, options: { fileName?: string | null; resetHistory?: boolean; syncBaseline?: boolean } = {}): void {
    if (options.fileName !== undefined) this.fileName = options.fileName;
    this.cancelAllLinkPreviews();
    this.cancelIconPicker();
    this.lastError = null;
    this.pendingFocus = null;
    this.selection = null;
    this.load(source, options.resetHistory === false);
    if (options.syncBaseline !== false) this.savedSource = this.source;
  }

  get dirty(): boolean {
    return this.source !== this.savedSource;
  }
  markSaved(): void {
    this.savedSource = this.source;
  }
  setReadonly(readOnly: boolean): void {
    if (this.readOnly === readOnly) return;
    this.readOnly = readOnly;
    if (readOnly) {
      this.typingSession = null;
      this.cancelAllLinkPreviews();
      this.cancelIconPicker();
    }
    this.notify(false);
  }

  setAssetBaseUrl(url: string | null | undefined): void {
    this.assetBaseUrl = (url ?? '').trim();
  }
  setSpellcheckEnabled(on: boolean): void {
    this.spellcheckEnabled = on;
  }
  dispose(): void {
    this.cancelAllLinkPreviews();
    this.cancelIconPicker();
    this.sourceListeners.clear();
    this.changeListeners.clear();
  }

  // ---- link previews ----

  /** A different hook cancels the pending previews. */
  setLinkPreviewHooks(hooks: LinkPreviewHooks | null | undefined): void {
    if ((hooks ?? null) === this.linkPreviewHooks) return;
    this.cancelAllLinkPreviews();
    this.linkPreviewHooks = hooks ?? null;
  }

  /** Starts a preview request for a bookmark (or link) by URL; it stays pending without a fetch hook. */
  beginLinkPreviewEnrich(kind: 'link' | 'bookmark', blockId: string, url: string): string {
    const id = typeof crypto !== 'undefined' && 'randomUUID' in crypto ? crypto.randomUUID() : newSessionId();
    const abort = new AbortController();
    this.linkPreviews.set(id, { id, kind, blockId, url, abort });
    const fetcher = this.linkPreviewHooks?.fetch;
    if (fetcher) {
      let p: Promise<LinkPreview>;
      try {
        p = Promise.resolve(fetcher(url, { signal: abort.signal }));
      } catch (e) {
        p = Promise.reject(e);
      }
      p.then(
        (preview) => this.finishLinkPreview(id, preview),
        () => {
          if (this.linkPreviews.delete(id)) this.notify(false);
        },
      );
    }
    this.notify(false);
    return id;
  }

  cancelLinkPreviewEnrich(id: string): void {
    const p = this.linkPreviews.get(id);
    if (!p) return;
    p.abort.abort();
    this.linkPreviews.delete(id);
    this.notify(false);
  }

  isLinkPreviewPending(blockId: string): boolean {
    for (const p of this.linkPreviews.values()) if (p.blockId === blockId) return true;
    return false;
  }

  private cancelAllLinkPreviews(): void {
    for (const p of this.linkPreviews.values()) p.abort.abort();
    this.linkPreviews.clear();
  }

  private finishLinkPreview(id: string, preview: LinkPreview): void {
    const p = this.linkPreviews.get(id);
    if (!p) return;
    this.linkPreviews.delete(id);
    if (this.readOnly) return this.notify(false);
    const holds = (b: EditorBlock | null) => (!!b && b.type === 'bookmark' && (b.data.url ?? '') === p.url) || isLinkStub(b, p.url);
    let target = findBlockById(this.document.blocks, p.blockId);
    if (!holds(target)) {
      target = null;
      const walk = (list: EditorBlock[]) => {
        for (const b of list) {
          if (target) return;
          if (holds(b)) target = b;
          else if (b.children) walk(b.children);
        }
      };
      walk(this.document.blocks);
    }
    if (!target) return this.notify(false);
    const found = target as EditorBlock;
    if (found.type === 'bookmark') {
      this.applyWithoutFocus(applyLinkPreviewToBookmarkById(this.document, found.id, preview));
      return;
    }
    // A pasted link stub becomes the link labelled by the preview's title (else the host, else the URL).
    const text = cmd.bookmarkAsLinkText({ ...found, data: { url: p.url, title: preview.title ?? null, favicon: preview.favicon ?? null } });
    this.applyWithoutFocus(
      mutateById(this.document, found.id, 'link-preview', (blocks) => {
        const b = cmd.locate(blocks, found.id)?.block;
        if (!b) return 'Block not found.';
        cmd.setInlines(b, buildRichInlinesForText(text));
        return { focus: null };
      }),
    );
  }

  /** Applies a command keeping the caret where it is. */
  applyWithoutFocus(result: CommandResult): boolean {
    if (!result.ok) return this.apply(result);
    const keep = this.selection;
    const ok = this.apply({ ...result, focus: null, focusPath: undefined });
    if (ok && keep) {
      const id = findBlockById(this.document.blocks, keep.blockId) ? keep.blockId : null;
      this.selection = id ? keep : null;
    }
    return ok;
  }

  /** Replaces fields of a block's data (file embed target and label) without moving the caret. */
  replaceBlockDataByIdWithoutFocus(blockId: string, patch: Partial<BlockData>): boolean {
    return this.applyWithoutFocus(
      mutateById(this.document, blockId, 'replace-data', (blocks) => {
        const b = cmd.locate(blocks, blockId)?.block;
        if (!b) return 'Block not found.';
        b.data = { ...b.data, ...patch };
        return { focus: null };
      }),
    );
  }

  // ---- listeners ----

  /** Called with the new source after every applied change (not after loading); returns an unsubscribe. */
  onSourceChange(listener: (source: string) => void): () => void {
    this.sourceListeners.add(listener);
    return () => this.sourceListeners.delete(listener);
  }
  /** Called after every change of source, selection, error or mode (the view re-renders). */
  onChange(listener: () => void): () => void {
    this.changeListeners.add(listener);
    return () => this.changeListeners.delete(listener);
  }
  private lastAttention: { ids: Set<string>; all: boolean } = { ids: new Set(), all: false };
  /**
   * What the view must look at again after a change, beyond the blocks the change replaced (those are
   * new objects): the caret's block and the pending focus target, blocks with a pending link preview,
   * each as they are now and as they were at the last change; every block while a vertical selection
   * extent is or was shown. Every other block's surface has nothing new to show.
   */
  takeChangeAttention(): { all: boolean; ids: Set<string> } {
    const ids = new Set<string>();
    if (this.selection) ids.add(this.selection.blockId);
    if (this.pendingFocus) ids.add(this.pendingFocus.blockId);
    for (const p of this.linkPreviews.values()) ids.add(p.blockId);
    if (this.iconPicker) ids.add(this.iconPicker.blockId);
    const prev = this.lastAttention;
    this.lastAttention = { ids, all: !!this.verticalExtent };
    for (const id of prev.ids) ids.add(id);
    return { all: prev.all || !!this.verticalExtent, ids };
  }

  private notify(sourceChanged: boolean): void {
    if (sourceChanged) for (const l of [...this.sourceListeners]) l(this.source);
    for (const l of [...this.changeListeners]) l();
  }

  // ---- focus coordination ----

  /** Sets the selection, makes its block the pending focus target and guards its blur for a microtask. */
  armFocus(selection: DocumentSelection | null): void {
    this.selection = selection;
    if (!selection) {
      this.pendingFocus = null;
      return;
    }
    this.pendingFocus = { blockId: selection.blockId, ...(selection.cell ? { cell: selection.cell } : {}) };
    const id = selection.blockId;
    this.blurGuards.add(id);
    queueMicrotask(() => this.blurGuards.delete(id));
  }

  /** Succeeds once, for the pending block only, with a matching cell, when the surface's kind matches. */
  takePendingFocusForBlock(blockId: string, cell: TableCellRef | null, surfaceType: BlockType): boolean {
    const p = this.pendingFocus;
    if (!p || p.blockId !== blockId) return false;
    if ((p.cell ? `${p.cell.row}:${p.cell.column}` : '') !== (cell ? `${cell.row}:${cell.column}` : '')) return false;
    const b = findBlockById(this.document.blocks, blockId);
    if (!b || b.type !== surfaceType) return false;
    this.pendingFocus = null;
    return true;
  }
  isPendingFocusTarget(blockId: string): boolean {
    return this.pendingFocus?.blockId === blockId;
  }
  isBlurGuarded(blockId: string): boolean {
    return this.blurGuards.has(blockId);
  }

  /** A surface reports its caret; ignored while a reparse runs or another block holds the pending focus. */
  emitDocumentSelection(selection: DocumentSelection): void {
    if (this.coordinator.depth > 0) return;
    if (this.pendingFocus && this.pendingFocus.blockId !== selection.blockId) return;
    this.selection = selection;
  }
  /** A blurring surface clears the selection only when no pending focus or guard names it. */
  clearDocumentSelection(blockId: string): void {
    if (this.pendingFocus?.blockId === blockId || this.blurGuards.has(blockId)) return;
    if (this.selection?.blockId === blockId) this.selection = null;
  }

  /**
   * The focused editing surface's flush (a text body, a table cell, a title, a code block): it writes
   * what the surface holds into the document. `forSave` is set when a save asks for it while the
   * surface keeps the focus.
   */
  registerActiveSaveFlush(blockId: string, flush: (forSave?: boolean) => void, hasChanges: () => boolean): void {
    this.activeSaveFlush = { blockId, flush, hasChanges };
  }
  /** Withdraws a surface's flush; with `flush` given, only when it is still that surface's. */
  clearActiveSaveFlush(blockId: string, flush?: (forSave?: boolean) => void): void {
    const a = this.activeSaveFlush;
    if (a?.blockId === blockId && (!flush || a.flush === flush)) this.activeSaveFlush = null;
  }
  registerInlineWrapHandler(blockId: string, wrap: InlineWrapHandler): void {
    this.wrapHandler = { blockId, wrap };
  }
  clearInlineWrapHandler(blockId: string, wrap?: InlineWrapHandler): void {
    const h = this.wrapHandler;
    if (h?.blockId === blockId && (!wrap || h.wrap === wrap)) this.wrapHandler = null;
  }
  /** The focused surface's format action, for the block menu's inline commands. */
  inlineWrapHandlerFor(blockId: string): ((kind: WrapKind) => void) | null {
    const h = this.wrapHandler;
    return h?.blockId === blockId ? (kind: WrapKind) => h.wrap(kind) : null;
  }

  // ---- inline edits by block id (the toolbar, the link and image dialogs, the pickers) ----

  /** Commits the focused surface's draft when it belongs to the block, so edits by id see the typing. */
  flushDraftOf(blockId: string): void {
    if (this.activeSaveFlush?.blockId === blockId) this.activeSaveFlush.flush();
  }

  /** Rewrites a text block's inline nodes; the caret goes to `caret` (a plain range) in the block. */
  editInlinesById(
    blockId: string,
    edit: (nodes: InlineNode[]) => InlineNode[] | null,
    caret: PlainRange | null,
    name = 'inline-edit',
  ): boolean {
    if (this.readOnly) return false;
    this.flushDraftOf(blockId);
    const r = mutateById(this.document, blockId, name, (blocks) => {
      const b = cmd.locate(blocks, blockId)?.block;
      if (!b || !['paragraph', 'heading', 'listItem', 'blockquote'].includes(b.type)) return 'Block is not editable.';
      const next = edit(cmd.inlinesOf(b));
      if (!next) return 'Inline content changed.';
      cmd.setInlines(b, next);
      return { focus: caret ? { kind: 'blockId', blockId, range: caret } : null };
    });
    return caret ? this.apply(r) : this.applyWithoutFocus(r);
  }

  /**
   * Applies a wrap to a plain range of a block: through the focused surface's live draft when it is
   * that block's, else through the block's inline nodes.
   */
  applyInlineFormat(blockId: string, range: PlainRange, kind: WrapKind, options: WrapOptions = {}): boolean {
    const h = this.wrapHandler;
    if (h?.blockId === blockId) {
      h.wrap(kind, options, range);
      return true;
    }
    return this.editInlinesById(blockId, (nodes) => applyWrap(nodes, range.start, range.end, kind, options), range, `format-${kind}`);
  }

  // ---- the inline icon picker ----

  /** A different value cancels an open icon picker. */
  setInlineIconHooks(hooks: InlineIconHooks | null | undefined): void {
    if ((hooks ?? null) === this.inlineIconHooks) return;
    this.cancelIconPicker();
    this.inlineIconHooks = hooks ?? null;
  }
  get hasInlineIconHooks(): boolean {
    return !!this.inlineIconHooks?.openPicker;
  }
  get iconPickerOpen(): boolean {
    return !!this.iconPicker;
  }

  /**
   * Opens the host's picker for a range of a block (the range's text is recorded); the previous
   * request ends. An exception from the host's picker ends the request.
   */
  openIconPicker(
    blockId: string,
    range: PlainRange,
    mode: 'insert' | 'replace',
    query: string,
    anchorRect: DOMRect | null,
    currentIcon: string | null = null,
  ): boolean {
    const hooks = this.inlineIconHooks;
    if (!hooks?.openPicker || this.readOnly) return false;
    this.cancelIconPicker();
    const b = findBlockById(this.document.blocks, blockId);
    if (!b) return false;
    const text = inlineNodesToPlainText(cmd.inlinesOf(b)).slice(range.start, range.end);
    const state: IconPickerState = { blockId, kind: b.type, range: { ...range }, text, currentIcon, cleanup: null };
    this.iconPicker = state;
    try {
      const cleanup = hooks.openPicker!({
        mode,
        query,
        ...(currentIcon ? { currentIcon } : {}),
        anchorRect,
        select: (id) => this.settleIconPicker(state, id),
        cancel: () => this.settleIconPicker(state, null),
      });
      if (typeof cleanup === 'function') {
        if (this.iconPicker === state) state.cleanup = cleanup;
        else cleanup();
      }
    } catch {
      if (this.iconPicker === state) this.cancelIconPicker();
      return false;
    }
    return this.iconPicker === state;
  }

  /** Ends the open request (running the host's clean-up). */
  cancelIconPicker(): void {
    const s = this.iconPicker;
    if (!s) return;
    this.iconPicker = null;
    try {
      s.cleanup?.();
    } catch {
      /* the host's clean-up failing changes nothing here */
    }
  }

  /** The typed text of a block changed: a request whose range no longer holds its text ends. */
  noteBlockText(blockId: string, plain: string): void {
    const s = this.iconPicker;
    if (s && s.blockId === blockId && plain.slice(s.range.start, s.range.end) !== s.text) this.cancelIconPicker();
  }

  private settleIconPicker(state: IconPickerState, id: string | null): void {
    if (this.iconPicker !== state) return;
    this.cancelIconPicker();
    const end = { start: state.range.end, end: state.range.end };
    const restore = () => {
      this.armFocus({ blockId: state.blockId, range: end });
      this.notify(false);
    };
    const icon = id === null ? null : parseIconId(id);
    if (!icon || (state.currentIcon !== null && id!.trim() === state.currentIcon)) return restore();
    const b = findBlockById(this.document.blocks, state.blockId);
    if (!b || b.type !== state.kind) return restore();
    const plain = inlineNodesToPlainText(cmd.inlinesOf(b));
    if (plain.slice(state.range.start, state.range.end) !== state.text) return restore();
    const written = `:${icon.prefix}:${icon.name}:`;
    const at = state.range.start + written.length;
    this.editInlinesById(
      state.blockId,
      (nodes) => mergeDraftInlineWithParser(replaceInlineRangePreservingWraps(nodes, state.range.start, state.range.end, written)),
      { start: at, end: at },
      'icon-pick',
    );
  }

  // ---- pasted URLs ----

  /** The paragraph body becomes a link whose label and target are the URL; a preview starts. */
  pasteBareUrlAsLink(blockId: string, url: string): boolean {
    const link: InlineNode = {
      type: 'link',
      href: url,
      writtenHref: url,
      title: null,
      children: [{ type: 'text', text: url, sourceRange: { start: -1, end: -1, startLine: -1, endLine: -1, synthetic: true } }],
      sourceRange: { start: -1, end: -1, startLine: -1, endLine: -1, synthetic: true },
    };
    const ok = this.editInlinesById(blockId, () => [link], { start: url.length, end: url.length }, 'paste-link');
    const id = ok ? (this.selection?.blockId ?? blockId) : null;
    if (id) this.beginLinkPreviewEnrich('link', id, url);
    return ok;
  }

  /** The paragraph becomes a bookmark with only the URL (any typed draft flushed first); a preview starts. */
  pasteBareUrlAsBookmark(blockId: string, url: string): boolean {
    if (this.readOnly) return false;
    this.flushDraftOf(blockId);
    const ok = this.apply(
      mutateById(this.document, blockId, 'paste-bookmark', (blocks) => {
        const loc = cmd.locate(blocks, blockId);
        if (!loc || loc.block.type !== 'paragraph') return 'Block is not editable.';
        loc.siblings[loc.index] = {
          type: 'bookmark',
          id: loc.block.id,
          sourceRange: loc.block.sourceRange,
          data: { url, title: null, description: null, image: null, favicon: null },
        };
        return { focus: { kind: 'blockId', blockId, range: { start: 0, end: 0 } } };
      }),
    );
    if (ok) {
      const b = this.selection ? findBlockById(this.document.blocks, this.selection.blockId) : null;
      if (b?.type === 'bookmark') this.beginLinkPreviewEnrich('bookmark', b.id, url);
    }
    return ok;
  }

  hasActiveDraft(): boolean {
    return !!this.activeSaveFlush?.hasChanges();
  }

  /**
   * The source to save: the focused surface's draft is committed first, the typing session ends and
   * the structural shortcut of the focused paragraph or heading applies as on blur.
   */
  prepareForSave(): string {
    if (this.readOnly || this.coordinator.depth > 0) return this.source;
    const active = this.activeSaveFlush;
    if (active) {
      active.flush(true);
      const b = findBlockById(this.document.blocks, active.blockId);
      if (b && (b.type === 'paragraph' || b.type === 'heading')) {
        const r = cmd.tryStructuralMarkdownShortcutById(this.document, b.id, inlineNodesToPlainText(cmd.inlinesOf(b)), 'blur');
        if (r.ok) this.apply(r);
      }
    }
    this.typingSession = null;
    return this.source;
  }

  /** While Enter is applied, plain input of the block is suppressed until the next microtask. */
  suppressPlainInputForBlock(blockId: string): void {
    this.enterSuppressed.add(blockId);
    queueMicrotask(() => this.enterSuppressed.delete(blockId));
  }
  shouldSuppressPlainInputForBlock(blockId: string): boolean {
    return this.enterSuppressed.has(blockId);
  }

  // ---- vertical caret navigation ----

  /**
   * Moves the caret to the previous or next caret stop. `column` is the caret's column on its line,
   * `visualX` its horizontal position (used by a mounted target to pick the nearest offset).
   */
  navigateVerticalCaret(
    from: CaretStop,
    direction: 'up' | 'down',
    column: number,
    visualX: number | null,
    options: { extend?: boolean; offset?: number } = {},
  ): boolean {
    const target = nextCaretStop(this.document.blocks, from, direction);
    if (!target) return false;
    const text = this.stopText(target);
    let offset: number;
    if (direction === 'up') {
      const lastLine = text.lastIndexOf('\n') + 1;
      offset = Math.min(text.length, lastLine + column);
    } else {
      const nl = text.indexOf('\n');
      offset = Math.min(nl < 0 ? text.length : nl, column);
    }
    if (options.extend) {
      const anchor = this.verticalExtent?.anchor ?? { stop: from, offset: options.offset ?? 0 };
      this.verticalExtent = { anchor, focus: { stop: target, offset } };
    } else this.verticalExtent = null;
    this.pendingVisualColumn = visualX === null ? null : { x: visualX, line: direction === 'up' ? 'last' : 'first' };
    this.armFocus({ blockId: target.blockId, range: { start: offset, end: offset }, ...(target.cell ? { cell: target.cell } : {}) });
    traceFocus('vertical-caret', { from, to: target, offset, extend: !!options.extend });
    this.notify(false);
    return true;
  }

  /** The plain text of a caret stop (a text body, a table cell or a code block). */
  stopText(stop: CaretStop): string {
    const b = findBlockById(this.document.blocks, stop.blockId);
    if (!b) return '';
    if (stop.cell) return cellPlain(b, stop.cell);
    return b.type === 'codeFence' ? (b.data.code ?? '') : inlineNodesToPlainText(cmd.inlinesOf(b));
  }

  /**
   * The highlighted plain range of a caret stop under the vertical selection extent: rows between
   * the ends fully, the end rows from the upper end to their end and from their start to the lower end.
   */
  getVerticalSelectionHighlight(stop: CaretStop): PlainRange | null {
    const x = this.verticalExtent;
    if (!x) return null;
    const stops = this.caretStopsOfDocument();
    const key = (s: CaretStop) => `${s.blockId}|${s.cell ? `${s.cell.row}:${s.cell.column}` : ''}`;
    const index = (s: CaretStop) => stops.findIndex((t) => key(t) === key(s));
    const ia = index(x.anchor.stop);
    const ifo = index(x.focus.stop);
    const k = index(stop);
    if (ia < 0 || ifo < 0 || k < 0) return null;
    const len = this.stopText(stop).length;
    if (ia === ifo)
      return k === ia ? { start: Math.min(x.anchor.offset, x.focus.offset), end: Math.max(x.anchor.offset, x.focus.offset) } : null;
    const [upper, lower] = ia < ifo ? [x.anchor, x.focus] : [x.focus, x.anchor];
    const lo = Math.min(ia, ifo);
    const hi = Math.max(ia, ifo);
    if (k < lo || k > hi) return null;
    if (k === lo) return { start: Math.min(upper.offset, len), end: len };
    if (k === hi) return { start: 0, end: Math.min(lower.offset, len) };
    return { start: 0, end: len };
  }

  private stopCache: { blocks: readonly EditorBlock[]; stops: CaretStop[] } | null = null;
  /** The caret stops of the current document, worked out once per document (every row asks). */
  private caretStopsOfDocument(): CaretStop[] {
    const blocks = this.document.blocks;
    if (this.stopCache?.blocks !== blocks) this.stopCache = { blocks, stops: caretStops(blocks) };
    return this.stopCache.stops;
  }

  /** A collapsed caret ends the vertical selection extent. */
  clearVerticalSelectionExtent(): void {
    if (!this.verticalExtent) return;
    this.verticalExtent = null;
    this.notify(false);
  }

  takePendingVisualColumnX(): { x: number; line: 'first' | 'last' } | null {
    const v = this.pendingVisualColumn;
    this.pendingVisualColumn = null;
    return v;
  }

  // ---- inline drafts ----

  /**
   * Commits a text block's draft. While the block's typing session runs, the change is applied without
   * a history snapshot and reparsed incrementally; otherwise it goes through the commit gate.
   */
  commitInlineDraftAtBlock(blockId: string, nodes: InlineNode[], caret: number): boolean {
    if (this.readOnly) return false;
    const before = findBlockById(this.document.blocks, blockId);
    if (!before) return false;
    if (serializeInlineNodes(cmd.inlinesOf(before)) === serializeInlineNodes(nodes)) return true;
    const r = mutateById(this.document, blockId, 'inline-draft', (blocks) => {
      const b = cmd.locate(blocks, blockId)?.block;
      if (!b) return 'Block not found.';
      cmd.setInlines(b, nodes);
      return { focus: { kind: 'blockId', blockId, range: { start: caret, end: caret } } };
    });
    if (!r.ok) {
      if (r.reason === 'no-change') return true;
      this.lastError = r.error;
      this.notify(false);
      return false;
    }
    if (this.typingSession?.blockId !== blockId) {
      this.endTypingKeepingSnapshot();
      this.beginTyping(blockId);
    }
    this.pushTypingSnapshot();
    const top = this.document.blocks.findIndex((b) => b.id === blockId);
    const previous = this.document;
    const applied = applyEditorTransaction(this.source, r.transaction);
    this.blurGuards.add(blockId);
    queueMicrotask(() => this.blurGuards.delete(blockId));
    this.coordinator.reparse(applied.source, this.fileName, {
      inlineDraftCommit: { blockId, expectedType: before.type },
      edit: editSpanOf(r.transaction.operations),
    });
    this.coordinator.markDirty(r.touched.filter((i) => i < this.document.blocks.length));
    if (top < 0 || !findBlockById(this.document.blocks, blockId)) {
      const id =
        tryRemapBlockIdAfterReparse(previous.blocks, this.document.blocks, blockId) ??
        findEditorBlockIdAtSourceOffset(this.document.blocks, r.transaction.selection.focus);
      this.selection = id ? { blockId: id, range: { start: caret, end: caret } } : null;
    } else this.selection = { blockId, range: { start: caret, end: caret } };
    this.lastError = null;
    this.notify(true);
    return true;
  }

  /**
   * After a focused draft's commit turned its text into a divider ("---", "***", "___"), the caret goes
   * on in the paragraph after the divider (made when there is none), as after the slash menu's divider,
   * so the keys that follow land there. True when the caret moved.
   */
  caretPastTypedRule(): boolean {
    const sel = this.selection;
    const rule = sel ? findBlockById(this.document.blocks, sel.blockId) : null;
    if (!rule || rule.type !== 'horizontalRule') return false;
    const r = cmd.caretPastRuleById(this.document, rule.id);
    if (r.ok) return this.apply(r);
    const loc = cmd.locate(this.document.blocks, rule.id);
    const next = loc?.siblings[loc.index + 1];
    if (r.reason !== 'no-change' || next?.type !== 'paragraph') return false;
    this.armFocus({ blockId: next.id, range: { start: 0, end: 0 } });
    this.notify(false);
    return true;
  }

  /** Ends the typing session; its snapshot is dropped when nothing was typed. */
  private endTypingKeepingSnapshot(): void {
    const t = this.typingSession;
    if (t?.pushed && t.snapshot.source === this.source && this.history.undoStack[this.history.undoStack.length - 1] === t.snapshot)
      this.history.undoStack.pop();
    this.typingSession = null;
  }

  // ---- typing ----

  /**
   * Starts a typing session for a block: the state before the typing is recorded, and pushed as one
   * history snapshot when the first draft of the session is committed (focusing alone changes nothing).
   */
  beginTyping(blockId: string): void {
    if (this.readOnly || this.typingSession) return;
    this.typingSession = { blockId, snapshot: this.snapshot(), pushed: false };
  }

  endTyping(): void {
    this.typingSession = null;
  }

  private pushTypingSnapshot(): void {
    const t = this.typingSession;
    if (t && !t.pushed) {
      this.history.push(t.snapshot);
      t.pushed = true;
    }
  }

  /** Commits a block's draft (its new Markdown text for the block's slice) without a new snapshot. */
  commitDraft(blockId: string, expectedType: BlockType, newSource: string): void {
    if (this.readOnly) return;
    this.beginTyping(blockId);
    this.pushTypingSnapshot();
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
        this.notify(false);
        return true;
      }
      this.lastError = result.error;
      this.notify(false);
      return false;
    }
    this.endTypingKeepingSnapshot();
    const previous = this.document;
    this.history.push(this.snapshot());
    const applied = applyEditorTransaction(this.source, result.transaction);
    if (result.focus?.kind === 'blockId') {
      const guarded = result.focus.blockId;
      this.blurGuards.add(guarded);
      queueMicrotask(() => this.blurGuards.delete(guarded));
    }
    this.coordinator.reparse(applied.source, this.fileName, { edit: editSpanOf(result.transaction.operations) });
    traceFocus('reparse', { transaction: result.transaction.id });
    this.coordinator.markDirty(result.touched.filter((i) => i < this.document.blocks.length));
    const byPath = result.focusPath ? blockAtPath(this.document.blocks, result.focusPath) : null;
    const cell = result.focus?.kind === 'blockId' ? result.focus.cell : undefined;
    this.selection = byPath
      ? { blockId: byPath.id, range: result.focus?.range ?? { start: 0, end: 0 }, ...(cell ? { cell } : {}) }
      : this.resolveFocus(previous, result.focus);
    if (result.focus) this.armFocus(this.selection);
    this.lastError = null;
    this.notify(true);
    return true;
  }

  resolveFocus(previous: EditorDocument, focus: FocusOutcome | null): DocumentSelection | null {
    const doc = this.document;
    if (!focus) {
      const sel = this.selection;
      if (!sel || findBlockById(doc.blocks, sel.blockId)) return sel;
      const id = tryRemapBlockIdAfterReparse(previous.blocks, doc.blocks, sel.blockId);
      return id ? { ...sel, blockId: id } : null;
    }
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
  /** Turning a paragraph into a bookmark also starts a link preview for it. */
  turnBlockIntoById(blockId: string, target: cmd.TurnIntoTarget): boolean {
    const ok = this.apply(cmd.turnBlockIntoById(this.document, blockId, target));
    if (ok && target === 'bookmark' && this.selection) {
      const b = findBlockById(this.document.blocks, this.selection.blockId);
      if (b?.type === 'bookmark' && b.data.url) this.beginLinkPreviewEnrich('bookmark', b.id, b.data.url);
    }
    return ok;
  }
  /** Executes a block drop or column layout change; a refused one records its error text. */
  applyColumnLayoutIntent(intent: layout.ColumnLayoutIntent): boolean {
    // A press on a grip keeps the focus in the text: its typing is committed before the drop.
    this.activeSaveFlush?.flush();
    return this.apply(layout.applyColumnLayoutIntent(this.document, intent, this.selection));
  }
  /** Writes a column group's lane ratios, keeping the caret where it is. */
  setColumnRatiosById(groupId: string, ratios: readonly number[]): boolean {
    this.activeSaveFlush?.flush();
    return this.applyWithoutFocus(layout.setColumnRatiosById(this.document, groupId, ratios));
  }
  tryStructuralMarkdownShortcutById(
    blockId: string,
    plainText: string,
    trigger: 'space' | 'enter' | 'blur' = 'space',
    focusedHeadingText: string | null = null,
  ): boolean {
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
      this.armFocus({ blockId: last.id, range: { start: 0, end: 0 } });
      this.notify(false);
      return true;
    }
    return this.apply(r);
  }

  undo(): boolean {
    if (this.readOnly) return false;
    this.endTypingKeepingSnapshot();
    const snap = this.history.undoStack.pop();
    if (!snap) return false;
    this.history.redoStack.push(this.snapshot());
    this.restore(snap);
    return true;
  }

  redo(): boolean {
    if (this.readOnly) return false;
    this.endTypingKeepingSnapshot();
    const snap = this.history.redoStack.pop();
    if (!snap) return false;
    this.history.undoStack.push(this.snapshot());
    this.restore(snap);
    return true;
  }

  private restore(snap: HistorySnapshot): void {
    this.coordinator.reparse(snap.source, this.fileName);
    this.coordinator.clearDirty();
    const sel = snap.documentSelection;
    const blockSel = sel && findBlockById(this.document.blocks, sel.blockId) ? sel : null;
    if (blockSel) this.armFocus(blockSel);
    else {
      const id = findEditorBlockIdAtSourceOffset(this.document.blocks, snap.selection.focus);
      this.armFocus(id ? { blockId: id, range: { start: 0, end: 0 } } : null);
    }
    this.notify(true);
  }
}

/** Undo and redo keys: Cmd or Ctrl + Z, Cmd or Ctrl + Shift + Z, and Ctrl + Y except on Mac; never with Alt. */
export function historyKeyAction(
  e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'metaKey' | 'shiftKey' | 'altKey'>,
  mac: boolean,
): 'undo' | 'redo' | null {
  if (e.altKey) return null;
  const mod = mac ? e.metaKey : e.ctrlKey || e.metaKey;
  const key = e.key.toLowerCase();
  if (mod && key === 'z') return e.shiftKey ? 'redo' : 'undo';
  if (!mac && e.ctrlKey && !e.shiftKey && key === 'y') return 'redo';
  return null;
}

function cellPlain(b: EditorBlock, cell: TableCellRef): string {
  const d = b.data;
  return (cell.row === -1 ? d.headers?.[cell.column] : d.rows?.[cell.row]?.[cell.column]) ?? '';
}

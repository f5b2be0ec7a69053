// The controller's focus coordination, save preparation and link previews, without a view.
import { describe, expect, it, vi } from 'vitest';
import { MarkdownEditor } from './controller';

function deferred<T>() {
  let resolve!: (v: T) => void;
  let reject!: (e: unknown) => void;
  const promise = new Promise<T>((a, b) => ((resolve = a), (reject = b)));
  return { promise, resolve, reject };
}

describe('link previews', () => {
  it('a preview merges into the bookmark without moving the caret; a late one after the bookmark went changes nothing', async () => {
    const ed = new MarkdownEditor('<bookmark url="https://a.org" />\n\ntext\n');
    const fetches: Array<ReturnType<typeof deferred<{ title?: string }>>> = [];
    ed.setLinkPreviewHooks({ fetch: () => (fetches.push(deferred()), fetches[fetches.length - 1].promise) });
    const [bm, text] = ed.document.blocks;
    ed.armFocus({ blockId: text.id, range: { start: 2, end: 2 } });
    ed.beginLinkPreviewEnrich('bookmark', bm.id, 'https://a.org');
    expect(ed.isLinkPreviewPending(bm.id)).toBe(true);
    fetches[0].resolve({ title: '  A site ' });
    await Promise.resolve();
    await Promise.resolve();
    expect(ed.source).toBe('<bookmark url="https://a.org" title="A site" />\n\ntext\n');
    expect(ed.isLinkPreviewPending(ed.document.blocks[0].id)).toBe(false);
    expect(ed.selection).toEqual({ blockId: ed.document.blocks[1].id, range: { start: 2, end: 2 } });

    ed.beginLinkPreviewEnrich('bookmark', ed.document.blocks[0].id, 'https://a.org');
    ed.deleteBlockById(ed.document.blocks[0].id);
    const before = ed.source;
    fetches[1].resolve({ title: 'Late' });
    await Promise.resolve();
    await Promise.resolve();
    expect(ed.source).toBe(before);
  });

  it('loading a new source, read-only and a new hook cancel pending requests; without a fetch hook a request stays pending', async () => {
    const ed = new MarkdownEditor('<bookmark url="https://a.org" />\n');
    const id = ed.document.blocks[0].id;
    ed.beginLinkPreviewEnrich('bookmark', id, 'https://a.org');
    expect(ed.isLinkPreviewPending(id)).toBe(true);
    const signals: AbortSignal[] = [];
    ed.setLinkPreviewHooks({ fetch: (_u, init) => (signals.push(init!.signal), new Promise(() => {})) });
    expect(ed.isLinkPreviewPending(id)).toBe(false);
    for (const cancel of [() => ed.setSource('<bookmark url="https://a.org" />\n'), () => ed.setReadonly(true)]) {
      ed.setReadonly(false);
      const b = ed.document.blocks[0].id;
      ed.beginLinkPreviewEnrich('bookmark', b, 'https://a.org');
      cancel();
      expect(ed.isLinkPreviewPending(b)).toBe(false);
      expect(signals[signals.length - 1].aborted).toBe(true);
    }
  });
});

describe('focus coordination', () => {
  it('pending focus is taken once, only by the named block with a matching kind and cell', () => {
    const ed = new MarkdownEditor('a\n\n| x |\n| --- |\n| 1 |\n');
    const [p, t] = ed.document.blocks;
    ed.armFocus({ blockId: t.id, range: { start: 0, end: 0 }, cell: { row: 0, column: 0 } });
    expect(ed.takePendingFocusForBlock(p.id, null, 'paragraph')).toBe(false);
    expect(ed.takePendingFocusForBlock(t.id, null, 'table')).toBe(false);
    expect(ed.takePendingFocusForBlock(t.id, { row: 0, column: 0 }, 'table')).toBe(true);
    expect(ed.takePendingFocusForBlock(t.id, { row: 0, column: 0 }, 'table')).toBe(false);
  });

  it('caret reports from another block are ignored while a block holds the pending focus; a guarded blur keeps the selection', async () => {
    const ed = new MarkdownEditor('a\n\nb\n');
    const [a, b] = ed.document.blocks;
    ed.armFocus({ blockId: b.id, range: { start: 1, end: 1 } });
    ed.emitDocumentSelection({ blockId: a.id, range: { start: 0, end: 0 } });
    ed.clearDocumentSelection(b.id);
    expect(ed.selection?.blockId).toBe(b.id);
    ed.takePendingFocusForBlock(b.id, null, 'paragraph');
    await Promise.resolve();
    ed.clearDocumentSelection(b.id);
    expect(ed.selection).toBeNull();
  });

  it('prepareForSave flushes the focused draft and applies the blur shortcut; the saved baseline follows markSaved', () => {
    const ed = new MarkdownEditor('x\n');
    const id = ed.document.blocks[0].id;
    const draft = '- item';
    ed.beginTyping(id);
    ed.registerActiveSaveFlush(
      id,
      () =>
        ed.commitInlineDraftAtBlock(
          id,
          [{ type: 'text', text: draft, sourceRange: { start: -1, end: -1, startLine: -1, endLine: -1, synthetic: true } }],
          draft.length,
        ),
      () => true,
    );
    expect(ed.hasActiveDraft()).toBe(true);
    expect(ed.prepareForSave()).toBe('- item\n');
    expect(ed.dirty).toBe(true);
    ed.markSaved();
    expect(ed.dirty).toBe(false);
    ed.undo();
    ed.undo();
    expect(ed.source).toBe('x\n');
  });
});

describe('focus trace', () => {
  it('records nothing unless enabled; enabled, it keeps the last 400 entries', () => {
    const g = globalThis as unknown as Record<string, () => unknown>;
    g.clearVendrixFocusTrace();
    const ed = new MarkdownEditor('a\n\nb\n');
    ed.navigateVerticalCaret({ blockId: ed.document.blocks[0].id }, 'down', 0, null);
    expect(g.dumpVendrixFocusTrace()).toEqual([]);
    localStorage.setItem('vendrix:focus-trace', '1');
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    try {
      for (let i = 0; i < 410; i++) ed.navigateVerticalCaret({ blockId: ed.document.blocks[i % 2].id }, i % 2 ? 'up' : 'down', 0, null);
      const log = g.dumpVendrixFocusTrace() as Array<{ seq: number; event: string }>;
      expect(log).toHaveLength(400);
      expect(log[399].seq - log[0].seq).toBe(399);
      expect(log[0].event).toBe('vertical-caret');
      expect(debug.mock.calls[0][0]).toBe('[vendrix:focus]');
    } finally {
      localStorage.removeItem('vendrix:focus-trace');
      debug.mockRestore();
      g.clearVendrixFocusTrace();
    }
  });
});

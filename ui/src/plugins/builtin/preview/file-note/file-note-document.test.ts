import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '$app_core/testing/fake-native';
import { getEventManager } from '$app_core/events/event-manager';
import {
  FILE_NOTE_CONFLICT_MESSAGE,
  FILE_NOTE_UNAVAILABLE_MESSAGE,
  FileNoteDocumentController,
  FileNoteDocumentRegistry,
  MAX_EDITABLE_MARKDOWN_SIZE,
  isMarkdownWorkspaceFilePath,
  syntheticFileEntry,
} from './file-note-document.svelte';
import { finalizeDocumentsForClose, combinedDocumentRegistry } from '../markdown/window-close';
import { MarkdownDocumentRegistry } from '../markdown/markdown-document.svelte';

// The note store of the native half: (workspace, file) → stored text; a revision names the text.
const WS = '/home/u/Projects';
const FILE = '/home/u/Projects/Reports/plan.pdf';
let notes: Map<string, string>;
let failures: string[];
let saved: Array<{ path: string; workspacePath: string; hasNote: boolean }>;
let native: FakeNative;
let unsubscribe: () => void;
const rev = (text: string) => `rev:${text}`;
const noteKey = (ws: unknown, file: unknown) => `${ws}|${file}`;

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  notes = new Map([[noteKey(WS, FILE), 'one\r\ntwo\r']]);
  failures = [];
  saved = [];
  native = new FakeNative().install();
  getEventManager().init();
  const sub = getEventManager().on('core.file-note.saved', (p) => void saved.push({ ...p }));
  unsubscribe = () => sub.unsubscribe();
  native.on('get_file_note_autosave_cmd', ({ workspacePath, filePath }) => {
    const text = notes.get(noteKey(workspacePath, filePath));
    return { content: text === undefined || text.trim() === '' ? null : text, revision: rev(text ?? '') };
  });
  native.on('autosave_file_note_cmd', ({ workspacePath, filePath, content, expectedRevision, force }) => {
    const next = failures.shift();
    if (next) throw next;
    const key = noteKey(workspacePath, filePath);
    const current = rev(notes.get(key) ?? '');
    if (!force && current !== expectedRevision) return { status: 'conflict', actual_revision: current };
    notes.set(key, content as string);
    return { status: 'saved', revision: rev(content as string) };
  });
});
afterEach(() => {
  unsubscribe();
  native.uninstall();
  vi.useRealTimers();
});

async function open(reg = new FileNoteDocumentRegistry(), file = FILE, ws: string | null = WS) {
  const doc = reg.getStore(syntheticFileEntry(file), ws);
  await vi.advanceTimersByTimeAsync(0);
  return { reg, doc };
}

describe('file note helpers', () => {
  it.each([
    ['/a/b.md', true],
    ['/a/B.MARKDOWN', true],
    ['/a/x.mdc', true],
    ['/a/x.mdown', true],
    ['/a/x.mkd', true],
    ['/a/x.pdf', false],
    ['/a/md', false],
    ['/a/x.', false],
    ['/a/x.md.txt', false],
  ])('%s is a Markdown workspace file: %s', (path, expected) => {
    expect(isMarkdownWorkspaceFilePath(path)).toBe(expected);
  });

  it('builds a stand-alone file entry from a path', () => {
    expect(syntheticFileEntry('/r/plan.pdf')).toEqual({
      name: 'plan.pdf',
      path: '/r/plan.pdf',
      is_file: true,
      is_dir: false,
      is_workspace: false,
      size: 0,
      exif_data: null,
    });
    expect(syntheticFileEntry('C:\\r\\a.txt', undefined, 9)).toMatchObject({ name: 'a.txt', size: 9 });
    expect(syntheticFileEntry('/', 'Root').name).toBe('Root');
    expect(syntheticFileEntry('/').name).toBe('/');
  });

  it('labels a note by its file name and measures its size in UTF-8 bytes', () => {
    const doc = new FileNoteDocumentController();
    doc.relocatePaths('/x/Reports/plan.pdf', '/x');
    expect(doc.label).toBe('plan.pdf note');
    doc.content = 'é'.repeat(MAX_EDITABLE_MARKDOWN_SIZE / 2);
    expect(doc.isTooLarge).toBe(false);
    doc.content += 'a';
    expect(doc.isTooLarge).toBe(true);
  });
});

describe('file note documents', () => {
  it('load CR LF notes as LF text, autosave 500 ms after the last edit with the stored revision, and announce the save', async () => {
    const { doc } = await open();
    expect(doc.content).toBe('one\ntwo\n');
    expect(doc.isDirty).toBe(false);
    expect(doc.diskRevision).toBe(rev('one\r\ntwo\r'));
    doc.setContent('one\ntwo\nthree');
    await vi.advanceTimersByTimeAsync(300);
    doc.setContent('one\ntwo\nthree\n');
    await vi.advanceTimersByTimeAsync(499);
    expect(native.callsOf('autosave_file_note_cmd')).toHaveLength(0);
    expect(doc.hasPendingAutosave).toBe(true);
    await vi.advanceTimersByTimeAsync(1);
    const calls = native.callsOf('autosave_file_note_cmd');
    expect(calls.map((c) => c.args)).toEqual([
      { workspacePath: WS, filePath: FILE, content: 'one\ntwo\nthree\n', expectedRevision: rev('one\r\ntwo\r'), force: false },
    ]);
    expect(notes.get(noteKey(WS, FILE))).toBe('one\ntwo\nthree\n');
    expect(doc.isDirty).toBe(false);
    expect(doc.diskRevision).toBe(rev('one\ntwo\nthree\n'));
    expect(saved).toEqual([{ path: FILE, workspacePath: WS, hasNote: true }]);

    // Clearing the text saves an empty note, announced as no note.
    doc.setContent('  \n');
    await vi.advanceTimersByTimeAsync(500);
    expect(saved.at(-1)).toEqual({ path: FILE, workspacePath: WS, hasNote: false });
  });

  it("keep text typed during a save dirty and save it next with the first save's revision", async () => {
    const { doc } = await open();
    const held: Array<() => void> = [];
    native.on('autosave_file_note_cmd', async ({ content }) => {
      await new Promise<void>((r) => held.push(r));
      notes.set(noteKey(WS, FILE), content as string);
      return { status: 'saved', revision: rev(content as string) };
    });
    doc.setContent('first');
    await vi.advanceTimersByTimeAsync(500);
    expect(doc.saving).toBe(true);
    doc.setContent('first and more');
    held.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    expect(doc.originalContent).toBe('first');
    expect(doc.isDirty).toBe(true);
    // The drain goes on with the newer text at once; saves never overlap.
    expect(held).toHaveLength(1);
    held.shift()!();
    await vi.advanceTimersByTimeAsync(0);
    const calls = native.callsOf('autosave_file_note_cmd');
    expect(calls.map((c) => [c.args.content, c.args.expectedRevision])).toEqual([
      ['first', rev('one\r\ntwo\r')],
      ['first and more', rev('first')],
    ]);
    expect(doc.isDirty).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(held).toHaveLength(0);
  });

  it('drop the answer of a load that a newer load overtook', async () => {
    const doc = new FileNoteDocumentController();
    const answers: Array<(v: unknown) => void> = [];
    native.on('get_file_note_autosave_cmd', () => new Promise((r) => answers.push(r)));
    const first = doc.load(syntheticFileEntry('/w/a.pdf'), '/w');
    const second = doc.load(syntheticFileEntry('/w/b.pdf'), '/w');
    answers[1]({ content: 'b note', revision: 'rb' });
    await second;
    answers[0]({ content: 'a note', revision: 'ra' });
    await first;
    expect(doc.content).toBe('b note');
    expect(doc.diskRevision).toBe('rb');
    expect(doc.loading).toBe(false);
    expect(doc.subjectPath).toBe('/w/b.pdf');
  });

  it('report a failed load and keep an empty revision', async () => {
    native.on('get_file_note_autosave_cmd', () => {
      throw 'Workspace is not registered';
    });
    const { doc } = await open();
    expect(doc.loadError).toBe('Workspace is not registered');
    expect(doc.content).toBe('');
    expect(doc.diskRevision).toBe('');
    expect(doc.loading).toBe(false);
  });

  it('load a note of spaces as empty text and save over it without a conflict', async () => {
    notes.set(noteKey(WS, FILE), '   ');
    const { doc } = await open();
    expect(doc.content).toBe('');
    doc.setContent('real text');
    await vi.advanceTimersByTimeAsync(500);
    expect(doc.autosavePauseReason).toBeNull();
    expect(notes.get(noteKey(WS, FILE))).toBe('real text');
  });

  it('retry a failed save after 250 ms and 1000 ms, then pause with the error and save nothing more until retried', async () => {
    const { reg, doc } = await open();
    failures = ['disk full', 'disk full', 'disk full'];
    doc.setContent('mine');
    await vi.advanceTimersByTimeAsync(500);
    expect(native.callsOf('autosave_file_note_cmd')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(249);
    expect(native.callsOf('autosave_file_note_cmd')).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(native.callsOf('autosave_file_note_cmd')).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(1000);
    expect(native.callsOf('autosave_file_note_cmd')).toHaveLength(3);
    expect(doc.autosavePauseReason).toBe('error');
    expect(doc.saveError).toBe('disk full');
    expect(reg.blockedDocuments()).toEqual([
      { kind: 'file-note', path: FILE, label: 'plan.pdf note', reason: 'error', message: 'disk full' },
    ]);

    doc.setContent('mine, later');
    await vi.advanceTimersByTimeAsync(5000);
    expect(native.callsOf('autosave_file_note_cmd')).toHaveLength(3);
    expect(await doc.save()).toBe(false);
    expect(await reg.retryAll()).toBe(true);
    expect(notes.get(noteKey(WS, FILE))).toBe('mine, later');
    expect(reg.blockedDocuments()).toEqual([]);
  });

  it('a second failure that clears on the retry saves without a pause', async () => {
    const { doc } = await open();
    failures = ['busy'];
    doc.setContent('mine');
    await vi.advanceTimersByTimeAsync(750);
    expect(doc.autosavePauseReason).toBeNull();
    expect(notes.get(noteKey(WS, FILE))).toBe('mine');
  });

  it('pause on a note changed elsewhere; Reload shows the stored text and Overwrite writes the editor text', async () => {
    const { doc } = await open();
    doc.setContent('mine');
    await vi.advanceTimersByTimeAsync(500);
    notes.set(noteKey(WS, FILE), 'theirs');
    doc.setContent('mine 2');
    await vi.advanceTimersByTimeAsync(500);
    expect(doc.autosavePauseReason).toBe('conflict');
    expect(doc.saveError).toBe(FILE_NOTE_CONFLICT_MESSAGE);
    expect(notes.get(noteKey(WS, FILE))).toBe('theirs');
    await vi.advanceTimersByTimeAsync(3000);
    expect(native.callsOf('autosave_file_note_cmd')).toHaveLength(2);

    const savedBefore = saved.length;
    expect(await doc.overwriteConflict()).toBe(true);
    expect(native.callsOf('autosave_file_note_cmd').at(-1)?.args).toMatchObject({
      content: 'mine 2',
      expectedRevision: rev('mine'),
      force: true,
    });
    expect(notes.get(noteKey(WS, FILE))).toBe('mine 2');
    expect(doc.autosavePauseReason).toBeNull();
    expect(doc.isDirty).toBe(false);
    expect(saved.length).toBe(savedBefore + 1);

    notes.set(noteKey(WS, FILE), 'theirs again');
    doc.setContent('mine 3');
    await vi.advanceTimersByTimeAsync(500);
    expect(doc.autosavePauseReason).toBe('conflict');
    await doc.reloadFromStorage();
    expect(doc.content).toBe('theirs again');
    expect(doc.autosavePauseReason).toBeNull();
    doc.setContent('after reload');
    await vi.advanceTimersByTimeAsync(500);
    expect(notes.get(noteKey(WS, FILE))).toBe('after reload');
  });

  it('text typed while Overwrite writes is saved by the next autosave', async () => {
    const { doc } = await open();
    notes.set(noteKey(WS, FILE), 'theirs');
    doc.setContent('mine');
    await vi.advanceTimersByTimeAsync(500);
    expect(doc.autosavePauseReason).toBe('conflict');
    let release!: () => void;
    native.on('autosave_file_note_cmd', async ({ content, force }) => {
      if (force) await new Promise<void>((r) => (release = r));
      notes.set(noteKey(WS, FILE), content as string);
      return { status: 'saved', revision: rev(content as string) };
    });
    const overwriting = doc.overwriteConflict();
    await vi.advanceTimersByTimeAsync(0);
    doc.setContent('mine, and more');
    release();
    expect(await overwriting).toBe(true);
    expect(doc.isDirty).toBe(true);
    await vi.advanceTimersByTimeAsync(500);
    expect(notes.get(noteKey(WS, FILE))).toBe('mine, and more');
    expect(native.callsOf('autosave_file_note_cmd').at(-1)?.args).toMatchObject({ expectedRevision: rev('mine'), force: false });
    expect(doc.isDirty).toBe(false);
  });

  it('a failed overwrite keeps the pause; without paths nothing is written', async () => {
    const { doc } = await open();
    notes.set(noteKey(WS, FILE), 'theirs');
    doc.setContent('mine');
    await vi.advanceTimersByTimeAsync(500);
    failures = ['denied'];
    expect(await doc.overwriteConflict()).toBe(false);
    expect(doc.autosavePauseReason).toBe('conflict');

    const orphan = new FileNoteDocumentController();
    await orphan.load(syntheticFileEntry('/w/a.pdf'), null);
    orphan.setContent('x');
    await vi.advanceTimersByTimeAsync(500 + 250 + 1000);
    expect(orphan.autosavePauseReason).toBe('error');
    expect(orphan.saveError).toBe(FILE_NOTE_UNAVAILABLE_MESSAGE);
    expect(await orphan.overwriteConflict()).toBe(false);
  });

  it('save pushes editor drafts first; revert returns to the loaded text', async () => {
    const { doc } = await open();
    let draft: string | null = 'typed in the editor';
    const handle = {
      hasActiveDraft: () => draft !== null,
      prepareForSave: () => {
        const d = draft!;
        draft = null;
        return d;
      },
    };
    doc.registerEditor(handle);
    expect(doc.hasActiveDraft()).toBe(true);
    expect(await doc.finalize()).toBe(true);
    expect(notes.get(noteKey(WS, FILE))).toBe('typed in the editor');
    doc.unregisterEditor(handle);

    doc.setContent('unwanted');
    doc.revert();
    expect(doc.content).toBe('typed in the editor');
    expect(doc.hasPendingAutosave).toBe(false);
    await vi.advanceTimersByTimeAsync(1000);
    expect(native.callsOf('autosave_file_note_cmd')).toHaveLength(1);
  });
});

describe('file note registry', () => {
  it('hands out one controller per note and workspace', async () => {
    const { reg, doc } = await open();
    expect(reg.getStore({ path: FILE }, WS)).toBe(doc);
    expect(reg.getStore({ path: FILE }, '/other')).not.toBe(doc);
    expect(native.callsOf('get_file_note_autosave_cmd')).toHaveLength(2);
    expect(reg.all()).toHaveLength(2);
    reg.removeStore(FILE, '/other');
    expect(reg.all()).toEqual([doc]);
  });

  it('moves a controller with its unsaved text when its folder or workspace is renamed', async () => {
    const { reg, doc } = await open();
    doc.setContent('unsaved');
    reg.relocate('/home/u/Projects/Reports', '/home/u/Projects/Archive');
    expect(doc.subjectPath).toBe('/home/u/Projects/Archive/plan.pdf');
    expect(reg.getStore({ path: '/home/u/Projects/Archive/plan.pdf' }, WS)).toBe(doc);
    expect(doc.content).toBe('unsaved');

    reg.relocate('/home/u/Projects', '/home/u/Work');
    expect(doc.workspaceRootPath).toBe('/home/u/Work');
    expect(doc.subjectPath).toBe('/home/u/Work/Archive/plan.pdf');
    expect(reg.get('/home/u/Work/Archive/plan.pdf', '/home/u/Work')).toBe(doc);
    // A sibling whose name only starts the same is not moved.
    reg.relocate('/home/u/Wor', '/x');
    expect(doc.workspaceRootPath).toBe('/home/u/Work');
    expect(reg.all()).toEqual([doc]);
  });

  it('follows renames announced on the event bus once the Markdown plugin is active', async () => {
    const { markdownPreviewPlugin } = await import('../markdown');
    const { fileNoteDocumentRegistry } = await import('./file-note-document.svelte');
    const doc = fileNoteDocumentRegistry.getStore(syntheticFileEntry(FILE), WS);
    await vi.advanceTimersByTimeAsync(0);
    (markdownPreviewPlugin.onActivate as () => void)();
    try {
      getEventManager().emit('core.file.renamed', { oldPath: FILE, newPath: '/home/u/Projects/Reports/plan-v2.pdf' });
      expect(fileNoteDocumentRegistry.get('/home/u/Projects/Reports/plan-v2.pdf', WS)).toBe(doc);
      getEventManager().emit('core.directory.renamed', { oldPath: '/home/u/Projects/Reports', newPath: '/home/u/Projects/Old' });
      expect(doc.subjectPath).toBe('/home/u/Projects/Old/plan-v2.pdf');
    } finally {
      (markdownPreviewPlugin.onDeactivate as () => void)();
      fileNoteDocumentRegistry.removeStore(doc.subjectPath, WS);
    }
    // Once deactivated it no longer follows.
    getEventManager().emit('core.file.renamed', { oldPath: '/home/u/Projects/Old/plan-v2.pdf', newPath: '/x.pdf' });
    expect(doc.subjectPath).toBe('/home/u/Projects/Old/plan-v2.pdf');
  });

  it('keep the window open on a paused note and list it with the Markdown documents', async () => {
    const { reg, doc } = await open();
    notes.set(noteKey(WS, FILE), 'theirs');
    doc.setContent('mine');
    const markdown = new MarkdownDocumentRegistry({ watch: async () => {}, unwatch: async () => {}, listenFsChange: async () => () => {} });
    const docs = combinedDocumentRegistry([markdown, reg]);
    const listed: unknown[] = [];
    const closes = await finalizeDocumentsForClose({
      docs,
      sessions: { finalizeAll: async () => true },
      alert: () => {},
      summary: async (blocked) => {
        listed.push(...blocked);
        return 'return';
      },
      reveal: () => {},
    });
    expect(closes).toBe(false);
    expect(listed).toEqual([
      { kind: 'file-note', path: FILE, label: 'plan.pdf note', reason: 'conflict', message: FILE_NOTE_CONFLICT_MESSAGE },
    ]);

    // Retrying a conflict finds it again; discarding lets the window close and writes nothing.
    const answers = ['retry', 'discard'] as const;
    let n = 0;
    const closes2 = await finalizeDocumentsForClose({
      docs,
      sessions: { finalizeAll: async () => true },
      alert: () => {},
      summary: async () => answers[n++],
      reveal: () => {},
    });
    expect(closes2).toBe(true);
    expect(n).toBe(2);
    expect(notes.get(noteKey(WS, FILE))).toBe('theirs');
    expect(reg.blockedDocuments()).toEqual([]);
  });

  it('finalize every note in parallel on close', async () => {
    const reg = new FileNoteDocumentRegistry();
    const a = (await open(reg)).doc;
    notes.set(noteKey(WS, '/home/u/Projects/b.png'), 'b');
    const b = (await open(reg, '/home/u/Projects/b.png')).doc;
    a.setContent('a edited');
    b.setContent('b edited');
    expect(await reg.finalizeAll()).toBe(true);
    expect(notes.get(noteKey(WS, FILE))).toBe('a edited');
    expect(notes.get(noteKey(WS, '/home/u/Projects/b.png'))).toBe('b edited');
  });
});

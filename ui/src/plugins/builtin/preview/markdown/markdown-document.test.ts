import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FakeNative } from '$app_core/testing/fake-native';
import { getEventManager } from '$app_core/events/event-manager';
import {
  MARKDOWN_CONFLICT_MESSAGE,
  MARKDOWN_MISSING_MESSAGE,
  MarkdownDocumentRegistry,
  type MarkdownRegistryHost,
} from './markdown-document.svelte';
import { finalizeDocumentsForClose } from './window-close';

// A file system of one folder: path → text; the revision is the text itself, tagged.
let disk: Map<string, string | Error>;
const rev = (text: string) => `rev:${text}`;
let native: FakeNative;
let fsChange: ((folder: string) => void) | null;
let watched: string[];
let saved: string[];

function host(): MarkdownRegistryHost {
  return {
    watch: async (p) => void watched.push(`+${p}`),
    unwatch: async (p) => void watched.push(`-${p}`),
    listenFsChange: async (h) => {
      fsChange = h;
      return () => {};
    },
  };
}

beforeEach(() => {
  vi.useFakeTimers({ now: 0 });
  disk = new Map([['/d/note.md', 'one\r\ntwo\r']]);
  fsChange = null;
  watched = [];
  saved = [];
  native = new FakeNative().install();
  getEventManager().init();
  getEventManager().on('core.file.saved', (p: { path: string }) => void saved.push(p.path));
  native.on('read_markdown_file_cmd', ({ path }) => {
    const v = disk.get(path as string);
    if (v === undefined) throw `Failed to read file '${path}': No such file or directory`;
    if (v instanceof Error) throw v.message;
    return { content: v, revision: rev(v) };
  });
  native.on('autosave_markdown_file_cmd', ({ path, content, expectedRevision, force }) => {
    const v = disk.get(path as string);
    if (!force) {
      if (v instanceof Error) throw `Failed to read file '${path}' for revision check: Permission denied`;
      if (v === undefined) return { status: 'missing' };
      if (rev(v) !== expectedRevision) return { status: 'conflict', actual_revision: rev(v) };
    }
    disk.set(path as string, content as string);
    return { status: 'saved', revision: rev(content as string) };
  });
  native.on('write_plugin_text_file_cmd', ({ path, content, expectedRevision, overwrite }) => {
    const v = disk.get(path as string);
    if (!overwrite && expectedRevision === null && v !== undefined)
      return { status: 'conflict', actual_revision: v instanceof Error ? 'unreadable' : rev(v) };
    disk.set(path as string, content as string);
    return { status: 'saved', revision: rev(content as string) };
  });
});
afterEach(() => {
  native.uninstall();
  vi.useRealTimers();
});

async function open(reg = new MarkdownDocumentRegistry(host())) {
  const doc = reg.getStore({ name: 'note.md', path: '/d/note.md', size: 10 });
  await vi.advanceTimersByTimeAsync(0);
  return { reg, doc };
}

describe('Markdown documents', () => {
  it('load normalised text, autosave 500 ms after an edit with the disk revision, and ignore their own write', async () => {
    const { reg, doc } = await open();
    expect(watched).toEqual(['+/d']);
    expect(doc.content).toBe('one\ntwo\n');
    expect(doc.diskRevision).toBe(rev('one\r\ntwo\r'));
    doc.setContent('one\ntwo\nthree\n');
    await vi.advanceTimersByTimeAsync(499);
    expect(native.callsOf('autosave_markdown_file_cmd')).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    const [call] = native.callsOf('autosave_markdown_file_cmd');
    expect(call.args).toEqual({ path: '/d/note.md', content: 'one\ntwo\nthree\n', expectedRevision: rev('one\r\ntwo\r'), force: false });
    expect(disk.get('/d/note.md')).toBe('one\ntwo\nthree\n');
    expect(saved).toEqual(['/d/note.md']);
    fsChange?.('/d');
    await vi.advanceTimersByTimeAsync(0);
    expect(doc.autosavePauseReason).toBeNull();
    expect(reg.blockedDocuments()).toEqual([]);
  });

  it('adopt an outside edit when clean; pause with a conflict when dirty; Overwrite writes over it and later saves use the new revision', async () => {
    const { doc } = await open();
    disk.set('/d/note.md', 'outside');
    fsChange?.('/d');
    await vi.advanceTimersByTimeAsync(0);
    expect(doc.content).toBe('outside');
    expect(doc.isDirty).toBe(false);

    doc.setContent('mine');
    disk.set('/d/note.md', 'outside again');
    fsChange?.('/d');
    await vi.advanceTimersByTimeAsync(0);
    expect(doc.autosavePauseReason).toBe('conflict');
    expect(doc.saveError).toBe(MARKDOWN_CONFLICT_MESSAGE);
    await vi.advanceTimersByTimeAsync(2000);
    expect(disk.get('/d/note.md')).toBe('outside again');
    expect(doc.blockedDocument()).toEqual({
      kind: 'markdown',
      path: '/d/note.md',
      label: 'note.md',
      reason: 'conflict',
      message: MARKDOWN_CONFLICT_MESSAGE,
    });

    expect(await doc.overwriteConflict()).toBe(true);
    expect(disk.get('/d/note.md')).toBe('mine');
    doc.setContent('mine 2');
    await vi.advanceTimersByTimeAsync(500);
    expect(native.callsOf('autosave_markdown_file_cmd').at(-1)?.args.expectedRevision).toBe(rev('mine'));
    expect(disk.get('/d/note.md')).toBe('mine 2');
  });

  it('pause as missing only when the file is gone; Recreate File is create-only', async () => {
    const { doc } = await open();
    disk.delete('/d/note.md');
    fsChange?.('/d');
    await vi.advanceTimersByTimeAsync(0);
    expect(doc.autosavePauseReason).toBe('missing');
    expect(doc.saveError).toBe(MARKDOWN_MISSING_MESSAGE);
    expect(await doc.recreateMissingFile()).toBe(true);
    expect(disk.get('/d/note.md')).toBe('one\ntwo\n');
    expect(doc.autosavePauseReason).toBeNull();

    // Gone again, then back (another program recreated it) before Recreate File is pressed: nothing
    // is overwritten; the pause becomes a conflict.
    disk.delete('/d/note.md');
    fsChange?.('/d');
    await vi.advanceTimersByTimeAsync(0);
    disk.set('/d/note.md', 'theirs');
    expect(await doc.recreateMissingFile()).toBe(false);
    expect(disk.get('/d/note.md')).toBe('theirs');
    expect(doc.autosavePauseReason).toBe('conflict');
  });

  it.each([
    ['unreadable', new Error(`Failed to read file '/d/note.md': Permission denied`)],
    ['not UTF-8', new Error(`File '/d/note.md' is not valid UTF-8: invalid utf-8 sequence at byte offset 3`)],
  ])('a file that became %s is not missing and is never overwritten by a retry', async (_what, failure) => {
    const { doc } = await open();
    disk.set('/d/note.md', failure);
    fsChange?.('/d');
    await vi.advanceTimersByTimeAsync(0);
    expect(doc.autosavePauseReason).toBe('error');
    expect(doc.saveError).toContain(failure.message);
    doc.setContent('edited');
    const retried = doc.retryAutosave();
    await vi.advanceTimersByTimeAsync(3000);
    expect(await retried).toBe(false);
    expect(disk.get('/d/note.md')).toBe(failure);
    expect(doc.autosavePauseReason).toBe('error');
  });

  it('follow a rename: the controller moves, the next save goes to the new path and the old folder is released', async () => {
    const { reg, doc } = await open();
    disk.set('/e/renamed.md', disk.get('/d/note.md') as string);
    disk.delete('/d/note.md');
    reg.relocate('/d/note.md', '/e/renamed.md');
    expect(doc.filePath).toBe('/e/renamed.md');
    expect(doc.label).toBe('renamed.md');
    expect(reg.get('/e/renamed.md')).toBe(doc);
    expect(watched).toEqual(['+/d', '-/d', '+/e']);
    doc.setContent('moved');
    await vi.advanceTimersByTimeAsync(500);
    expect(disk.get('/e/renamed.md')).toBe('moved');
  });

  it('finalize hands over an active draft and writes it at once', async () => {
    const { doc } = await open();
    let draft = 'typed just now';
    doc.registerEditor({ hasActiveDraft: () => draft !== '', prepareForSave: () => ((draft = ''), 'typed just now') });
    expect(await doc.finalize()).toBe(true);
    expect(disk.get('/d/note.md')).toBe('typed just now');
  });
});

describe('window close', () => {
  async function closeWith(answers: Array<string | undefined>, sessionsDone = true, onAsk?: () => void) {
    const asked: string[][] = [];
    const alerts: string[] = [];
    const revealed: string[] = [];
    const closes = await finalizeDocumentsForClose({
      docs: reg,
      sessions: { finalizeAll: async () => sessionsDone },
      alert: (t, d) => void alerts.push(`${t} | ${d}`),
      summary: async (docs) => {
        asked.push(docs.map((d) => `${d.label}: ${d.message}`));
        onAsk?.();
        return answers.shift() as never;
      },
      reveal: (p) => void revealed.push(p),
    });
    return { closes, asked, alerts, revealed };
  }
  let reg: MarkdownDocumentRegistry;
  let doc: Awaited<ReturnType<typeof open>>['doc'];
  beforeEach(async () => {
    ({ reg, doc } = await open());
  });
  async function conflict() {
    doc.setContent('mine');
    disk.set('/d/note.md', 'theirs');
    await vi.advanceTimersByTimeAsync(600);
    expect(doc.saveError).toBe(MARKDOWN_CONFLICT_MESSAGE);
  }

  it('closes when everything finalises; with nothing paused to list, the plain alert keeps it open', async () => {
    expect((await closeWith([])).closes).toBe(true);
    const r = await closeWith([], false);
    expect(r).toMatchObject({ closes: false, asked: [] });
    expect(r.alerts).toEqual([expect.stringMatching(/^Close blocked \| A plugin panel, tab, or file editor could not finalize/)]);
  });

  it.each([
    { answer: 'return', closes: false, revealed: [] as string[], paused: true },
    { answer: undefined, closes: false, revealed: [], paused: true },
    { answer: 'resolve', closes: false, revealed: ['/d/note.md'], paused: true },
    { answer: 'discard', closes: true, revealed: [], paused: false },
  ])(
    'a paused document is listed in the summary; "$answer" closes: $closes, nothing is written',
    async ({ answer, closes, revealed, paused }) => {
      await conflict();
      const r = await closeWith([answer]);
      expect(r.asked).toEqual([[`note.md: ${MARKDOWN_CONFLICT_MESSAGE}`]]);
      expect(r.alerts).toEqual([]);
      expect(r).toMatchObject({ closes, revealed });
      expect(doc.coordinator.isPaused).toBe(paused);
      expect(disk.get('/d/note.md')).toBe('theirs');
    },
  );

  it('Retry All asks again while the document stays blocked, and closes once the retry writes', async () => {
    await conflict();
    const again = await closeWith(['retry', 'return']);
    expect(again.asked).toHaveLength(2);
    expect(again.closes).toBe(false);
    expect(disk.get('/d/note.md')).toBe('theirs');
    // The outside change is undone meanwhile: the retry's guarded write goes through.
    const done = await closeWith(['retry'], true, () => disk.set('/d/note.md', 'one\r\ntwo\r'));
    expect(done).toMatchObject({ closes: true, asked: [[`note.md: ${MARKDOWN_CONFLICT_MESSAGE}`]] });
    expect(disk.get('/d/note.md')).toBe('mine');
  });
});

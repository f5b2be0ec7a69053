import { describe, expect, it, vi } from 'vitest';
import {
  buildDirectoryHeaderMenuItem,
  directoryPresentationScope,
  DirectoryHeaderPreferences,
  HEADER_PREFERENCES_EVENT,
  relocatedDirectoryPresentationPath,
  resolveInspectorDirectoryPresentationScope,
} from './directory-header-preferences.svelte';
import type { FolderSnapshot } from './folder-store-client';

/** A profile store for one folder's flags with its revision check. */
function store(initial: Partial<FolderSnapshot> = {}) {
  const rows = new Map<string, FolderSnapshot>();
  const snap = (path: string): FolderSnapshot =>
    rows.get(path) ?? { folderId: null, fileHeaderHidden: false, pageHeaderHidden: false, presentationRevision: 0, ...initial };
  const client = {
    inspect: vi.fn(async (path: string) => ({ ...snap(path) })),
    setHeaderHidden: vi.fn(
      async ({
        path,
        expectedRevision,
        mode,
        hidden,
      }: {
        path: string;
        expectedRevision: number;
        mode: 'file' | 'page';
        hidden: boolean;
      }) => {
        const cur = snap(path);
        if (cur.presentationRevision !== expectedRevision)
          throw new Error(`Folder presentation revision conflict: expected ${expectedRevision}, current ${cur.presentationRevision}`);
        const next = {
          ...cur,
          [mode === 'file' ? 'fileHeaderHidden' : 'pageHeaderHidden']: hidden,
          presentationRevision: cur.presentationRevision + 1,
        };
        rows.set(path, next);
        return { folder: next };
      },
    ),
    relocate: vi.fn(async () => {}),
  };
  return { client, rows, snap };
}

function windowPair() {
  const s = store();
  const handlers: ((e: { payload: unknown }) => void)[] = [];
  const emitted: unknown[] = [];
  const deps = {
    client: s.client,
    emit: async (event: string, payload: unknown) => {
      expect(event).toBe(HEADER_PREFERENCES_EVENT);
      emitted.push(payload);
      for (const h of handlers) h({ payload });
    },
    listen: async (_event: string, h: (e: { payload: unknown }) => void) => {
      handlers.push(h);
      return () => handlers.splice(handlers.indexOf(h), 1);
    },
  };
  const a = new DirectoryHeaderPreferences(deps);
  const b = new DirectoryHeaderPreferences(deps);
  a.init();
  b.init();
  return { a, b, s, emitted };
}

const flush = () => new Promise((r) => setTimeout(r, 0));

describe('directory header preferences', () => {
  it('answers false at first, then the loaded flag; a value already cached sends no command', async () => {
    const { a, s } = windowPair();
    s.rows.set('/data', { folderId: 'x', fileHeaderHidden: true, pageHeaderHidden: false, presentationRevision: 3 });
    expect(a.isHidden('/data/', 'file')).toBe(false);
    await a.ensure('/data');
    expect(a.isHidden('/data', 'file')).toBe(true);
    await a.setHidden('/data', 'file', true);
    expect(s.client.setHeaderHidden).not.toHaveBeenCalled();
    expect(a.isHidden('', 'file')).toBe(false);
  });

  it('a change reaches the other window; a stale window is rolled back to the stored value', async () => {
    const { a, b, s, emitted } = windowPair();
    await a.ensure('/p');
    await b.ensure('/p');
    await a.setHidden('/p', 'page', true);
    expect(emitted).toEqual([{ kind: 'set', directoryPath: '/p', mode: 'page', hidden: true }]);
    expect(b.isHidden('/p', 'page')).toBe(true);
    expect(b.peek('/p')?.presentationRevision).toBe(0); // the event keeps b's cached revision

    // b is behind: its change conflicts, is undone and the stored value read again.
    await b.setHidden('/p', 'file', true);
    expect(b.isHidden('/p', 'file')).toBe(false);
    expect(b.peek('/p')).toEqual({ fileHeaderHidden: false, pageHeaderHidden: true, presentationRevision: 1 });
    expect(s.snap('/p').fileHeaderHidden).toBe(false);
    // Now in step, the change goes through.
    await b.setHidden('/p', 'file', true);
    expect(s.snap('/p').fileHeaderHidden).toBe(true);
  });

  it('a failed first load counts as not hidden with revision 0', async () => {
    const prefs = new DirectoryHeaderPreferences({
      client: { inspect: async () => Promise.reject(new Error('no store')), setHeaderHidden: vi.fn(), relocate: vi.fn() },
      emit: async () => {},
    });
    await prefs.ensure('/x');
    expect(prefs.peek('/x')).toEqual({ fileHeaderHidden: false, pageHeaderHidden: false, presentationRevision: 0 });
  });

  it('relocating /a/b to /c moves /a/b and /a/b/d and leaves /a/bc', async () => {
    const { a, b, s } = windowPair();
    s.rows.set('/a/b', { folderId: null, fileHeaderHidden: true, pageHeaderHidden: false, presentationRevision: 1 });
    s.rows.set('/a/b/d', { folderId: null, fileHeaderHidden: false, pageHeaderHidden: true, presentationRevision: 1 });
    s.rows.set('/a/bc', { folderId: null, fileHeaderHidden: true, pageHeaderHidden: true, presentationRevision: 1 });
    for (const p of ['/a/b', '/a/b/d', '/a/bc']) {
      await a.ensure(p);
      await b.ensure(p);
    }
    await a.relocate('/a/b', '/c');
    await flush();
    expect(s.client.relocate).toHaveBeenCalledWith('/a/b', '/c');
    for (const w of [a, b]) {
      expect(w.peek('/c')?.fileHeaderHidden).toBe(true);
      expect(w.peek('/c/d')?.pageHeaderHidden).toBe(true);
      expect(w.peek('/a/bc')?.fileHeaderHidden).toBe(true);
      expect(w.peek('/a/b')).toBeUndefined();
    }
  });

  it('a relocation the store refuses reaches the caller', async () => {
    const s = store();
    s.client.relocate.mockRejectedValueOnce(new Error('Folder not found'));
    const prefs = new DirectoryHeaderPreferences({ client: s.client, emit: async () => {} });
    await expect(prefs.relocate('/a', '/b')).rejects.toThrow('Folder not found');
  });

  it('the menu entry for an empty scope is disabled and unchecked', () => {
    const prefs = new DirectoryHeaderPreferences({ client: store().client, emit: async () => {} });
    expect(buildDirectoryHeaderMenuItem(prefs, 'file', '')).toMatchObject({
      id: 'file-hide-header',
      label: 'Hide header',
      value: false,
      disabled: true,
    });
    expect(buildDirectoryHeaderMenuItem(prefs, 'page', '/x')).toMatchObject({ id: 'page-hide-header', disabled: false });
  });
});

describe('presentation scopes', () => {
  it.each([
    ['/a/b/', '/a/b/c', '/x', '/x/c'],
    ['/a/b', '/a/b', '/x', '/x'],
    ['/a/bc', '/a/b', '/x', null],
    ['/a', '/a/b', '/x', '/x/b'],
    ['/a/b/c', '/a/b', '/x', null],
    ['', '/a', '/x', null],
  ])('%s: %s under %s moved to %s', (oldPath, dir, newPath, expected) => {
    expect(relocatedDirectoryPresentationPath(dir, oldPath, newPath)).toBe(expected);
  });

  it('scopes a file by its folder, else the pane folder', () => {
    expect(directoryPresentationScope('/a/b/file.txt')).toBe('/a/b');
    expect(resolveInspectorDirectoryPresentationScope('/a/b/file.txt', '/z')).toBe('/a/b');
    expect(resolveInspectorDirectoryPresentationScope(null, '/z/./y/')).toBe('/z/y');
  });
});

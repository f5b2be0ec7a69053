import { describe, expect, it } from 'vitest';
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { SavedWorkspaceView } from '$app_core/folder-presentation/saved-workspace-view';
import {
  collectSavedViewSubdirectoryScopes,
  propagateSavedViewToSubdirectories,
  type SavedViewPropagationDeps,
} from './saved-view-propagation';

const dir = (path: string): FileEntry => ({ name: path.split('/').pop()!, path, is_dir: true, is_file: false, size: 0 });
const file = (path: string): FileEntry => ({ name: path.split('/').pop()!, path, is_dir: false, is_file: true, size: 1 });

function tree() {
  const listing: Record<string, FileEntry[]> = {
    '/r': [dir('/r/a'), dir('/r/.hidden'), file('/r/f.txt'), dir('/r/b')],
    '/r/a': [dir('/r/a/deep')],
    '/r/a/deep': [],
    '/r/b': [],
    '/r/.hidden': [dir('/r/.hidden/x')],
  };
  const views: Record<string, SavedWorkspaceView[]> = { '/r/b': [{ id: 'x', name: ' Board ' }] };
  let n = 0;
  const failSave = new Set<string>();
  const deps: SavedViewPropagationDeps = {
    readDirectory: async (p) => {
      if (!(p in listing)) throw 'Directory does not exist';
      return listing[p];
    },
    isVisible: (e) => !e.name.startsWith('.'),
    listProfileViews: async (p) => views[p] ?? [],
    saveProfileView: async (p, v) => {
      if (failSave.has(p)) throw failSave.size > 1 ? '' : 'disk full';
      (views[p] ??= []).push(v);
    },
    newId: () => `new-${++n}`,
  };
  return { deps, listing, views, failSave };
}

const board: SavedWorkspaceView = { id: 'src', name: 'Board', viewMode: 'grid', sortCriteria: [{ property: 'size', order: 'desc' }] };

describe('copying a view into sub-folders', () => {
  it('collects visible sub-folders, one level or breadth-first at every depth, never the scope', async () => {
    const { deps } = tree();
    expect(await collectSavedViewSubdirectoryScopes('/r', 'immediate', deps)).toEqual(['/r/a', '/r/b']);
    expect(await collectSavedViewSubdirectoryScopes('/r', 'nested', deps)).toEqual(['/r/a', '/r/b', '/r/a/deep']);
    expect(await collectSavedViewSubdirectoryScopes('/r', 'nested', deps, () => true)).toBeNull();
  });

  it('adds copies with new ids, skips folders with a view of the same trimmed name, records failures and goes on', async () => {
    const { deps, views, failSave } = tree();
    failSave.add('/r/a');
    const progress: string[] = [];
    const summary = await propagateSavedViewToSubdirectories('/r', board, 'nested', deps, {
      onProgress: (p) => progress.push(`${p.index}/${p.total} ${p.path}`),
    });
    expect(summary).toEqual({
      added: 1,
      skippedByName: 1,
      failures: [{ path: '/r/a', error: 'disk full' }],
      notProcessed: 0,
      cancelled: false,
      affectedScopes: ['/r/a/deep'],
    });
    expect(progress).toEqual(['1/3 /r/a', '2/3 /r/b', '3/3 /r/a/deep']);
    expect(views['/r/a/deep']).toEqual([{ ...board, id: 'new-2' }]);
    expect(views['/r/b']).toHaveLength(1);
  });

  it('stops before the next target when cancelled and reports a failed collection for the scope', async () => {
    const { deps } = tree();
    let seen = 0;
    const summary = await propagateSavedViewToSubdirectories('/r', board, 'nested', deps, {
      onProgress: () => void seen++,
      isCancelled: () => seen >= 1,
    });
    expect(summary).toMatchObject({ added: 1, cancelled: true, notProcessed: 2 });
    expect(await propagateSavedViewToSubdirectories('/r', board, 'immediate', deps, { isCancelled: () => true })).toEqual({
      added: 0,
      skippedByName: 0,
      failures: [],
      notProcessed: 0,
      cancelled: true,
      affectedScopes: [],
    });
    expect(await propagateSavedViewToSubdirectories('/missing', board, 'immediate', deps)).toMatchObject({
      failures: [{ path: '/missing', error: 'Directory does not exist' }],
    });
  });

  it('names an empty failure "Unknown error"', async () => {
    const { deps, failSave } = tree();
    failSave.add('/r/a').add('/r/b');
    const summary = await propagateSavedViewToSubdirectories('/r', { ...board, name: 'Other' }, 'immediate', deps);
    expect(summary.failures).toEqual([
      { path: '/r/a', error: 'Unknown error' },
      { path: '/r/b', error: 'Unknown error' },
    ]);
  });
});

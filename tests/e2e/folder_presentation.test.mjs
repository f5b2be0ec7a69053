// The folder presentation commands from the page: header flags with their revision check, a folder
// moved on disk, and observations of a registered Folder.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, renameSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

async function failure(p) {
  try {
    await p;
  } catch (e) {
    return String(e.message ?? e);
  }
  return '(no failure)';
}

test('headers, relocation and observations of a folder', async () => {
  const k = await startKorvel();
  try {
    await k.invoke('run_startup_updates_cmd');
    const folder = join(k.root, 'Photos');
    mkdirSync(folder);
    const before = await k.invoke('inspect_folder_presentation_cmd', { path: folder });
    assert.equal(before.folderId, null);
    assert.equal(before.fileHeaderHidden, false);
    assert.equal(await k.invoke('set_folder_header_hidden_cmd', { path: folder, expectedRevision: 7, mode: 'page', hidden: false }), null);
    const commit = await k.invoke('set_folder_header_hidden_cmd', { path: folder, expectedRevision: 0, mode: 'file', hidden: true });
    assert.equal(commit.folder.presentationRevision, 1);
    assert.match(await failure(k.invoke('set_folder_header_hidden_cmd', { path: folder, expectedRevision: 0, mode: 'page', hidden: true })),
      /Folder presentation revision conflict: expected 0, current 1/);
    assert.match(await failure(k.invoke('set_folder_header_hidden_cmd', { path: folder, expectedRevision: 1, mode: 'File', hidden: true })),
      /unknown variant `File`/);

    const id = commit.folder.folderId;
    const seen = await k.invoke('observe_folder_cmd', { folderId: id.toUpperCase() });
    assert.deepEqual(
      { id: seen.folderId, root: seen.storageRoot, rev: seen.structuredRevision, members: seen.members, count: seen.observeRefcount },
      { id, root: null, rev: null, members: [], count: 1 },
    );
    assert.deepEqual(Object.keys(seen).sort(), ['displayPath', 'folder', 'folderId', 'members', 'normalizedPath', 'observeRefcount', 'profileRevision', 'storageRoot', 'structuredRevision']);
    assert.equal((await k.invoke('observe_folder_cmd', { folderId: id })).observeRefcount, 2);
    assert.equal(await k.invoke('release_folder_observe_cmd', { folderId: id }), null);
    assert.equal((await k.invoke('observe_folder_cmd', { folderId: id })).observeRefcount, 2);
    assert.match(await failure(k.invoke('observe_folder_cmd', { folderId: 'not-a-uuid' })), /^Invalid Folder ID: /);

    // The folder moves on disk; its Folder follows.
    const moved = join(k.root, 'Pictures');
    renameSync(folder, moved);
    assert.equal(await k.invoke('relocate_folder_path_cmd', { oldPath: folder, newPath: moved }), null);
    const after = await k.invoke('inspect_folder_presentation_cmd', { path: moved });
    assert.equal(after.folderId, id);
    assert.equal(after.fileHeaderHidden, true);
  } finally {
    await k.stop();
  }
});

// The workspace lifecycle commands on the real application, called as the page calls them: a Workspace
// Folder made portable, a copy of it inspected, found by the discovery under home (its progress events
// reaching the page), registered with a new identity and removed again, and the original cleaned up
// once its folder is gone. Answers are compared as the JSON text the channel carries, keys in order.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const FIXTURE = join(dirname(process.env.KORVEL_BIN ?? '.'), 'korvel-test-workspace');
const PROGRESS = 'korvel-colored:workspace-discovery-progress';

/** The answer's text as sent (or the failure text), through the window's bridge. */
function call(k, cmd, args = {}) {
  return k.invokeText(cmd, args);
}

test('a portable Workspace Folder, its copy found under home, opened as a copy and removed', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 20000 });
    const home = realpathSync(k.home);
    const folder = join(home, 'projects', 'notes');
    mkdirSync(folder, { recursive: true });
    writeFileSync(join(folder, 'todo.txt'), 'milk\n');
    execFileSync(FIXTURE, [join(home, '.korvel'), folder], { env: { ...process.env, ASAN_OPTIONS: 'detect_leaks=0' } });

    let r = await call(k, 'make_workspace_portable_cmd', { path: folder });
    assert.ok(r.ok, r.text);
    const id = JSON.parse(r.text).workspaceId;
    assert.equal(
      r.text,
      JSON.stringify({ workspaceId: id, rootPath: folder, storageMode: 'portable', storageRoot: join(folder, '.korvel') }),
    );
    assert.ok(existsSync(join(folder, '.korvel', 'metadata.db')));

    // A copy of the folder carries the same bundle identity.
    const copy = join(home, 'copy-of-notes');
    execFileSync('cp', ['-a', folder, copy]);
    r = await call(k, 'inspect_portable_workspace_cmd', { path: copy });
    assert.equal(r.text, JSON.stringify({ hasPortableBundle: true, folderId: id, hasCollision: true, alreadyRegistered: false }));

    // Discovery walks home and tells the page how far it got; the last event names no folder.
    await k.recordEvents([PROGRESS]);
    r = await call(k, 'discover_workspaces_under_home_cmd', { scanId: 'e2e-scan' });
    assert.ok(r.ok, r.text);
    assert.deepEqual(JSON.parse(r.text), [copy, folder].sort());
    await k.waitFor((name) => (window.__e2eEvents || []).some((e) => e.event === name), { args: [PROGRESS] });
    const events = (await k.recordedEvents()).filter((e) => e.event === PROGRESS);
    const last = events[events.length - 1].payload;
    assert.equal(last.scanId, 'e2e-scan');
    assert.equal(last.foundWorkspaces, 2);
    assert.equal('currentPath' in last, false);

    // Opened as a copy: a new identity; the original keeps its own.
    r = await call(k, 'open_workspace_as_copy_cmd', { path: copy });
    assert.ok(r.ok, r.text);
    const copied = JSON.parse(r.text).workspaceId;
    assert.notEqual(copied, id);
    assert.equal(
      r.text,
      JSON.stringify({ workspaceId: copied, rootPath: copy, storageRoot: join(copy, '.korvel'), tagCapsuleConflicts: [] }),
    );
    r = await call(k, 'open_workspace_as_copy_cmd', { path: folder });
    assert.equal(JSON.parse(r.text).workspaceId, id);

    // Remove Workspace Data: the copy's bundle goes, its files stay.
    r = await call(k, 'remove_workspace_cmd', { workspaceId: copied });
    assert.deepEqual(r, { ok: true, text: 'null' });
    assert.deepEqual(readdirSync(copy), ['todo.txt']);
    assert.equal(readFileSync(join(copy, 'todo.txt'), 'utf8'), 'milk\n');

    // The original's folder vanishes: the cleanup forgets it (a portable folder's data is its own).
    rmSync(folder, { recursive: true });
    r = await call(k, 'preview_missing_workspace_cleanup_cmd');
    assert.equal(r.text, '{"candidateCount":1,"trashBundleCount":0,"registryOnlyCount":1}');
    r = await call(k, 'cleanup_missing_workspaces_cmd');
    assert.equal(r.text, '{"removedCount":1,"trashedBundleCount":0,"registryOnlyCount":1,"failures":[]}');
    r = await call(k, 'preview_missing_workspace_cleanup_cmd');
    assert.equal(r.text, '{"candidateCount":0,"trashBundleCount":0,"registryOnlyCount":0}');
  } finally {
    await k.stop();
  }
});

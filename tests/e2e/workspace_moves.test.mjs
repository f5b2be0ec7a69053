// Workspace Folder members keep their data through moves on the real app: the explorer's move of many
// files into a subfolder while the folder is open in the window (its watch asks for reconciles all the
// while), then a shell `mv` made by another process, followed by the app's own reconcile. Every file's
// Number cell is read back through the app's command at its new path.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { openFolder } from './lib/window.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** Waits until workspace access answers (it is set when the application becomes Ready). */
async function ready(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
  const until = Date.now() + 15000;
  for (;;) {
    try {
      await k.invoke('list_workspace_folder_summaries_cmd');
      return;
    } catch (e) {
      if (!/unavailable until Ready/.test(String(e.message)) || Date.now() > until) throw e;
      await sleep(200);
    }
  }
}

test('moved files keep their cells: the explorer moving 300 files with the folder open, and a shell mv', async () => {
  const k = await startKorvel();
  try {
    const ws = join(realpathSync(k.home), 'Moves');
    mkdirSync(join(ws, 'sorted'), { recursive: true });
    const files = Array.from({ length: 300 }, (_, i) => `f${i}.md`);
    files.forEach((f, i) => writeFileSync(join(ws, f), `# ${i}\n`));
    await ready(k);
    await k.invoke('init_workspace_cmd', { path: ws, name: 'Moves' });
    const n = await k.invoke('create_property_cmd', { workspacePath: ws, name: 'n', displayName: 'N', propertyType: 'number' });
    for (const [i, f] of files.entries())
      await k.invoke('set_file_property_value_cmd', { workspacePath: ws, filePath: join(ws, f), filename: f, propertyId: n.id, value: { valueNumber: i } });
    const value = (path) => k.invoke('get_file_property_value_cmd', { workspacePath: ws, filePath: path, propertyId: n.id });
    await openFolder(k, ws);

    const moved = await k.invoke('move_files_cmd', { sources: files.map((f) => join(ws, f)), destDir: join(ws, 'sorted'), conflictResolution: 'rename' });
    assert.deepEqual(moved.filter((m) => !m.success || m.error), []);
    const after = await k.invoke('reconcile_workspace_cmd', { path: ws });
    assert.equal(after.indexed, 0);
    assert.equal(after.missing, 0);
    let kept = 0;
    for (const [i, f] of files.entries()) if ((await value(join(ws, 'sorted', f)))?.valueNumber === i) kept++;
    assert.equal(kept, files.length);

    // Another process renames and moves files behind the app's back.
    execFileSync('mv', [join(ws, 'sorted'), join(ws, 'archive')]);
    const renamed = await k.invoke('reconcile_workspace_cmd', { path: ws });
    assert.deepEqual([renamed.indexed, renamed.missing, renamed.unwalked], [0, 0, []]);
    execFileSync('mv', [join(ws, 'archive', 'f7.md'), join(ws, 'seven.md')]);
    const out = await k.invoke('reconcile_workspace_cmd', { path: ws });
    assert.deepEqual([out.indexed, out.missing], [0, 0]);
    assert.deepEqual(await value(join(ws, 'seven.md')), { valueNumber: 7 });
    assert.deepEqual(await value(join(ws, 'archive', 'f8.md')), { valueNumber: 8 });
  } finally {
    await k.stop();
  }
});

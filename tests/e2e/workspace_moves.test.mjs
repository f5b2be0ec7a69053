// Workspace Folder members keep their data through moves on the real app: the explorer's move of many
// files into a subfolder while the folder is open in the window (its watch asks for reconciles all the
// while), then a shell `mv` made by another process, followed by the app's own reconcile. Every file's
// Number cell is read back through the app's command at its new path; and a shell mv while the folder
// is shown in the Details view, which the window must show with the cell kept.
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

test('a shell mv while the folder is shown: the window shows the moved file with its cell, with no reconcile asked for', async () => {
  const k = await startKorvel();
  try {
    const ws = join(realpathSync(k.home), 'Shown');
    mkdirSync(join(ws, 'later'), { recursive: true });
    const files = ['one.md', 'two.md', 'three.md'];
    files.forEach((f, i) => writeFileSync(join(ws, f), `# ${i + 1}\n`));
    await ready(k);
    await k.invoke('init_workspace_cmd', { path: ws, name: 'Shown' });
    await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().state.refreshWorkspaceFolderSummaries());
    await openFolder(k, ws);
    await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.propertyDefsKnown === true, { timeout: 15000 });
    // The property and its values are made through the pane, as its Add Property and cells make them,
    // so the Details view shows the column.
    const id = await k.exec(async (ws, files) => {
      const manager = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace;
      const p = await manager.createProperty('Rank', 'number');
      if (!p) return null;
      for (const [i, f] of files.entries()) if (!(await manager.setPropertyValue(`${ws}/${f}`, f, p.id, { valueNumber: i + 1 }))) return null;
      return p.id;
    }, ws, files);
    assert.ok(id, 'the property and its values are made');
    const cell = (name) =>
      k.exec(
        (name, column) => {
          const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/' + name));
          return row ? (row.querySelector(`[data-column="${column}"]`)?.textContent ?? '').trim() : null;
        },
        name,
        `prop_${id}`,
      );
    await k.waitFor((column) => [...document.querySelectorAll(`[data-testid="explorer-pane"] [data-testid="file-row"] [data-column="${column}"]`)].some((c) => c.textContent.trim() === '2'), {
      args: [`prop_${id}`],
      timeout: 15000,
    });

    // Another program renames one file and moves another into a subfolder; the app is told only by
    // the folder's watch.
    execFileSync('mv', [join(ws, 'two.md'), join(ws, 'second.md')]);
    execFileSync('mv', [join(ws, 'three.md'), join(ws, 'later', 'three.md')]);
    await k.waitFor((column) => {
      const rows = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')];
      const renamed = rows.find((r) => r.getAttribute('data-path').endsWith('/second.md'));
      return !!renamed && renamed.querySelector(`[data-column="${column}"]`)?.textContent.trim() === '2' && !rows.some((r) => r.getAttribute('data-path').endsWith('/three.md'));
    }, { args: [`prop_${id}`], timeout: 20000 });
    assert.equal(await cell('one.md'), '1');
    // The moved file kept its value at its new place, and nothing was catalogued twice or lost.
    const value = (path) => k.invoke('get_file_property_value_cmd', { workspacePath: ws, filePath: path, propertyId: id });
    assert.deepEqual(await value(join(ws, 'later', 'three.md')), { valueNumber: 3 });
    const again = await k.invoke('reconcile_workspace_cmd', { path: ws });
    assert.deepEqual([again.indexed, again.missing], [0, 0]);
  } finally {
    await k.stop();
  }
});

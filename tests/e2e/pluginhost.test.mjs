// The plugin host on the real application: the File module previews a text file, Recents keeps its
// entries across a restart, and the plugin database's statement filter agrees with the native
// authorizer on one table of cases.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { spawnSync } from 'node:child_process';
import { startKorvel } from './lib/driver.mjs';

const ready = () => document.querySelector('[data-shell-state="ready"]') !== null;
const cases = JSON.parse(readFileSync(new URL('../../ui/src/plugins/host/database/statement-cases.json', import.meta.url), 'utf8'));

async function screenshot(k, name) {
  // Let the window paint what the page now holds.
  await k.exec(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(r, 300)))));
  const file = join(tmpdir(), `korvel-${process.pid}-${name}.png`);
  writeFileSync(file, await k.screenshot());
  console.log(`screenshot: ${file}`);
}

async function commandExists(k, cmd, args) {
  try {
    await k.invoke(cmd, args);
    return true;
  } catch (e) {
    return !String(e.message ?? e).includes(`Command ${cmd} not found`);
  }
}

test('the File module in the right dock previews the selected text file', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 20000 });
    const dir = join(k.root, 'files');
    mkdirSync(dir, { recursive: true });
    const file = join(dir, 'notes.txt');
    writeFileSync(file, 'first line\nsecond line with ünïcode\n');

    await k.waitFor(() => document.querySelector('[data-dock="right"] [data-file-panel]')?.textContent.includes('No file selected'));
    // The right dock's surface is the File module's own (other modules of the dock come later).
    assert.equal(await k.exec(() => document.querySelector('[data-dock="right"] .kor-module-surface').innerText.includes('Module unavailable')), false);

    await k.exec((path) => {
      const host = window.__KORVEL_PLUGIN_HOST__;
      const pane = host.core().inspectorExplorerPane;
      host.events.emit('core.selection.changed', { paneId: pane ? pane.id : 'none', paths: [path] });
    }, file);
    await k.waitFor(() => document.querySelector('[data-dock="right"] [data-preview-provider="korvel.text.preview"]') !== null);

    if (await commandExists(k, 'read_text_file_cmd', { path: file })) {
      await k.waitFor(() => document.querySelector('[data-dock="right"] [data-text-preview]')?.textContent.includes('second line with ünïcode'));
    } else {
      // Until the file content commands are in this build, the preview says why it cannot read.
      await k.waitFor(() => document.querySelector('[data-dock="right"] [data-file-panel]')?.textContent.includes('Command read_text_file_cmd not found'));
    }
    await screenshot(k, 'file-module-text-preview');
  } finally {
    await k.stop();
  }
});

test('Recents keeps a visited folder across a restart', async () => {
  const first = await startKorvel();
  const root = first.root;
  const visited = join(root, 'home', 'Projects', 'korvel-notes');
  mkdirSync(visited, { recursive: true });
  try {
    await first.waitFor(ready, { timeout: 20000 });
    await first.exec(async (path) => {
      const host = window.__KORVEL_PLUGIN_HOST__;
      host.modules().addModule('left', 'recents');
      host.events.emit('core.navigation.changed', { path, paneId: 'e2e' });
      await host.modules().flush();
    }, visited);
    await first.waitFor((p) => document.querySelector(`[data-dock="left"] [data-recent-path="${p}"]`) !== null, { args: [visited] });
    await first.exec(() => window.__KORVEL_PLUGIN_HOST__.modules().flush());
  } finally {
    await first.stop({ keepRoot: true });
  }

  const k = await startKorvel({ root });
  try {
    await k.waitFor(ready, { timeout: 20000 });
    await k.waitFor((p) => {
      const row = document.querySelector(`[data-dock="left"] [data-recent-path="${p}"]`);
      return row && row.textContent.includes('korvel-notes') && row.textContent.includes('Just now');
    }, { args: [visited], timeout: 15000 });
    const rows = await k.invoke('plugin_database_select_cmd', { sql: 'SELECT path, type FROM p_korvel_recents_recents', params: [] });
    assert.deepEqual(rows, [{ path: visited, type: 'directory' }]);
    await screenshot(k, 'recents-after-restart');
  } finally {
    await k.stop();
    spawnSync('rm', ['-rf', root]);
  }
});

test('the statement filter and the native authorizer agree on one table of cases', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 20000 });
    const pluginId = cases.pluginId;
    // The plugin's tables, made the way its preparation makes them (names by the shared prefix rule).
    const owner = await k.invoke('plugin_database_begin_cmd', { pluginId });
    for (const sql of [
      'CREATE TABLE IF NOT EXISTS p_acme_my__tool_tasks (id INTEGER PRIMARY KEY AUTOINCREMENT, title TEXT, done INTEGER, list_id INTEGER)',
      'CREATE TABLE IF NOT EXISTS p_acme_my__tool_lists (id INTEGER PRIMARY KEY, name TEXT)',
    ])
      await k.invoke('plugin_database_execute_cmd', { sql, params: [], transactionOwner: owner, pluginId });
    await k.invoke('plugin_database_finish_cmd', { transactionOwner: owner, commit: true });
    // Another plugin's table, for the reads the filter refuses and SQLite allows.
    const other = await k.invoke('plugin_database_begin_cmd', { pluginId: 'other.app' });
    await k.invoke('plugin_database_execute_cmd', { sql: 'CREATE TABLE p_other_app_t (x)', params: [], transactionOwner: other, pluginId: 'other.app' });
    await k.invoke('plugin_database_finish_cmd', { transactionOwner: other, commit: true });

    const disagreements = [];
    for (const c of cases.cases) {
      if (!c.native) continue;
      const sql = c.rewritten ?? c.sql;
      const isRead = /^\s*select\b/i.test(sql);
      let error = null;
      try {
        await k.invoke(isRead ? 'plugin_database_select_cmd' : 'plugin_database_execute_cmd', { sql, params: [], pluginId });
      } catch (e) {
        error = String(e.message ?? e);
      }
      const refused = error !== null;
      if ((c.native === 'refused') !== refused) disagreements.push(`${sql} → ${error ?? 'allowed'} (expected ${c.native})`);
      // Whatever the filter lets through must also pass the native half.
      if (c.rewritten && c.native === 'allowed' && refused) disagreements.push(`filter passes but native refuses: ${sql}`);
    }
    assert.deepEqual(disagreements, []);
  } finally {
    await k.stop();
  }
});

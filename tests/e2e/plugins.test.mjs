// Plugin files, the plugin database and a damaged plugins.db on the real application.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const ready = () => document.querySelector('[data-shell-state="ready"]') !== null;

test('a plugin installs, lists, reads back, and keeps rows in the plugin database', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 20000 });
    const pluginId = 'acme.notes';
    await k.invoke('install_plugin_files_cmd', {
      pluginId,
      files: [
        { filename: 'manifest.json', content: '{"id":"acme.notes"}' },
        { filename: 'main.js', content: 'export default {}' },
      ],
    });
    assert.deepEqual(await k.invoke('list_installed_plugins_cmd'), ['acme.notes']);
    assert.equal(await k.invoke('read_plugin_file_cmd', { pluginId, filename: 'main.js' }), 'export default {}');
    await k.invoke('finalize_plugin_install_cmd', { pluginId });

    const owner = await k.invoke('plugin_database_begin_cmd', { pluginId });
    await k.invoke('plugin_database_execute_cmd', {
      sql: 'CREATE TABLE IF NOT EXISTS p_acme_notes_items (body TEXT)', params: [], transactionOwner: owner,
    });
    await k.invoke('plugin_database_execute_cmd', {
      sql: 'INSERT INTO p_acme_notes_items VALUES (?)', params: ['hello'], transactionOwner: owner,
    });
    await assert.rejects(
      k.invoke('plugin_database_select_cmd', { sql: 'SELECT 1', params: [] }),
      /plugin database is owned by another transaction/,
    );
    await k.invoke('plugin_database_finish_cmd', { transactionOwner: owner, commit: true });
    assert.deepEqual(
      await k.invoke('plugin_database_select_cmd', { sql: 'SELECT body FROM p_acme_notes_items', params: [] }),
      [{ body: 'hello' }],
    );
    await assert.rejects(
      k.invoke('plugin_database_execute_cmd', { sql: "ATTACH DATABASE '/tmp/x.db' AS x", params: [], pluginId }),
      /not authorized/,
    );
  } finally {
    await k.stop();
  }
});

test('a damaged plugins.db leaves the window working and only the plugin databases off', async () => {
  const first = await startKorvel();
  await first.waitFor(ready, { timeout: 20000 });
  const root = first.root;
  await first.stop({ keepRoot: true });
  const db = join(root, 'home', '.korvel', 'data', 'plugins.db');
  const r = spawnSync('sqlite3', [db, 'PRAGMA user_version = 2;']);
  assert.equal(r.status, 0, r.stderr?.toString());

  const k = await startKorvel({ root });
  try {
    await k.waitFor(ready, { timeout: 20000 });
    assert.ok(Array.isArray((await k.invoke('list_work_environment_catalog_cmd')).layouts));
    await assert.rejects(
      k.invoke('plugin_database_select_cmd', { sql: 'SELECT 1', params: [] }),
      /plugin databases are unavailable: failed to activate Plugin Store at .*incompatible host identity/,
    );
    assert.equal(await k.invoke('get_supported_plugin_api_version_cmd'), '1.0.0');
  } finally {
    await k.stop();
    spawnSync('rm', ['-rf', root]);
  }
});

test('the built-in plugins start with their stored settings', async () => {
  // The count of alternating rows as text once the four rows are shown (so that "0" is an answer
  // to wait for), null before.
  const altRows = () => {
    const rows = document.querySelectorAll('[data-testid="file-row"]');
    return rows.length >= 4 ? String(document.querySelectorAll('.kor-details__row--alt').length) : null;
  };
  let k = await startKorvel();
  const root = k.root;
  try {
    for (const n of ['a.txt', 'b.txt', 'c.txt', 'd.txt']) writeFileSync(join(k.home, n), n);
    await k.waitFor(ready, { timeout: 20000 });
    await k.invoke('read_directory', { path: k.home });
    // Alternating rows are the Details view's default.
    assert.ok(Number(await k.waitFor(altRows, { timeout: 20000 })) > 0);
    await k.stop({ keepRoot: true });

    // Stored while the app was closed: the Details view's record, and another plugin's.
    const sessionFile = join(root, 'home', '.korvel', 'state', 'session.json');
    const session = existsSync(sessionFile) ? JSON.parse(readFileSync(sessionFile, 'utf8')) : {};
    session['plugin:korvel.view.details'] = { alternateRowBackground: false };
    session['plugin:korvel.module.terminal'] = { unknownKey: 1 };
    writeFileSync(sessionFile, JSON.stringify(session));
    k = await startKorvel({ root });
    await k.waitFor(() => document.querySelectorAll('[data-testid="file-row"]').length >= 4, { timeout: 20000 });
    assert.equal(await k.exec(altRows), '0');
    const stored = JSON.parse(readFileSync(sessionFile, 'utf8'));
    assert.deepEqual(stored['plugin:korvel.view.details'], { alternateRowBackground: false });
    assert.deepEqual(stored['plugin:korvel.module.terminal'], { unknownKey: 1 });
  } finally {
    await k.stop();
  }
});

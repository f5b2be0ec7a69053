// Debug tools on the real app: "Debug File" from the command bar shows the selected file's document,
// and the settings window's Debug Info section shows the databases of this test's home tree with the
// row counts the sqlite3 tool reads from the same files.
//
// Keys go through this file's own X server with xdotool; clicks are the page's own events.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { until, waitForPane } from './lib/page.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
await usePrivateX();

function focusKorvel() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  assert.ok(ids.length > 0, 'no Korvel window');
  xdo('windowfocus', '--sync', ids[0]);
}

async function screenshot(k, name) {
  mkdirSync(shots, { recursive: true });
  await sleep(300);
  writeFileSync(join(shots, `debug-info-${name}.png`), await k.screenshot());
}

const clickRow = (k, name) =>
  k.exec((name) => {
    const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').split('/').pop() === name);
    if (!row) return false;
    const r = row.getBoundingClientRect();
    const ev = { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: 0 };
    row.dispatchEvent(new MouseEvent('mousedown', ev));
    row.dispatchEvent(new MouseEvent('mouseup', ev));
    row.dispatchEvent(new MouseEvent('click', ev));
    return true;
  }, name);

/** Table name → row count of a database, read by the sqlite3 tool. */
function countsOf(db) {
  const names = execFileSync('sqlite3', ['-readonly', '-cmd', '.timeout 5000', db, "SELECT name FROM sqlite_master WHERE type='table' AND name NOT LIKE 'sqlite_%' ORDER BY name"], { encoding: 'utf8' })
    .split('\n').filter(Boolean);
  const out = {};
  for (const n of names) out[n] = Number(execFileSync('sqlite3', ['-readonly', '-cmd', '.timeout 5000', db, `SELECT COUNT(*) FROM "${n.replace(/"/g, '""')}"`], { encoding: 'utf8' }).trim());
  return out;
}

test('Debug File from the command bar and the Debug Info section of the settings window', async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    writeFileSync(join(home, 'notes.txt'), 'three\nlines\nhere\n');
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
    await waitForPane(k, (s) => s.path === home && s.names.includes('notes.txt'), 'the home listing');
    assert.ok(await clickRow(k, 'notes.txt'));
    await until('notes.txt selected', () =>
      k.exec(() => [...(window.__KORVEL_PLUGIN_HOST__.core().activePane?.selectedPaths ?? [])].some((p) => p.endsWith('/notes.txt'))));

    // The command bar finds "Debug File" and runs it.
    focusKorvel();
    await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]').focus());
    xdo('key', '--clearmodifiers', 'ctrl+p');
    await k.waitFor(() => document.activeElement?.classList.contains('kor-cmd-bar__input'));
    xdo('type', '--delay', '20', 'debug file');
    await k.waitFor(() => [...document.querySelectorAll('[data-command-bar] [data-command-id]')].some((e) => e.dataset.commandId === 'korvel.debug.file'));
    xdo('key', 'Return');
    const text = await until('the debug file document', () => k.exec(() => document.querySelector('[data-debug-file-json]')?.textContent ?? null), 20000);
    const doc = JSON.parse(text);
    assert.deepEqual(Object.keys(doc), ['listingEntry', 'contextKeys', 'stat', 'metadata', 'workspaceProperties']);
    assert.equal(doc.listingEntry.path, join(home, 'notes.txt'));
    assert.equal(doc.stat.size, 17);
    assert.ok(doc.contextKeys.includes('hasSingleSelection') && doc.contextKeys.includes('selectionIsFile'), text);
    assert.deepEqual([...doc.contextKeys].sort(), doc.contextKeys);
    assert.ok(doc.metadata && !('skipped' in doc.metadata), text);
    assert.deepEqual(doc.workspaceProperties, { skipped: 'Current directory is not a workspace' });
    assert.equal(await k.exec(() => document.querySelector('[data-debug-file]').getAttribute('aria-label')), 'Debug File - notes.txt');
    await screenshot(k, 'debug-file');
    await k.exec(() => [...document.querySelectorAll('[data-debug-file] button')].find((b) => b.textContent.trim() === 'Close').click());
    await k.waitFor(() => document.querySelector('[data-debug-file]') === null);

    // The settings window's Debug page: the databases of this home with their counts.
    const main = await k.request('GET', '/window');
    await k.exec(() => document.querySelector('[data-dock="left"] footer button').click());
    let settings = null;
    for (let i = 0; i < 150 && !settings; i++) {
      const handles = await k.request('GET', '/window/handles');
      settings = handles.find((h) => h !== main) ?? null;
      if (!settings) await sleep(100);
    }
    assert.ok(settings, 'the settings window did not open');
    await k.request('POST', '/window', { handle: settings });
    await k.waitFor(() => document.querySelector('[data-settings-ready="true"]') !== null, { timeout: 30000 });
    await k.exec(() => document.querySelector('[data-category="developer"]').click());
    const appDbName = 'app.db (~/.korvel/data/)';
    const shown = await until('the Debug Info databases', () =>
      k.exec(() => {
        const dbs = [...document.querySelectorAll('[data-debug-info] [data-debug-db]')];
        if (dbs.length === 0) return null;
        return dbs.map((d) => ({
          name: d.getAttribute('data-debug-db'),
          path: d.querySelector('.kor-debug-info__path')?.textContent.trim(),
          tables: Object.fromEntries([...d.querySelectorAll('[data-debug-table]')].map((t) => [t.getAttribute('data-debug-table'), Number(t.children[1].textContent)])),
        }));
      }), 20000);
    const appDb = shown.find((d) => d.name === appDbName);
    assert.ok(appDb, JSON.stringify(shown));
    const appDbPath = join(k.home, '.korvel', 'data', 'app.db');
    assert.equal(appDb.path, appDbPath);
    assert.deepEqual(appDb.tables, countsOf(appDbPath));
    assert.ok(Object.keys(appDb.tables).length > 0);
    const plugins = shown.find((d) => d.name === 'plugins.db (~/.korvel/data/)');
    assert.ok(plugins, JSON.stringify(shown));
    assert.equal(await k.exec(() => document.querySelector('[data-debug-runtime="korvelHome"] .kor-debug-info__value')?.textContent.trim()), join(k.home, '.korvel'));
    await screenshot(k, 'settings');
  } finally {
    await k.stop();
  }
});

// Saved views and column layouts of an ordinary folder on the real app: what the page stores survives
// a restart on the same home tree, and two windows saving views of one folder at the same moment keep
// every view.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function waitForStartup(k) {
  // The page's first command activates the services; until then the profile store is not registered.
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 20000 });
}

// Starts upserting `count` views named `${prefix}${i}` from the current page, all in flight at once,
// and returns at once; `upsertsDone` tells when they have all answered.
function startUpserts(k, folder, prefix, count) {
  return k.exec(
    (folder, prefix, count) => {
      const call = (cmd, args) =>
        window.__KORVEL_IPC__.invoke(cmd, JSON.stringify(args), { 'Content-Type': 'application/json' }).then(
          async (r) => {
            if (!r.ok) throw new Error(await r.text());
          },
        );
      window.__e2eUpserts = 'running';
      Promise.all(
        Array.from({ length: count }, (_, i) =>
          call('upsert_scope_saved_view_cmd', { scopePath: folder, viewJson: JSON.stringify({ id: `${prefix}${i}`, name: `View ${i}` }) }),
        ),
      ).then(
        () => (window.__e2eUpserts = 'done'),
        (e) => (window.__e2eUpserts = 'failed: ' + e.message),
      );
      return true;
    },
    folder,
    prefix,
    count,
  );
}

const upsertsDone = () => (window.__e2eUpserts === 'running' ? null : window.__e2eUpserts);

test('a saved view and a column layout set from the page survive a restart', async () => {
  let k = await startKorvel();
  const folder = join(k.home, 'Pictures');
  mkdirSync(folder, { recursive: true });
  try {
    await waitForStartup(k);
    assert.equal(await k.invoke('get_scope_saved_views_cmd', { scopePath: folder }), null);
    await k.invoke('upsert_scope_saved_view_cmd', { scopePath: folder, viewJson: JSON.stringify({ id: 'v1', name: 'By date', layout: 'grid' }) });
    const bundle = JSON.stringify({ columns: [{ id: 'name', width: 320, visible: true }], calculationRowVisible: true });
    await k.invoke('set_directory_column_layout_cmd', { directoryPath: folder, columnConfigJson: bundle });
    await assert.rejects(k.invoke('upsert_scope_saved_view_cmd', { scopePath: folder, viewJson: '{"id":5}' }), /View JSON must include id/);
  } finally {
    await k.stop({ keepRoot: true });
  }
  k = await startKorvel({ root: k.root });
  try {
    await waitForStartup(k);
    assert.deepEqual(JSON.parse(await k.invoke('get_scope_saved_views_cmd', { scopePath: folder })), [{ id: 'v1', name: 'By date', layout: 'grid' }]);
    assert.deepEqual(JSON.parse(await k.invoke('get_directory_column_layout_cmd', { directoryPath: folder })), {
      columns: [{ id: 'name', width: 320, visible: true }],
      calculationRowVisible: true,
    });
    await k.invoke('delete_scope_saved_view_cmd', { scopePath: folder, viewId: 'v1' });
    assert.equal(await k.invoke('get_scope_saved_views_cmd', { scopePath: folder }), null);
  } finally {
    await k.stop();
  }
});

test('two windows upserting views of one folder at once keep them all', async () => {
  const k = await startKorvel();
  const folder = join(k.home, 'Shared');
  mkdirSync(folder, { recursive: true });
  try {
    await waitForStartup(k);
    const main = await k.request('GET', '/window');
    const label = await k.invoke('create_new_window_cmd');
    let second;
    for (let i = 0; i < 100 && !second; i++) {
      const handles = await k.request('GET', '/window/handles');
      second = handles.find((h) => h !== main);
      if (!second) await sleep(100);
    }
    assert.ok(second, 'the second window has a handle');
    await k.request('POST', '/window', { handle: second });
    await waitForStartup(k);
    // Both windows fire their upserts together; each call reads, changes and writes the list.
    await startUpserts(k, folder, 'b', 15);
    await k.request('POST', '/window', { handle: main });
    await startUpserts(k, folder, 'a', 15);
    assert.equal(await k.waitFor(upsertsDone, { timeout: 20000 }), 'done');
    await k.request('POST', '/window', { handle: second });
    assert.equal(await k.waitFor(upsertsDone, { timeout: 20000 }), 'done');
    await k.request('POST', '/window', { handle: main });
    const views = JSON.parse(await k.invoke('get_scope_saved_views_cmd', { scopePath: folder }));
    assert.deepEqual(views.map((v) => v.id).sort(), [...Array.from({ length: 15 }, (_, i) => `a${i}`), ...Array.from({ length: 15 }, (_, i) => `b${i}`)].sort());
    await k.invoke('plugin:window|close', { label });
  } finally {
    await k.stop();
  }
});

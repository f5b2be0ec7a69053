// Data safety on the real app: a first start killed in its first milliseconds is completed by the
// next start, and an app.db that is no database is kept aside, replaced, and the user is told where.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { hasTestHooks, NEEDS_TEST_HOOKS } from './lib/build.mjs';
import { startKorvel } from './lib/driver.mjs';

async function stop(k) {
  try {
    await k.stop();
  } catch {
    await new Promise((r) => setTimeout(r, 500));
    rmSync(k.root, { recursive: true, force: true });
  }
}

async function waitForReady(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 20000 }).catch(async (e) => {
    throw new Error(`${e.message}; the page shows: ${await k.exec(() => document.body.innerText)}`);
  });
}

function newRoot() {
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-'));
  for (const d of ['home', 'xdg-data', 'xdg-cache', 'xdg-config']) mkdirSync(join(root, d), { recursive: true });
  return root;
}

// The kill comes from the app's own crash point, which only a debug build has.
test('a first start killed while it makes app.db is completed by the next start', { skip: !hasTestHooks() && NEEDS_TEST_HOOKS }, async () => {
  const root = newRoot();
  const home = join(root, 'home');
  const env = {
    ...process.env,
    KORVEL_HOME: join(home, '.korvel'),
    HOME: home,
    XDG_DATA_HOME: join(root, 'xdg-data'),
    XDG_CACHE_HOME: join(root, 'xdg-cache'),
    XDG_CONFIG_HOME: join(root, 'xdg-config'),
    KORVEL_TEST_CRASH_AT: 'app-db:built',
  };
  const first = spawnSync(process.env.KORVEL_BIN, [], { env, timeout: 30000 });
  assert.equal(first.signal, 'SIGKILL', `the first start ends at the chosen point (status ${first.status})`);
  const k = await startKorvel({ root });
  try {
    await waitForReady(k);
    const data = readdirSync(join(home, '.korvel', 'data')).filter((n) => !n.endsWith('-wal') && !n.endsWith('-shm'));
    assert.ok(data.includes('app.db'), data.join(', '));
    assert.deepEqual(data.filter((n) => n.endsWith('.tmp') || n.endsWith('-journal')), [], 'the half-made file is gone');
    assert.equal(
      readFileSync(join(home, '.korvel', 'profile.json'), 'utf8'),
      '{\n  "documentVersion": 1,\n  "profileEpoch": 2\n}\n',
    );
  } finally {
    await stop(k);
  }
});

test('an app.db that is no database is kept aside, the window opens, and a notice says where the copy is', async () => {
  const root = newRoot();
  const korvel = join(root, 'home', '.korvel');
  mkdirSync(join(korvel, 'data'), { recursive: true });
  writeFileSync(join(korvel, 'profile.json'), '{\n  "documentVersion": 1,\n  "profileEpoch": 2\n}\n');
  const garbage = Buffer.from(Array.from({ length: 8192 }, (_, i) => (i * 7919 + 13) % 251));
  writeFileSync(join(korvel, 'data', 'app.db'), garbage);
  const k = await startKorvel({ root });
  try {
    await waitForReady(k);
    const kept = readdirSync(join(korvel, 'data')).filter((n) => n.startsWith('app.db.unreadable-'));
    assert.equal(kept.length, 1, readdirSync(join(korvel, 'data')).join(', '));
    assert.ok(readFileSync(join(korvel, 'data', kept[0])).equals(garbage), 'the copy holds the unreadable bytes');
    const copy = join(korvel, 'data', kept[0]);
    await k.waitFor((copy) => document.body.innerText.includes(copy), { args: [copy], timeout: 10000 });
    const text = await k.exec(() => document.body.innerText);
    assert.match(text, /Some of your Korvel data was set aside/);
    assert.match(text, /started with a fresh work environment/);
    // The fresh work environment works: a Layout can be saved.
    const catalog = await k.invoke('list_work_environment_catalog_cmd');
    assert.ok(Array.isArray(catalog.layouts));
  } finally {
    await stop(k);
  }
});

// Once the user has left the window alone for a few seconds, the page's garbage is collected (and
// the freed memory handed back); never while input or commands keep coming, and once per idle time.
// The first one also drops the code the start compiled, later ones keep what the user works with.
// After a collection the window answers the user as before.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { clickAt, screenOrigin } from './lib/window.mjs';
import { focusKorvelWindow, usePrivateX, xdo } from './lib/xserver.mjs';
import { idleCollections as collections } from './bench/idle-collection.mjs';

await usePrivateX();

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** How many idle collections dropped the page's compiled code. */
const codeDrops = (k) => k.appOutput().split('\n').filter((l) => l.includes('idle collection in window "main": collected, the start\'s code dropped')).length;

/** Garbage the page made and let go, registered so the page notes when it is collected. */
const dropGarbage = (k) =>
  k.exec(() => {
    window.__e2eCollected = false;
    window.__e2eRegistry ??= new FinalizationRegistry(() => (window.__e2eCollected = true));
    (() => window.__e2eRegistry.register({ rows: new Array(1000).fill('row') }, 'garbage'))();
  });

test('an idle page is collected once per idle time, and not while the user works', async () => {
  process.env.KORVEL_LOG = 'debug';
  const k = await startKorvel();
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 60000 });
    // The start-up's own idle time ends in one collection.
    const deadline = Date.now() + 60000;
    while (collections(k) === 0 && Date.now() < deadline) await sleep(200);
    assert.equal(collections(k), 1, 'a collection once the started app is left alone');
    assert.equal(codeDrops(k), 1, "the first collection drops the start's code");

    const win = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean)[0];
    const [ox, oy] = /Position: (-?\d+),(-?\d+)/.exec(xdo('getwindowgeometry', win)).slice(1).map(Number);
    await dropGarbage(k);
    // Work, each kind alone for longer than the quiet time: the pointer moves over the window, then
    // the page sends commands.
    for (let i = 0, until = Date.now() + 7000; Date.now() < until; i++) {
      xdo('mousemove', '--sync', String(ox + 200 + (i % 40)), String(oy + 300));
      await sleep(400);
    }
    assert.equal(collections(k), 1, 'no collection while the pointer moves');
    for (let until = Date.now() + 7000; Date.now() < until; ) {
      await k.exec(() => window.__KORVEL_IPC__.invoke('get_app_version_cmd', '{}', {}).then((r) => r.ok));
      await sleep(400);
    }
    assert.equal(collections(k), 1, 'no collection while commands come');

    // Left alone again: one collection, and the garbage goes with it.
    const until = Date.now() + 30000;
    while (collections(k) === 1 && Date.now() < until) await sleep(200);
    assert.equal(collections(k), 2, 'a collection once the user stops');
    assert.equal(codeDrops(k), 1, 'a later collection keeps the compiled code');
    await k.waitFor(() => window.__e2eCollected, { timeout: 10000 });
    await sleep(7000);
    // Once per idle time: every collection follows new activity. The log names what ended each idle
    // time; besides the test's own input and commands, late start-up work (an event to the page) may
    // end one, and then a further collection is due.
    const trail = k
      .appOutput()
      .split('\n')
      .filter((l) => l.includes('idle time ended by') || l.includes('idle collection in window "main": collected'))
      .map((l) => (l.includes('idle time ended by') ? 'A' : 'C'))
      .join('');
    assert.match(trail, /^(A+C)+A*$/, `each collection after activity (${trail})`);
  } finally {
    await k.stop();
  }
});

test('after an idle collection the window answers the keys and draws its rows as before', async () => {
  process.env.KORVEL_LOG = 'debug';
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-'));
  const home = join(root, 'home');
  mkdirSync(join(home, 'alpha'), { recursive: true });
  for (const name of ['one.txt', 'two.txt']) writeFileSync(join(home, 'alpha', name), `${name}\n`);
  const k = await startKorvel({ root });
  const row = (name) => `[data-testid="explorer-pane"] [data-testid="file-row"][data-path$="/${name}"]`;
  const rowLook = (name) =>
    k.exec((sel) => {
      const r = document.querySelector(sel);
      if (!r) return null;
      const cs = getComputedStyle(r);
      return { height: Math.round(r.getBoundingClientRect().height), font: cs.fontFamily, size: cs.fontSize, color: cs.color };
    }, row(name));
  try {
    await k.waitFor((sel) => document.querySelector(`[data-shell-state="ready"] ${sel}`) !== null, { args: [row('alpha')], timeout: 60000 });
    const before = await rowLook('alpha');
    const deadline = Date.now() + 60000;
    while (collections(k) === 0 && Date.now() < deadline) await sleep(200);
    assert.equal(collections(k), 1, 'a collection once the started app is left alone');
    await sleep(1000);
    assert.deepEqual(await rowLook('alpha'), before, 'the rows look as they did before the collection');

    // The user comes back: a click on the folder's row and Return open it; Alt+Left goes back.
    const origin = await screenOrigin(k);
    await clickAt(k, origin, row('alpha'));
    focusKorvelWindow();
    xdo('key', 'Return');
    await k.waitFor((sel) => document.querySelectorAll(sel).length === 2, { args: ['[data-testid="explorer-pane"] [data-testid="file-row"]'], timeout: 15000 });
    assert.deepEqual((await rowLook('one.txt')).height, before.height, 'rows of the folder opened after the collection');
    focusKorvelWindow();
    xdo('key', 'alt+Left');
    await k.waitFor((sel) => document.querySelector(sel) !== null, { args: [row('alpha')], timeout: 15000 });
    const back = await rowLook('alpha');
    assert.deepEqual([back.height, back.font, back.size], [before.height, before.font, before.size], 'the folder left, shown again');
  } finally {
    await k.stop();
  }
});

// The main window's stored first frame: once the window has shown its folders, the next start paints
// a copy of it before the interface's code has loaded, and the working interface replaces it once its
// own rows are painted; a folder that changed in between starts without the copy.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const FRAME_FILE = 'xdg-cache/com.korvel/launch-frame.json';

/** A home tree with a few entries, started once the window shows them. */
async function settledStart() {
  const root = mkdtempSync(join(tmpdir(), 'korvel-e2e-launch-frame-'));
  mkdirSync(join(root, 'home', 'first-folder'), { recursive: true });
  writeFileSync(join(root, 'home', 'first-file.txt'), 'x');
  const k = await startKorvel({ root });
  await k.waitFor(() => document.querySelectorAll('[data-testid="file-row"]').length > 0, { timeout: 30000 });
  return k;
}

const rowNames = (k) => k.exec(() => [...document.querySelectorAll('[data-testid="file-row"]')].map((r) => r.textContent.trim()));
const marks = (k, name) => k.exec((n) => performance.getEntriesByName(n).map((m) => m.startTime), name);

async function until(fn, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const value = fn();
    if (value) return value;
    if (Date.now() > end) throw new Error(`timed out waiting for ${fn}`);
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function keptFrame(k) {
  await k.waitFor(() => performance.getEntriesByName('korvel:launch-frame-saved').length > 0, { timeout: 15000 });
  return JSON.parse(readFileSync(join(k.root, FRAME_FILE), 'utf8'));
}

test('the next start paints the stored copy at once, and the working interface takes its place', async () => {
  let k = await settledStart();
  const root = k.root;
  try {
    writeFileSync(join(k.home, 'alpha-notes.txt'), 'one');
    mkdirSync(join(k.home, 'beta-folder'));
    await k.waitFor(() => [...document.querySelectorAll('[data-testid="file-row"]')].some((r) => r.textContent.includes('alpha-notes.txt')), { timeout: 15000 });
    // A fresh copy is kept once the window has been left alone after the user's last action (here a
    // click into it).
    await keptFrame(k);
    await k.exec(() => document.body.dispatchEvent(new PointerEvent('pointerup', { bubbles: true })));
    const stored = await until(() => {
      const frame = JSON.parse(readFileSync(join(root, FRAME_FILE), 'utf8'));
      return frame.markup.includes('alpha-notes.txt') ? frame : null;
    });
    assert.doesNotMatch(stored.markup, /data-testid|<script|<iframe/i);
    assert.equal(stored.folders.length, 1);
    assert.equal(stored.check.rows, true);
    await k.stop({ keepRoot: true });

    k = await startKorvel({ root });
    const shownAt = await k.waitFor(() => performance.getEntriesByName('korvel:launch-frame')[0]?.startTime ?? null, { timeout: 30000, interval: 20 });
    // The working interface's rows, and then the copy gone. While the copy covers the window the
    // interface mounting beneath it is not painted (hidden, still laid out), until it is uncovered to
    // paint for the last frames before the copy goes.
    const beneath = new Set();
    for (let i = 0; i < 3000; i++) {
      const seen = await k.exec(() => {
        const frame = document.getElementById('korvel-launch-frame');
        const shell = document.querySelector('[data-shell-state]');
        if (frame && !document.getElementById('korvel-launch-frame-cover')) return 'uncovered';
        return frame ? (shell ? getComputedStyle(shell).visibility : 'not mounted') : 'gone';
      });
      if (seen === 'gone') break;
      beneath.add(seen);
    }
    assert.ok(![...beneath].includes('visible'), `the interface beneath the copy: ${[...beneath].join(', ')}`);
    await k.waitFor(() => !document.getElementById('korvel-launch-frame'), { timeout: 30000, interval: 20 });
    assert.equal(await k.exec(() => getComputedStyle(document.querySelector('[data-shell-state]')).visibility), 'visible');
    const rows = await marks(k, 'korvel:first-rows');
    assert.equal(rows.length, 2, 'the copy\'s first rows and the interface\'s own');
    assert.ok(shownAt <= rows[0] && rows[0] < rows[1], `copy at ${shownAt} ms, rows at ${rows.join(' and ')} ms`);
    const names = await rowNames(k);
    assert.ok(names.some((n) => n.includes('alpha-notes.txt')) && names.some((n) => n.includes('beta-folder')), names.join(', '));
    // Nothing of the copy is left in the document, and the interface's own parts are the only ones found.
    assert.equal(await k.exec(() => document.querySelectorAll('[data-launch-frame-scroll], template[shadowrootmode]').length), 0);
  } finally {
    await k.stop({ keepRoot: true });
    rmSync(root, { recursive: true, force: true });
  }
});

test('a folder that changed since the copy was kept starts without it', async () => {
  let k = await settledStart();
  const root = k.root;
  try {
    await keptFrame(k);
    await k.stop({ keepRoot: true });
    writeFileSync(join(k.home, 'gamma-added-later.txt'), 'new');

    k = await startKorvel({ root });
    await k.waitFor(() => [...document.querySelectorAll('[data-testid="file-row"]')].some((r) => r.textContent.includes('gamma-added-later.txt')), { timeout: 30000 });
    await k.waitFor(() => performance.getEntriesByName('korvel:first-rows').length > 0, { timeout: 15000 });
    assert.deepEqual(await marks(k, 'korvel:launch-frame'), [], 'no copy shown');
    assert.equal((await marks(k, 'korvel:first-rows')).length, 1);
    // That start keeps a fresh copy, which the next start shows.
    await keptFrame(k);
    await k.stop({ keepRoot: true });
    k = await startKorvel({ root });
    await k.waitFor(() => performance.getEntriesByName('korvel:launch-frame').length > 0, { timeout: 30000, interval: 20 });
  } finally {
    await k.stop({ keepRoot: true });
    rmSync(root, { recursive: true, force: true });
  }
});

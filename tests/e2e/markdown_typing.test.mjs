// Markdown typed key by key into the block editor, in the real window with real keys (xdotool), and
// read back from the file on disk: what was typed is what the file holds, whatever the typing speed.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { until } from './lib/page.mjs';
import { pageOrigin, usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ready = () => document.querySelector('[data-shell-state="ready"]') !== null;

function korvelWindow() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  assert.ok(ids.length > 0, 'no Korvel window');
  return ids[ids.length - 1];
}

/** Opens a Markdown file in its file tab and waits for its editable blocks. */
async function openDoc(k, file, content) {
  writeFileSync(file, content);
  await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().center.controller.openModule('page-tab', { subjectPath: p }, {}), file);
  await k.waitFor(
    (p) => document.querySelector(`[data-page-tab-path="${p}"] [data-markdown-preview] .kor-vx-column [contenteditable="true"]`) !== null,
    { timeout: 30000, args: [file] },
  );
}

/** A real click on the editable body of block `index` (or the one whose text starts with a text). */
async function clickBody(k, origin, file, which) {
  for (let attempt = 0; ; attempt++) {
    const c = await k.exec(
      (p, w) => {
        const all = [...document.querySelectorAll(`[data-page-tab-path="${p}"] [data-markdown-preview] .kor-vx-column [contenteditable="true"]`)];
        const el = typeof w === 'number' ? all[w] : all.find((e) => e.textContent.startsWith(w));
        if (!el) return null;
        document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
        el.setAttribute('data-e2e-target', '1');
        el.scrollIntoView({ block: 'center' });
        const r = el.getBoundingClientRect();
        return { x: Math.round(r.left + Math.min(r.width - 4, 40)), y: Math.round(r.top + r.height / 2) };
      },
      file,
      which,
    );
    assert.ok(c, `no block ${which}`);
    xdo('mousemove', '--sync', String(origin.x + c.x), String(origin.y + c.y));
    await sleep(80);
    xdo('click', '1');
    const focused = await k
      .waitFor(() => document.activeElement === document.querySelector('[data-e2e-target]'), { timeout: 3000 })
      .then(() => true, () => false);
    if (focused) return;
    if (attempt === 2) throw new Error(`block ${which} never took the keyboard focus`);
  }
}

/** The file's text once the autosave has written it and it no longer changes. */
async function savedText(file, want) {
  let seen = '';
  await until(`the autosave of ${JSON.stringify(want)}`, () => (seen = readFileSync(file, 'utf8')) === want, 15000).catch(() => {});
  return seen;
}

// Each construct of the inline grammar, typed after and before ordinary words.
const LINE = [
  'x **bold** y',
  'a *it* b',
  'a `code` b',
  'a ~~s~~ b',
  'a ==hi== b',
  'a [l](https://x.org) b',
  'a __u__ b',
  'a _e_ b',
  'a ***both*** b',
  'a ![c](img/chart(1).png) b',
  'a <https://x.org/?q=1> b',
  'a [[Page]] b.',
].join(' ');

test('inline Markdown typed key by key lands in the file byte for byte, at a frame between keys and at full speed', { timeout: 240000 }, async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(realpathSync(k.home), 'docs');
    mkdirSync(dir, { recursive: true });
    const origin = await pageOrigin(k, korvelWindow());
    // 40 ms a key leaves at least one frame (and a draft merge) between two keys; 0 ms types as fast as
    // X delivers, several keys to a frame.
    for (const delay of ['40', '0']) {
      const file = join(dir, `typed-${delay}.md`);
      await openDoc(k, file, '');
      await clickBody(k, origin, file, 0);
      xdo('type', '--delay', delay, LINE);
      assert.equal(await savedText(file, `${LINE}\n`), `${LINE}\n`, `typed at ${delay} ms a key`);
    }
    // A pause after every construct: the autosave commits the draft between constructs, and the next
    // words still land outside the formatting that was just closed.
    const file = join(dir, 'typed-pauses.md');
    await openDoc(k, file, '');
    await clickBody(k, origin, file, 0);
    let typed = '';
    for (const part of ['x **bold**', ' y `code`', ' b [l](https://x.org)', ' c __u__', ' d.']) {
      xdo('type', '--delay', '30', part);
      typed += part;
      assert.equal(await savedText(file, `${typed}\n`), `${typed}\n`);
    }
  } finally {
    await k.stop();
  }
});

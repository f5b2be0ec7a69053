// A long Markdown document (2,000 paragraphs) in the block editor, in the real window with real keys:
// only the blocks near the viewport are laid out; a paragraph in the middle, scrolled to and clicked,
// takes typing that the autosave writes; the arrow keys and PageDown carry on across the edge of the
// laid-out blocks, and the text typed there is saved too.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { pageOrigin, usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const ready = () => document.querySelector('[data-shell-state="ready"]') !== null;
const COUNT = 2000;
const text = (i) => `Paragraph ${i} with some ordinary words in it.`;

function korvelWindow() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  assert.ok(ids.length > 0, 'no Korvel window');
  return ids[ids.length - 1];
}

async function until(what, fn, timeout = 15000) {
  const end = Date.now() + timeout;
  for (;;) {
    const v = fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(50);
  }
}

// Scrolls the column until paragraph `n` is laid out and in view, then marks it.
async function reach(k, n) {
  await k.waitFor(
    (m) => {
      const el = [...document.querySelectorAll('[data-markdown-preview] .kor-vx-column [contenteditable]')].find((e) => e.textContent.startsWith(`Paragraph ${m} `));
      if (!el) {
        // Not built (outside the window): scrolled to its share of the column, as the scroll bar would
        // (a run of segments outside the window is one spacer, its count in data-vx-gap).
        const col = document.querySelector('[data-markdown-preview] .kor-vx-column');
        const count = col ? [...col.children].reduce((n, c) => n + (c.dataset.vxGap ? Number(c.dataset.vxGap) : c.hasAttribute('data-vx-seg') ? 1 : 0), 0) : 0;
        if (count) col.scrollTop = ((m - 1) / count) * col.scrollHeight - col.clientHeight / 2;
        return false;
      }
      el.scrollIntoView({ block: 'center' });
      if (el.getAttribute('contenteditable') !== 'true') return false;
      document.querySelectorAll('[data-e2e-target]').forEach((e) => e.removeAttribute('data-e2e-target'));
      el.setAttribute('data-e2e-target', '1');
      return true;
    },
    { timeout: 30000, interval: 200, args: [n] },
  );
}

// A real click on the marked paragraph until it has the keyboard focus.
async function clickToType(k, origin) {
  for (let attempt = 0; ; attempt++) {
    const c = await k.exec(() => {
      const r = document.querySelector('[data-e2e-target]').getBoundingClientRect();
      return { x: Math.round(r.left + Math.min(r.width / 2, 40)), y: Math.round(r.top + r.height / 2) };
    });
    xdo('mousemove', '--sync', String(origin.x + c.x), String(origin.y + c.y));
    await sleep(80);
    xdo('click', '1');
    const focused = await k
      .waitFor(() => document.activeElement === document.querySelector('[data-e2e-target]'), { timeout: 3000 })
      .then(() => true, () => false);
    if (focused) return;
    if (attempt === 2) throw new Error('the paragraph never took the keyboard focus');
  }
}

// The focused paragraph's number, whether it is laid out, and whether the middle of the column shows a
// block (not an empty spacer).
const caretState = (k) =>
  k.exec(() => {
    const a = document.activeElement;
    const col = document.querySelector('[data-markdown-preview] .kor-vx-column');
    const r = col.getBoundingClientRect();
    // Three points around the middle (one may fall in the margin between two rows).
    const hits = [-9, 0, 9].map((dy) => document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2 + dy));
    const hit = hits.find((h) => h?.closest('[data-block-id]')) ?? hits[1];
    return {
      n: Number(/^Paragraph (\d+) /.exec(a?.textContent ?? '')?.[1] ?? -1),
      laidOut: !!a && a.getClientRects().length > 0,
      middleIsBlock: !!hit?.closest('[data-block-id]'),
      shown: [...col.children].filter((c) => c.hasAttribute('data-vx-seg') && c.style.display !== 'none').length,
      hit: hit ? `${hit.tagName}.${hit.className}` : null,
      scroll: [col.scrollTop, col.scrollHeight, col.clientHeight],
      runs: [...col.children].map((c, i) => [i, c.className.split(' ')[0], c.style.display === 'none' ? 0 : 1, Math.round(c.getBoundingClientRect().top)]).filter((x, i, all) => i === 0 || x[2] !== all[i - 1][2] || x[1] !== all[i - 1][1]).slice(0, 30),
    };
  });

test('a 2,000-paragraph document: typing in the middle autosaves; arrows and PageDown cross the laid-out edge', { timeout: 180000 }, async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(realpathSync(k.home), 'docs');
    mkdirSync(dir, { recursive: true });
    const file = join(dir, 'long.md');
    const paragraphs = Array.from({ length: COUNT }, (_, i) => text(i + 1));
    writeFileSync(file, paragraphs.join('\n\n') + '\n');
    await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().center.controller.openModule('page-tab', { subjectPath: p }, {}), file);

    // Every block has its place in the column (built, or in a run outside the window that one spacer
    // stands for); only a window of them is built.
    await k.waitFor(
      (n) => {
        const col = document.querySelector('[data-markdown-preview] .kor-vx-column');
        return !!col && [...col.children].reduce((m, c) => m + (c.dataset.vxGap ? Number(c.dataset.vxGap) : c.hasAttribute('data-vx-seg') ? 1 : 0), 0) === n;
      },
      { timeout: 60000, args: [COUNT] },
    );
    await reach(k, 1000);
    const atMiddle = await caretState(k);
    assert.ok(atMiddle.shown > 10 && atMiddle.shown < 400, `laid out: ${atMiddle.shown} of ${COUNT}`);

    const origin = await pageOrigin(k, korvelWindow());
    await clickToType(k, origin);
    xdo('key', 'End');
    xdo('type', '--delay', '25', ' typed');
    const expected = paragraphs.slice();
    expected[999] = `${text(1000)} typed`;
    await until('the autosave of the middle paragraph', () => readFileSync(file, 'utf8') === expected.join('\n\n') + '\n');

    // The arrow key, block after block, well past the laid-out blocks below the caret: pressed in
    // batches, each waited for until the caret has moved by as many blocks.
    const caretAt = () => k.exec(() => Number(/^Paragraph (\d+) /.exec(document.activeElement?.textContent ?? '')?.[1] ?? -1));
    let at = 1000;
    for (let presses = 0; at < 1150; ) {
      const batch = Math.min(25, 1150 - at);
      xdo('key', '--delay', '30', ...Array(batch).fill('Down'));
      presses += batch;
      const want = at + batch;
      await k.waitFor((n) => Number(/^Paragraph (\d+) /.exec(document.activeElement?.textContent ?? '')?.[1] ?? -1) >= n, { timeout: 30000, args: [want] }).catch(() => {});
      const now = await caretAt();
      assert.ok(now > at && now <= want, `the caret moved from ${at} to ${now} (${batch} presses)`);
      at = now;
      assert.ok(presses <= 200, `the caret is at ${at} after ${presses} presses`);
    }
    const afterArrows = await caretState(k);
    assert.equal(afterArrows.laidOut, true);
    assert.equal(afterArrows.middleIsBlock, true);
    xdo('key', 'End');
    xdo('type', '--delay', '25', ' down');
    expected[1149] = `${text(1150)} down`;
    await until('the autosave after the arrow keys', () => readFileSync(file, 'utf8') === expected.join('\n\n') + '\n');

    // PageDown: the column scrolls by pages past the laid-out blocks and shows blocks, not spacers.
    // The column's scroll positions are kept as they come, for the message if the pages fall short.
    const before = await k.exec(() => {
      const col = document.querySelector('[data-markdown-preview] .kor-vx-column');
      const t0 = performance.now();
      window.__pagedScrolls = [];
      col.addEventListener('scroll', () => window.__pagedScrolls.push([Math.round(performance.now() - t0), Math.round(col.scrollTop)]));
      return col.scrollTop;
    });
    for (let i = 0; i < 8; i++) {
      xdo('key', 'Next');
      await sleep(250);
    }
    await k
      .waitFor((b) => document.querySelector('[data-markdown-preview] .kor-vx-column').scrollTop > b + 1500, { timeout: 10000, args: [before] })
      .catch(async (e) => {
        const state = await caretState(k);
        const scrolls = await k.exec(() => window.__pagedScrolls);
        throw new Error(`${e.message}; from ${before}; caret ${JSON.stringify(state)}; focus in ${await k.exec(() => document.activeElement?.tagName + '.' + document.activeElement?.className)}; scrolls ${JSON.stringify(scrolls)}`);
      });
    await sleep(300);
    mkdirSync(shots, { recursive: true });
    writeFileSync(join(shots, 'long-document-paged.png'), await k.screenshot());
    const afterPages = await caretState(k);
    assert.equal(afterPages.middleIsBlock, true, JSON.stringify(afterPages));
    // Then the arrow key again from the caret, and typing there is saved.
    const from = afterPages.n;
    assert.ok(from >= 1150, `the caret after PageDown: ${from}`);
    xdo('key', 'Down');
    await k.waitFor((n) => !!document.activeElement?.textContent?.startsWith(`Paragraph ${n} `), { timeout: 10000, args: [from + 1] });
    assert.equal((await caretState(k)).laidOut, true);
    xdo('key', 'End');
    xdo('type', '--delay', '25', ' paged');
    expected[from] = `${text(from + 1)} paged`;
    await until('the autosave after PageDown', () => readFileSync(file, 'utf8') === expected.join('\n\n') + '\n');
  } finally {
    await k.stop();
  }
});

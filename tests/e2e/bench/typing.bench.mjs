// Typing latency and the cost of the structural edits in the block Markdown editor, in the real window
// with real key presses (run by hand or with `make bench-typing`, not by make test):
//
//     make native-release
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/typing.bench.mjs
//
// 1. Long against short, in one run: a note of 200 paragraphs and one of 5,000 (BLOCKS), each opened in
//    its file tab. For each: the time from opening the file to an editable paragraph in its middle; then,
//    with the caret in that paragraph, ROUNDS times Home + Backspace (the paragraph merges into the one
//    before it), Enter (split again) and Tab (nested under the paragraph before), each measured
//    from the key event's time stamp to the first frame painted after it; then five typed letters and
//    the longest frame gap in the 3 s after them, which holds the draft commit that the autosave makes
//    at the pause. Prints the medians and the 5,000 / 200 ratios (target <= 2; open target <= 1 s).
// 2. Typing: the same keystrokes go, through X, first into a paragraph in the middle of the 5,000-block
//    document, then into a plain contenteditable holding the same text as 5,000 paragraphs. Prints the
//    median and p95 of both and p95 editor / p95 plain (target <= 2).
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';
import { pageOrigin } from '../lib/xserver.mjs';

const BLOCKS = Number(process.env.BLOCKS ?? 5000);
const SHORT = Number(process.env.SHORT_BLOCKS ?? 200);
const ROUNDS = Number(process.env.ROUNDS ?? 6);
const KEYS = process.env.KEYS ?? 'the quick brown fox jumps over the lazy dog and keeps on running';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', env: process.env }).trim();
const pct = (v, p) => {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.ceil((p / 100) * s.length) - 1)];
};

function korvelWindow() {
  const ids = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter(Boolean);
  return ids[ids.length - 1];
}

async function clickAt(k, origin, selector) {
  const c = await k.waitFor(
    (s) => {
      const el = document.querySelector(s);
      if (!el) return null;
      el.scrollIntoView({ block: 'center' });
      const r = el.getBoundingClientRect();
      return { x: Math.round(r.left + Math.min(30, r.width / 2)), y: Math.round(r.top + r.height / 2) };
    },
    { args: [selector], timeout: 60000 },
  );
  await settle(k);
  xdo('windowfocus', '--sync', origin.win);
  xdo('mousemove', '--sync', String(origin.x + c.x), String(origin.y + c.y));
  await sleep(80);
  xdo('click', '1');
  await sleep(300);
  xdo('key', 'End');
}

// In the page: key → next paint, for every keydown from now on (`__typingKeys` names each key).
const installProbe = () => {
  window.__typing = [];
  window.__typingKeys = [];
  window.__typingProbe ??= (e) => {
    // The event's time stamp when it is on the page's clock (it is in WebKit), else the handler's time.
    const now = performance.now();
    const t0 = e.timeStamp > 0 && e.timeStamp <= now && now - e.timeStamp < 60000 ? e.timeStamp : now;
    window.__typingLag = (window.__typingLag ?? []).concat(now - t0);
    const key = `${e.shiftKey ? 'Shift+' : ''}${e.key}`;
    requestAnimationFrame(() =>
      setTimeout(() => {
        window.__typing.push(performance.now() - t0);
        window.__typingKeys.push({ key, ms: performance.now() - t0 });
      }, 0),
    );
  };
  window.removeEventListener('keydown', window.__typingProbe, true);
  window.addEventListener('keydown', window.__typingProbe, true);
};

// Until the page has painted ten frames in a row without a long one (the document has settled).
const settle = (k) =>
  k.exec(
    () =>
      new Promise((resolve) => {
        const start = performance.now();
        let last = start;
        let calm = 0;
        const tick = (t) => {
          calm = t - last < 50 ? calm + 1 : 0;
          last = t;
          // A page that never calms down is measured anyway after 20 s.
          if (calm >= 10 || t - start > 20000) resolve(calm >= 10);
          else requestAnimationFrame(tick);
        };
        requestAnimationFrame(tick);
      }),
  );

async function typeAndMeasure(k) {
  await settle(k);
  await k.exec(installProbe);
  for (const ch of KEYS) {
    xdo('key', ch === ' ' ? 'space' : ch);
    await sleep(80);
  }
  // Every key is measured: a page that fell behind is waited for (at most a minute), so that slow
  // keys count in the figures instead of dropping out of them.
  const end = Date.now() + 60000;
  while (Date.now() < end && (await k.exec(() => window.__typing.length)) < KEYS.length) await sleep(200);
  await sleep(500);
  const lag = await k.exec(() => (window.__typingLag ?? []).slice());
  console.log(`event to handler: median ${pct(lag, 50)?.toFixed(1)} ms`);
  await k.exec(() => (window.__typingLag = []));
  return k.exec(() => window.__typing.slice());
}

const median = (v) => pct(v, 50);
const paragraphsOf = (n) => Array.from({ length: n }, (_, i) => `Paragraph ${i + 1} of the ${n}-block note, with some ordinary words in it.`);

/**
 * Opens the file in its file tab and waits, in the page, until the paragraph in the middle is shown
 * and editable (a long document lays out only the blocks near the viewport, so the column is scrolled
 * to the paragraph's share of it first, as a user drags the scroll bar). Returns the time it took.
 */
async function openToMiddle(k, file, n) {
  const mid = Math.floor(n / 2);
  return k.exec(
    (p, prefix, mid) =>
      new Promise((resolve, reject) => {
        const t0 = performance.now();
        for (const el of document.querySelectorAll('[data-bench-target]')) el.removeAttribute('data-bench-target');
        window.__KORVEL_PLUGIN_HOST__.core().center.controller.openModule('page-tab', { subjectPath: p }, {});
        const look = () => {
          if (performance.now() - t0 > 120000) return reject(new Error(`no editable ${prefix}`));
          const el = [...document.querySelectorAll('[data-markdown-preview] .kor-vx-column [contenteditable]')].find((e) => e.textContent.startsWith(prefix));
          if (!el) {
            // Not built (outside the window): the column scrolled to the paragraph's share of it (a run
            // of segments outside the window is one spacer, its count in data-vx-gap).
            const col = [...document.querySelectorAll('[data-markdown-preview] .kor-vx-column')].find((c) => c.querySelector(':scope > [data-vx-seg]'));
            const count = col ? [...col.children].reduce((n, c) => n + (c.dataset.vxGap ? Number(c.dataset.vxGap) : c.hasAttribute('data-vx-seg') ? 1 : 0), 0) : 0;
            if (count) col.scrollTop = ((mid - 1) / count) * col.scrollHeight - col.clientHeight / 2;
          } else if (el.getClientRects().length > 0 && el.getAttribute('contenteditable') === 'true') {
            el.scrollIntoView({ block: 'center' });
            el.setAttribute('data-bench-target', 'editor');
            return resolve(performance.now() - t0);
          }
          requestAnimationFrame(look);
        };
        requestAnimationFrame(look);
      }),
    file,
    `Paragraph ${mid} of the ${n}-block note`,
    mid,
  );
}

/** The longest gap between two painted frames in the next `ms` milliseconds. */
const longestFrameGap = (k, ms) =>
  k.exec(
    (ms) =>
      new Promise((resolve) => {
        const start = performance.now();
        let last = start;
        let worst = 0;
        const tick = (t) => {
          worst = Math.max(worst, t - last);
          last = t;
          if (t - start < ms) requestAnimationFrame(tick);
          else resolve(worst);
        };
        requestAnimationFrame(tick);
      }),
    ms,
  );

/** Enter, Backspace-merge, Tab and the draft commit in a document of n paragraphs, and its opening. */
async function structuralEdits(k, dir, n, origin) {
  const file = join(dir, `note-${n}.md`);
  writeFileSync(file, paragraphsOf(n).join('\n\n') + '\n');
  const open = await openToMiddle(k, file, n);
  await clickAt(k, origin, '[data-bench-target="editor"]');
  await settle(k);
  await k.exec(installProbe);
  const pause = () => sleep(450);
  // The text drifts a little each round (a nested paragraph reads back as an indented one); with eight
  // rounds the caret was seen to end on a grip in both documents, so the rounds stay few (ROUNDS).
  for (let r = 0; r < ROUNDS; r++) {
    xdo('key', 'Home');
    await pause();
    xdo('key', 'BackSpace');
    await pause();
    xdo('key', 'Return');
    await pause();
    xdo('key', 'Tab');
    await pause();
  }
  const want = ROUNDS * 4;
  const end = Date.now() + 60000;
  while (Date.now() < end && (await k.exec(() => window.__typingKeys.length)) < want) await sleep(200);
  const keys = await k.exec(() => window.__typingKeys.slice());
  const of = (name) => keys.filter((e) => e.key === name).map((e) => e.ms);
  // Five letters, then the pause in which the draft is committed (the autosave asks for the text).
  const gaps = [];
  for (let r = 0; r < 3; r++) {
    for (const ch of 'words') {
      xdo('key', ch);
      await sleep(80);
    }
    gaps.push(await longestFrameGap(k, 3000));
  }
  const text = await k.exec(() => document.activeElement?.textContent?.slice(0, 60));
  return { n, open, enter: median(of('Enter')), backspace: median(of('Backspace')), tab: median(of('Tab')), commit: median(gaps), text };
}

const k = await startKorvel();
try {
  const home = realpathSync(k.home);
  const dir = join(home, 'bench');
  mkdirSync(dir, { recursive: true });
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
  const origin = await pageOrigin(k, korvelWindow());

  const short = await structuralEdits(k, dir, SHORT, origin);
  const long = await structuralEdits(k, dir, BLOCKS, origin);
  const ms = (v) => `${v.toFixed(1)} ms`.padStart(10);
  console.log(`structural edits, key to paint (median of ${ROUNDS}); draft commit: longest frame gap after typing (median of 3)`);
  console.log(`${''.padEnd(22)}${`${SHORT} blocks`.padStart(12)}${`${BLOCKS} blocks`.padStart(13)}   ratio (target <= 2)`);
  for (const [label, key] of [['Enter', 'enter'], ['Backspace (merge)', 'backspace'], ['Tab (nest)', 'tab'], ['draft commit', 'commit']]) {
    console.log(`${label.padEnd(22)}${ms(short[key]).padStart(12)}${ms(long[key]).padStart(13)}   ${(long[key] / short[key]).toFixed(2)}`);
  }
  console.log(`open to editable middle ${short.open.toFixed(0)} ms (${SHORT} blocks), ${long.open.toFixed(0)} ms (${BLOCKS} blocks; target <= 1000 ms)`);
  console.log(`last focused text: ${short.text} | ${long.text}`);

  // Typing in the long document against a plain contenteditable.
  const paragraphs = paragraphsOf(BLOCKS);
  await k.exec(() => {
    const el = document.activeElement;
    if (el && el.isContentEditable) el.setAttribute('data-bench-target', 'editor');
  });
  await clickAt(k, origin, '[data-bench-target="editor"]');
  const editor = await typeAndMeasure(k);

  // The same text as one plain contenteditable over the page (the editor is taken out of the layout).
  await k.exec((texts) => {
    for (const el of document.querySelectorAll('[data-markdown-preview]')) el.style.display = 'none';
    const host = document.createElement('div');
    host.contentEditable = 'true';
    host.setAttribute('data-bench-plain', '');
    Object.assign(host.style, { position: 'fixed', inset: '40px', overflow: 'auto', background: '#fff', color: '#000', zIndex: 100000, font: '14px sans-serif' });
    for (const [i, t] of texts.entries()) {
      const p = document.createElement('p');
      p.textContent = t;
      if (i === Math.floor(texts.length / 2)) p.setAttribute('data-bench-target', 'plain');
      host.appendChild(p);
    }
    document.body.appendChild(host);
  }, paragraphs);
  await clickAt(k, origin, '[data-bench-target="plain"]');
  const plain = await typeAndMeasure(k);

  const fmt = (v) => v.toFixed(1);
  const focusText = await k.exec(() => document.activeElement?.textContent?.slice(0, 80));
  console.log(`last focused text: ${focusText}`);
  console.log(`blocks ${BLOCKS}, keys ${KEYS.length} (editor measured ${editor.length}, plain ${plain.length})`);
  console.log(`block editor    key-to-paint median ${fmt(pct(editor, 50))} ms, p95 ${fmt(pct(editor, 95))} ms`);
  console.log(`contenteditable key-to-paint median ${fmt(pct(plain, 50))} ms, p95 ${fmt(pct(plain, 95))} ms`);
  console.log(`ratio p95 editor / plain ${(pct(editor, 95) / pct(plain, 95)).toFixed(2)} (target <= 2)`);
} finally {
  await k.stop();
}

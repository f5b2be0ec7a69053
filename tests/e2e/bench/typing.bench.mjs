// Typing latency in the block Markdown editor with a 5,000-block document, in the real window with
// real key presses (run by hand or with `make bench-typing`, not by make test):
//
//     make native-release
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/typing.bench.mjs
//
// The same keystrokes go, through X, first into a paragraph in the middle of the document in the
// block editor (the file open in its file tab), then into a plain contenteditable holding the same
// text as 5,000 paragraphs. For each key the page measures from the key event's time stamp to the
// first frame painted after it (a task queued from the next animation frame runs after that frame's
// paint). Prints the median and p95 of both and p95 editor / p95 plain (target ≤ 2).
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';
import { pageOrigin } from '../lib/xserver.mjs';

const BLOCKS = Number(process.env.BLOCKS ?? 5000);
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

// In the page: key → next paint, for every keydown from now on.
const installProbe = () => {
  window.__typing = [];
  window.__typingProbe ??= (e) => {
    // The event's time stamp when it is on the page's clock (it is in WebKit), else the handler's time.
    const now = performance.now();
    const t0 = e.timeStamp > 0 && e.timeStamp <= now && now - e.timeStamp < 60000 ? e.timeStamp : now;
    window.__typingLag = (window.__typingLag ?? []).concat(now - t0);
    requestAnimationFrame(() => setTimeout(() => window.__typing.push(performance.now() - t0), 0));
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

const k = await startKorvel();
try {
  const home = realpathSync(k.home);
  const dir = join(home, 'bench');
  mkdirSync(dir, { recursive: true });
  const file = join(dir, 'long.md');
  const paragraphs = Array.from({ length: BLOCKS }, (_, i) => `Paragraph ${i + 1} with some ordinary words in it, like a note would have.`);
  writeFileSync(file, paragraphs.join('\n\n') + '\n');
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
  await k.exec((p) => window.__KORVEL_PLUGIN_HOST__.core().center.controller.openModule('page-tab', { subjectPath: p }, {}), file);
  const mid = Math.floor(BLOCKS / 2);
  // The middle paragraph made reachable: scrolled into view (a long document lays out only the
  // blocks near the viewport, so the column is first scrolled to the paragraph's share of it), then
  // editable.
  await k.waitFor(
    (m) => {
      const el = [...document.querySelectorAll('[data-markdown-preview] .kor-vx-column [contenteditable]')].find((e) => e.textContent.startsWith(`Paragraph ${m} `));
      if (!el) return false;
      const col = el.closest('.kor-vx-column');
      if (el.getClientRects().length === 0) {
        const segs = [...col.children].filter((c) => c.hasAttribute('data-vx-seg'));
        const at = segs.indexOf(el.closest('[data-vx-seg]'));
        if (at >= 0) col.scrollTop = (at / segs.length) * col.scrollHeight - col.clientHeight / 2;
        return false;
      }
      el.scrollIntoView({ block: 'center' });
      if (el.getAttribute('contenteditable') !== 'true') return false;
      el.setAttribute('data-bench-target', 'editor');
      return true;
    },
    { timeout: 120000, interval: 250, args: [mid] },
  );
  const origin = await pageOrigin(k, korvelWindow());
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

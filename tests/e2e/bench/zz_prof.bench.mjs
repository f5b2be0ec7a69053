// Typing latency in the formula editor dialog, in the real window with real key presses (run by hand,
// not by make test; it starts a private X server of its own):
//
//     KORVEL_BIN=$PWD/build/release/korvel dbus-run-session -- node tests/e2e/bench/formula_typing.bench.mjs
//
// A Workspace Folder with a dozen properties; Add Property → Formula opens the dialog. The same
// keystrokes go, through X, first into the dialog's plain "Property name" field, then into its code
// editor (after the text it starts with). For each key the page measures from the key event's time
// stamp to the first frame painted after it (a task queued from the next animation frame runs after
// that frame's paint). Then a burst of the same text typed at 15 ms a key: how long after the last key
// was sent the whole text is in the field (the backlog). Prints median, p90 and max of both fields,
// the ratio code / plain of the medians (target <= 1.5) and both backlogs.
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';
import { clickAt, openFolder, screenOrigin } from '../lib/window.mjs';
import { startPrivateX, xdo } from '../lib/xserver.mjs';

const KEYS = process.env.KEYS ?? ' + prop("Amount") * 2 > 10 and prop("Done")';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (v, p) => {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
};
const keysym = (ch) => ({ ' ': 'space', '(': 'parenleft', ')': 'parenright', '"': 'quotedbl', '*': 'asterisk', '+': 'plus', '>': 'greater', '<': 'less', '-': 'minus' })[ch] ?? ch;

// In the page: key → next paint, for every keydown from now on.
const installProbe = () => {
  window.__typing = [];
  window.__typingProbe ??= (e) => {
    const now = performance.now();
    const t0 = e.timeStamp > 0 && e.timeStamp <= now && now - e.timeStamp < 60000 ? e.timeStamp : now;
    requestAnimationFrame(() => setTimeout(() => window.__typing.push(performance.now() - t0), 0));
  };
  window.removeEventListener('keydown', window.__typingProbe, true);
  window.addEventListener('keydown', window.__typingProbe, true);
};

// Until the page has painted ten frames in a row without a long one.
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
    xdo('key', keysym(ch));
    await sleep(80);
  }
  const end = Date.now() + 60000;
  while (Date.now() < end && (await k.exec(() => window.__typing.length)) < KEYS.length) await sleep(200);
  await sleep(300);
  return k.exec(() => window.__typing.slice());
}

/** A burst at 15 ms a key; answers how long after the last key was sent `read()` first holds the whole text. */
async function burst(k, read, before) {
  await settle(k);
  xdo('type', '--delay', '15', KEYS);
  const sent = Date.now();
  const want = before + KEYS;
  while (Date.now() - sent < 30000) {
    if ((await k.exec(read)) === want) return Date.now() - sent;
    await sleep(20);
  }
  throw new Error(`the burst never arrived whole: ${JSON.stringify(await k.exec(read))}`);
}

const nameValue = () => document.querySelector('.kor-formula-editor input[aria-label="Property name"]')?.value ?? null;
const codeValue = () => document.querySelector('.kor-formula-editor__code .cm-content')?.textContent ?? null;

const server = await startPrivateX();
const k = await startKorvel();
try {
  const folder = join(realpathSync(k.home), 'Ledger');
  mkdirSync(folder, { recursive: true });
  for (let i = 0; i < 8; i++) writeFileSync(join(folder, `item-${i}.txt`), `${i}\n`);
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.invoke('init_workspace_cmd', { path: folder, name: 'Ledger' });
  await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().state.refreshWorkspaceFolderSummaries());
  await openFolder(k, folder);
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace.propertyDefsKnown === true, { timeout: 15000 });
  await k.exec(async () => {
    const ws = window.__KORVEL_PLUGIN_HOST__.core().activePane.workspace;
    for (const [n, t] of [['Amount', 'number'], ['Done', 'boolean'], ['Notes', 'text'], ['Due', 'date'], ['Stage', 'status'], ['Kind', 'select'], ['Tags', 'tags'], ['Site', 'url'], ['Spent', 'time'], ['Rating', 'rating'], ['Colours', 'multi-select'], ['When', 'calendar']])
      if (!(await ws.createProperty(n, t))) throw new Error(`${t}: ${ws.lastPropertyMutationError}`);
  });
  const origin = await screenOrigin(k);
  const where = await k.exec(() => {
    const b = document.querySelector('[data-testid="explorer-pane"] [data-testid="details-add-property"]');
    if (!b) return 'no button';
    const r = b.getBoundingClientRect();
    const hit = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
    return JSON.stringify({ r, hit: hit?.outerHTML.slice(0, 200) });
  });
  console.log(`add property button: ${where}`);
  await clickAt(k, origin, '[data-testid="explorer-pane"] [data-testid="details-add-property"]');
  await clickAt(k, origin, '[role="menu"] [data-id="add-property-formula"]');
  await k.waitFor(() => !!document.querySelector('.kor-formula-editor .cm-content'), { timeout: 15000 });

  // The plain field: its text selected and typed over.
  await clickAt(k, origin, '.kor-formula-editor input[aria-label="Property name"]');
  xdo('key', 'ctrl+a', 'BackSpace');
  const plain = await typeAndMeasure(k);
  xdo('key', 'ctrl+a', 'BackSpace');
  await k.waitFor(() => document.querySelector('.kor-formula-editor input[aria-label="Property name"]')?.value === '', { timeout: 10000 });
  const plainBacklog = await burst(k, nameValue, '');

  // PROFILE hooks
  await k.exec(() => {
    const view = document.querySelector('.kor-formula-editor__code .cm-content').cmTile.root.view;
    window.__prof = [];
    const wrap = (obj, name) => { const orig = obj[name].bind(obj); obj[name] = (...a) => { const t = performance.now(); try { return orig(...a); } finally { window.__prof.push([name, t, performance.now() - t]); } }; };
    wrap(view, 'update'); wrap(view, 'measure');
    for (const ev of ['keydown', 'beforeinput', 'input', 'keyup', 'compositionstart', 'selectionchange']) document.addEventListener(ev, (e) => window.__prof.push([ev, performance.now(), 0, e.timeStamp]), true);
    let last = performance.now();
    const raf = (t) => { const now = performance.now(); if (now - last > 30) window.__prof.push(['gap', last, now - last]); last = now; requestAnimationFrame(raf); };
    requestAnimationFrame(raf);
  });
  // The code editor, after the text it starts with.
  await clickAt(k, origin, '.kor-formula-editor__code .cm-content');
  xdo('key', 'ctrl+End');
  const start = await k.exec(codeValue);
  const code = await typeAndMeasure(k);
  const typed = await k.exec(codeValue);
  const prof = await k.exec(() => window.__prof.splice(0));
  const t0 = prof[0]?.[1] ?? 0;
  for (const [n, t, d, ts] of prof) console.log(`P ${(t - t0).toFixed(1).padStart(8)} ${n.padEnd(12)} ${d ? d.toFixed(1) : ''} ${ts ? 'lag ' + (t - ts).toFixed(1) : ''}`);
  if (typed !== start + KEYS) throw new Error(`the code editor holds ${JSON.stringify(typed)}`);
  xdo('key', 'ctrl+a', 'BackSpace');
  await k.waitFor(() => (document.querySelector('.kor-formula-editor__code .cm-content')?.textContent ?? null) === '', { timeout: 10000 });
  const codeBacklog = await burst(k, codeValue, '');
  const variants = [
    ['baseline', ''],
    ['no-backdrop', '* { backdrop-filter: none !important; -webkit-backdrop-filter: none !important; }'],
    ['no-tooltip', '.cm-tooltip { display: none !important; }'],
    ['no-analysis', '.kor-formula-editor__analysis { display: none !important; }'],
    ['no-shadow', '* { box-shadow: none !important; filter: none !important; }'],
  ];
  for (const [name, css] of variants) {
    await k.exec((css) => { let st = document.getElementById('zz-variant'); if (!st) { st = document.createElement('style'); st.id = 'zz-variant'; document.head.appendChild(st); } st.textContent = css; }, css);
    const runs = [];
    for (let i = 0; i < 2; i++) {
      xdo('key', 'ctrl+a', 'BackSpace');
      await k.waitFor(() => (document.querySelector('.kor-formula-editor__code .cm-content')?.textContent ?? null) === '', { timeout: 10000 });
      runs.push(await burst(k, codeValue, ''));
    }
    console.log(`VARIANT ${name}: ${runs.join(', ')} ms`);
  }

  const f = (v) => v.toFixed(1);
  const line = (name, v) => `${name} key-to-paint median ${f(pct(v, 50))} ms, p90 ${f(pct(v, 90))} ms, max ${f(Math.max(...v))} ms (${v.length} keys)`;
  console.log(line('plain name field ', plain));
  console.log(line('formula code view', code));
  console.log(`ratio median code / plain ${(pct(code, 50) / pct(plain, 50)).toFixed(2)} (target <= 1.5), p90 ${(pct(code, 90) / pct(plain, 90)).toFixed(2)}`);
  console.log(`burst of ${KEYS.length} keys at 15 ms: still arriving after the last key, plain ${plainBacklog} ms, code ${codeBacklog} ms`);
} finally {
  await k.stop();
  server.kill();
}

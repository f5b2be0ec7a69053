// Typing latency in the formula editor dialog, in the real window with real key presses (`make
// bench-formula-typing`, not run by make test; it starts a private X server of its own):
//
//     KORVEL_BIN=$PWD/build/release/korvel dbus-run-session -- node tests/e2e/bench/formula_typing.bench.mjs
//
// A Workspace Folder with a dozen properties; Add Property → Formula opens the dialog. The same
// keystrokes go, through X, first into the dialog's plain "Property name" field, then into its code
// editor (after the text it starts with). For each key the page measures from the key event's time
// stamp to the first frame painted after it (a task queued from the next animation frame runs after
// that frame's paint). Then ROUNDS (5) bursts of the same text typed at 15 ms a key into each field in
// turn: how long after the last key was sent the whole text is in the field (the backlog). Prints
// median, p90 and max of both fields, the ratio code / plain of the medians (target <= 1.5), each
// round's backlogs, their medians and the code view's median less the plain field's (target: none).
import { mkdirSync, readFileSync, readdirSync, realpathSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';
import { clickAt, openFolder, screenOrigin } from '../lib/window.mjs';
import { startPrivateX, xdo } from '../lib/xserver.mjs';

// 46 characters.
const KEYS = process.env.KEYS ?? ' + prop("Amount") * 12 >= 100 and prop("Done")';
const ROUNDS = Number(process.env.ROUNDS ?? 5);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const pct = (v, p) => {
  const s = [...v].sort((a, b) => a - b);
  return s[Math.min(s.length - 1, Math.max(0, Math.ceil((p / 100) * s.length) - 1))];
};
const keysym = (ch) => ({ ' ': 'space', '(': 'parenleft', ')': 'parenright', '"': 'quotedbl', '*': 'asterisk', '+': 'plus', '>': 'greater', '<': 'less', '-': 'minus', '=': 'equal' })[ch] ?? ch;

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

// With CPU=1: the processor time of the app's processes during the bursts, by process and thread name.
const children = () => {
  const out = new Map();
  for (const e of readdirSync('/proc')) {
    if (!/^\d+$/.test(e)) continue;
    try {
      const stat = readFileSync(`/proc/${e}/stat`, 'utf8');
      const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      const ppid = Number(rest[1]);
      out.set(ppid, [...(out.get(ppid) ?? []), Number(e)]);
    } catch {}
  }
  return out;
};
const descendants = (pid) => {
  const tree = children();
  const all = [];
  const walk = (p) => (tree.get(p) ?? []).forEach((c) => (all.push(c), walk(c)));
  walk(pid);
  return all;
};
const cpuTimes = (pids) => {
  const times = new Map();
  for (const pid of pids) {
    let proc;
    try {
      proc = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
      for (const tid of readdirSync(`/proc/${pid}/task`)) {
        const stat = readFileSync(`/proc/${pid}/task/${tid}/stat`, 'utf8');
        const name = tid === String(pid) ? 'main' : stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')')).replace(/[\d:]+$/, '#');
        const rest = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        const key = `${proc}/${name}`;
        times.set(key, (times.get(key) ?? 0) + (Number(rest[11]) + Number(rest[12])) * 10);
      }
    } catch {}
  }
  return times;
};
const cpuDuring = { plain: new Map(), code: new Map() };
const measureCpu = process.env.CPU === '1';

/** A burst at 15 ms a key; answers how long after the last key was sent `read()` first holds the whole text. */
async function burst(k, read, before, field) {
  await settle(k);
  const pids = measureCpu ? descendants(k.driver.pid) : [];
  const cpu0 = cpuTimes(pids);
  xdo('type', '--delay', '15', KEYS);
  const sent = Date.now();
  const want = before + KEYS;
  while (Date.now() - sent < 30000) {
    if ((await k.exec(read)) === want) {
      const took = Date.now() - sent;
      for (const [key, t] of cpuTimes(pids)) cpuDuring[field].set(key, (cpuDuring[field].get(key) ?? 0) + t - (cpu0.get(key) ?? 0));
      return took;
    }
    await sleep(20);
  }
  throw new Error(`the burst never arrived whole: ${JSON.stringify(await k.exec(read))}`);
}

const nameValue = () => document.querySelector('.kor-formula-editor input[aria-label="Property name"]')?.value ?? null;
const codeValue = () => document.querySelector('.kor-formula-editor__code .cm-content')?.textContent ?? null;

const loadAtStart = loadavg()[0];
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

  // The code editor, after the text it starts with.
  await clickAt(k, origin, '.kor-formula-editor__code .cm-content');
  xdo('key', 'ctrl+End');
  const start = await k.exec(codeValue);
  const code = await typeAndMeasure(k);
  const typed = await k.exec(codeValue);
  if (typed !== start + KEYS) throw new Error(`the code editor holds ${JSON.stringify(typed)}`);

  // The bursts, each field emptied (by keys) before its own.
  const plainBacklogs = [];
  const codeBacklogs = [];
  for (let round = 0; round < ROUNDS; round++) {
    await clickAt(k, origin, '.kor-formula-editor input[aria-label="Property name"]');
    xdo('key', 'ctrl+a', 'BackSpace');
    await k.waitFor(() => document.querySelector('.kor-formula-editor input[aria-label="Property name"]')?.value === '', { timeout: 10000 });
    plainBacklogs.push(await burst(k, nameValue, '', 'plain'));
    await clickAt(k, origin, '.kor-formula-editor__code .cm-content');
    xdo('key', 'ctrl+a', 'BackSpace');
    await k.waitFor(() => (document.querySelector('.kor-formula-editor__code .cm-content')?.textContent ?? null) === '', { timeout: 10000 });
    codeBacklogs.push(await burst(k, codeValue, '', 'code'));
  }

  const f = (v) => v.toFixed(1);
  console.log(`machine load (1 min) at the start ${loadAtStart.toFixed(1)}, at the end ${loadavg()[0].toFixed(1)}`);
  const line = (name, v) => `${name} key-to-paint median ${f(pct(v, 50))} ms, p90 ${f(pct(v, 90))} ms, max ${f(Math.max(...v))} ms (${v.length} keys)`;
  console.log(line('plain name field ', plain));
  console.log(line('formula code view', code));
  console.log(`ratio median code / plain ${(pct(code, 50) / pct(plain, 50)).toFixed(2)} (target <= 1.5), p90 ${(pct(code, 90) / pct(plain, 90)).toFixed(2)}`);
  console.log(`burst of ${KEYS.length} keys at 15 ms, still arriving after the last key (ms), plain: ${plainBacklogs.join(' ')}; code: ${codeBacklogs.join(' ')}`);
  const [p50, c50] = [pct(plainBacklogs, 50), pct(codeBacklogs, 50)];
  console.log(`backlog median plain ${p50} ms, code ${c50} ms, code less plain ${c50 - p50} ms (target <= 0)`);
  if (measureCpu) {
    const keys = [...new Set([...cpuDuring.plain.keys(), ...cpuDuring.code.keys()])].filter((key) => (cpuDuring.plain.get(key) ?? 0) + (cpuDuring.code.get(key) ?? 0) >= 30);
    keys.sort((a, b) => (cpuDuring.code.get(b) ?? 0) - (cpuDuring.code.get(a) ?? 0));
    console.log(`processor time during the ${ROUNDS} bursts of each field (ms), plain / code:`);
    for (const key of keys) console.log(`  ${key.padEnd(48)} ${String(cpuDuring.plain.get(key) ?? 0).padStart(6)} / ${String(cpuDuring.code.get(key) ?? 0).padStart(6)}`);
  }
} finally {
  await k.stop();
  server.kill();
}

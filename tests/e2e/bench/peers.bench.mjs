// Start and memory of Korvel beside the file managers a user would otherwise pick, on the same home and
// the same display, in one run, interleaved (run by hand: `make bench-peers`; Debian's `thunar` and
// `nautilus` installed for it):
//
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/peers.bench.mjs
//
// Start → settled window: the screen is read at 30 frames a second from the moment the program is
// started; the window has settled at the first frame after which nothing on the screen changes (for
// Korvel the working interface, not its stored first frame: the bench waits until it is gone); changes
// of fewer than 400 pixels of the half-size capture (an overlay scroll bar fading out) do not count. Each
// program starts on the home folder (a second start: Korvel's stored first frame is in place).
// Idle PSS: once settled, the program shows 20 folders of the home one after another (Thunar and
// Nautilus by their location bar, Ctrl+L, path, Return; Korvel through its pane's navigation), idles
// 10 s (Korvel: until 5 s after its idle collection, which comes 5 s after the last step), and the PSS
// of its whole process tree (for Korvel the web and network processes too) is summed, with its two
// parts: anonymous (the program's own) and file-backed (mapped libraries and binaries, shared with
// every other process that maps them: this part moves with what else runs on the machine).
// The floor beside them: a bare WebKitGTK window (one page, a 3 MB script) on the renderer Korvel uses
// (GTK's cairo renderer where the display's GL is a software rasteriser, layers painted on the
// processor: what Korvel sets for its own processes), idle 10 s, in each round.
// Medians of ROUNDS rounds, each starting with the next program in turn, the load average before and
// after each; a peer that is not installed is left out. The ratios Korvel / Nautilus, and Korvel's
// anonymous PSS over the bare window's, of the whole tree and of the page's process.
// KORVEL_BEFORE_BIN names a second build of Korvel (an earlier commit's, with its web-process folder
// beside it) that takes part in the same rounds, so that a change is measured against what it changes
// under the same load.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';
import { afterIdleCollection } from './idle-collection.mjs';
import { BARE_BIN, descendants, fillHome, korvelRenderer, load, median, rendererText, sleep, startBare, startedAt, writeBarePage } from './bare-window.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const BEFORE_BIN = process.env.KORVEL_BEFORE_BIN;
const root = mkdtempSync(join(tmpdir(), 'korvel-peers-bench-'));
const home = join(root, 'home');
fillHome(home, 40);
const folders = readdirSync(home).filter((n) => n.startsWith('folder-')).slice(0, 20).map((n) => join(home, n));
const env = {
  ...process.env,
  HOME: home,
  KORVEL_HOME: join(home, '.korvel'),
  XDG_DATA_HOME: join(root, 'xdg-data'),
  XDG_CACHE_HOME: join(root, 'xdg-cache'),
  XDG_CONFIG_HOME: join(root, 'xdg-config'),
};
for (const d of ['xdg-data', 'xdg-cache', 'xdg-config']) mkdirSync(join(root, d), { recursive: true });
const xdo = (...args) => execFileSync('xdotool', args, { encoding: 'utf8', env }).trim();

/** PSS of a process tree in MiB and its anonymous and file-backed parts (the processes that are gone
 * by the time they are read count nothing). */
function pssParts(pids) {
  const kib = { pss: 0, anon: 0, file: 0 };
  for (const pid of pids) {
    try {
      const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
      for (const [key, field] of [['pss', 'Pss'], ['anon', 'Pss_Anon'], ['file', 'Pss_File']])
        kib[key] += Number(text.match(new RegExp(`^${field}:\\s+(\\d+) kB`, 'm'))?.[1] ?? 0);
    } catch {}
  }
  return { pss: kib.pss / 1024, anon: kib.anon / 1024, file: kib.file / 1024 };
}

/** Screen frames from now on at 30 a second; `stop()` gives [{t, file}] with t in Date.now() terms. */
function grabFrames(seconds) {
  const dir = mkdtempSync(join(root, 'frames-'));
  const started = Date.now();
  const ff = spawn('ffmpeg', ['-v', 'error', '-f', 'x11grab', '-framerate', '30', '-video_size', '1920x1080', '-i', process.env.DISPLAY, '-t', String(seconds), '-vf', 'scale=960:540', join(dir, '%04d.png')], { stdio: 'ignore' });
  let first = null;
  const watch = setInterval(() => {
    if (first === null && existsSync(join(dir, '0001.png'))) first = Date.now();
  }, 5);
  return {
    async done() {
      await new Promise((r) => ff.once('exit', r));
      clearInterval(watch);
      const files = readdirSync(dir).filter((f) => f.endsWith('.png')).sort();
      // The first frame was taken when ffmpeg had opened the display, a little before its file appeared.
      const t0 = first ?? started;
      return { dir, frames: files.map((f, i) => ({ t: t0 - 33 + (i * 1000) / 30, file: join(dir, f) })) };
    },
  };
}

/** Whether two frames show the same: fewer than 400 of their 960 × 540 pixels differ (a scroll bar fading out, a caret). */
const same = (a, b) => {
  try {
    return Number(execFileSync('compare', ['-metric', 'AE', '-fuzz', '6%', a, b, 'null:'], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'pipe'] })) < 400;
  } catch (e) {
    return Number(String(e.stderr).trim()) < 400;
  }
};

/** The time of the first frame from which the screen stays as it ends. */
function settledAt(frames) {
  const last = frames.at(-1).file;
  let i = frames.length - 1;
  while (i > 0 && same(frames[i - 1].file, last)) i--;
  return frames[i].t;
}

async function peer(cmd, args) {
  const grab = grabFrames(7);
  await sleep(400);
  const t = Date.now();
  const child = spawn(cmd, args, { env, stdio: 'ignore', detached: true });
  const { dir, frames } = await grab.done();
  const settle = settledAt(frames) - t;
  rmSync(dir, { recursive: true, force: true });
  const ids = xdo('search', '--onlyvisible', '--pid', String(child.pid), '--name', '.').split('\n').filter(Boolean);
  const win = ids.pop();
  for (const f of folders) {
    xdo('windowfocus', '--sync', win);
    xdo('key', '--clearmodifiers', 'ctrl+l');
    await sleep(150);
    xdo('type', '--delay', '2', f);
    xdo('key', 'Return');
    await sleep(500);
  }
  await sleep(10000);
  const tree = [child.pid, ...descendants(child.pid).map((p) => p.pid)];
  const { pss, anon, file } = pssParts(tree);
  try {
    process.kill(-child.pid, 'SIGTERM');
  } catch {}
  await sleep(1500);
  try {
    process.kill(-child.pid, 'SIGKILL');
  } catch {}
  return { settle, pss, anon, file };
}

async function korvel(binary) {
  const grab = grabFrames(7);
  await sleep(400);
  const k = await startKorvel({ root, binary, env: { KORVEL_LOG: 'debug' } });
  const { app } = (() => {
    const all = descendants(k.driver.pid);
    return { app: all.find((p) => p.comm === 'korvel').pid };
  })();
  const t = startedAt(app);
  await k.waitFor(() => !document.getElementById('korvel-launch-frame') && document.querySelector('[data-testid="file-row"]') !== null, { timeout: 30000, interval: 20 });
  const { dir, frames } = await grab.done();
  const settle = settledAt(frames) - t;
  rmSync(dir, { recursive: true, force: true });
  for (const f of folders) {
    await k.exec((dir) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), f);
    await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === dir, { args: [f], timeout: 15000 });
  }
  await k.exec((dir) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), home);
  // Idle: Korvel collects its page's garbage and hands freed memory back once left alone for 5 s; the
  // figure is read 5 s after that collection (the bare window and the peers idle the same 10 s).
  if (!(await afterIdleCollection(k, 15000))) console.log('  korvel: no idle collection within 15 s');
  const tree = descendants(app);
  const { pss, anon, file } = pssParts([app, ...tree.map((p) => p.pid)]);
  // Where it lies: the native process, the page's process, the network process (and their helpers).
  const parts = { native: pssParts([app]), page: pssParts(tree.filter((p) => p.comm.startsWith('WebKitWebProces')).map((p) => p.pid)), network: pssParts(tree.filter((p) => p.comm.startsWith('WebKitNetwork')).map((p) => p.pid)) };
  const rest = pss - parts.native.pss - parts.page.pss - parts.network.pss;
  console.log(`  ${binary ? 'korvel before' : 'korvel'}'s PSS: ${Object.entries(parts).map(([n, v]) => `${n} ${v.pss.toFixed(0)} (anon ${v.anon.toFixed(0)})`).join(', ')}, rest ${rest.toFixed(0)} MiB`);
  await k.stop({ keepRoot: true });
  return { settle, pss, anon, file, pageAnon: parts.page.anon };
}

/** The bare window's PSS once its page is drawn and it has idled 5 s, in the environment `renderer`. */
async function bare(renderer) {
  const dir = join(root, 'bare-page');
  writeBarePage(dir, 3_000_000, 40);
  const k = await startBare(dir, mkdtempSync(join(root, 'bare-')), renderer);
  const app = descendants(k.driver.pid).find((p) => p.comm.startsWith('korvel_bare'))?.pid;
  await k.waitFor(() => performance.getEntriesByName('korvel:first-rows').length > 0, { timeout: 30000 });
  await sleep(10000);
  const tree = app ? descendants(app) : [];
  const parts = app ? pssParts([app, ...tree.map((p) => p.pid)]) : { pss: NaN, anon: NaN, file: NaN };
  const page = pssParts(tree.filter((p) => p.comm.startsWith('WebKitWebProces')).map((p) => p.pid));
  console.log(`  bare window's PSS: native ${app ? pssParts([app]).pss.toFixed(0) : '-'}, page ${page.pss.toFixed(0)} (anon ${page.anon.toFixed(0)}) MiB`);
  await k.stop();
  return { settle: NaN, ...parts, pageAnon: page.anon };
}

// A first Korvel start keeps its stored first frame; the timed starts are second starts. It also
// says which renderer Korvel chose for its windows: the bare window draws the same way.
let renderer;
{
  const k = await startKorvel({ root, env: { KORVEL_LOG: 'debug' } });
  await k.waitFor(() => performance.getEntriesByName('korvel:launch-frame-saved').length > 0, { timeout: 30000 });
  renderer = korvelRenderer(k);
  await k.stop({ keepRoot: true });
}
const withFloor = existsSync(BARE_BIN);
if (!withFloor) console.log(`floor: no bare window at ${BARE_BIN} (build the korvel_bare_window target)`);
const installed = (cmd) => {
  try {
    execFileSync('sh', ['-c', `command -v ${cmd}`], { stdio: 'ignore' });
    return true;
  } catch {
    return false;
  }
};
// Every program that is here takes part; a peer that is not installed is named and left out.
const programs = [
  ['korvel', () => korvel()],
  ...(BEFORE_BIN ? [['before', () => korvel(BEFORE_BIN)]] : []),
  ['thunar', () => peer('thunar', [home])],
  ['nautilus', () => peer('nautilus', ['--new-window', home])],
  ...(withFloor ? [['floor', () => bare(renderer)]] : []),
].filter(([name]) => name === 'korvel' || name === 'before' || name === 'floor' || installed(name) || (console.log(`${name}: not installed, left out`), false));
const runs = Object.fromEntries(programs.map(([name]) => [name, []]));
const memory = (x) => `${x.pss.toFixed(0)} MiB (anon ${x.anon.toFixed(0)}, file ${x.file.toFixed(0)})`;
console.log(`load before: ${load()}`);
for (let r = 0; r < ROUNDS; r++) {
  // Interleaved, and each round starts with the next program, so that none always runs first.
  const order = programs.map((_, i) => programs[(i + r) % programs.length]);
  const before = load();
  for (const [name, run] of order) runs[name].push(await run());
  console.log(`round ${r + 1} [load ${before} → ${load()}] (${order.map(([n]) => n).join(', ')}): ${Object.entries(runs).map(([n, v]) => `${n} ${Number.isNaN(v.at(-1).settle) ? '' : `${v.at(-1).settle.toFixed(0)} ms / `}${memory(v.at(-1))}`).join(', ')}`);
}
const m = (name, key) => median(runs[name].map((x) => x[key]));
const medians = (name) => ({ pss: m(name, 'pss'), anon: m(name, 'anon'), file: m(name, 'file') });
const peers = ['thunar', 'nautilus'].filter((n) => runs[n]);
const label = { korvel: 'Korvel', before: 'Korvel before', thunar: 'Thunar', nautilus: 'Nautilus', floor: 'bare WebKitGTK window' };
console.log(`start → settled window (median of ${ROUNDS}): ${['korvel', ...(runs.before ? ['before'] : []), ...peers].map((n) => `${label[n]} ${m(n, 'settle').toFixed(0)} ms`).join(', ')}`);
console.log(`idle PSS after 20 folders, whole process tree (medians): ${Object.keys(runs).map((n) => `${label[n]} ${memory(medians(n))}`).join(', ')}`);
if (runs.nautilus)
  console.log(`ratios Korvel / Nautilus: start ${(m('korvel', 'settle') / m('nautilus', 'settle')).toFixed(2)}×, PSS ${(m('korvel', 'pss') / m('nautilus', 'pss')).toFixed(2)}× (goal ≤ 1.5×; anonymous part ${(m('korvel', 'anon') / m('nautilus', 'anon')).toFixed(2)}×)`);
if (withFloor) {
  console.log(`floor: a bare WebKitGTK window on Korvel's renderer (${rendererText(renderer)}), PSS ${memory(medians('floor'))}${runs.nautilus ? `, ${(m('floor', 'pss') / m('nautilus', 'pss')).toFixed(2)}× Nautilus` : ''}`);
  // The program's own memory against the floor: the anonymous part, of the whole tree and of the page's process.
  const gap = m('korvel', 'anon') - m('floor', 'anon');
  console.log(`anonymous PSS, Korvel − bare window: ${gap.toFixed(0)} MiB (goal ≤ 40 MiB); page process ${m('korvel', 'pageAnon').toFixed(0)} − ${m('floor', 'pageAnon').toFixed(0)} = ${(m('korvel', 'pageAnon') - m('floor', 'pageAnon')).toFixed(0)} MiB`);
  if (runs.before)
    console.log(`anonymous PSS, Korvel before − bare window: ${(m('before', 'anon') - m('floor', 'anon')).toFixed(0)} MiB; page process ${m('before', 'pageAnon').toFixed(0)} − ${m('floor', 'pageAnon').toFixed(0)} = ${(m('before', 'pageAnon') - m('floor', 'pageAnon')).toFixed(0)} MiB`);
}
console.log(`load after: ${load()}`);
rmSync(root, { recursive: true, force: true });

// What the start-up and memory benchmarks share: the bare WebKitGTK window they compare Korvel with
// (build/release/korvel_bare_window, driven by WebKitWebDriver like Korvel), its page, and figures read
// from /proc (process start, USS).
import { mkdirSync, readFileSync, readdirSync, statSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { startKorvel } from '../lib/driver.mjs';

const ROOT = join(dirname(fileURLToPath(import.meta.url)), '../../..');
export const UI_BUILD = join(ROOT, 'ui/build');
export const BARE_BIN = process.env.KORVEL_BARE_BIN ?? join(dirname(process.env.KORVEL_BIN ?? ''), 'korvel_bare_window');

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
export const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
export const range = (v) => `${Math.min(...v).toFixed(0)}-${Math.max(...v).toFixed(0)}`;
export const load = () => readFileSync('/proc/loadavg', 'utf8').split(' ').slice(0, 3).join(' ');

const TICKS = Number(execFileSync('getconf', ['CLK_TCK'], { encoding: 'utf8' }).trim()) || 100;

function statFields(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  const close = stat.lastIndexOf(')');
  return { comm: stat.slice(stat.indexOf('(') + 1, close), rest: stat.slice(close + 2).split(' ') };
}

/** The processes below `root` with their command names. */
export function descendants(root) {
  const parent = new Map();
  const comm = new Map();
  for (const d of readdirSync('/proc')) {
    if (!/^\d+$/.test(d)) continue;
    try {
      const f = statFields(d);
      parent.set(Number(d), Number(f.rest[1]));
      comm.set(Number(d), f.comm);
    } catch {}
  }
  const out = [];
  const walk = (pid) => {
    for (const [child, p] of parent)
      if (p === pid) {
        out.push({ pid: child, comm: comm.get(child) });
        walk(child);
      }
  };
  walk(root);
  return out;
}

/** When the process started, in Date.now() terms (the kernel counts in clock ticks since boot). */
export function startedAt(pid) {
  const ticks = Number(statFields(pid).rest[19]);
  const uptime = Number(readFileSync('/proc/uptime', 'utf8').split(' ')[0]);
  return Date.now() - (uptime - ticks / TICKS) * 1000;
}

/** Unique set size (private pages) of a process in MiB. */
export function ussMiB(pid) {
  const text = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8');
  let kib = 0;
  for (const m of text.matchAll(/^Private_(?:Clean|Dirty|Hugetlb):\s+(\d+) kB/gm)) kib += Number(m[1]);
  return kib / 1024;
}

/**
 * Private_Dirty of a process in MiB: the memory it wrote itself. Unlike USS it does not count the
 * clean pages of its libraries that no other process maps at the moment, which swing by tens of MiB
 * with the other WebKit processes running on the machine.
 */
export function dirtyMiB(pid) {
  const m = readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8').match(/^Private_Dirty:\s+(\d+) kB/m);
  return m ? Number(m[1]) / 1024 : 0;
}

/** The app's own process (the browser the driver started) and its web processes. */
export function appProcesses(k, comm) {
  const all = descendants(k.driver.pid);
  const app = all.find((p) => p.comm === comm.slice(0, 15));
  if (!app) throw new Error(`no ${comm} process under the driver`);
  return { app: app.pid, web: all.filter((p) => p.comm.startsWith('WebKitWebProces')).map((p) => p.pid) };
}

/**
 * USS of the app's own (native) process and of its web processes, and their sum, in MiB; `dirty`
 * holds the same split of Private_Dirty.
 */
export function processesUss({ app, web }) {
  const native = ussMiB(app);
  const webUss = web.reduce((sum, pid) => sum + ussMiB(pid), 0);
  const nativeDirty = dirtyMiB(app);
  const webDirty = web.reduce((sum, pid) => sum + dirtyMiB(pid), 0);
  return { native, web: webUss, total: native + webUss, dirty: { native: nativeDirty, web: webDirty, total: nativeDirty + webDirty } };
}

const split = (u) => `${u.total.toFixed(1)} MiB (native ${u.native.toFixed(1)} + web ${u.web.toFixed(1)})`;
export const ussText = (u) => `${split(u)}, Private_Dirty ${split(u.dirty)}`;

/** The bytes of Korvel's page as its window loaded them: the document and every file it fetched. */
export async function pageBytes(k) {
  // The resource timeline where the view keeps one for this scheme, and the scripts, styles and
  // preloads the document holds (the module loader adds a preload for every chunk it imports).
  const names = await k.exec(() => [
    ...performance.getEntriesByType('resource').map((e) => e.name),
    ...[...document.querySelectorAll('link[href], script[src]')].map((e) => e.href || e.src),
  ]);
  let bytes = statSync(join(UI_BUILD, 'index.html')).size;
  for (const name of new Set(names)) {
    const u = new URL(name);
    if (u.protocol !== 'korvel:') continue;
    try {
      bytes += statSync(join(UI_BUILD, decodeURIComponent(u.pathname))).size;
    } catch {}
  }
  return bytes;
}

/**
 * The bare window's page in `dir`: one document and one script of `bytes` in all (the script is plain
 * functions, like a bundle, most of them never called), which draws `rows` rows like a listing and
 * sets the same "korvel:first-rows" mark as Korvel after the first frame that shows them.
 */
export function writeBarePage(dir, bytes, rows) {
  mkdirSync(dir, { recursive: true });
  const html = `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>bare</title>
<style>html,body{margin:0;background:#1c1c1c;color:#f5f5fa;font-family:sans-serif}.row{height:28px;line-height:28px;padding:0 12px}</style>
<script type="module" src="/app.js"></script></head><body><div id="rows"></div></body></html>`;
  const draw = `
const names = ${JSON.stringify(Array.from({ length: rows }, (_, i) => `folder-${String(i).padStart(2, '0')}`))};
const list = document.getElementById('rows');
for (const n of names) { const d = document.createElement('div'); d.className = 'row'; d.textContent = n; list.appendChild(d); }
requestAnimationFrame(() => setTimeout(() => performance.mark('korvel:first-rows'), 0));
`;
  const parts = [];
  let size = Buffer.byteLength(html) + Buffer.byteLength(draw);
  for (let i = 0; size < bytes; i++) {
    const f = `export function f${i}(a, b) { const list = [a, b, ${i}]; return list.map((x) => String(x) + "${i.toString(36)}").join("/"); }\n`;
    parts.push(f);
    size += Buffer.byteLength(f);
  }
  writeFileSync(join(dir, 'index.html'), html);
  writeFileSync(join(dir, 'app.js'), parts.join('') + draw);
}

/**
 * The environment that has the bare window draw as Korvel drew its windows in `k` (a start with
 * KORVEL_LOG=debug, which logs its choice): GTK's cairo renderer where Korvel chose it (the display's
 * GL is a software rasteriser), and page layers painted on the processor, as Korvel paints them
 * unless told otherwise. Prints Korvel's choice and the environment.
 */
export function korvelRenderer(k) {
  const env = { WEBKIT_SKIA_ENABLE_CPU_RENDERING: process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING ?? '1' };
  const line = k.appOutput().split('\n').find((l) => l.includes('window renderer: ')) ?? '';
  if (line.includes('window renderer: cairo')) env.GSK_RENDERER = 'cairo';
  console.log(`Korvel's ${line.slice(line.indexOf('window renderer: ')) || 'window renderer: not logged'}; the bare window runs with ${rendererText(env)}`);
  return env;
}

export const rendererText = (env) => Object.entries(env).map(([n, v]) => `${n}=${v}`).join(' ');

/** Starts the bare window on the page in `dir` through the driver (as startKorvel starts Korvel), with
 * `env`'s changes to its environment. */
export async function startBare(dir, root, env = {}) {
  process.env.KORVEL_BARE_PAGE = dir;
  return startKorvel({ binary: BARE_BIN, root, env });
}

/** The mark's time in Date.now() terms, once the page has set it. */
export async function markTime(k, name, timeout = 60000) {
  return k.waitFor(
    (name) => {
      const m = performance.getEntriesByName(name)[0];
      return m ? performance.timeOrigin + m.startTime : null;
    },
    { timeout, interval: 50, args: [name] },
  );
}

/**
 * Once the working interface shows its rows: a start with the window's stored first frame sets
 * "korvel:first-rows" for the copy first, which nothing can be done in.
 */
export async function interfaceRows(k, timeout = 60000) {
  await markTime(k, 'korvel:first-rows', timeout);
  await k.waitFor(() => !document.getElementById('korvel-launch-frame') && document.querySelector('[data-testid="file-row"]') !== null, {
    timeout,
    interval: 20,
  });
}

/** A home tree of `n` folders with a few files each, for Korvel's home listing. */
export function fillHome(home, n) {
  mkdirSync(home, { recursive: true });
  for (let i = 0; i < n; i++) {
    const d = join(home, `folder-${String(i).padStart(2, '0')}`);
    mkdirSync(d, { recursive: true });
    for (let j = 0; j < 20; j++) writeFileSync(join(d, `note-${j}.txt`), 'x'.repeat(100 * j));
  }
}

// Memory of the real app (USS of the korvel process and its web processes) against the bare WebKitGTK
// window showing a page of the same size, and over 50 openings of a 100,000-entry folder (run by hand or
// with `make bench-memory`):
//
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a dbus-run-session -- node tests/e2e/bench/memory.bench.mjs
//
// 1. Korvel browses 20 folders of its home (double click, rows shown, back), then idles until its idle
//    collection has run (the page's garbage collected, freed memory handed back); the bare window loads
//    its page and idles 5 s (and, for reference, once more drawn by GTK's cairo renderer, as Korvel's
//    windows are where the display's GL is a software rasteriser). Both USS sums and the ratio, over ROUNDS rounds, and the same by
//    Private_Dirty (the steadier figure on a machine where other WebKit processes run).
// 2. In Korvel, a folder of 100,000 entries is opened (double click until its rows show) and left
//    (back) 50 times; the USS (and Private_Dirty) after every tenth opening, each taken after the idle
//    collection.
import { mkdirSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';
import { afterIdleCollection } from './idle-collection.mjs';
import { appProcesses, fillHome, interfaceRows, load, markTime, median, pageBytes, processesUss, sleep, startBare, ussText, writeBarePage } from './bare-window.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 3);
const OPENINGS = Number(process.env.OPENINGS ?? 50);
process.env.KORVEL_LOG = 'debug';
const root = mkdtempSync(join(tmpdir(), 'korvel-memory-bench-'));
const bareRoot = mkdtempSync(join(tmpdir(), 'korvel-bare-bench-'));
const pageDir = join(bareRoot, 'page');
const home = join(root, 'home');
fillHome(home, 20);
console.log(`load average at start: ${load()}`);

/** Double-clicks the row of `path` and waits for the first frame with a row whose path ends so. */
const open = (k, path, expect) =>
  k.exec(
    async (path, expect) => {
      const row = [...document.querySelectorAll('[data-testid="file-row"]')].find((r) => r.getAttribute('data-path') === path);
      if (!row) throw new Error('no row for ' + path);
      row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
      await new Promise((resolve, reject) => {
        const until = performance.now() + 60000;
        const check = () => {
          if (document.querySelector(`[data-testid="file-row"][data-path$="${expect}"]`)) requestAnimationFrame(resolve);
          else if (performance.now() > until) reject(new Error('rows of ' + path + ' not shown'));
          else requestAnimationFrame(check);
        };
        check();
      });
    },
    path,
    expect,
  );
const back = async (k, homeRow) => {
  await k.exec(() => document.querySelector('[data-testid="nav-back"]').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })));
  await k.waitFor((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}"]`) !== null, { timeout: 30000, interval: 20, args: [homeRow] });
};

/** USS after the page idled: Korvel's once its idle collection has run, the bare window's after 5 s. */
let uncollected = 0;
async function settledUss(k, procs, { korvel = true } = {}) {
  if (!korvel) await sleep(5000);
  else if (!(await afterIdleCollection(k))) uncollected++;
  return processesUss(procs);
}

/** The bare window's USS once it shows its rows and has idled. */
async function bareWindowUss() {
  const b = await startBare(pageDir, bareRoot);
  try {
    await markTime(b, 'korvel:first-rows');
    return await settledUss(b, appProcesses(b, 'korvel_bare_window'), { korvel: false });
  } finally {
    await b.stop({ keepRoot: true });
  }
}

try {
  const korvel = [];
  const bare = [];
  const bareCairo = [];
  let bytes = 0;
  const homeReal = (await import('node:fs')).realpathSync(home);
  for (let r = 0; r < ROUNDS; r++) {
    const k = await startKorvel({ root });
    try {
      await interfaceRows(k);
      if (!bytes) bytes = await pageBytes(k);
      for (let i = 0; i < 20; i++) {
        const folder = join(homeReal, `folder-${String(i).padStart(2, '0')}`);
        await open(k, folder, '/note-19.txt');
        await back(k, folder);
      }
      korvel.push(await settledUss(k, appProcesses(k, 'korvel')));
    } finally {
      await k.stop({ keepRoot: true });
    }
    if (r === 0) writeBarePage(pageDir, bytes, 20);
    bare.push(await bareWindowUss());
    // For reference: the bare window drawn by GTK's cairo renderer too, as Korvel draws its windows on
    // a display whose GL is a software rasteriser (framework/window_renderer.cpp); the target compares
    // with the bare window as GTK sets it up.
    process.env.GSK_RENDERER = 'cairo';
    try {
      bareCairo.push(await bareWindowUss());
    } finally {
      delete process.env.GSK_RENDERER;
    }
    console.log(`round ${r + 1}: korvel ${ussText(korvel.at(-1))}, bare window ${ussText(bare.at(-1))}, bare window with the cairo renderer ${ussText(bareCairo.at(-1))} (load ${load()})`);
  }
  const part = (list, key) => median(list.map((u) => u[key]));
  console.log(`USS (app + web processes) idle after browsing 20 folders: korvel median ${part(korvel, 'total').toFixed(1)} MiB, bare window ${part(bare, 'total').toFixed(1)} MiB`);
  console.log(`  native process: korvel ${part(korvel, 'native').toFixed(1)} MiB, bare ${part(bare, 'native').toFixed(1)} MiB (${(part(korvel, 'native') / part(bare, 'native')).toFixed(2)}); web processes: korvel ${part(korvel, 'web').toFixed(1)} MiB, bare ${part(bare, 'web').toFixed(1)} MiB (${(part(korvel, 'web') / part(bare, 'web')).toFixed(2)})`);
  console.log(`ratio ${(part(korvel, 'total') / part(bare, 'total')).toFixed(2)} (target ≤ 1.15)`);
  console.log(`  for reference, against the bare window with the cairo renderer: ${part(bareCairo, 'total').toFixed(1)} MiB (native ${part(bareCairo, 'native').toFixed(1)}, web ${part(bareCairo, 'web').toFixed(1)}), ratio ${(part(korvel, 'total') / part(bareCairo, 'total')).toFixed(2)}`);
  // The same by Private_Dirty, which the other WebKit processes on the machine do not move (see dirtyMiB).
  const dirty = (list, key) => median(list.map((u) => u.dirty[key]));
  const ratioOf = (key) => (dirty(korvel, key) / dirty(bare, key)).toFixed(2);
  console.log(`Private_Dirty: korvel median ${dirty(korvel, 'total').toFixed(1)} MiB, bare window ${dirty(bare, 'total').toFixed(1)} MiB, ratio ${ratioOf('total')} (native ${ratioOf('native')}, web ${ratioOf('web')})`);

  // 50 openings of a 100,000-entry folder.
  const big = join(homeReal, 'big');
  mkdirSync(big);
  for (let i = 0; i < 100000; i++) writeFileSync(join(big, `file-${String(i).padStart(6, '0')}.dat`), '');
  const k = await startKorvel({ root });
  try {
    await interfaceRows(k);
    await k.waitFor((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}"]`) !== null, { timeout: 30000, args: [big] });
    const procs = appProcesses(k, 'korvel');
    const after = [];
    for (let i = 1; i <= OPENINGS; i++) {
      await open(k, big, '/file-000000.dat');
      await back(k, big);
      if (i === 1 || i % 10 === 0) {
        after.push({ i, uss: await settledUss(k, procs) });
        console.log(`  after opening ${i}: ${ussText(after.at(-1).uss)}`);
      }
    }
    const firstUss = after[0].uss.total;
    const tenth = after.find((a) => a.i === 10)?.uss.total ?? firstUss;
    const last = after.at(-1).uss.total;
    console.log(`USS over ${OPENINGS} openings of the 100,000-entry folder: 1st ${firstUss.toFixed(1)} MiB, 10th ${tenth.toFixed(1)} MiB, ${OPENINGS}th ${last.toFixed(1)} MiB; ${OPENINGS}th / 10th = ${(last / tenth).toFixed(2)}, ${OPENINGS}th / 1st = ${(last / firstUss).toFixed(2)}`);
    const firstDirty = after[0].uss.dirty.total;
    const tenthDirty = (after.find((a) => a.i === 10) ?? after[0]).uss.dirty.total;
    const lastDirty = after.at(-1).uss.dirty.total;
    console.log(`Private_Dirty over the openings: 1st ${firstDirty.toFixed(1)} MiB, 10th ${tenthDirty.toFixed(1)} MiB, ${OPENINGS}th ${lastDirty.toFixed(1)} MiB; ${OPENINGS}th / 10th = ${(lastDirty / tenthDirty).toFixed(2)}, ${OPENINGS}th / 1st = ${(lastDirty / firstDirty).toFixed(2)}`);
  } finally {
    await k.stop({ keepRoot: true });
  }
  if (uncollected) console.log(`(${uncollected} samples came without an idle collection: this build has none)`);
  console.log(`load average at the end: ${load()}`);
} finally {
  rmSync(root, { recursive: true, force: true });
  rmSync(bareRoot, { recursive: true, force: true });
}

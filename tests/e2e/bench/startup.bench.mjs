// Start-up of the real app against a bare WebKitGTK window (korvel_bare_window) that loads a page of
// the same size from the same scheme, both started by WebKitWebDriver in the same run (run by hand or
// with `make bench-startup`):
//
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a dbus-run-session -- node tests/e2e/bench/startup.bench.mjs
//
// Each round starts Korvel on a home tree of 20 folders (made, and started once, beforehand: the
// stores exist, as for a user who has run it before) and the bare window, alternately. The time is from
// the process start (the kernel's) to the page's "korvel:first-rows" mark: right after the first frame
// that shows the home rows (the bare page sets the same mark after the first frame with its rows).
// Each Korvel round ends once the window has kept its copy for the next start's first frame (as a
// window that is used for a moment does), so the rounds after the first start with that frame; the
// working interface's own first rows are printed beside ("interface rows").
// The bare window draws with the renderer Korvel chose for its own windows.
// Also checks the first frame's colour: the window's background before the page paints must be the
// shell's own background in the theme.
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';
import { appProcesses, fillHome, interfaceRows, korvelRenderer, load, markTime, median, pageBytes, range, startBare, startedAt, writeBarePage } from './bare-window.mjs';

const ROUNDS = Number(process.env.ROUNDS ?? 6);
const root = mkdtempSync(join(tmpdir(), 'korvel-startup-bench-'));
const bareRoot = mkdtempSync(join(tmpdir(), 'korvel-bare-bench-'));
const pageDir = join(bareRoot, 'page');
fillHome(join(root, 'home'), 20);
console.log(`load average at start: ${load()}`);

// As for a user who uses the window for a moment before closing it: the window keeps its copy of
// what it shows for the next start's first frame.
async function stopKorvel(k) {
  await k.waitFor(() => performance.getEntriesByName('korvel:launch-frame-saved').length > 0, { timeout: 10000, interval: 50 });
  await k.stop({ keepRoot: true });
}

async function korvelRound(env = {}) {
  const k = await startKorvel({ root, env });
  try {
    const at = await markTime(k, 'korvel:first-rows');
    const { app } = appProcesses(k, 'korvel');
    // The working interface's rows, with the stored first frame gone (its copy has no test ids).
    await interfaceRows(k);
    const rows = await k.exec(() => document.querySelectorAll('[data-testid="file-row"]').length);
    if (rows < 20) throw new Error(`only ${rows} home rows`);
    const start = startedAt(app);
    // Where the time went: the page's own start and its marks, from the process start.
    const steps = await k.exec(() => {
      const out = { 'page start': performance.timeOrigin };
      for (const m of performance.getEntriesByType('mark'))
        if (!(m.name in out) && m.name.startsWith('korvel:')) out[m.name] = performance.timeOrigin + m.startTime;
      // The working interface's own first rows: after the stored first frame's, when the window had one.
      const rows = performance.getEntriesByName('korvel:first-rows');
      out['interface rows'] = performance.timeOrigin + rows[rows.length - 1].startTime;
      return out;
    });
    return { k, ms: at - start, steps: Object.fromEntries(Object.entries(steps).map(([n, t]) => [n, t - start])) };
  } catch (e) {
    await k.stop({ keepRoot: true });
    throw e;
  }
}

try {
  // The first start makes the stores; its page and the next start's tell the size of what it loads.
  // The larger of the two is taken: a start's page once listed only a part of the files it had
  // fetched, which would have made the bare page a fraction of Korvel's.
  const first = await korvelRound({ KORVEL_LOG: 'debug' });
  // The bare window draws as Korvel's windows do.
  const renderer = korvelRenderer(first.k);
  const sizes = [await pageBytes(first.k)];
  // The shell's background against the colour the window shows before the page paints. The main
  // window's region paints it; the shell and the document around it are transparent.
  const colours = await first.k.exec(() => {
    let el = document.querySelector('.kor-main-window') ?? document.querySelector('[data-shell-state]') ?? document.body;
    let bg = 'rgba(0, 0, 0, 0)';
    while (el && (bg === 'rgba(0, 0, 0, 0)' || bg === 'transparent')) {
      bg = getComputedStyle(el).backgroundColor;
      el = el.parentElement;
    }
    return { shell: bg, dark: matchMedia('(prefers-color-scheme: dark)').matches };
  });
  await stopKorvel(first.k);
  const second = await korvelRound();
  sizes.push(await pageBytes(second.k));
  await stopKorvel(second.k);
  const bytes = Math.max(...sizes);
  if (Math.min(...sizes) < bytes * 0.9) console.log(`the two starts' pages differed: ${sizes.map((b) => (b / 1048576).toFixed(2)).join(' and ')} MiB`);
  writeBarePage(pageDir, bytes, 20);
  console.log(`page of ${(bytes / 1048576).toFixed(2)} MiB (Korvel's document and the files it fetched); the bare page is made the same size`);
  console.log(`shell background ${colours.shell} in the ${colours.dark ? 'dark' : 'light'} scheme`);

  const korvel = [];
  const korvelSteps = [];
  const bare = [];
  const barePageStart = [];
  for (let r = 0; r < ROUNDS; r++) {
    const order = r % 2 === 0 ? ['k', 'b'] : ['b', 'k'];
    for (const side of order) {
      if (side === 'k') {
        const { k, ms, steps } = await korvelRound();
        korvel.push(ms);
        korvelSteps.push(steps);
        console.log(`  korvel's steps (ms from the process start): ${Object.entries(steps).map(([n, t]) => `${n} ${t.toFixed(0)}`).join(', ')}`);
        await stopKorvel(k);
      } else {
        const b = await startBare(pageDir, bareRoot, renderer);
        try {
          const at = await markTime(b, 'korvel:first-rows');
          const start = startedAt(appProcesses(b, 'korvel_bare_window').app);
          bare.push(at - start);
          barePageStart.push((await b.exec(() => performance.timeOrigin)) - start);
        } finally {
          await b.stop({ keepRoot: true });
        }
      }
    }
    console.log(`round ${r + 1}: korvel ${korvel.at(-1).toFixed(0)} ms, bare window ${bare.at(-1).toFixed(0)} ms (load ${load()})`);
  }
  // Each step's median over the rounds, in the order the steps came.
  const names = Object.keys(korvelSteps[0]).sort((a, b) => korvelSteps[0][a] - korvelSteps[0][b]);
  const stepMedians = names.map((n) => `${n} ${median(korvelSteps.map((s) => s[n] ?? NaN)).toFixed(0)}`);
  console.log(`korvel's steps, median ms from the process start: ${stepMedians.join(', ')}`);
  console.log(`bare window's page start, median ms from the process start: ${median(barePageStart).toFixed(0)}`);
  console.log(`process start → first home rows painted: korvel median ${median(korvel).toFixed(0)} ms (${range(korvel)})`);
  console.log(`process start → first rows painted, bare WebKitGTK window: median ${median(bare).toFixed(0)} ms (${range(bare)})`);
  console.log(`ratio ${(median(korvel) / median(bare)).toFixed(2)} (target ≤ 1.05); load average at the end: ${load()}`);
  // The working interface's own rows (after the stored first frame's), against the same bare window.
  const own = korvelSteps.map((s) => s['interface rows']);
  console.log(`process start → the working interface's own rows: korvel median ${median(own).toFixed(0)} ms (${range(own)}), ratio to the bare window ${(median(own) / median(bare)).toFixed(2)} (target ≤ 1.1)`);
} finally {
  rmSync(root, { recursive: true, force: true });
  rmSync(bareRoot, { recursive: true, force: true });
}

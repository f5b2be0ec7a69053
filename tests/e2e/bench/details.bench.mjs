// The Details view with a folder of 100,000 entries in the real window (run by hand, not by make test):
//
//     make native-release
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/details.bench.mjs
//
// Prints, for each of five openings of the folder: the time from the listing's arrival in the page
// (the timeline mark "korvel:listing-arrived", set when the open_directory_cmd answer has been parsed) to the first frame that
// shows its rows, and from the double click to that frame; then, while the table scrolls by 1,500 px
// per frame for 300 frames, the rows present per frame and the rows the page had to create per frame;
// and the resident memory of the page's web process (and of korvel) with that folder open against an
// empty folder: once right after the first opening, once after all openings and the scrolling.
import { mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';
import { scrollProbe } from './scroll-probe.mjs';
import { descendants } from './bare-window.mjs';

const COUNT = 100000;
const FRAMES = Number(process.env.FRAMES ?? 300);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

/** Resident set size in MiB of a process, from /proc. */
function rssMiB(pid) {
  const m = /VmRSS:\s+(\d+) kB/.exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
  return m ? Number(m[1]) / 1024 : NaN;
}

const k = await startKorvel();
try {
  const home = realpathSync(k.home);
  const big = join(home, 'big');
  mkdirSync(big);
  for (let i = 0; i < COUNT; i++) writeFileSync(join(big, `file-${String(i).padStart(6, '0')}.dat`), '');
  mkdirSync(join(home, 'empty'));
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
  await k.waitFor(() => document.querySelectorAll('[data-testid="file-row"]').length >= 2, { timeout: 10000 });

  const processes = descendants(k.driver.pid);
  const web = processes.filter((p) => p.comm.startsWith('WebKitWebProces'));
  const ui = processes.find((p) => p.comm === 'korvel');

  /** Double-clicks the home row `name` and waits for the first frame that shows the folder's rows. */
  const open = (name, expectRow) =>
    k.exec(
      async (name, expectRow) => {
        const row = [...document.querySelectorAll('[data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/' + name));
        performance.clearMarks('korvel:listing-arrived');
        const clicked = performance.now();
        row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
        const shown = await new Promise((resolve) => {
          const check = () => {
            if (document.querySelector(`[data-testid="file-row"][data-path$="${expectRow}"]`)) requestAnimationFrame(() => resolve(performance.now()));
            else requestAnimationFrame(check);
          };
          check();
        });
        const arrival = performance.getEntriesByName('korvel:listing-arrived').filter((m) => m.detail?.entries > 1000).pop();
        return { clicked, shown, arrived: arrival ? arrival.startTime : null, rows: document.querySelectorAll('[data-testid="file-row"]').length };
      },
      name,
      expectRow,
    );
  const back = () =>
    k.exec(async () => {
      document.querySelector('[data-testid="nav-back"]').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
      await new Promise((r) => setTimeout(r, 50));
    });

  // The same page with an empty folder open first.
  await k.exec(() => {
    const row = [...document.querySelectorAll('[data-testid="file-row"]')].find((r) => r.getAttribute('data-path').endsWith('/empty'));
    row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
  });
  await k.waitFor(() => document.querySelector('[data-testid="folder-empty"]') !== null, { timeout: 10000 });
  await sleep(3000);
  const withEmpty = web.map((p) => rssMiB(p.pid));
  const uiWithEmpty = ui ? rssMiB(ui.pid) : NaN;
  await back();
  await k.waitFor(() => document.querySelector('[data-testid="file-row"][data-path$="/big"]') !== null, { timeout: 10000 });

  const toFirstRows = [];
  const fromClick = [];
  let drawn = 0;
  let afterFirstOpen = null;
  for (let run = 0; run < 5; run++) {
    const t = await open('big', '/file-000000.dat');
    if (t.arrived !== null) toFirstRows.push(t.shown - t.arrived);
    fromClick.push(t.shown - t.clicked);
    drawn = t.rows;
    if (run === 0) {
      // Resident memory with the folder opened once, before later openings leave garbage behind.
      await sleep(3000);
      afterFirstOpen = { web: web.map((p) => rssMiB(p.pid)), ui: ui ? rssMiB(ui.pid) : NaN };
    }
    if (run < 4) {
      await back();
      await k.waitFor(() => document.querySelector('[data-testid="file-row"][data-path$="/big"]') !== null, { timeout: 10000 });
    }
  }

  console.log(`opened: ${JSON.stringify({ toFirstRows, fromClick, drawn })}`);
  const scroll = await scrollProbe(k, '[data-testid="details-view"]', 'file-row', FRAMES);
  await sleep(3000);
  const withBig = web.map((p) => rssMiB(p.pid));
  const uiWithBig = ui ? rssMiB(ui.pid) : NaN;

  const max = (v) => Math.max(...v);
  console.log(`folder of ${COUNT.toLocaleString('en')} entries, table ${scroll.height}px high, rows drawn after opening: ${drawn}`);
  if (toFirstRows.length) console.log(`listing arrival → first frame with rows: median ${median(toFirstRows).toFixed(0)} ms, worst ${max(toFirstRows).toFixed(0)} ms (runs: ${toFirstRows.map((t) => t.toFixed(0)).join(', ')}); budget 1000 ms`);
  else console.log('listing arrival: no "korvel:listing-arrived" mark was set');
  console.log(`double click → first frame with rows: median ${median(fromClick).toFixed(0)} ms (runs: ${fromClick.map((t) => t.toFixed(0)).join(', ')})`);
  console.log(`scrolling ${FRAMES} frames by 1500 px: rows present per frame max ${max(scroll.present)} (median ${median(scroll.present)}), rows created per frame max ${max(scroll.made)} (median ${median(scroll.made)}), frame time median ${median(scroll.times).toFixed(1)} ms, worst ${max(scroll.times).toFixed(1)} ms`);
  web.forEach((p, i) => console.log(`web process ${p.pid} resident: ${withBig[i].toFixed(1)} MiB with the folder open, ${withEmpty[i].toFixed(1)} MiB with an empty folder (difference ${(withBig[i] - withEmpty[i]).toFixed(1)} MiB, ratio ${(withBig[i] / withEmpty[i]).toFixed(2)})`));
  if (ui) console.log(`korvel (UI process) resident: ${uiWithBig.toFixed(1)} MiB with the folder open, ${uiWithEmpty.toFixed(1)} MiB with an empty folder`);
  if (afterFirstOpen) {
    web.forEach((p, i) => console.log(`web process ${p.pid} resident after the first opening: ${afterFirstOpen.web[i].toFixed(1)} MiB (${(afterFirstOpen.web[i] - withEmpty[i]).toFixed(1)} MiB above the empty folder)`));
    if (ui) console.log(`korvel (UI process) resident after the first opening: ${afterFirstOpen.ui.toFixed(1)} MiB (${(afterFirstOpen.ui - uiWithEmpty).toFixed(1)} MiB above the empty folder)`);
  }
} finally {
  await k.stop();
}

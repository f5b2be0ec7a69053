// The Details calculation row over a folder of 100,000 entries in the real window (run by hand, not by
// make test):
//
//     make native-release
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/calculations.bench.mjs
//
// The folder's stored layout shows the row with four calculations (Name: Count Files, Kind: Count
// unique, Size: Sum, Modified: Latest). For each of three openings it prints the time from the
// listing's arrival in the page (timeline mark "korvel:listing-arrived") and from the double click to
// the first frame where every calculation is ready, and the longest main-thread task in that time
// (the largest gap between two turns of a probe that posts itself a message again and again), both
// overall and from the first frame with rows (when only the calculations run). Then the time until a
// file added on disk shows in the Sum.
import { mkdirSync, realpathSync, truncateSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';

const COUNT = Number(process.env.COUNT ?? 100000);
// BASELINE=1: the same folder without the calculation row, watched for 2 s after the first rows (what
// the rest of the page costs in that time).
const BASELINE = process.env.BASELINE === '1';
const RUNS = 3;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

const k = await startKorvel();
try {
  const home = realpathSync(k.home);
  const big = join(home, 'big');
  mkdirSync(big);
  for (let i = 0; i < COUNT; i++) {
    const p = join(big, `file-${String(i).padStart(6, '0')}.${['dat', 'txt', 'png', 'md'][i % 4]}`);
    writeFileSync(p, '');
    if (i % 7) truncateSync(p, (i * 37) % 100000);
  }
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
  const layout = {
    columns: [
      { id: 'name', calculation: 'count-files' },
      { id: 'type', calculation: 'count-unique' },
      { id: 'modified', calculation: 'latest' },
      { id: 'size', calculation: 'sum' },
    ],
    calculationRowVisible: !BASELINE,
  };
  await k.invoke('set_directory_column_layout_cmd', { directoryPath: big, columnConfigJson: JSON.stringify(layout) });
  await k.waitFor(() => document.querySelector('[data-testid="file-row"][data-path$="/big"]') !== null, { timeout: 10000 });

  const open = () =>
    k.exec(async (baseline) => {
      const row = document.querySelector('[data-testid="file-row"][data-path$="/big"]');
      performance.clearMarks('korvel:listing-arrived');
      // The probe: a message posted to itself again and again; a gap between two turns is a task that held the thread.
      const ch = new MessageChannel();
      let last = performance.now();
      let running = true;
      const gaps = [];
      ch.port1.onmessage = () => {
        const now = performance.now();
        gaps.push([last, now - last]);
        last = now;
        if (running) ch.port2.postMessage(0);
      };
      ch.port2.postMessage(0);
      const clicked = performance.now();
      row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
      const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
      let rowsAt = null;
      let readyAt = null;
      const until = clicked + 60000;
      while (performance.now() < until) {
        const now = await frame();
        if (rowsAt === null && document.querySelector('[data-testid="file-row"][data-path$="/file-000000.dat"]')) rowsAt = now;
        const cells = [...document.querySelectorAll('[data-testid="calculation-cell"]')].filter((c) => c.getAttribute('data-kind') !== 'none');
        if (baseline ? rowsAt !== null && now - rowsAt > 2000 : rowsAt !== null && cells.length === 4 && cells.every((c) => c.getAttribute('data-state') === 'ready')) {
          readyAt = now;
          break;
        }
      }
      running = false;
      const arrival = performance.getEntriesByName('korvel:listing-arrived').filter((m) => m.detail?.entries > 1000).pop();
      const longest = (from) => Math.max(0, ...gaps.filter(([start]) => start >= from).map(([, g]) => g));
      const values = Object.fromEntries([...document.querySelectorAll('[data-testid="calculation-cell"]')].map((c) => [c.getAttribute('data-column'), c.textContent.trim()]));
      return {
        fromClick: readyAt - clicked,
        fromArrival: arrival && readyAt ? readyAt - arrival.startTime : null,
        rowsToReady: readyAt - rowsAt,
        longestOverall: longest(clicked),
        longestAfterRows: longest(rowsAt),
        values,
      };
    }, BASELINE);
  const back = async () => {
    await k.exec(() => document.querySelector('[data-testid="nav-back"]').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })));
    await k.waitFor(() => document.querySelector('[data-testid="file-row"][data-path$="/big"]') !== null, { timeout: 10000 });
    await sleep(500);
  };

  const runs = [];
  for (let i = 0; i < RUNS; i++) {
    runs.push(await open());
    if (i < RUNS - 1) await back();
  }
  console.log(`runs: ${JSON.stringify(runs.map(({ values, ...r }) => Object.fromEntries(Object.entries(r).map(([k2, v]) => [k2, v === null ? null : Math.round(v)]))))}`);
  console.log(`values: ${JSON.stringify(runs[0].values)}`);
  const f = (key) => `median ${median(runs.map((r) => r[key])).toFixed(0)} ms, worst ${Math.max(...runs.map((r) => r[key])).toFixed(0)} ms`;
  console.log(`folder of ${COUNT.toLocaleString('en')} entries, 4 calculations`);
  console.log(`double click → every calculation ready: ${f('fromClick')}`);
  if (runs.every((r) => r.fromArrival !== null)) console.log(`listing arrival → every calculation ready: ${f('fromArrival')}`);
  console.log(`first frame with rows → every calculation ready: ${f('rowsToReady')}`);
  console.log(`longest main-thread task from the double click: ${f('longestOverall')} (includes parsing the listing)`);
  console.log(`longest main-thread task while only the calculations run: ${f('longestAfterRows')}`);

  // One more file on disk: the sum follows without a full pass.
  const before = runs[0].values.size;
  if (!BASELINE) {
    writeFileSync(join(big, 'zz-new.dat'), 'x'.repeat(5000));
    const t0 = Date.now();
    await k.waitFor((before) => document.querySelector('[data-testid="calculation-cell"][data-column="size"]')?.textContent.trim() !== before, { timeout: 20000, interval: 20, args: [before] });
    console.log(`file added on disk → Sum updated: ${Date.now() - t0} ms (watcher debounce and listing patch included)`);
  }
} finally {
  await k.stop();
}

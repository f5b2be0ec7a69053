// A 100,000-entry folder into the page of the real app (run by hand or with `make bench-listing`, which
// runs the native listing against find(1) first):
//
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a dbus-run-session -- node tests/e2e/bench/listing.bench.mjs
//
// 1. read_directory through the command channel, its answer parsed in the page, against
//    `find DIR -maxdepth 1 -printf '%s %T@ %m %p\n'` on the same folder, alternately, same run.
// 2. The double click on the folder's row in the window until the first frame that shows its rows,
//    measured in the page, over five openings (back to the home folder in between).
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { execFileSync } from 'node:child_process';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';
import { load, median, range, sleep } from './bare-window.mjs';

const RUNS = Number(process.env.RUNS ?? 7);
console.log(`load average at start: ${load()}`);
const k = await startKorvel();
try {
  const home = realpathSync(k.home);
  const dir = join(home, 'big');
  mkdirSync(dir);
  for (let i = 0; i < 100000; i++) writeFileSync(join(dir, `file-${String(i).padStart(6, '0')}.dat`), 'x'.repeat(i % 97));

  const intoPage = () =>
    k.exec(async (dir) => {
      const t = performance.now();
      const res = await window.__KORVEL_IPC__.invoke('read_directory', JSON.stringify({ path: dir }), { 'Content-Type': 'application/json' });
      const list = JSON.parse(await res.text());
      if (list.length !== 100000) throw new Error('short listing ' + list.length);
      return performance.now() - t;
    }, dir);
  const find = () => {
    const t = performance.now();
    execFileSync('find', [dir, '-maxdepth', '1', '-printf', '%s %T@ %m %p\\n'], { stdio: ['ignore', 'ignore', 'inherit'], maxBuffer: 1 << 30 });
    return performance.now() - t;
  };
  await intoPage();
  find();
  const page = [];
  const tool = [];
  const ratios = [];
  for (let i = 0; i < RUNS; i++) {
    if (i % 2) tool.push(find()), page.push(await intoPage());
    else page.push(await intoPage()), tool.push(find());
    ratios.push(page.at(-1) / tool.at(-1));
  }
  console.log(`read_directory (100,000 entries) into the page: median ${median(page).toFixed(0)} ms (${range(page)})`);
  console.log(`find -maxdepth 1 -printf '%s %T@ %m %p\\n':         median ${median(tool).toFixed(0)} ms (${range(tool)})`);
  console.log(`ratio ${(median(page) / median(tool)).toFixed(2)} (per run ${ratios.map((r) => r.toFixed(2)).join(' ')}; target ≤ 1.0)`);

  // The double click in the window until its rows are painted.
  await k.waitFor((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}"]`) !== null, { timeout: 30000, args: [dir] });
  const clicks = [];
  for (let run = 0; run < 5; run++) {
    clicks.push(
      await k.exec(async (path) => {
        const row = [...document.querySelectorAll('[data-testid="file-row"]')].find((r) => r.getAttribute('data-path') === path);
        const clicked = performance.now();
        row.dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true }));
        return new Promise((resolve) => {
          const check = () => {
            if (document.querySelector('[data-testid="file-row"][data-path$="/file-000000.dat"]'))
              requestAnimationFrame(() => setTimeout(() => resolve(performance.now() - clicked), 0));
            else requestAnimationFrame(check);
          };
          check();
        });
      }, dir),
    );
    await k.exec(() => document.querySelector('[data-testid="nav-back"]').dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true })));
    await k.waitFor((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}"]`) !== null, { timeout: 30000, interval: 20, args: [dir] });
    await sleep(500);
  }
  console.log(`double click → first frame with the folder's rows: median ${median(clicks).toFixed(0)} ms (${clicks.map((c) => c.toFixed(0)).join(', ')}; target ≤ 300 ms)`);
  console.log(`load average at the end: ${load()}`);
} finally {
  await k.stop();
}

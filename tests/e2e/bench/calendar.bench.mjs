// The Calendar view's month grid with 5,000 dated items in the real window, against the same month
// grid with no items (run by hand or by `make bench-calendar`, not by make test):
//
//     make native-release
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/calendar.bench.mjs
//
// One folder holds COUNT empty files whose modification times are spread over the days of the current
// month; another holds as many files dated two years back (the same month grid, no item in it). For
// each: the time from the switch to the Calendar view to the first frame that shows the grid, then the
// frame times while the grid scrolls by SCROLL_STEP px per frame for FRAMES frames, turning back at
// either end, and the ratio of the two (the target: the dated grid's median and 95th percentile frame
// within 2x of the empty one's). So that the empty grid scrolls too, both are measured in a viewport
// of VIEW_HEIGHT px (the scrolling element's height is set for the measurement). The script exits with
// status 1 when a ratio is above 2.
import { mkdirSync, realpathSync, utimesSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';

const COUNT = Number(process.env.COUNT ?? 5000);
const FRAMES = Number(process.env.FRAMES ?? 200);
const STEP = Number(process.env.SCROLL_STEP ?? 120);
const VIEW_HEIGHT = Number(process.env.VIEW_HEIGHT ?? 360);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const quantile = (v, q) => [...v].sort((a, b) => a - b)[Math.min(v.length - 1, Math.floor(v.length * q))];
const max = (v) => Math.max(...v);

function makeFolder(dir, dateOf) {
  mkdirSync(dir, { recursive: true });
  for (let i = 0; i < COUNT; i++) {
    const file = join(dir, `item-${String(i).padStart(5, '0')}.txt`);
    writeFileSync(file, '');
    const when = dateOf(i) / 1000;
    utimesSync(file, when, when);
  }
}

const k = await startKorvel();
let failed = false;
try {
  const home = realpathSync(k.home);
  const now = new Date();
  const days = new Date(now.getFullYear(), now.getMonth() + 1, 0).getDate();
  const dated = join(home, 'dated');
  const undated = join(home, 'elsewhere');
  makeFolder(dated, (i) => new Date(now.getFullYear(), now.getMonth(), 1 + (i % days), 9 + (i % 8), i % 60).getTime());
  makeFolder(undated, (i) => new Date(now.getFullYear() - 2, now.getMonth(), 1 + (i % days), 9).getTime());
  await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });

  const open = async (dir) => {
    await k.exec(() => {
      window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode = 'details';
    });
    await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), dir);
    await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === dir, { args: [dir], timeout: 60000 });
    await k.waitFor((n) => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.sortedFiles.length === n, { args: [COUNT], timeout: 60000 });
  };

  /** Switches to the Calendar view; ms until the first frame that shows the month grid with `cards` items (and cards drawn). */
  const switchToCalendar = (cards) =>
    k.exec(async (cards) => {
      const started = performance.now();
      const view = window.__KORVEL_PLUGIN_HOST__.core().activePane.view;
      view.viewMode = 'calendar';
      view.calendarScope = 'month';
      view.calendarDateSource = 'modified';
      view.calendarAnchorDate = Date.now();
      return await new Promise((resolve) => {
        const check = () => {
          const grid = document.querySelector('[data-testid="explorer-pane"] [data-testid="calendar-month-grid"]');
          const days = grid ? [...grid.querySelectorAll('[data-testid="calendar-day"]')] : [];
          const items = days.reduce((n, d) => n + Number(d.getAttribute('data-count')), 0);
          if (days.length === 42 && items === cards && (cards === 0 || grid.querySelector('[data-testid="calendar-card"]'))) requestAnimationFrame(() => resolve(performance.now() - started));
          else requestAnimationFrame(check);
        };
        check();
      });
    }, cards);

  const measure = async (name, dir, cards) => {
    await open(dir);
    const first = await switchToCalendar(cards);
    await sleep(1000);
    const times = [];
    let drawn = 0;
    let geometry = null;
    for (let done = 0; done < FRAMES; done += 25) {
      // In batches, so no single script runs into the driver's time limit.
      const part = await k.exec(
        async (n, step, height) => {
          const view = document.querySelector('[data-testid="explorer-pane"] [data-testid="calendar-scroll"]');
          view.style.height = `${height}px`;
          view.style.flex = '0 0 auto';
          const frame = () => new Promise((r) => requestAnimationFrame(() => r(performance.now())));
          const out = { times: [], drawn: 0, total: view.scrollHeight, height: view.clientHeight };
          let dir = Number(view.dataset.benchDir ?? 1);
          let last = await frame();
          for (let i = 0; i < n; i++) {
            const maxTop = view.scrollHeight - view.clientHeight;
            if ((dir > 0 && view.scrollTop + step > maxTop) || (dir < 0 && view.scrollTop - step < 0)) dir = -dir;
            view.scrollTop += dir * step;
            const now = await frame();
            out.times.push(now - last);
            out.drawn = Math.max(out.drawn, view.querySelectorAll('[data-testid="calendar-card"]').length);
            last = now;
          }
          view.dataset.benchDir = String(dir);
          return out;
        },
        Math.min(25, FRAMES - done),
        STEP,
        VIEW_HEIGHT,
      );
      times.push(...part.times);
      drawn = Math.max(drawn, part.drawn);
      geometry = part;
    }
    const r = { name, first, drawn, median: quantile(times, 0.5), p95: quantile(times, 0.95), worst: max(times), long: times.filter((t) => t > 50).length, total: geometry.total, height: geometry.height };
    console.log(
      `${name}: grid ${r.total}px high in a ${r.height}px view; switch → first frame ${first.toFixed(0)} ms; ${times.length} frames scrolling by ${STEP} px: median ${r.median.toFixed(1)} ms, p95 ${r.p95.toFixed(1)} ms, worst ${r.worst.toFixed(1)} ms, frames over 50 ms: ${r.long}; cards drawn at most ${r.drawn}`,
    );
    return r;
  };

  console.log(`month grid of the current month; ${COUNT.toLocaleString('en')} files per folder`);
  const empty = await measure('no items', undated, 0);
  const full = await measure(`${COUNT} items`, dated, COUNT);
  const ratio = { median: full.median / empty.median, p95: full.p95 / empty.p95 };
  console.log(`per-frame time, ${COUNT} items against none: median ${ratio.median.toFixed(2)}x, p95 ${ratio.p95.toFixed(2)}x (target ≤ 2x)`);
  failed = ratio.median > 2 || ratio.p95 > 2;
} finally {
  await k.stop();
}
process.exit(failed ? 1 : 0);

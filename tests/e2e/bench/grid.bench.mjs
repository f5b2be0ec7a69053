// The Grid and Masonry views with a folder of 20,000 entries in the real window (run by hand, not by
// make test):
//
//     make native-release
//     KORVEL_BIN=$PWD/build/release/korvel xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/grid.bench.mjs
//
// Every tenth entry is a small JPEG (so tiles ask for real thumbnails), the rest empty files. For
// each view: the time from the switch to the first frame with tiles; then, while the view scrolls by
// 1,500 px per frame for 300 frames, the tiles mounted per frame (the figure that must stay bounded),
// the tiles the page had to create per frame and the frame times; and the thumbnail service's queue
// after the scroll (only tiles that stayed on screen long enough ask for a thumbnail).
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';
import { scrollProbe } from './scroll-probe.mjs';

const COUNT = Number(process.env.COUNT ?? 20000);
const FRAMES = Number(process.env.FRAMES ?? 300);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const max = (v) => Math.max(...v);

const k = await startKorvel();
try {
  const home = realpathSync(k.home);
  const big = join(home, 'big');
  mkdirSync(big);
  const sample = join(home, 'sample.jpg');
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc=s=96x64', '-frames:v', '1', sample], { stdio: 'ignore' });
  const jpeg = readFileSync(sample);
  for (let i = 0; i < COUNT; i++) {
    const name = `file-${String(i).padStart(6, '0')}`;
    if (i % 10 === 0) writeFileSync(join(big, `${name}.jpg`), jpeg);
    else writeFileSync(join(big, `${name}.dat`), '');
  }
  await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
  await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), big);
  await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === dir, { args: [big], timeout: 30000 });
  const loaded = await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.sortedFiles.length);

  /** Switches the pane to `mode` and measures until the first frame with tiles of `selector`. */
  const switchTo = (mode, selector) =>
    k.exec(
      async (mode, selector) => {
        const started = performance.now();
        window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode = mode;
        return await new Promise((resolve) => {
          const check = () => {
            if (document.querySelector(`${selector} [data-testid="file-tile"]`)) requestAnimationFrame(() => resolve(performance.now() - started));
            else requestAnimationFrame(check);
          };
          check();
        });
      },
      mode,
      selector,
    );

  const scroll = (selector) => scrollProbe(k, selector, 'file-tile', FRAMES);

  const report = (name, first, s, stats) => {
    console.log(`${name}: view ${s.width}×${s.height}px, content ${s.total}px high; switch → first frame with tiles ${first.toFixed(0)} ms`);
    console.log(
      `${name}: scrolling ${FRAMES} frames by 1500 px: tiles mounted per frame max ${max(s.present)} (median ${median(s.present)}), tiles created per frame max ${max(s.made)} (median ${median(s.made)}), frame time median ${median(s.times).toFixed(1)} ms, worst ${max(s.times).toFixed(1)} ms`,
    );
    console.log(`${name}: thumbnail service after the scroll: ${JSON.stringify(stats)}`);
  };
  const stats = () => k.exec(() => window.__korvelThumbnails?.getThumbnailServiceStats?.() ?? null);

  console.log(`folder of ${COUNT.toLocaleString('en')} entries (${loaded.toLocaleString('en')} listed), every tenth a JPEG`);
  const gridFirst = await switchTo('thumbnails', '[data-testid="grid-view"]');
  await sleep(1000);
  const grid = await scroll('[data-testid="grid-view"]');
  await sleep(500);
  report('Grid', gridFirst, grid, await stats());

  const masonryFirst = await switchTo('masonry', '[data-testid="masonry-view"]');
  await sleep(1000);
  const masonry = await scroll('[data-testid="masonry-view"]');
  await sleep(500);
  report('Masonry', masonryFirst, masonry, await stats());
} finally {
  await k.stop();
}

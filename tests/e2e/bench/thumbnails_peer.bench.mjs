// Grid thumbnails of a folder of new photos in the real window, beside Thunar with its thumbnailer
// (run by `make bench-thumbnails`, or by hand under a display and a D-Bus session:
// KORVEL_BIN=… xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- node tests/e2e/bench/thumbnails_peer.bench.mjs).
//
// The folder: 500 photos of 1600 × 1200 (JPEG, each frame different), copied new for each app, no
// thumbnails cached; Grid is Korvel's default view (its preference), and Thunar gets a D-Bus session
// of its own so that its thumbnailer writes into its fresh cache. Both apps show the folder's parent first, at the same window size; the clock of
// each starts at the Return key (through the X server) that opens the folder: in Korvel on its tile,
// selected with the pointer, in Grid; in Thunar in its location bar (Ctrl+L, the path), in its icon
// view. The first figure is the time until the first screen of thumbnails is complete: in Korvel
// until every tile on screen shows its picture; in Thunar the last thumbnail file of the first burst
// written by its thumbnailer (it asks for the visible files only). The second is the time from the
// End key (after a click on the first photo) to the last screen complete, measured the same way. Printed: each figure, the ratios
// Korvel / Thunar for the first screen (goal at most 1.5) and End → last screen in Korvel (goal at
// most 300 ms), the tiles per screen, and the load.
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readdirSync, rmSync, statSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';
import { clickAt, screenOrigin } from '../lib/window.mjs';
import { xdo } from '../lib/xserver.mjs';

const COUNT = Number(process.env.COUNT ?? 500);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const ms = (v) => (v < 0 ? '–' : v.toFixed(0));

const work = mkdtempSync(join(tmpdir(), 'korvel-thumbs-bench-'));
const photos = join(work, 'photos');
mkdirSync(photos);
execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc2=s=1600x1200:r=25`, '-frames:v', String(COUNT), '-q:v', '3', join(photos, 'photo-%04d.jpg')]);
console.log(`${COUNT} photos of 1600×1200 made (${(readdirSync(photos).reduce((n, f) => n + statSync(join(photos, f)).size, 0) / 1e6).toFixed(0)} MB)`);

// --- Korvel ----------------------------------------------------------------------------------------

/** Page-side: the time from the recorded key to the frame in which every tile on screen shows its picture. */
function screenComplete() {
  const since = window.__benchKey;
  return new Promise((resolve) => {
    const check = () => {
      const view = document.querySelector('[data-testid="grid-view"]');
      const box = view?.getBoundingClientRect();
      const tiles = view ? [...view.querySelectorAll('[data-testid="file-tile"]')].filter((t) => {
        const r = t.getBoundingClientRect();
        return r.bottom > box.top && r.top < box.bottom && r.width > 0;
      }) : [];
      const done = tiles.length > 0 && tiles.every((t) => {
        const img = t.querySelector('[data-testid="tile-thumbnail"] img');
        return img && img.complete && img.naturalWidth > 0;
      });
      const lastShown = tiles.some((t) => t === view.querySelectorAll('[data-testid="file-tile"]')[view.querySelectorAll('[data-testid="file-tile"]').length - 1]);
      if (done) resolve({ at: performance.now() - since, tiles: tiles.length, lastShown });
      else if (performance.now() - since > 25000)
        resolve({
          at: -1,
          tiles: tiles.length,
          shown: tiles.filter((t) => t.querySelector('[data-testid="tile-thumbnail"] img')?.complete).length,
          path: document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path'),
          sample: tiles[0]?.outerHTML.slice(0, 400),
        });
      else requestAnimationFrame(check);
    };
    check();
  });
}

async function keyAndWait(k, key) {
  await k.exec((key) => {
    window.__benchKey = -1;
    window.addEventListener('keydown', (e) => e.key === key && window.__benchKey < 0 && (window.__benchKey = performance.now()), { capture: true });
  }, key);
  xdo('key', key === 'Enter' ? 'Return' : key);
  await k.waitFor(() => window.__benchKey >= 0, { timeout: 10000, interval: 5 });
  return k.exec(screenComplete);
}

const korvel = {};
{
  const k = await startKorvel();
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
    const parent = join(k.home, 'Pictures');
    mkdirSync(parent);
    const dir = join(parent, 'Photos');
    cpSync(photos, dir, { recursive: true });
    await k.exec((d) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(d), parent);
    await k.waitFor((d) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === d, { args: [parent], timeout: 15000 });
    // Grid as the default view of folders (the preference a user sets once), and for this pane.
    await k.exec(async () => {
      const core = window.__KORVEL_PLUGIN_HOST__.core();
      await core.config.setExplorerViewMode('thumbnails');
      core.activePane.view.viewMode = 'thumbnails';
    });
    await k.waitFor(() => !!document.querySelector('[data-testid="grid-view"] [data-testid="file-tile"]'), { timeout: 15000 });
    const origin = await screenOrigin(k);
    korvel.window = xdo('getwindowgeometry', origin.win);
    await clickAt(k, origin, `[data-testid="grid-view"] [data-testid="file-tile"][data-path="${dir}"]`);
    await sleep(300);
    const first = await keyAndWait(k, 'Enter');
    if (first.at < 0) console.log('first screen never complete:', JSON.stringify(first));
    korvel.first = first.at;
    korvel.firstTiles = first.tiles;
    // The keyboard in the grid: the first photo's tile, clicked, then End.
    await clickAt(k, origin, `[data-testid="grid-view"] [data-testid="file-tile"][data-path="${join(dir, 'photo-0001.jpg')}"]`);
    await sleep(500);
    const last = await keyAndWait(k, 'End');
    korvel.last = last.at;
    if (!last.lastShown) console.log('End did not bring the last tile on screen');
    korvel.lastTiles = last.tiles;
  } finally {
    await k.stop();
  }
}
console.log(`Korvel: Return → first screen complete ${ms(korvel.first)} ms (${korvel.firstTiles} tiles); End → last screen ${ms(korvel.last)} ms (${korvel.lastTiles} tiles)`);

// --- Thunar ----------------------------------------------------------------------------------------

const thumbFiles = (cache) =>
  ['normal', 'large', 'x-large', 'xx-large']
    .map((d) => join(cache, 'thumbnails', d))
    .filter((d) => existsSync(d))
    // Finished thumbnails only (a file being written has a temporary name).
    .flatMap((d) => readdirSync(d).filter((f) => /^[0-9a-f]{32}\.png$/.test(f)).map((f) => statSync(join(d, f), { throwIfNoEntry: false })?.mtimeMs ?? 0));

/** Waits until the thumbnail count has grown and then held still for 1.5 s; the newest write. */
async function burst(cache, before) {
  const end = Date.now() + 60000;
  let count = before;
  let still = Date.now();
  while (Date.now() < end) {
    const now = thumbFiles(cache);
    if (now.length !== count) {
      count = now.length;
      still = Date.now();
    } else if (count > before && Date.now() - still > 1500) {
      return { last: Math.max(...now), count: count - before };
    }
    await sleep(10);
  }
  return { last: -1, count: count - before };
}

const thunar = {};
{
  const root = mkdtempSync(join(tmpdir(), 'korvel-thunar-'));
  const home = join(root, 'home');
  // Local files only (GIO's own backend): no GVfs daemons that would outlive the bench.
  const env = { ...process.env, GIO_USE_VFS: 'local', GVFS_DISABLE_FUSE: '1', HOME: home, XDG_CACHE_HOME: join(root, 'cache'), XDG_CONFIG_HOME: join(root, 'config'), XDG_DATA_HOME: join(root, 'data') };
  const parent = join(home, 'Pictures');
  const dir = join(parent, 'Photos');
  mkdirSync(parent, { recursive: true });
  cpSync(photos, dir, { recursive: true });
  // A bus of its own, so that the thumbnailer it starts writes into this home's cache.
  // In a process group of its own, ended as a whole (the bus and the services it started with it).
  const app = spawn('dbus-run-session', ['--', 'thunar', parent], { env, stdio: 'ignore', detached: true });
  try {
    const win = xdo('search', '--sync', '--onlyvisible', '--class', 'Thunar').split('\n').filter(Boolean).pop();
    const [w, h] = /Geometry: (\d+)x(\d+)/.exec(korvel.window ?? 'Geometry: 1280x800').slice(1);
    xdo('windowsize', '--sync', win, w, h);
    xdo('windowfocus', '--sync', win);
    await sleep(1500);
    xdo('key', 'ctrl+l');
    await sleep(200);
    xdo('type', '--delay', '5', dir);
    await sleep(200);
    const cache = env.XDG_CACHE_HOME;
    const before = thumbFiles(cache).length;
    const t0 = Date.now();
    xdo('key', 'Return');
    const first = await burst(cache, before);
    thunar.first = first.last < 0 ? -1 : first.last - t0;
    thunar.firstCount = first.count;
    const mid = thumbFiles(cache).length;
    const t1 = Date.now();
    xdo('key', 'End');
    const last = await burst(cache, mid);
    thunar.last = last.last < 0 ? -1 : last.last - t1;
    thunar.lastCount = last.count;
  } finally {
    try {
      process.kill(-app.pid, 'SIGTERM');
    } catch {
      app.kill();
    }
    // The thumbnailer may still finish a picture after its bus has gone.
    for (let i = 0; ; i++) {
      await sleep(500);
      try {
        rmSync(root, { recursive: true, force: true });
        break;
      } catch (e) {
        if (i === 10) console.log(`could not remove ${root}: ${e.message}`);
        if (i === 10) break;
      }
    }
  }
}
console.log(`Thunar: Return → first screen's thumbnails written ${ms(thunar.first)} ms (${thunar.firstCount} files); End → last screen ${ms(thunar.last)} ms (${thunar.lastCount} files)`);

rmSync(work, { recursive: true, force: true });
console.log(`ratio first screen Korvel / Thunar: ${(korvel.first / thunar.first).toFixed(2)} (goal <= 1.5)`);
console.log(`End → last screen: Korvel ${ms(korvel.last)} ms (goal <= 300), Thunar ${ms(thunar.last)} ms; ratio ${(korvel.last / thunar.last).toFixed(2)}`);
console.log(`load average (1 min): ${loadavg()[0].toFixed(1)}`);

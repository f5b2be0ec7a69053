// Views and panes on the real app, through the user's own pointer and keys (xdotool on this file's own
// X server): a middle click in the breadcrumb's "…" menu with several tabs open opens one tab; sorting,
// filtering and grouping stay with their folder (and a folder's saved view applies when the pane comes
// back); Escape closes a configuration panel while the Columns view shows; a failed rename's notice
// stays with its folder; a pane whose volume is ejected says the folder is unavailable; an image
// address dragged from another program is imported; the flatten scope lists the sub-folders' files;
// the last folder is recorded; the folder picker lists favourites and locations; Settings clears the
// thumbnail cache; "Edit Layout" opens from the Layouts menu; a text file is edited in the code editor.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
import { createServer } from 'node:http';
import { existsSync, mkdirSync, readdirSync, readFileSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { hasTestHooks, NEEDS_TEST_HOOKS } from './lib/build.mjs';
import { startKorvel } from './lib/driver.mjs';
import { until, waitForPane } from './lib/page.mjs';
import { pageOrigin, usePrivateX, xdo } from './lib/xserver.mjs';

// The image server below is on loopback, which downloads refuse but in a debug build's tests.
process.env.KORVEL_TEST_ALLOW_PRIVATE_DOWNLOADS = '1';

await usePrivateX();

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The largest visible window of a class or name (a tooltip is a small window of the same class). */
function windowOf(kind, pattern) {
  const ids = xdo('search', '--onlyvisible', kind, pattern).split('\n').filter(Boolean);
  assert.ok(ids.length > 0, `no window ${pattern}`);
  const area = (id) => {
    const m = /Geometry: (\d+)x(\d+)/.exec(xdo('getwindowgeometry', id));
    return m ? Number(m[1]) * Number(m[2]) : 0;
  };
  return ids.reduce((best, id) => (area(id) > area(best) ? id : best), ids[ids.length - 1]);
}

/** The centre of the first element matching `selector` (or of a point a function of the page gives). */
async function pointOf(k, selector) {
  return k.waitFor(
    (selector) => {
      const el = document.querySelector(selector);
      if (!el) return null;
      const r = el.getBoundingClientRect();
      return r.width > 0 ? { x: Math.round(r.left + r.width / 2), y: Math.round(r.top + r.height / 2) } : null;
    },
    { args: [selector], timeout: 10000 },
  );
}

async function click(k, origin, selector, { button = 1, double = false } = {}) {
  const p = await pointOf(k, selector);
  const releases = double ? 2 : 1;
  await k.exec((n) => {
    window.__e2eReleases = 0;
    const seen = () => {
      if (++window.__e2eReleases >= n) window.removeEventListener('pointerup', seen, true);
    };
    window.addEventListener('pointerup', seen, true);
  }, releases);
  xdo('mousemove', '--sync', String(origin.x + p.x), String(origin.y + p.y));
  await sleep(80);
  xdo('click', ...(double ? ['--repeat', '2', '--delay', '80'] : []), String(button));
  // The page has had the presses and releases before the next key (a key can otherwise overtake the
  // pointer events still queued for the page). A click that opens another window is not awaited.
  await k.waitFor((n) => window.__e2eReleases >= n, { args: [releases], timeout: 5000 }).catch(() => {});
  await sleep(150);
}

const key = (...keys) => xdo('key', '--clearmodifiers', ...keys);

async function ready(k) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="explorer-pane"] [data-testid="path-bar"]') !== null, { timeout: 30000 });
}

const core = (k, fn, ...args) => k.exec(fn, ...args);
const paneState = (k) =>
  core(k, () => {
    const p = window.__KORVEL_PLUGIN_HOST__.core().activeExplorerPane;
    const f = p.view.toSnapshotFields();
    return { path: p.navigation.currentPath, sort: f.sortCriteria, groupBy: f.groupBy, filtered: p.view.filterActive, view: p.activeSavedViewId ?? null, mode: f.viewMode };
  });

/** Opens a folder the way a user does: types it into the path bar's field. */
async function goTo(k, origin, path) {
  await click(k, origin, '[data-testid="explorer-pane"] [data-testid="breadcrumb-empty"]');
  await k.waitFor(() => document.activeElement?.getAttribute('data-testid') === 'path-input');
  key('ctrl+a');
  xdo('type', '--delay', '5', path);
  key('Return');
  await waitForPane(k, (s) => s.path === path, `the folder ${path}`);
}

test('breadcrumb, per-folder view state, Escape over Columns, rename notice, flatten and the last folder', { timeout: 180000 }, async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    const deep = join(home, 'Deep', 'a', 'b', 'c', 'd');
    mkdirSync(deep, { recursive: true });
    const plain = join(home, 'Plain');
    const viewed = join(home, 'Viewed');
    for (const d of [plain, viewed, join(plain, 'inner')]) mkdirSync(d, { recursive: true });
    writeFileSync(join(plain, 'small.txt'), 'x');
    writeFileSync(join(plain, 'big.txt'), 'x'.repeat(5000));
    // The flatten scope lists media files of the sub-folders.
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=blue:s=8x8', '-frames:v', '1', join(plain, 'inner', 'nested-match.png')]);
    writeFileSync(join(viewed, 'a.txt'), 'a');
    writeFileSync(join(viewed, 'b.txt'), 'bbbbbbbb');
    await ready(k);
    await waitForPane(k, (s) => s.path === home, 'the home folder');
    const win = windowOf('--class', '^korvel$');
    const origin = await pageOrigin(k, win);

    // --- a middle click on a row of "…" with three explorer tabs opens exactly one tab ----------------
    await core(k, async (p) => {
      const c = window.__KORVEL_PLUGIN_HOST__.core();
      await c.createTab(p);
      await c.createTab(p);
      c.switchToTab(c.tabsArray[0].id);
    }, home);
    await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().tabsArray.length === 3);
    await goTo(k, origin, deep);
    await click(k, origin, '[data-testid="explorer-pane"] [data-testid="breadcrumb-ellipsis"]');
    const row = `[role="menu"] [data-id="pathbar-breadcrumb:${join(home, 'Deep')}"]`;
    await pointOf(k, row);
    await click(k, origin, row, { button: 2 });
    await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().tabsArray.length === 4, { timeout: 5000 });
    await sleep(800);
    const tabs = await core(k, () => window.__KORVEL_PLUGIN_HOST__.core().tabsArray.map((t) => t.pane?.navigation.currentPath));
    assert.equal(tabs.length, 4, `one new tab: ${JSON.stringify(tabs)}`);
    assert.equal(tabs.filter((p) => p === join(home, 'Deep')).length, 1);
    await core(k, () => {
      const c = window.__KORVEL_PLUGIN_HOST__.core();
      c.switchToTab(c.tabsArray[0].id);
    });
    await waitForPane(k, (s) => s.path === deep, 'the first tab');

    // --- sorting and grouping stay with their folder; a folder's saved view applies there ------------
    await k.invoke('upsert_scope_saved_view_cmd', {
      scopePath: viewed,
      viewJson: JSON.stringify({ id: 'by-size', name: 'By size', viewMode: 'details', sortCriteria: [{ property: 'size', order: 'desc' }] }),
    });
    await goTo(k, origin, plain);
    assert.deepEqual((await paneState(k)).sort, [{ property: 'name', order: 'asc' }]);
    // Sorted by size and grouped by kind here.
    await core(k, () => {
      const v = window.__KORVEL_PLUGIN_HOST__.core().activeExplorerPane.view;
      v.sort.criteria = [{ property: 'size', order: 'asc' }];
      v.group.restore('kind', 'asc', []);
    });
    await waitForPane(k, (p) => p.names.indexOf('small.txt') >= 0 && p.names.indexOf('small.txt') < p.names.indexOf('big.txt'), 'the sorted listing');
    // Into the folder with a saved view (a double click on its row): the view's sort, no grouping.
    await goTo(k, origin, home);
    await click(k, origin, `[data-testid="file-row"][data-path="${viewed}"]`, { double: true });
    await waitForPane(k, (s) => s.path === viewed, 'the viewed folder');
    let s = await paneState(k);
    assert.deepEqual([s.view, s.sort, s.groupBy], ['by-size', [{ property: 'size', order: 'desc' }], null]);
    assert.deepEqual((await waitForPane(k, (p) => p.names.length === 2, 'the viewed listing')).names, ['b.txt', 'a.txt']);
    // Back (its button) to the plain folder: the explorer defaults, not what was set there or here.
    await click(k, origin, '[data-testid="explorer-pane"] [data-testid="nav-back"]');
    await waitForPane(k, (p) => p.path === home, 'back home');
    s = await paneState(k);
    assert.deepEqual([s.view, s.sort, s.groupBy], [null, [{ property: 'name', order: 'asc' }], null]);

    // --- a failed rename's notice stays with the folder it happened in --------------------------------
    await goTo(k, origin, plain);
    await click(k, origin, `[data-testid="file-row"][data-path="${join(plain, 'small.txt')}"]`);
    key('F2');
    await k.waitFor(() => document.activeElement?.tagName === 'INPUT' && document.activeElement.closest('[data-testid="explorer-pane"]') !== null, { timeout: 5000 });
    key('ctrl+a');
    xdo('type', '--delay', '5', 'bad:name');
    key('Return');
    await k.waitFor(() => document.querySelector('[data-testid="rename-error"]')?.textContent.includes('Invalid characters in filename'), { timeout: 5000 });
    await goTo(k, origin, viewed);
    await sleep(300);
    assert.equal(await k.exec(() => document.querySelector('[data-testid="rename-error"]')), null, 'the notice stays in its folder');
    await goTo(k, origin, plain);
    await sleep(300);
    assert.equal(await k.exec(() => document.querySelector('[data-testid="rename-error"]')), null, 'and ends with that visit');

    // --- the flatten scope with a condition lists the files of the sub-folders too -------------------
    await core(k, () => {
      const v = window.__KORVEL_PLUGIN_HOST__.core().activeExplorerPane.view;
      v.filter.filterGroup = { logic: 'and', children: [{ type: 'condition', id: 'm', property: 'name', operator: 'contains', value: 'match' }] };
      v.filterScope = 'flatten';
    });
    await waitForPane(k, (p) => p.names.includes('nested-match.png'), 'the nested match').catch(async (e) => {
      const fs = await core(k, () => {
        const p = window.__KORVEL_PLUGIN_HOST__.core().activeExplorerPane;
        return { scope: p.view.filterScope, active: p.view.filterActive, rec: p.fileSystem.recursiveLoadedPath, n: p.fileSystem.recursiveFiles.length, err: p.fileSystem.recursiveLastError, shown: p.sortedFiles.map((f) => f.name) };
      });
      throw new Error(`${e.message}: ${JSON.stringify(fs)}`);
    });

    // --- Escape closes a configuration panel while the Columns view shows ----------------------------
    await goTo(k, origin, home);
    await core(k, () => (window.__KORVEL_PLUGIN_HOST__.core().activeExplorerPane.view.viewMode = 'column'));
    await k.waitFor(() => document.querySelectorAll('[data-testid="browse-column"]').length > 0, { timeout: 10000 }).catch(async (e) => {
      const d = await core(k, () => {
        const c = window.__KORVEL_PLUGIN_HOST__.core();
        const p = c.activeExplorerPane;
        return { mode: p.view.viewMode, path: p.navigation.currentPath, panes: document.querySelectorAll('[data-testid="explorer-pane"]').length,
          cols: !!document.querySelector('[data-testid="columns-view"]'), details: !!document.querySelector('[data-testid="details-view"]'),
          domPath: document.querySelector('[data-testid="explorer-pane"]')?.getAttribute('data-path'), tab: c.activeTab?.id, tabs: c.tabsArray.map((t) => t.id),
          lastNav: p.navigation.navigationRevision };
      });
      throw new Error(`${e.message}: ${JSON.stringify(d)}`);
    });
    await core(k, () => window.__KORVEL_PLUGIN_HOST__.core().activeExplorerPane.openSortFilterPanel('sort'));
    await k.waitFor(() => document.querySelector('[data-testid="explorer-configuration-panel"]') !== null);
    await click(k, origin, '[data-testid="explorer-configuration-panel"]');
    key('Escape');
    await k.waitFor(() => document.querySelector('[data-testid="explorer-configuration-panel"]') === null, { timeout: 5000 });

    // --- the folder a navigation ended in is the recorded last explorer path --------------------------
    await core(k, () => (window.__KORVEL_PLUGIN_HOST__.core().activeExplorerPane.view.viewMode = 'details'));
    await goTo(k, origin, plain);
    await until('the last explorer path', async () => (await core(k, () => window.__KORVEL_PLUGIN_HOST__.core().state.lastExplorerPath)) === plain);
  } finally {
    await k.stop();
  }
});

test('a pane whose volume is ejected says the folder is unavailable', { timeout: 90000 }, async () => {
  const user = execFileSync('id', ['-un'], { encoding: 'utf8' }).trim();
  const k = await startKorvel();
  const image = join(k.root, 'stick.img');
  const mnt = `/media/${user}/KVSTICK${process.pid}`;
  let mounted = false;
  try {
    execFileSync('truncate', ['-s', '8M', image]);
    execFileSync('mkfs.ext4', ['-q', '-F', '-L', 'KVSTICK', image]);
    mkdirSync(mnt, { recursive: true });
    execFileSync('mount', ['-o', 'loop', image, mnt]);
    mounted = true;
    writeFileSync(join(mnt, 'on-the-stick.txt'), 's');
    await ready(k);
    const win = windowOf('--class', '^korvel$');
    const origin = await pageOrigin(k, win);
    await goTo(k, origin, mnt);
    await waitForPane(k, (s) => s.names.includes('on-the-stick.txt'), 'the stick listing');
    // The Locations row's Eject button (shown while the pointer is on the row).
    const rowSel = `.kor-navigator [data-nav-path="${mnt}"]`;
    await k.waitFor((sel) => document.querySelector(sel) !== null, { args: [rowSel], timeout: 15000 });
    const rowPoint = await pointOf(k, rowSel);
    xdo('mousemove', '--sync', String(origin.x + rowPoint.x), String(origin.y + rowPoint.y));
    await click(k, origin, `${rowSel} [aria-label^="Eject"]`);
    await until('the unmount', async () => !readFileSync('/proc/self/mountinfo', 'utf8').includes(` ${mnt} `));
    mounted = false;
    const error = await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="folder-error"]')?.textContent.replace(/\s+/g, ' ').trim() || null, { timeout: 15000 });
    assert.match(error, /This folder is currently unavailable/);
    await sleep(500);
    const after = await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="folder-error"]')?.textContent ?? '');
    assert.doesNotMatch(after, /took too long/);
  } finally {
    if (mounted) execFileSync('umount', [mnt]);
    rmSync(mnt, { recursive: true, force: true });
    await k.stop();
  }
});

test('an image address dragged from another program is saved into the pane folder', { timeout: 90000, skip: !hasTestHooks() && NEEDS_TEST_HOOKS }, async () => {
  const png = execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=8x8', '-frames:v', '1', '-f', 'image2pipe', '-vcodec', 'png', '-']);
  const server = createServer((req, res) => {
    if (req.url === '/photos/sunset.png') {
      res.writeHead(200, { 'Content-Type': 'image/png', 'Content-Length': png.length });
      res.end(png);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const url = `http://127.0.0.1:${server.address().port}/photos/sunset.png`;
  const k = await startKorvel();
  const sources = [];
  try {
    const home = realpathSync(k.home);
    await ready(k);
    await waitForPane(k, (s) => s.path === home, 'the home folder');
    const helper = join(dirname(process.env.KORVEL_BIN), 'korvel-test-drag-source');
    // As a browser offers an image: its address, once alone and once with its HTML.
    for (const [extra, name] of [[[], 'sunset.png'], [[`--html=<img src="${url}">`], 'sunset (1).png']]) {
      const source = spawn(helper, [url, ...extra], { env: process.env, stdio: ['ignore', 'pipe', 'inherit'] });
      sources.push(source);
      let out = '';
      source.stdout.on('data', (d) => (out += d));
      await until('the drag source window', async () => out.includes('ready'));
      const sourceWin = windowOf('--name', 'drag-source-helper');
      xdo('windowmove', '--sync', sourceWin, '0', '0');
      const win = windowOf('--class', '^korvel$');
      xdo('windowmove', '--sync', win, '260', '40');
      await sleep(300);
      const origin = await pageOrigin(k, win);
      const list = await pointOf(k, '[data-testid="explorer-pane"] [data-testid="file-list"]');
      const to = { x: origin.x + list.x, y: origin.y + list.y };
      xdo('mousemove', '--sync', '100', '100');
      xdo('mousedown', '1');
      for (let i = 1; i <= 12; i++) {
        xdo('mousemove', '--sync', String(Math.round(100 + ((to.x - 100) * i) / 12)), String(Math.round(100 + ((to.y - 100) * i) / 12)));
        await sleep(60);
      }
      await k.waitFor(() => document.querySelector('.kor-main-window--drop') !== null, { timeout: 5000 });
      xdo('mouseup', '1');
      await until('the drag end', async () => out.includes('drag-end'));
      await until(`the saved ${name}`, async () => existsSync(join(home, name)), 15000);
      assert.deepEqual(readFileSync(join(home, name)), png);
      source.kill();
      await sleep(300);
    }
  } finally {
    for (const s of sources) s.kill();
    await k.stop();
    server.close();
  }
});

test('folder picker, Clear Thumbnail Cache, Edit Layout and the code editor from their own places', { timeout: 150000 }, async () => {
  const k = await startKorvel();
  try {
    const home = realpathSync(k.home);
    mkdirSync(join(home, 'Pictures'), { recursive: true });
    const photo = join(home, 'Pictures', 'red.png');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'color=c=red:s=64x64', '-frames:v', '1', photo]);
    writeFileSync(join(home, 'notes.txt'), 'first line\n');
    await ready(k);
    await waitForPane(k, (s) => s.path === home && s.names.includes('notes.txt'), 'the home listing');
    const win = windowOf('--class', '^korvel$');
    const origin = await pageOrigin(k, win);

    // --- Ctrl+Shift+G: the folder picker, with Favorites and Locations beside the folders ------------
    await click(k, origin, '[data-testid="explorer-pane"] [data-testid="file-list"]');
    key('ctrl+shift+g');
    await k.waitFor(() => document.querySelector('[data-testid="folder-picker-navigator"]') !== null, { timeout: 10000 });
    const sections = await k.exec(() => [...document.querySelectorAll('[data-testid="folder-picker-navigator"] .kor-picker-nav__header')].map((h) => h.textContent.trim()));
    assert.deepEqual(sections, ['Favorites', 'Locations']);
    await k.waitFor(() => document.querySelectorAll('[data-picker-nav-section="locations"] [data-picker-nav-path]').length > 0, { timeout: 10000 });
    const favs = await k.exec(() => [...document.querySelectorAll('[data-picker-nav-section="favorites"] [data-picker-nav-path]')].map((b) => b.getAttribute('data-picker-nav-path')));
    const target = favs.find((p) => p === join(home, 'Pictures')) ?? favs[0];
    assert.ok(target, `a favourite folder: ${JSON.stringify(favs)}`);
    await click(k, origin, `[data-picker-nav-section="favorites"] [data-picker-nav-path="${target}"]`);
    await k.waitFor((t) => document.querySelector('[data-testid="folder-picker-chosen"]')?.textContent === t, { args: [target], timeout: 10000 });
    assert.equal(await k.exec((t) => document.querySelector(`[data-picker-nav-path="${t}"]`).getAttribute('aria-current'), target), 'true');
    await click(k, origin, '[data-testid="folder-picker"] .kor-folder-picker__footer button:last-child');
    await waitForPane(k, (s) => s.path === target, 'the chosen folder');

    // --- "Edit Layout" from the Layouts section's menu --------------------------------------------
    await click(k, origin, '.kor-navigator [aria-label^="Active layout "]', { button: 3 });
    await click(k, origin, '[role="menu"] [data-id="edit-layout"]');
    await k.waitFor(() => document.querySelector('[aria-label="Layout identity"] input[aria-label="Layout name"]')?.value === 'Default', { timeout: 5000 });
    key('Escape');
    key('Escape');

    // --- a text file selected shows in the File panel's code editor, edited and saved with Ctrl+S -----
    await goTo(k, origin, home);
    await click(k, origin, `[data-testid="file-row"][data-path="${join(home, 'notes.txt')}"]`);
    await k.waitFor(() => document.querySelector('[data-text-preview] .cm-content') !== null, { timeout: 15000 });
    await click(k, origin, '[data-text-preview] .cm-line');
    key('ctrl+End');
    xdo('type', '--delay', '5', 'added');
    await k.waitFor(() => document.querySelector('[data-text-preview]')?.getAttribute('data-dirty') === 'true');
    key('ctrl+s');
    await until('the saved text', async () => readFileSync(join(home, 'notes.txt'), 'utf8') === 'first line\nadded').catch(async (e) => {
      const seen = await k.exec(() => ({ dirty: document.querySelector('[data-text-preview]')?.getAttribute('data-dirty'), focus: document.activeElement?.className }));
      throw new Error(`${e.message}; the file holds ${JSON.stringify(readFileSync(join(home, 'notes.txt'), 'utf8'))}; the preview: ${JSON.stringify(seen)}`);
    });
    await k.waitFor(() => document.querySelector('[data-text-preview]')?.getAttribute('data-dirty') === 'false');

    // --- Settings, Media: "Clear Cache" moves the thumbnails to a fresh generation -------------------
    const generations = join(k.root, 'xdg-cache', 'com.korvel', 'artifact-cache', 'generations');
    await k.invoke('get_image_thumbnail_cmd', { path: photo, size: 128, format: 'jpeg', quality: 80 });
    const before = readdirSync(generations);
    const main = await k.request('GET', '/window');
    await k.invoke('open_settings_window_cmd', { initialCategory: 'media' });
    let settings;
    await until('the settings window', async () => (settings = (await k.request('GET', '/window/handles')).find((h) => h !== main)));
    await k.request('POST', '/window', { handle: settings });
    await k.waitFor(() => document.querySelector('[data-setting="Clear Thumbnail Cache"] button') !== null, { timeout: 20000 });
    const settingsWin = xdo('search', '--onlyvisible', '--class', '^korvel$').split('\n').filter((id) => id && id !== win && /Geometry: (\d{3,})x(\d{3,})/.test(xdo('getwindowgeometry', id))).pop();
    assert.ok(settingsWin, 'the settings window on the screen');
    const settingsOrigin = await pageOrigin(k, settingsWin);
    // The button is busy while the cache is cleared: the clear has finished once it was and is no more.
    await k.exec(() => {
      const button = document.querySelector('[data-setting="Clear Thumbnail Cache"] button');
      window.__clearRun = { busy: false, done: false };
      new MutationObserver(() => {
        const busy = button.classList.contains('kor-button--loading');
        if (busy) window.__clearRun.busy = true;
        else if (window.__clearRun.busy) window.__clearRun.done = true;
      }).observe(button, { attributes: true, attributeFilter: ['class'] });
    });
    await click(k, settingsOrigin, '[data-setting="Clear Thumbnail Cache"] button');
    await k.waitFor(() => window.__clearRun.done, { timeout: 15000 });
    await k.request('POST', '/window', { handle: main });
    const again = await k.invoke('get_image_thumbnail_cmd', { path: photo, size: 128, format: 'jpeg', quality: 80 });
    const fresh = readdirSync(generations).filter((g) => !before.includes(g));
    assert.equal(fresh.length, 1, `a fresh generation: ${JSON.stringify({ before, now: readdirSync(generations) })}`);
    assert.match(JSON.stringify(again), new RegExp(fresh[0]));
  } finally {
    await k.stop();
  }
});

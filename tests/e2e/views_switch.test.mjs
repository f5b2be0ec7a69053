// Switching a folder between the registered views through the path bar's view-mode menu and back:
// each view draws the folder and keeps to the pane's shared selection; Gallery focuses an entry,
// steps through its filmstrip with the arrow keys and shows image and video thumbnails; Columns
// opens a column for a browsed subfolder without moving the pane. Screenshots of each view go to
// $KORVEL_E2E_SHOTS (default: <tmp>/korvel-e2e-shots).
//
// WebKitWebDriver has no input actions, so the tests dispatch the page's own mouse and key events.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, realpathSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { openViewModeMenu } from './lib/page.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let k;
let dir;

async function screenshot(name) {
  mkdirSync(shots, { recursive: true });
  await sleep(600); // the web view's snapshot trails the last paint
  const file = join(shots, `views-${name}.png`);
  writeFileSync(file, await k.screenshot());
  console.log(`screenshot: ${file}`);
}

before(async () => {
  k = await startKorvel();
  dir = join(realpathSync(k.root), 'shoot');
  mkdirSync(join(dir, 'Sub', 'Deep'), { recursive: true });
  mkdirSync(join(dir, 'Vanishing'));
  writeFileSync(join(dir, 'Sub', 'inner.txt'), 'inner');
  writeFileSync(join(dir, 'Sub', 'Deep', 'bottom.txt'), 'bottom');
  const ff = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { stdio: 'ignore' });
  ff('-f', 'lavfi', '-i', 'testsrc=s=640x480', '-frames:v', '1', join(dir, 'b-photo.jpg'));
  ff('-f', 'lavfi', '-i', 'mandelbrot=s=480x480', '-frames:v', '1', join(dir, 'c-fractal.png'));
  ff('-f', 'lavfi', '-i', 'testsrc2=s=640x360:d=1:r=10', '-c:v', 'mpeg4', join(dir, 'd-clip.mp4'));
  writeFileSync(join(dir, 'a-notes.txt'), 'Gallery notes\nsecond line\n');
  writeFileSync(join(dir, 'e-data.bin'), Buffer.alloc(64, 7));
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
  await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), dir);
  await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === dir, { args: [dir], timeout: 10000 });
});

after(async () => {
  await k?.stop();
});

const pane = () => k.exec(() => {
  const p = window.__KORVEL_PLUGIN_HOST__.core().activePane;
  return { mode: p.view.viewMode, path: p.navigation.currentPath, selected: [...p.view.selectedPaths], focused: p.view.selectedFile?.path ?? null };
});

/** The view ids the view-mode menu offers, in order. */
async function menuViews() {
  await openViewModeMenu(k);
  return k.exec(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].map((i) => i.getAttribute('data-id').slice('core.view.'.length)));
}

/** Chooses a view in the view-mode menu and waits for the pane and the button to follow. */
async function switchTo(mode) {
  const offered = await menuViews();
  assert.ok(offered.includes(mode), `the menu offers ${mode}: ${offered}`);
  await k.exec((mode) => document.querySelector(`[role="menu"] [data-id="core.view.${mode}"]`).click(), mode);
  await k.waitFor((mode) => document.querySelector('[data-testid="explorer-pane"] [data-testid="view-mode-button"]')?.getAttribute('data-view-mode') === mode, { args: [mode], timeout: 5000 });
}

/** Dispatches a click (or double click) on the element `selector` whose data-path ends in `name`. */
const clickItem = (selector, name, init = {}, type = 'click') =>
  k.exec(
    (selector, name, init, type) => {
      const el = [...document.querySelectorAll(`[data-testid="explorer-pane"] ${selector}`)].find((e) => e.getAttribute('data-path')?.endsWith(`/${name}`));
      el?.dispatchEvent(new MouseEvent(type, { bubbles: true, cancelable: true, button: 0, detail: type === 'dblclick' ? 2 : 1, ...init }));
      return !!el;
    },
    selector,
    name,
    init,
    type,
  );

const key = (key) =>
  k.exec((key) => {
    const list = document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]');
    list.focus();
    list.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
  }, key);

const leaf = (p) => (p ? p.split('/').pop() : p);

/** What Gallery shows: the stage's path and kind, the strip's tiles with their selection and thumbnail state. */
const gallery = () =>
  k.exec(() => {
    const view = document.querySelector('[data-testid="explorer-pane"] [data-testid="gallery-view"]');
    if (!view) return null;
    const stage = view.querySelector('[data-testid="gallery-preview"], [data-testid="gallery-preview-fallback"], [data-testid="gallery-stage-empty"]');
    const tiles = [...view.querySelectorAll('[data-testid="gallery-filmstrip"] [data-testid="file-row"]')].sort((a, b) => a.getBoundingClientRect().left - b.getBoundingClientRect().left);
    return {
      side: view.getAttribute('data-side'),
      stage: stage ? { kind: stage.getAttribute('data-testid'), path: stage.getAttribute('data-path') } : null,
      tiles: tiles.map((t) => ({ name: t.getAttribute('data-path').split('/').pop(), selected: t.getAttribute('aria-selected') === 'true', thumb: t.querySelector('[data-testid="tile-thumbnail"] img') ? 'image' : 'icon' })),
    };
  });

test('the folder switches through every registered view and back, each on the shared selection', async () => {
  const views = await menuViews();
  await k.exec(() => document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true })));
  assert.equal(views[0], 'details');
  for (const mode of ['gallery', 'column']) assert.ok(views.includes(mode), `${mode} is registered: ${views}`);
  // The views this file knows by their root; any other registered view (Grid, Masonry, …) is known by
  // drawing the folder's entries.
  const roots = { details: 'details-view', thumbnails: 'grid-view', masonry: 'masonry-view', gallery: 'gallery-view', column: 'columns-view' };
  const drawn = (mode) =>
    roots[mode]
      ? k.waitFor((id) => !!document.querySelector(`[data-testid="explorer-pane"] [data-testid="${id}"]`), { args: [roots[mode]], timeout: 10000 })
      : k.waitFor(() => !![...document.querySelectorAll('[data-testid="explorer-pane"] [data-path]')].find((e) => e.getAttribute('data-path').endsWith('/b-photo.jpg')), { timeout: 10000 });

  // Details: a file selected by a click.
  await k.waitFor(() => document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="details-view"] [data-testid="file-row"]').length === 7, { timeout: 10000 });
  assert.ok(await clickItem('[data-testid="file-row"]', 'c-fractal.png'));
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.selectedCount === 1, { timeout: 5000 });
  assert.deepEqual((await pane()).selected.map(leaf), ['c-fractal.png']);
  await screenshot('details');

  for (const mode of views.filter((v) => v !== 'details')) {
    await switchTo(mode);
    await drawn(mode);
    const p = await pane();
    assert.equal(p.mode, mode);
    assert.equal(p.path, dir, 'switching views never moves the pane');
    if (mode === 'gallery') {
      // Switching clears the selection; Gallery then focuses the first entry (a folder: its folder preview).
      const g = await k.waitFor(() => {
        const v = document.querySelector('[data-testid="gallery-view"] [data-testid="gallery-preview"], [data-testid="gallery-view"] [data-testid="gallery-preview-fallback"]');
        return v ? v.getAttribute('data-path') : null;
      }, { timeout: 5000 });
      assert.equal(leaf(g), 'Sub');
      assert.deepEqual((await pane()).selected.map(leaf), ['Sub']);
      await screenshot('gallery');
    } else if (mode === 'column') {
      await k.waitFor(() => document.querySelectorAll('[data-testid="browse-column"]').length > 1 && !document.querySelector('[data-testid="column-loading"]'), { timeout: 10000 });
      await screenshot('columns');
    } else {
      await screenshot(mode);
    }
    // A click in the view selects through the pane: the pane and the view agree.
    const sel = mode === 'column' ? '[data-testid="column-item"]' : '[data-testid="file-row"], [data-file-item], [data-path]';
    assert.ok(await clickItem(sel, 'b-photo.jpg'), `${mode} draws b-photo.jpg`);
    await k.waitFor(() => {
      const p = window.__KORVEL_PLUGIN_HOST__.core().activePane;
      return p.view.selectedCount === 1 && p.view.selectedPaths[0].endsWith('/b-photo.jpg');
    }, { timeout: 5000 });
    if (!roots[mode]) continue;
    const shown = await k.exec((sel) => [...document.querySelectorAll(`[data-testid="explorer-pane"] :is(${sel})[aria-selected="true"]`)].map((e) => e.getAttribute('data-path').split('/').pop()), sel);
    assert.ok(shown.includes('b-photo.jpg'), `${mode} shows b-photo.jpg selected: ${shown}`);
  }

  // Back to Details: the table draws the folder again, and a selection there is the pane's.
  await switchTo('details');
  await k.waitFor(() => document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="details-view"] [data-testid="file-row"]').length === 7, { timeout: 10000 });
  assert.ok(await clickItem('[data-testid="file-row"]', 'a-notes.txt'));
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.selectedPaths.join() .endsWith('/a-notes.txt'), { timeout: 5000 });
  assert.equal((await pane()).path, dir);
});

test('gallery: arrow keys step through the filmstrip, thumbnails for images, videos and text, the stage follows', async () => {
  await switchTo('gallery');
  await k.waitFor(() => !!document.querySelector('[data-testid="gallery-view"] [data-testid="gallery-preview"], [data-testid="gallery-view"] [data-testid="gallery-preview-fallback"]'), { timeout: 5000 });
  let g = await gallery();
  assert.equal(g.side, 'bottom');
  assert.deepEqual(g.tiles.map((t) => t.name), ['Sub', 'Vanishing', 'a-notes.txt', 'b-photo.jpg', 'c-fractal.png', 'd-clip.mp4', 'e-data.bin']);
  assert.equal(leaf(g.stage.path), 'Sub');

  // Right twice: the text file, drawn by its preview provider on the stage.
  await key('ArrowRight');
  await key('ArrowRight');
  await k.waitFor(() => document.querySelector('[data-testid="gallery-preview"]')?.getAttribute('data-path')?.endsWith('/a-notes.txt'), { timeout: 5000 });
  await k.waitFor(() => document.querySelector('[data-testid="gallery-preview"]')?.textContent.includes('Gallery notes'), { timeout: 5000 });
  assert.deepEqual((await pane()).selected.map(leaf), ['a-notes.txt']);
  // Down steps forward too; Up and Left back; the ends clamp.
  await key('ArrowDown');
  await key('ArrowDown');
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.selectedFile?.path.endsWith('/c-fractal.png'), { timeout: 5000 });
  await key('ArrowUp');
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.selectedFile?.path.endsWith('/b-photo.jpg'), { timeout: 5000 });
  for (let i = 0; i < 8; i++) await key('ArrowRight');
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.selectedFile?.path.endsWith('/e-data.bin'), { timeout: 5000 });
  for (let i = 0; i < 8; i++) await key('ArrowLeft');
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.selectedFile?.path.endsWith('/Sub'), { timeout: 5000 });

  // The image, video and text tiles show thumbnails (the text file drawn from its contents); the others their type icon.
  await k.waitFor(() => ['a-notes.txt', 'b-photo.jpg', 'c-fractal.png', 'd-clip.mp4'].every((n) => [...document.querySelectorAll('[data-testid="gallery-filmstrip"] [data-testid="file-row"]')].find((t) => t.getAttribute('data-path').endsWith(`/${n}`))?.querySelector('img')?.complete), { timeout: 20000 });
  g = await gallery();
  assert.deepEqual(g.tiles.map((t) => [t.name, t.thumb]), [
    ['Sub', 'icon'],
    ['Vanishing', 'icon'],
    ['a-notes.txt', 'image'],
    ['b-photo.jpg', 'image'],
    ['c-fractal.png', 'image'],
    ['d-clip.mp4', 'image'],
    ['e-data.bin', 'icon'],
  ]);
  const loaded = await k.exec(() => [...document.querySelectorAll('[data-testid="gallery-filmstrip"] img')].map((i) => i.naturalWidth > 0));
  assert.deepEqual(loaded, [true, true, true, true]);

  // A click on the one selected tile keeps it (the stage does not jump back to the first entry).
  assert.ok(await clickItem('[data-testid="file-row"]', 'c-fractal.png'));
  await k.waitFor(() => document.querySelector('[data-testid="gallery-preview"]')?.getAttribute('data-path')?.endsWith('/c-fractal.png'), { timeout: 5000 });
  assert.ok(await clickItem('[data-testid="file-row"]', 'c-fractal.png'));
  await sleep(200);
  assert.deepEqual((await pane()).selected.map(leaf), ['c-fractal.png']);
  await screenshot('gallery-image');

  // The Gallery plugin's setting docks the strip on the left: one tile wide, beside the stage; a
  // vertical and a horizontal wheel both scroll it along its axis.
  await k.exec(async () => {
    await window.__KORVEL_PLUGIN_HOST__.manager.getPluginAPI('korvel.view.gallery').settings.set('filmstripSide', 'left');
  });
  await k.waitFor(() => document.querySelector('[data-testid="gallery-view"]')?.getAttribute('data-side') === 'left', { timeout: 5000 });
  const box = await k.exec(() => {
    const strip = document.querySelector('[data-testid="gallery-filmstrip"]').getBoundingClientRect();
    const stage = document.querySelector('[data-testid="gallery-stage"]').getBoundingClientRect();
    return { stripRight: Math.round(strip.right), stageLeft: Math.round(stage.left), stripTaller: strip.height > strip.width };
  });
  assert.ok(box.stripRight <= box.stageLeft + 1 && box.stripTaller, JSON.stringify(box));
  await screenshot('gallery-left');

  // A long folder: the strip draws only the tiles near its visible part, and wheels scroll it.
  const many = join(realpathSync(k.root), 'many');
  mkdirSync(many, { recursive: true });
  for (let i = 0; i < 300; i++) writeFileSync(join(many, `item-${String(i).padStart(3, '0')}.txt`), `${i}`);
  await k.exec((many) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(many), many);
  // A folder without saved views opens in the explorer's default view: Gallery is chosen there again.
  await k.waitFor((many) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === many, { args: [many], timeout: 10000 });
  await switchTo('gallery');
  await k.waitFor(() => document.querySelector('[data-testid="gallery-preview"]')?.getAttribute('data-path')?.endsWith('/item-000.txt'), { timeout: 10000 });
  const strip = () =>
    k.exec(() => {
      const s = document.querySelector('[data-testid="gallery-filmstrip"]');
      return { top: s.scrollTop, left: s.scrollLeft, tiles: s.querySelectorAll('[data-testid="file-row"]').length };
    });
  let st = await strip();
  assert.ok(st.tiles > 3 && st.tiles < 60, `drawn tiles: ${st.tiles}`);
  const wheel = (deltaX, deltaY) =>
    k.exec((deltaX, deltaY) => {
      const s = document.querySelector('[data-testid="gallery-filmstrip"]');
      return !s.dispatchEvent(new WheelEvent('wheel', { deltaX, deltaY, bubbles: true, cancelable: true }));
    }, deltaX, deltaY);
  assert.equal(await wheel(0, 400), true, 'the wheel is taken by the strip');
  st = await strip();
  assert.equal(st.top, 400);
  assert.equal(await wheel(250, 10), true);
  st = await strip();
  assert.equal(st.top, 650);
  assert.equal(st.left, 0);
  // An arrow key centres the newly focused tile on the strip's axis.
  for (let i = 0; i < 40; i++) await key('ArrowRight');
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.selectedFile?.path.endsWith('/item-040.txt'), { timeout: 5000 });
  const centred = await k.exec(() => {
    const s = document.querySelector('[data-testid="gallery-filmstrip"]');
    const t = [...s.querySelectorAll('[data-testid="file-row"]')].find((e) => e.getAttribute('data-path').endsWith('/item-040.txt'));
    const a = s.getBoundingClientRect();
    const b = t?.getBoundingClientRect();
    return !!b && Math.abs((b.top + b.bottom) / 2 - (a.top + a.bottom) / 2) < 2;
  });
  assert.ok(centred, 'the focused tile is centred on the strip');
  await screenshot('gallery-many');
  await k.exec(async () => {
    await window.__KORVEL_PLUGIN_HOST__.manager.getPluginAPI('korvel.view.gallery').settings.set('filmstripSide', 'bottom');
  });
  await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), dir);
  await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === dir, { args: [dir], timeout: 10000 });
});

test('gallery: a collapsed group opens when the arrow keys reach it; a deleted focused entry hands the focus to the first', async () => {
  await switchTo('gallery');
  await k.exec(() => {
    window.__KORVEL_PLUGIN_HOST__.core().activePane.view.group.groupBy = 'extension';
  });
  await k.waitFor(() => document.querySelectorAll('[data-testid="gallery-filmstrip"] [data-testid="filmstrip-group"]').length === 6, { timeout: 5000 });
  const bar = (id) => k.exec((id) => document.querySelector(`[data-testid="filmstrip-group"][data-group="${id}"]`)?.getAttribute('aria-expanded'), id);
  const tileShown = (name) => k.exec((name) => !![...document.querySelectorAll('[data-testid="gallery-filmstrip"] [data-testid="file-row"]')].find((t) => t.getAttribute('data-path').endsWith(`/${name}`)), name);
  assert.equal(await k.exec(() => document.querySelector('[data-testid="filmstrip-group"][data-group="png"]').getAttribute('aria-label')), 'Collapse group .png');
  await k.exec(() => document.querySelector('[data-testid="filmstrip-group"][data-group="png"]').click());
  await k.waitFor(() => document.querySelector('[data-testid="filmstrip-group"][data-group="png"]')?.getAttribute('aria-expanded') === 'false', { timeout: 5000 });
  assert.equal(await tileShown('c-fractal.png'), false);
  assert.equal(await k.exec(() => document.querySelector('[data-testid="filmstrip-group"][data-group="png"]').getAttribute('aria-label')), 'Expand group .png');
  await screenshot('gallery-grouped');

  // Walk with the arrows until the focus reaches the PNG: its group opens.
  const order = await k.exec(() => {
    const seen = new Set();
    return window.__KORVEL_PLUGIN_HOST__.core().activePane.view.groupedFiles.flatMap((g) => g.files).map((f) => f.path).filter((p) => !seen.has(p) && seen.add(p));
  });
  const at = order.findIndex((p) => p.endsWith('/c-fractal.png'));
  const focusedAt = order.indexOf((await pane()).focused);
  const step = at > focusedAt ? 'ArrowRight' : 'ArrowLeft';
  for (let i = 0; i < Math.abs(at - focusedAt); i++) await key(step);
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.selectedFile?.path.endsWith('/c-fractal.png'), { timeout: 5000 });
  await k.waitFor(() => document.querySelector('[data-testid="filmstrip-group"][data-group="png"]')?.getAttribute('aria-expanded') === 'true', { timeout: 5000 });
  assert.equal(await bar('png'), 'true');
  assert.equal(await tileShown('c-fractal.png'), true);
  await k.exec(() => {
    window.__KORVEL_PLUGIN_HOST__.core().activePane.view.group.groupBy = null;
  });
  await k.waitFor(() => document.querySelectorAll('[data-testid="filmstrip-group"]').length === 0, { timeout: 5000 });

  // The focused file goes from disk: the strip focuses its first entry.
  assert.ok(await clickItem('[data-testid="file-row"]', 'e-data.bin'));
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.selectedFile?.path.endsWith('/e-data.bin'), { timeout: 5000 });
  rmSync(join(dir, 'e-data.bin'));
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.selectedFile?.path.endsWith('/shoot/Sub'), { timeout: 10000 });
  assert.deepEqual((await pane()).selected.map(leaf), ['Sub']);
  assert.equal(leaf((await gallery()).stage.path), 'Sub');
});

test('columns: browsing into subfolders opens their columns; the pane stays; navigating elsewhere resets', async () => {
  await switchTo('column');
  const columns = () => k.exec(() => [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="browse-column"]')].map((c) => c.getAttribute('data-column-path')));
  await k.waitFor((dir) => [...document.querySelectorAll('[data-testid="browse-column"]')].at(-1)?.getAttribute('data-column-path') === dir, { args: [dir], timeout: 10000 });
  let cols = await columns();
  assert.equal(cols[0], '/');
  assert.equal(cols.at(-1), dir);

  assert.ok(await clickItem('[data-testid="column-item"]', 'Sub'));
  await k.waitFor((want) => [...document.querySelectorAll('[data-testid="browse-column"]')].at(-1)?.getAttribute('data-column-path') === want, { args: [join(dir, 'Sub')], timeout: 5000 });
  await k.waitFor(() => [...document.querySelectorAll('[data-testid="browse-column"]')].at(-1)?.querySelectorAll('[data-testid="column-item"]').length === 2, { timeout: 5000 });
  const last = await k.exec(() => [...[...document.querySelectorAll('[data-testid="browse-column"]')].at(-1).querySelectorAll('[data-testid="column-item"]')].map((i) => [i.getAttribute('data-path').split('/').pop(), i.getAttribute('data-kind')]));
  assert.deepEqual(last, [['Deep', 'folder'], ['inner.txt', 'file']]);
  let p = await pane();
  assert.equal(p.path, dir, 'browsing does not navigate the pane');
  assert.deepEqual(p.selected, [], 'browsing into a folder clears the selection');
  // The folder browsed into stays highlighted in its parent's column.
  assert.equal(await k.exec(() => [...document.querySelectorAll('[data-testid="column-item"]')].find((i) => i.getAttribute('data-path').endsWith('/shoot/Sub'))?.getAttribute('aria-selected')), 'true');

  // Deeper, then a file of the deeper column is selected with that column's list.
  assert.ok(await clickItem('[data-testid="column-item"]', 'Deep'));
  await k.waitFor((want) => [...document.querySelectorAll('[data-testid="browse-column"]')].at(-1)?.getAttribute('data-column-path') === want, { args: [join(dir, 'Sub', 'Deep')], timeout: 5000 });
  assert.ok(await k.waitFor(() => !![...document.querySelectorAll('[data-testid="column-item"]')].find((i) => i.getAttribute('data-path').endsWith('/bottom.txt')), { timeout: 5000 }));
  assert.ok(await clickItem('[data-testid="column-item"]', 'bottom.txt'));
  await k.waitFor(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.selectedFile?.path.endsWith('/Deep/bottom.txt'), { timeout: 5000 });
  await screenshot('columns-deep');

  // A file in an ancestor column: that column becomes the browsed one, deeper columns close, and the
  // out-of-column selection goes.
  assert.ok(await clickItem('[data-testid="column-item"]', 'inner.txt'));
  await k.waitFor((want) => [...document.querySelectorAll('[data-testid="browse-column"]')].at(-1)?.getAttribute('data-column-path') === want, { args: [join(dir, 'Sub')], timeout: 5000 });
  p = await pane();
  assert.deepEqual(p.selected.map(leaf), ['inner.txt']);

  // F2 renames the focused entry in its column (the name up to the extension selected), and only there:
  // the window's rename prompt stays closed. Enter commits; the column lists the new name.
  await key('F2');
  await k.waitFor(() => document.activeElement?.getAttribute('data-testid') === 'rename-input', { timeout: 3000 });
  assert.deepEqual(await k.exec(() => [document.activeElement.value, document.activeElement.selectionStart, document.activeElement.selectionEnd]), ['inner.txt', 0, 5]);
  assert.equal(await k.exec(() => document.querySelector('[role="dialog"]') !== null), false);
  await k.exec(() => {
    const input = document.activeElement;
    input.value = 'renamed.txt';
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  });
  await k.waitFor(() => !![...document.querySelectorAll('[data-testid="column-item"]')].find((i) => i.getAttribute('data-path').endsWith('/Sub/renamed.txt')), { timeout: 5000 });
  assert.ok(existsSync(join(dir, 'Sub', 'renamed.txt')));
  assert.deepEqual((await pane()).selected.map(leaf), ['renamed.txt']);

  // Double click on a folder navigates the pane; the columns follow the new folder.
  assert.ok(await clickItem('[data-testid="column-item"]', 'Deep', {}, 'dblclick'));
  await k.waitFor((want) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.currentPath === want, { args: [join(dir, 'Sub', 'Deep')], timeout: 5000 });
  await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), dir);
  // The folder has no saved view: it opens in the explorer's default view, and Columns is chosen again.
  await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === dir, { args: [dir], timeout: 10000 });
  await switchTo('column');
  await k.waitFor((dir) => [...document.querySelectorAll('[data-testid="browse-column"]')].at(-1)?.getAttribute('data-column-path') === dir, { args: [dir], timeout: 5000 });
  cols = await columns();
  assert.equal(cols.at(-1), dir);

  // A folder gone since its column was listed: browsing into it shows the reason; the others stay.
  rmSync(join(dir, 'Vanishing'), { recursive: true });
  assert.ok(await clickItem('[data-testid="column-item"]', 'Vanishing'));
  const error = await k.waitFor(() => [...document.querySelectorAll('[data-testid="browse-column"]')].at(-1)?.querySelector('[data-testid="column-error"]')?.textContent.trim(), { timeout: 5000 });
  assert.ok(error.length > 0);
  cols = await columns();
  assert.equal(cols.at(-1), join(dir, 'Vanishing'));
  assert.ok(await k.exec((dir) => [...document.querySelectorAll('[data-testid="browse-column"]')].find((c) => c.getAttribute('data-column-path') === dir).querySelectorAll('[data-testid="column-item"]').length >= 5, dir));
  await screenshot('columns-error');
  await switchTo('details');
});

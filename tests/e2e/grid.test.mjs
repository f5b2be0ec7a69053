// The Grid and Masonry views on the real app: a folder of images and a video, switched to Grid from
// the view-mode menu, shows real thumbnails for the pictures and the video and a type icon for the
// rest; clicks select, F2 renames in place; Masonry lays the cards out at their pictures' shapes;
// folders show their cover picture or a mosaic of their images, in their tiles and the File panel.
// Switched to Grid, its tiles stand at their measured places from the first frame that shows them.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { openViewModeMenu } from './lib/page.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let k;
let folder;

before(async () => {
  k = await startKorvel();
  folder = join(realpathSync(k.root), 'grid-pictures');
  mkdirSync(join(folder, 'Albums'), { recursive: true });
  const ff = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { stdio: 'ignore' });
  ff('-f', 'lavfi', '-i', 'testsrc=s=1600x1200', '-frames:v', '1', join(folder, 'photo.jpg'));
  ff('-f', 'lavfi', '-i', 'mandelbrot=s=640x480', '-frames:v', '1', join(folder, 'fractal.png'));
  ff('-f', 'lavfi', '-i', 'smptebars=s=300x900', '-frames:v', '1', join(folder, 'tall.webp'));
  ff('-f', 'lavfi', '-i', 'testsrc2=s=1280x720:d=1:r=10', '-c:v', 'mpeg4', join(folder, 'clip.mp4'));
  execFileSync('vips', ['gaussnoise', join(folder, 'wide.png'), '1200', '300'], { stdio: 'ignore' });
  writeFileSync(join(folder, 'notes.txt'), 'plain text\n');
  // A folder with a cover picture, and one whose images make a mosaic.
  ff('-f', 'lavfi', '-i', 'color=c=orange:s=300x300', '-frames:v', '1', join(folder, 'Albums', 'cover.png'));
  mkdirSync(join(folder, 'Mixed'));
  ff('-f', 'lavfi', '-i', 'color=c=red:s=200x200', '-frames:v', '1', join(folder, 'Mixed', 'a.png'));
  ff('-f', 'lavfi', '-i', 'testsrc=s=320x240', '-frames:v', '1', join(folder, 'Mixed', 'b.jpg'));
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
  await k.exec((dir) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), folder);
  await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === dir, { args: [folder], timeout: 10000 });
});

after(async () => {
  await k?.stop();
});

async function screenshot(name) {
  mkdirSync(shots, { recursive: true });
  await sleep(400);
  const file = join(shots, `grid-${name}.png`);
  writeFileSync(file, await k.screenshot());
  return file;
}

/** Opens the view-mode menu of the pane and chooses the entry whose label starts with `label`. */
async function chooseView(label) {
  await openViewModeMenu(k);
  const chosen = await k.exec((label) => {
    const item = [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((el) => el.textContent.trim().startsWith(label));
    item?.click();
    return !!item;
  }, label);
  assert.ok(chosen, `no "${label}" entry in the view-mode menu`);
}

/** The tiles of the pane's view: name → thumbnail state, picture size, tile box. */
const tiles = () =>
  k.exec(() =>
    Object.fromEntries(
      [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-tile"]')].map((t) => {
        const img = t.querySelector('img');
        const box = t.getBoundingClientRect();
        return [
          t.getAttribute('data-path').split('/').pop(),
          {
            state: t.querySelector('[data-testid="tile-thumbnail"]')?.getAttribute('data-state') ?? (t.querySelector('[data-testid="tile-icon"]') ? 'icon' : 'other'),
            natural: img && img.complete ? [img.naturalWidth, img.naturalHeight] : null,
            selected: t.getAttribute('aria-selected') === 'true',
            w: Math.round(box.width),
            h: Math.round(box.height),
          },
        ];
      }),
    ),
  );

test('Grid shows real thumbnails for images, the video and a text file', async () => {
  await chooseView('Grid');
  await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="grid-view"]') !== null, { timeout: 5000 });
  assert.equal(await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode), 'thumbnails');
  const pictures = ['photo.jpg', 'fractal.png', 'tall.webp', 'clip.mp4', 'wide.png'];
  await k
    .waitFor(
      (names) => {
        const all = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-tile"]')];
        return names.every((n) => {
          const img = all.find((t) => t.getAttribute('data-path').endsWith('/' + n))?.querySelector('img');
          return img && img.complete && img.naturalWidth > 0;
        });
      },
      { args: [pictures], timeout: 30000 },
    )
    .catch(() => {});
  const shown = await tiles();
  for (const n of pictures) {
    assert.equal(shown[n]?.state, 'shown', `${n}: ${JSON.stringify(shown[n])}`);
    // The thumbnails are made at the configured size (256 px on the long edge).
    assert.equal(Math.max(...shown[n].natural), 256, `${n}: ${JSON.stringify(shown[n].natural)}`);
  }
  // A text file is drawn from its contents, as a picture is.
  await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-tile"][data-path$="/notes.txt"] [data-testid="tile-thumbnail"]')?.getAttribute('data-state') === 'shown', { timeout: 10000 });
  assert.ok(shown['Albums'], 'the folder has a tile');
  // One track width for every tile of the grid; the pictures came through the cache, not the source
  // (the text file's drawing is made in the page from its first lines).
  const widths = new Set(Object.values(shown).map((t) => t.w));
  assert.equal(widths.size, 1, JSON.stringify(shown));
  const srcs = await k.exec(() => [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-tile"] img')].map((i) => decodeURIComponent(i.src)));
  assert.ok(srcs.every((s) => (s.includes('com.korvel') && !s.includes('/grid-pictures/')) || s.startsWith('data:image/png')), srcs.join('\n'));
  const png = await screenshot('thumbnails');
  assert.ok(existsSync(png));
});

test('a click selects a tile, Ctrl-click adds one, a click on empty space clears, F2 renames in place', async () => {
  const click = (name, init = {}) =>
    k.exec(
      (name, init) => {
        const t = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-tile"]')].find((el) => el.getAttribute('data-path').endsWith('/' + name));
        t.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1, ...init }));
      },
      name,
      init,
    );
  await click('photo.jpg');
  await click('notes.txt', { ctrlKey: true });
  let shown = await tiles();
  assert.deepEqual(Object.keys(shown).filter((n) => shown[n].selected).sort(), ['notes.txt', 'photo.jpg']);
  await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="grid-view"]').dispatchEvent(new MouseEvent('click', { bubbles: true })));
  shown = await tiles();
  assert.deepEqual(Object.keys(shown).filter((n) => shown[n].selected), []);

  // Arrow keys: sideways by one tile, up and down by the grid's column count.
  const key = (name) =>
    k.exec((name) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]').dispatchEvent(new KeyboardEvent('keydown', { key: name, bubbles: true, cancelable: true })), name);
  const order = await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.displayOrderFiles.map((f) => f.name));
  const columns = Number(await k.exec(() => document.querySelector('[data-testid="grid-view"]').getAttribute('data-grid-columns')));
  assert.ok(columns >= 2 && columns < order.length, `columns ${columns}`);
  const focused = () => k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.selectedFile?.name);
  await click(order[0]);
  await key('ArrowDown');
  assert.equal(await focused(), order[columns]);
  await key('ArrowRight');
  assert.equal(await focused(), order[Math.min(order.length - 1, columns + 1)]);
  await key('ArrowUp');
  assert.equal(await focused(), order[1]);

  await click('notes.txt');
  await k.exec(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]').dispatchEvent(new KeyboardEvent('keydown', { key: 'F2', bubbles: true, cancelable: true })));
  await k.waitFor(() => document.activeElement?.getAttribute('data-testid') === 'rename-input', { timeout: 5000 });
  const selectedText = await k.exec(() => {
    const input = document.activeElement;
    return input.value.slice(input.selectionStart, input.selectionEnd);
  });
  assert.equal(selectedText, 'notes');
  // Another window coming to the front takes the focus from this one: the edit stays open, with the
  // focus in the field, instead of being committed and closed.
  const other = await k.invoke('create_new_window_cmd');
  await k.waitFor(() => !document.hasFocus(), { timeout: 10000 });
  assert.equal(await k.exec(() => document.activeElement?.getAttribute('data-testid')), 'rename-input');
  await k.invoke('plugin:window|close', { label: other });
  await k.exec(() => {
    const input = document.activeElement;
    input.value = 'renamed.txt';
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true, cancelable: true }));
  });
  await k.waitFor((dir) => !!document.querySelector(`[data-testid="file-tile"][data-path="${dir}/renamed.txt"]`), { args: [folder], timeout: 10000 });
  assert.ok(existsSync(join(folder, 'renamed.txt')));
  assert.ok(!existsSync(join(folder, 'notes.txt')));
});

test('Masonry lays the cards out at their pictures’ shapes', async () => {
  await chooseView('Masonry');
  await k.waitFor(() => document.querySelector('[data-testid="explorer-pane"] [data-testid="masonry-view"]') !== null, { timeout: 5000 });
  // The reported ratios are applied on the next frames: the tall picture becomes three times as high as wide.
  await k
    .waitFor(
      () => {
        const t = [...document.querySelectorAll('[data-testid="masonry-view"] [data-testid="file-tile"]')].find((el) => el.getAttribute('data-path').endsWith('/tall.webp'));
        const r = t?.getBoundingClientRect();
        return r && r.height > r.width * 2.5;
      },
      { timeout: 20000 },
    )
    .catch(() => {});
  const shown = await tiles();
  const ratio = (n) => shown[n].h / shown[n].w;
  assert.ok(Math.abs(ratio('tall.webp') - 3) < 0.1, JSON.stringify(shown['tall.webp']));
  assert.ok(Math.abs(ratio('wide.png') - 1 / 3) < 0.05, JSON.stringify(shown['wide.png']));
  assert.ok(Math.abs(ratio('photo.jpg') - 0.75) < 0.05, JSON.stringify(shown['photo.jpg']));
  assert.ok(Math.abs(ratio('renamed.txt') - 1) < 0.05, JSON.stringify(shown['renamed.txt']));
  // Equal-width columns.
  assert.equal(new Set(Object.values(shown).map((t) => t.w)).size, 1);
  await screenshot('masonry');
});

test('a selected folder shows its cover picture, or a mosaic of its images, in the File panel', async () => {
  const select = (name) =>
    k.exec((name) => {
      const t = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-tile"]')].find((el) => el.getAttribute('data-path').endsWith('/' + name));
      t.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, detail: 1 }));
    }, name);
  const picture = (kind) =>
    k
      .waitFor(
        (kind) => {
          const img = document.querySelector(`[data-file-panel] [data-testid="folder-thumbnail"] img.kor-folder-thumb__${kind}`);
          return img && img.complete && img.naturalWidth > 0 ? { src: decodeURIComponent(img.src), natural: [img.naturalWidth, img.naturalHeight] } : null;
        },
        { args: [kind], timeout: 20000 },
      )
      .catch(async (e) => {
        throw new Error(`${e.message}; the File panel shows: ${await k.exec(() => document.querySelector('[data-file-panel]')?.outerHTML.slice(0, 1500) ?? '(no File panel)')}`);
      });
  // The folders' tiles show the same pictures.
  const inTiles = await k
    .waitFor(
      () => {
        const all = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-tile"]')];
        const kind = (n) => all.find((t) => t.getAttribute('data-path').endsWith('/' + n))?.querySelector('[data-testid="folder-thumbnail"] img')?.className.match(/__(cover|mosaic)/)?.[1];
        return kind('Albums') && kind('Mixed') ? [kind('Albums'), kind('Mixed')] : null;
      },
      { timeout: 20000 },
    )
    .catch(() => null);
  assert.deepEqual(inTiles, ['cover', 'mosaic']);
  await select('Albums');
  const cover = await picture('cover');
  assert.ok(cover.src.includes('com.korvel') && !cover.src.includes('/grid-pictures/'), cover.src);
  assert.deepEqual(cover.natural, [256, 256]);
  await screenshot('folder-cover');
  await select('Mixed');
  const mosaic = await picture('mosaic');
  assert.ok(mosaic.src.includes('/folder-thumb/') && mosaic.src.endsWith('.folder.jpg'), mosaic.src);
  assert.deepEqual(mosaic.natural, [256, 256]);
  await screenshot('folder-mosaic');
});

test('switched to Grid, the tiles stand at their measured places in the first frame that shows them', async () => {
  const many = join(realpathSync(k.root), 'grid-rows');
  for (let i = 0; i < 40; i++) mkdirSync(join(many, `folder-${String(i).padStart(2, '0')}`), { recursive: true });
  await k.exec((dir) => window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir), many);
  await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-loaded-path]')?.getAttribute('data-loaded-path') === dir, { args: [many], timeout: 15000 });
  if ((await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode)) !== 'details') await chooseView('Details');
  // Each row's place as laid out for the first frame it is painted in: read where the window's
  // resize observers are told of new boxes, after layout and before paint.
  await k.exec(() => {
    const first = new Map();
    window.__e2eGridRows = first;
    const seen = new WeakSet();
    const ro = new ResizeObserver((records) => {
      for (const r of records) {
        const el = r.target;
        if (!first.has(el.dataset.rowKey)) first.set(el.dataset.rowKey, el.style.top);
      }
    });
    new MutationObserver(() => {
      for (const el of document.querySelectorAll('[data-testid="explorer-pane"] [data-grid-row]'))
        if (!seen.has(el)) {
          seen.add(el);
          ro.observe(el);
        }
    }).observe(document.body, { childList: true, subtree: true });
  });
  await chooseView('Grid');
  await k.waitFor(() => window.__e2eGridRows.size > 2, { timeout: 10000 });
  await sleep(1500);
  const moved = await k.exec(() =>
    [...document.querySelectorAll('[data-testid="explorer-pane"] [data-grid-row]')]
      .filter((el) => window.__e2eGridRows.has(el.dataset.rowKey) && window.__e2eGridRows.get(el.dataset.rowKey) !== el.style.top)
      .map((el) => `${el.dataset.rowKey.split('\0')[0].split('/').pop()}: ${window.__e2eGridRows.get(el.dataset.rowKey)} → ${el.style.top}`),
  );
  assert.deepEqual(moved, []);
});

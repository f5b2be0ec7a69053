// File metadata in the real window: selecting a tagged JPEG or a source file shows its metadata block
// in the File panel and its raw map in the Raw Metadata module; the Details view's image columns come
// from the same command; a date field's format is chosen in its field menu and kept; after a restart
// the native disk cache answers without a new extraction.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

const shots = process.env.KORVEL_E2E_SHOTS || join(tmpdir(), 'korvel-e2e-shots');
let k;
after(async () => {
  await k?.stop();
});

async function open(folder) {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-center-root]') !== null, { timeout: 30000 });
  await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
  // Awaited: after the restart the pane already shows this folder, and the navigation's end clears the
  // selection, so a row clicked before it ends would lose its selection.
  await k.exec(async (dir) => {
    await window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(dir);
  }, folder);
  await k.waitFor((dir) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === dir, { args: [folder], timeout: 15000 });
}

const click = (name) =>
  k.waitFor(
    (name) => {
      const row = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')].find((r) => r.getAttribute('data-path').split('/').pop() === name);
      if (!row) return false;
      const r = row.getBoundingClientRect();
      row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true, clientX: r.left + 20, clientY: r.top + r.height / 2, button: 0 }));
      return true;
    },
    { args: [name], timeout: 10000 },
  );

/** The File panel's metadata rows as {label: text}, once they include every wanted label. */
const panelFields = (want) =>
  k
    .waitFor(
      (want) => {
        const block = document.querySelector('[data-file-panel] [data-metadata-block]');
        if (!block) return null;
        const out = {};
        for (const row of block.querySelectorAll('.property-row')) {
          const label = row.querySelector('.property-row__label')?.textContent.trim();
          out[label] = row.querySelector('.property-row__value')?.textContent.trim();
        }
        return want.every((w) => w in out) ? out : null;
      },
      { args: [want], timeout: 20000 },
    )
    .catch(async (e) => {
      throw new Error(`${e.message}; the File panel shows: ${await k.exec(() => document.querySelector('[data-file-panel]')?.outerHTML.slice(0, 2000) ?? '(none)')}`);
    });

const metrics = () => k.invoke('get_metadata_lane_metrics_cmd', {});

/** Clicks the row with this id in the open menu (a submenu row opens its submenu). */
const clickMenu = (id) =>
  k.waitFor(
    (id) => {
      const row = document.querySelector(`[role="menu"] [data-id="${id}"]`);
      if (!row) return false;
      row.dispatchEvent(new MouseEvent('click', { bubbles: true, cancelable: true }));
      return true;
    },
    { args: [id], timeout: 5000 },
  );

const capturedText = () => k.exec(() => document.querySelector('[data-file-panel] [data-metadata-value="captured"]')?.textContent.trim() ?? null);

test('the File panel, Raw Metadata and the Details view show a file metadata, from the disk cache after a restart', async () => {
  k = await startKorvel();
  const folder = join(realpathSync(k.root), 'photos');
  mkdirSync(folder, { recursive: true });
  const ff = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { stdio: 'ignore' });
  for (const [name, size] of [['photo.jpg', '320x200'], ['second.jpg', '64x64'], ['third.png', '30x20']])
    ff('-f', 'lavfi', '-i', `color=c=green:s=${size}`, '-frames:v', '1', join(folder, name));
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Canon', '-Model=EOS R5', '-LensModel=RF 50mm', '-ExposureTime=1/125', '-FNumber=2.8',
    '-ISOSpeed=400', '-FocalLength=50', '-DateTimeOriginal=2023:05:01 12:34:56', '-Artist=<img src=x onerror=alert(1)>', join(folder, 'photo.jpg')]);
  writeFileSync(join(folder, 'main.rs'), 'fn main() {\n    println!("hi");\n}\n');
  await open(folder);

  await click('photo.jpg');
  const photo = await panelFields(['Dimensions', 'Camera', 'Lens', 'Exposure', 'Aperture', 'ISO', 'Focal Length', 'Captured', 'Artist', 'Size']);
  assert.equal(photo.Dimensions, '320 \u00d7 200');
  assert.equal(photo.Camera, 'Canon EOS R5');
  assert.equal(photo.Lens, 'RF 50mm');
  assert.equal(photo.Exposure, '1/125');
  assert.equal(photo.Aperture, 'f/2.8');
  assert.equal(photo.ISO, '400');
  assert.equal(photo['Focal Length'], '50mm');
  // The capture date in the default format (medium date with the time of day).
  assert.match(photo.Captured, /^May 1, 2023, \d{2}:34/);
  mkdirSync(shots, { recursive: true });
  writeFileSync(join(shots, 'metadata-photo.png'), await k.screenshot());
  // A raw value is text, never markup.
  assert.equal(photo.Artist, '<img src=x onerror=alert(1)>');
  assert.equal(await k.exec(() => document.querySelectorAll('[data-file-panel] img[src="x"]').length), 0);
  // An HTML field shows its sanitised markup: the size's number in its own span.
  assert.deepEqual(
    await k.exec(() => {
      const n = document.querySelector('[data-file-panel] [data-metadata-field="sizeFormatted"] .metadata-html-content span.font-medium');
      return n ? { text: n.textContent, unit: n.nextElementSibling?.textContent } : null;
    }),
    { text: photo.Size.split(' ')[0], unit: ` ${photo.Size.split(' ')[1]}` },
  );

  // A right click on the Captured row opens its field menu; choosing ISO date shows the date that way.
  await k.waitFor(
    () => {
      const row = document.querySelector('[data-file-panel] [data-metadata-field="captured"] .property-row');
      if (!row) return false;
      const r = row.getBoundingClientRect();
      row.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true, clientX: r.left + 10, clientY: r.top + r.height / 2, button: 2 }));
      return true;
    },
    { timeout: 5000 },
  );
  await clickMenu('display-as-metadata');
  await clickMenu('display-as-date-iso');
  await k.waitFor(() => document.querySelector('[data-file-panel] [data-metadata-value="captured"]')?.textContent.trim() === '2023-05-01', { timeout: 5000 }).catch(async (e) => {
    throw new Error(`${e.message}; Captured shows ${await capturedText()}`);
  });
  await k.waitFor(() => document.querySelector('[role="menu"]') === null, { timeout: 5000 });
  assert.equal(await capturedText(), '2023-05-01');
  writeFileSync(join(shots, 'metadata-captured-iso.png'), await k.screenshot());

  // The Raw Metadata module lists every key of the map.
  await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().modules.revealModule('korvel.module.raw-metadata'));
  const raw = await k.waitFor(
    () => {
      const list = document.querySelector('[data-raw-metadata-module] [data-raw-metadata]');
      const v = (key) => list?.querySelector(`[data-raw-key="${key}"]`)?.textContent.trim();
      return v('Tag_Tag(Tiff, 271)') ? { make: v('Tag_Tag(Tiff, 271)'), model: v('Model'), width: v('Width'), fnumber: v('FNumber') } : null;
    },
    { timeout: 20000 },
  );
  assert.deepEqual(raw, { make: 'Canon', model: 'EOS R5', width: '320', fnumber: '14/5' });

  // Back to the File module (the Raw Metadata module took its place in the dock).
  await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().modules.revealModule('korvel.module.preview'));
  await click('main.rs');
  const code = await panelFields(['Language', 'Lines']);
  assert.equal(code.Language, 'Rust');
  assert.equal(code.Lines, '3');

  // Images dominate the folder: the Details view shows the image columns, filled through the same command.
  const cells = await k.waitFor(
    () => {
      const rows = [...document.querySelectorAll('[data-testid="explorer-pane"] [data-testid="file-row"]')];
      const cell = (name, field) =>
        rows.find((r) => r.getAttribute('data-path').endsWith('/' + name))?.querySelector(`[data-column="meta:korvel.metadata.image:${field}"]`)?.textContent.trim();
      const out = { cam: cell('photo.jpg', 'camera'), dims: ['photo.jpg', 'second.jpg', 'third.png'].map((n) => cell(n, 'dimensions')) };
      return out.cam && out.dims.every(Boolean) ? out : null;
    },
    { timeout: 20000 },
  );
  assert.deepEqual(cells, { cam: 'Canon EOS R5', dims: ['320 \u00d7 200', '64 \u00d7 64', '30 \u00d7 20'] });
  const first = await metrics();
  assert.ok(first.native.completed >= 4, JSON.stringify(first));

  // After a restart: the same answers, from the disk cache, with no extraction.
  const root = k.root;
  await k.stop({ keepRoot: true });
  k = await startKorvel({ root });
  await open(folder);
  await k.exec(() => window.__KORVEL_PLUGIN_HOST__.core().modules.revealModule('korvel.module.preview'));
  await click('photo.jpg');
  const reopened = await panelFields(['Camera', 'Captured']);
  assert.equal(reopened.Camera, 'Canon EOS R5');
  // The chosen date format was stored with the preferences.
  assert.equal(reopened.Captured, '2023-05-01');
  await click('main.rs');
  assert.equal((await panelFields(['Lines'])).Lines, '3');
  const again = await metrics();
  assert.equal(again.native.completed, 0, JSON.stringify(again));
  assert.ok(again.cacheHits >= 2, JSON.stringify(again));
});

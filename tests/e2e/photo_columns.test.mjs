// A photo folder seen for the first time, reached the way a user does (a double click on it in a photo
// folder, both showing the photo columns): the Details view's Dimensions and Camera fill for the rows on
// screen as fast as on a later visit.
import { test, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, realpathSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { openFolder, saveScreenshot, screenOrigin, steadyCentre } from './lib/window.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

await usePrivateX();
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

let k;
after(async () => {
  await k?.stop();
});

/** `count` camera JPEGs (1600 × 1200, each its own picture, EXIF make and model). */
function photos(dir, count) {
  mkdirSync(dir, { recursive: true });
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=1600x1200:r=25', '-frames:v', String(count), '-q:v', '3', '-start_number', '0', join(dir, 'IMG_%04d.jpg')], { stdio: 'ignore' });
  execFileSync('exiftool', ['-q', '-overwrite_original', '-Make=Canon', '-Model=EOS R5', '-DateTimeOriginal=2023:05:01 12:34:56', dir]);
}

/** The folder shown and the photo cells of its rows on screen, as [name, dimensions, camera]. */
const shown = () =>
  k.exec(() => {
    const pane = document.querySelector('[data-testid="explorer-pane"]');
    const view = pane?.querySelector('[data-testid="details-view"]');
    const box = view?.getBoundingClientRect();
    const rows = [...(view?.querySelectorAll('[data-testid="file-row"]') ?? [])]
      .filter((r) => {
        const b = r.getBoundingClientRect();
        return b.top >= box.top && b.bottom <= box.bottom && r.getAttribute('data-path').endsWith('.jpg');
      })
      .map((r) => [
        r.getAttribute('data-path').split('/').pop(),
        r.querySelector('[data-column="meta:korvel.metadata.image:dimensions"]')?.textContent.trim() ?? null,
        r.querySelector('[data-column="meta:korvel.metadata.image:camera"]')?.textContent.trim() ?? null,
      ]);
    return { path: pane?.querySelector('[data-testid="file-list"]')?.getAttribute('data-loaded-path'), rows };
  });

/** Milliseconds from now until `folder` shows with every photo row on screen filled. */
async function filled(folder, label, timeout = 10000) {
  const start = Date.now();
  let s = { rows: [] };
  while (Date.now() - start < timeout) {
    s = await shown();
    if (s.path === folder && s.rows.length > 5 && s.rows.every(([, d, c]) => d === '1600 \u00d7 1200' && c === 'Canon EOS R5')) return Date.now() - start;
    await sleep(50);
  }
  await saveScreenshot(k, 'photo-columns', label);
  throw new Error(`${label}: the photo columns of ${folder} are not filled after ${timeout} ms: ${JSON.stringify(s).slice(0, 600)}`);
}

/** A double click with the pointer on the row named `name`. */
async function doubleClickRow(origin, name) {
  const at = await steadyCentre(k, `[data-testid="explorer-pane"] [data-testid="file-row"][data-path$="/${name}"]`, { maxHalfWidth: 40 });
  xdo('mousemove', '--sync', String(origin.x + at.x), String(origin.y + at.y));
  await sleep(80);
  xdo('click', '--repeat', '2', '--delay', '90', '1');
}

test('a photo folder seen for the first time fills Dimensions and Camera for the rows on screen, as fast as a later visit', async () => {
  k = await startKorvel();
  const pictures = join(realpathSync(k.root), 'Pictures');
  photos(pictures, 40);
  const trip = join(pictures, 'trip');
  photos(trip, 500);
  await openFolder(k, pictures);
  await filled(pictures, 'pictures');
  const origin = await screenOrigin(k);

  await doubleClickRow(origin, 'trip');
  const first = await filled(trip, 'first-visit');
  await saveScreenshot(k, 'photo-columns', 'first-visit');

  // Back to Pictures with the keyboard, and into trip again.
  xdo('key', 'alt+Left');
  await filled(pictures, 'back');
  await doubleClickRow(origin, 'trip');
  const later = await filled(trip, 'later-visit');
  console.log(`photo columns filled: first visit ${first} ms, later visit ${later} ms`);
  assert.ok(first <= Math.max(1500, 3 * later), `the first visit took ${first} ms, a later one ${later} ms`);
});

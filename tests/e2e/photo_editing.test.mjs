// Photos that carry an EXIF orientation, edited in the real window: for JPEG, PNG, WebP and TIFF and
// each of the eight orientations, the Gallery shows the picture the tag makes upright, and a crop drawn
// with the pointer and saved with Ctrl+S writes that upright picture's corner; a Resize to 50 % of a
// sideways photo writes the whole upright picture at half its size. The oracle is libvips' `autorot`,
// which applies the tag (ImageMagick on Debian 12 leaves a WebP's tag alone); every file is read back
// from disk. A small HEIC (decoded natively) is shown at its own size.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawnSync } from 'node:child_process';
import { mkdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { clickAt, dragPointer, openFolder, screenOrigin, steadyCentre } from './lib/window.mjs';
import { selectInFilePanel } from './lib/page.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

// The crop is dragged with the pointer: the display must be this test's own.
await usePrivateX();

const FORMATS = [
  ['jpg', '[Q=95]'],
  ['png', ''],
  ['webp', '[lossless]'],
  ['tif', ''],
];
const ORIENTATIONS = [1, 2, 3, 4, 5, 6, 7, 8];
const gallery = '[data-testid="gallery-view"]';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const vips = (...args) => execFileSync('vips', args, { stdio: ['ignore', 'pipe', 'pipe'] });
const header = (file, field) => execFileSync('vipsheader', ['-f', field, file]).toString().trim();
const size = (file) => `${header(file, 'width')}x${header(file, 'height')}`;
/** The normalised root-mean-square difference of two pictures of one size (0 the same, 1 opposite). */
function difference(a, b) {
  const r = spawnSync('compare', ['-metric', 'RMSE', a, b, 'null:'], { encoding: 'utf8' });
  const m = /\(([\d.e-]+)\)/.exec(r.stderr);
  assert.ok(m, `compare ${a} ${b}: ${r.stderr}`);
  return Number(m[1]);
}

test('photos with each EXIF orientation are shown, cropped and resized upright in the editor, as the tag turns them', async () => {
  const k = await startKorvel();
  const work = join(tmpdir(), `korvel-orientation-${process.pid}`);
  mkdirSync(work, { recursive: true });
  try {
    const dir = join(k.root, 'home', 'Photos');
    mkdirSync(dir, { recursive: true });
    // The stored picture: 240 × 160, no symmetry (colour bars, a ramp and a counter).
    const base = join(work, 'base.png');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=s=240x160', '-frames:v', '1', base]);
    const cases = [];
    for (const [ext, options] of FORMATS) {
      for (const o of ORIENTATIONS) cases.push({ ext, o, name: `o${o}.${ext}`, tool: 'crop' });
      cases.push({ ext, o: 6, name: `resize.${ext}`, tool: 'resize' });
    }
    for (const c of cases) {
      c.file = join(dir, c.name);
      vips('copy', base, `${c.file}${FORMATS.find(([e]) => e === c.ext)[1]}`);
      execFileSync('exiftool', ['-q', '-overwrite_original', `-Orientation#=${c.o}`, c.file]);
      assert.equal(header(c.file, 'orientation'), String(c.o), `${c.name} carries its tag`);
      c.oracle = join(work, `oracle-${c.name}.png`);
      vips('autorot', c.file, c.oracle);
    }

    await openFolder(k, dir);
    await k.exec(() => {
      window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode = 'gallery';
    });
    await k.waitFor((s) => document.querySelector(`${s} [data-testid="file-row"]`) !== null, { args: [gallery], timeout: 15000 });
    const origin = await screenOrigin(k);
    const failures = [];
    for (const c of cases) {
      const stage = `[data-testid="gallery-preview"][data-path="${c.file}"] [data-preview-provider="korvel.image.preview"]`;
      const row = `${gallery} [data-testid="file-row"][data-path="${c.file}"]`;
      // The filmstrip draws the rows near its scroll position: scrolled to the file's place first.
      await k.waitFor(
        (r, path) => {
          const el = document.querySelector(r);
          if (el) {
            el.scrollIntoView({ block: 'nearest', inline: 'nearest' });
            return true;
          }
          const any = document.querySelector('[data-testid="gallery-view"] [data-testid="file-row"]');
          let strip = any?.parentElement;
          while (strip && strip.scrollWidth <= strip.clientWidth) strip = strip.parentElement;
          const index = window.__KORVEL_PLUGIN_HOST__.core().activePane.sortedFiles.findIndex((f) => f.path === path);
          if (strip && index >= 0) strip.scrollLeft = Math.max(0, index * any.getBoundingClientRect().width - strip.clientWidth / 2);
          return false;
        },
        { args: [row, c.file], timeout: 10000 },
      );
      await clickAt(k, origin, row);
      await k.waitFor((s, name) => document.querySelector(`${s} [role="img"]`)?.getAttribute('aria-label') === name && document.querySelector(`${s} canvas[data-loaded="true"]`)?.width > 0, {
        args: [stage, c.name],
        timeout: 20000,
      });
      // What the window shows: the editor's canvas, against the oracle.
      const shown = join(work, `shown-${c.name}.png`);
      const url = await k.exec((s) => document.querySelector(`${s} canvas[data-image-canvas]`).toDataURL('image/png'), stage);
      writeFileSync(shown, Buffer.from(url.slice(url.indexOf(',') + 1), 'base64'));
      const shownSize = size(shown);
      if (shownSize !== size(c.oracle) || difference(shown, c.oracle) > 0.03) {
        failures.push(`${c.name}: shown ${shownSize}, upright ${size(c.oracle)}, difference ${shownSize === size(c.oracle) ? difference(shown, c.oracle).toFixed(3) : '–'}`);
        continue;
      }

      const before = statSync(c.file).mtimeMs;
      await clickAt(k, origin, `${stage} button[title="Edit"]`);
      await k.waitFor((s) => document.querySelector(`${s} [data-image-editor]`)?.getAttribute('data-tool') === 'annotate', { args: [stage], timeout: 5000 });
      const expected = join(work, `expected-${c.name}.png`);
      if (c.tool === 'crop') {
        await clickAt(k, origin, `${stage} .kor-image-editor__tools button:nth-child(2)`);
        const handle = await steadyCentre(k, `${stage} [data-handle="se"]`);
        const middle = await k.exec((s) => {
          const r = document.querySelector(`${s} canvas[data-image-canvas]`).getBoundingClientRect();
          return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
        }, stage);
        await dragPointer(origin, handle, middle);
        // The rectangle the editor shows (from the corner at 0, 0), as the user reads it.
        const label = await k.waitFor((s) => document.querySelector(`${s} .kor-image-editor__crop-label`)?.textContent.trim() || null, { args: [stage], timeout: 5000 });
        const [w, h] = label.split('×').map((v) => Number(v.trim()));
        const [ow, oh] = size(c.oracle).split('x').map(Number);
        assert.ok(Math.abs(w - ow / 2) <= 4 && Math.abs(h - oh / 2) <= 4, `${c.name}: the crop reached the middle (${label} of ${ow}x${oh})`);
        vips('crop', c.oracle, expected, '0', '0', String(w), String(h));
      } else {
        await clickAt(k, origin, `${stage} .kor-image-editor__tools button:nth-child(3)`);
        const half = await k.waitFor((s) => [...document.querySelectorAll(`${s} .kor-image-editor__options button`)].some((b) => b.textContent.trim() === '50%'), { args: [stage], timeout: 5000 });
        assert.ok(half);
        await k.exec((s) => {
          const b = [...document.querySelectorAll(`${s} .kor-image-editor__options button`)].find((x) => x.textContent.trim() === '50%');
          b.setAttribute('data-e2e-half', '');
        }, stage);
        await clickAt(k, origin, `${stage} [data-e2e-half]`);
        vips('resize', c.oracle, expected, '0.5');
      }
      xdo('key', '--clearmodifiers', 'ctrl+s');
      await k.waitFor((s) => document.querySelector(`${s} [data-image-editor]`)?.getAttribute('data-tool') === 'view', { args: [stage], timeout: 15000 });
      const error = await k.exec((s) => document.querySelector(`${s} [data-image-error]`)?.textContent ?? null, stage);
      if (error) {
        failures.push(`${c.name}: ${error}`);
        continue;
      }
      for (let i = 0; i < 50 && statSync(c.file).mtimeMs === before; i++) await sleep(100);
      // The saved file as any reader shows it: a tag left in it would turn it again.
      const saved = join(work, `saved-${c.name}.png`);
      vips('autorot', c.file, saved);
      // The editor writes JPEG at quality 75: its blocks differ by 0.05-0.08 here, a mirrored corner by 0.7.
      if (size(saved) !== size(expected) || difference(saved, expected) > (c.ext === 'jpg' ? 0.15 : 0.03))
        failures.push(`${c.name} (${c.tool}): saved ${size(saved)}, expected ${size(expected)}, difference ${size(saved) === size(expected) ? difference(saved, expected).toFixed(3) : '–'}`);
    }
    assert.deepEqual(failures, [], `${failures.length} of ${cases.length} photos differ from the upright picture`);
  } finally {
    await k.stop();
    rmSync(work, { recursive: true, force: true });
  }
});

test('a small HEIC photo is shown at its own size, not enlarged to the largest side the preview decodes', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Phone');
    mkdirSync(dir, { recursive: true });
    // HEVC in a HEIF file, written by libheif through libvips: 400 × 300, lime on the left.
    const png = join(dir, 'source.png');
    execFileSync('convert', ['-size', '200x300', 'xc:lime', '-size', '200x300', 'xc:black', '+append', png]);
    const heic = join(dir, 'small.heic');
    vips('copy', png, heic);
    assert.equal(size(heic), '400x300');
    await selectInFilePanel(k, heic);
    const shown = await k.waitFor(
      (s) => {
        const c = document.querySelector(`${s} [data-preview-provider="korvel.image.preview"] [data-image-canvas][data-loaded="true"]`);
        if (!c?.width) return null;
        const px = [...c.getContext('2d').getImageData(Math.floor(c.width / 4), Math.floor(c.height / 2), 1, 1).data].slice(0, 3);
        return { width: c.width, height: c.height, px };
      },
      { args: ['[data-dock="right"]'], timeout: 20000 },
    );
    assert.deepEqual([shown.width, shown.height], [400, 300]);
    assert.ok(shown.px[1] > 200 && shown.px[0] < 60, `the left half is lime: ${shown.px}`);
  } finally {
    await k.stop();
  }
});

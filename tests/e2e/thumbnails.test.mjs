// Thumbnails on the real app: the page's thumbnail service asks the native half for a folder of
// images and a video, the returned cache files load through the local-file scheme, and a clear of
// the artifact cache drops the remembered paths. The explorer views that show them come later; the
// test adds the thumbnails as <img> elements and takes a screenshot.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';

let k;
let folder;
before(async () => {
  k = await startKorvel();
  folder = join(k.root, 'pictures');
  mkdirSync(folder, { recursive: true });
  const ff = (...args) => execFileSync('ffmpeg', ['-v', 'error', '-y', ...args], { stdio: 'ignore' });
  ff('-f', 'lavfi', '-i', 'testsrc=s=1600x1200', '-frames:v', '1', join(folder, 'photo.jpg'));
  ff('-f', 'lavfi', '-i', 'mandelbrot=s=640x480', '-frames:v', '1', join(folder, 'fractal.png'));
  ff('-f', 'lavfi', '-i', 'smptebars=s=300x900', '-frames:v', '1', join(folder, 'tall.webp'));
  execFileSync('vips', ['gaussnoise', join(folder, 'noise.tif'), '800', '400'], { stdio: 'ignore' });
  ff('-f', 'lavfi', '-i', 'testsrc2=s=1280x720:d=1:r=10', '-c:v', 'mpeg4', join(folder, 'clip.mp4'));
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
});
after(async () => {
  await k?.stop();
});

test('images and a video of a folder get thumbnails that the page shows', async () => {
  const files = ['photo.jpg', 'fractal.png', 'tall.webp', 'noise.tif', 'clip.mp4'].map((n) => join(folder, n));
  const shown = await k.exec(async (files) => {
    const t = window.__korvelThumbnails;
    const paths = await Promise.all(
      files.map((path) => {
        const req = { path, size: 256, format: 'jpg', quality: 80 };
        return path.endsWith('.mp4') ? t.getVideoThumbnailPath(req) : t.getImageThumbnailPath(req);
      }),
    );
    const strip = document.createElement('div');
    strip.id = 'e2e-thumbs';
    strip.style.cssText = 'position:fixed;inset:40px;z-index:99999;display:flex;gap:12px;align-items:center;background:#222;padding:12px;';
    document.body.append(strip);
    const base = window.__KORVEL_IPC__.files;
    const sizes = await Promise.all(
      paths.map(
        (p) =>
          new Promise((resolve) => {
            const img = new Image();
            img.onload = () => resolve([img.naturalWidth, img.naturalHeight]);
            img.onerror = () => resolve(['error', p]);
            img.src = base + p.split('/').map(encodeURIComponent).join('/');
            strip.append(img);
          }),
      ),
    );
    return { paths, sizes, stats: t.getThumbnailServiceStats() };
  }, files);
  assert.deepEqual(shown.sizes, [[256, 192], [256, 192], [85, 256], [256, 128], [256, 144]]);
  for (const p of shown.paths) assert.match(p, /xdg-cache\/com\.korvel\/artifact-cache\/generations\/[0-9a-f-]{36}\/thumbnails\/(image-thumb\/3|video-thumb\/1)\/[0-9a-f]{64}\.jpg$/);
  assert.equal(shown.stats.memoCount, 5);
  const file = join(tmpdir(), 'korvel-thumbnails.png');
  writeFileSync(file, await k.screenshot());
  console.log(`screenshot: ${file}`);
});

test('a clear of the artifact cache is announced and the page forgets its paths', async () => {
  const photo = join(folder, 'photo.jpg');
  const before = await k.exec((path) => window.__korvelThumbnails.getCachedImageThumbnailPath({ path, size: 256, format: 'jpg', quality: 80 }), photo);
  assert.ok(before);
  await k.invoke('clear_thumbnails_cache_cmd');
  await k.waitFor(
    (path) => window.__korvelThumbnails.getCachedImageThumbnailPath({ path, size: 256, format: 'jpg', quality: 80 }) === undefined,
    { args: [photo] },
  );
  const again = await k.exec((path) => window.__korvelThumbnails.getImageThumbnailPath({ path, size: 256, format: 'jpg', quality: 80 }), photo);
  assert.notEqual(again, before);
  assert.ok(!again.includes(before.split('/generations/')[1].split('/')[0]), 'the new file lies in the new generation');
});

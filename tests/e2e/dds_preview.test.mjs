// DDS textures in the real window: selecting a texture shows the PNG that the native decoder made of
// it, drawn in the image preview's canvas (pixels read back, alpha included); a texture that does not
// decode shows the decoder's error, and one that is no regular file (a FIFO, /dev/zero) is refused at once.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { selectInFilePanel as select } from './lib/page.mjs';

const ready = () => document.querySelector('[data-shell-state="ready"]') !== null;
const surface = '[data-dock="right"] [data-preview-provider="korvel.image.preview"]';

test('a DDS texture is shown through its decoded PNG, a broken one with the decoder error', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Textures');
    mkdirSync(dir, { recursive: true });
    // Red and half-transparent blue halves, block-compressed with interpolated alpha (DXT5).
    const source = join(dir, 'halves.png');
    execFileSync('convert', ['-size', '32x16', 'xc:red', '(', '-size', '32x16', 'xc:#0000ff80', ')', '+append', source]);
    const texture = join(dir, 'halves.dds');
    execFileSync('convert', [source, '-define', 'dds:compression=dxt5', '-define', 'dds:mipmaps=0', texture]);
    const broken = join(dir, 'broken.dds');
    writeFileSync(broken, 'DDS not really a texture');

    await select(k, texture);
    await k.waitFor((s) => document.querySelector(`${s} canvas[data-loaded="true"]`) !== null, { timeout: 20000, args: [surface] });
    const pixels = await k.exec((s) => {
      const c = document.querySelector(`${s} canvas[data-image-canvas]`);
      const g = c.getContext('2d');
      return { size: [c.width, c.height], left: [...g.getImageData(8, 8, 1, 1).data], right: [...g.getImageData(56, 8, 1, 1).data] };
    }, surface);
    assert.deepEqual(pixels.size, [64, 16]);
    assert.deepEqual(pixels.left, [255, 0, 0, 255]);
    assert.deepEqual(pixels.right.slice(0, 3), [0, 0, 255]);
    assert.ok(Math.abs(pixels.right[3] - 128) <= 2, `alpha kept: ${pixels.right[3]}`);
    writeFileSync(join(tmpdir(), 'korvel-dds-preview.png'), await k.screenshot());

    await select(k, broken);
    await k.waitFor((s) => document.querySelector(`${s} [data-image-error]`) !== null, { timeout: 20000, args: [surface] });
    const text = await k.exec((s) => document.querySelector(`${s} [data-image-error]`).textContent, surface);
    assert.match(text, /^Failed to decode DDS: Invalid DDS: /);

    // A texture that is a link to /dev/zero, and a FIFO no one writes: each is refused at once with
    // the reason, without reading (memory) or waiting (a worker held for good).
    const zero = join(dir, 'texture.dds');
    symlinkSync('/dev/zero', zero);
    const fifo = join(dir, 'p.dds');
    execFileSync('mkfifo', [fifo]);
    for (const target of [zero, fifo]) {
      // The good texture first, so that the error seen next is this target's own.
      await select(k, texture);
      await k.waitFor((s) => document.querySelector(`${s} canvas[data-loaded="true"]`) !== null && document.querySelector(`${s} [data-image-error]`) === null, { timeout: 20000, args: [surface] });
      await select(k, target);
      await k.waitFor((s) => document.querySelector(`${s} [data-image-error]`)?.textContent.includes('not a regular file') === true, { timeout: 10000, args: [surface] });
      const shown = await k.exec((s) => document.querySelector(`${s} [data-image-error]`).textContent, surface);
      assert.match(shown, /Failed to read DDS file: not a regular file/, target);
    }
  } finally {
    await k.stop();
  }
});

// Thumbnails of text-like files and file embeds of Markdown documents in the real window: a folder in
// Grid draws its source file, NFO, SVG and Markdown files as pictures of their contents, and a
// Markdown file selected with the pointer shows the file it embeds in its own preview.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { clickAt, openFolder, screenOrigin } from './lib/window.mjs';
import { usePrivateX } from './lib/xserver.mjs';

await usePrivateX();

test('Grid draws text, NFO, SVG and Markdown files from their contents; a Markdown file shows the file it embeds', { timeout: 180000 }, async () => {
  const k = await startKorvel();
  try {
    const dir = join(realpathSync(k.home), 'docs');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'main.js'), 'const greeting = "hello";\n// says hello\nconsole.log(greeting);\n');
    // code page 437 box drawing, as an NFO is usually made
    writeFileSync(join(dir, 'release.nfo'), Buffer.from([0xc9, 0xcd, 0xcd, 0xbb, 0x0d, 0x0a, 0xba, 0x41, 0x42, 0xba, 0x0d, 0x0a, 0xc8, 0xcd, 0xcd, 0xbc, 0x0d, 0x0a]));
    writeFileSync(join(dir, 'logo.svg'), '<svg xmlns="http://www.w3.org/2000/svg" width="40" height="20"><rect width="40" height="20" fill="#c33"/></svg>\n');
    writeFileSync(join(dir, 'notes.md'), '# Shopping list\n\nApples and pears.\n');
    writeFileSync(join(dir, 'plan.md'), '# Plan\n\nSee the script:\n\n![[./main.js]]\n');

    await openFolder(k, dir);
    await k.exec(() => (window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode = 'thumbnails'));
    const tile = (name) => `[data-testid="grid-view"] [data-testid="file-tile"][data-path="${join(dir, name)}"]`;
    const seen = await k.waitFor(
      (sel) => {
        const img = (s) => {
          const i = document.querySelector(`${s} [data-testid="tile-thumbnail"] img`);
          return i && i.complete && i.naturalWidth > 0 ? { src: i.src.slice(0, 22), w: i.naturalWidth, h: i.naturalHeight } : null;
        };
        const r = {
          js: img(sel.js),
          nfo: img(sel.nfo),
          svg: img(sel.svg),
          md: document.querySelector(`${sel.md} [data-markdown-thumbnail] [role="heading"]`)?.textContent ?? null,
        };
        return r.js && r.nfo && r.svg && r.md ? r : null;
      },
      { args: [{ js: tile('main.js'), nfo: tile('release.nfo'), svg: tile('logo.svg'), md: tile('notes.md') }], timeout: 30000 },
    );
    // Text and NFO are drawn pages of 3:4 (PNG data), the SVG is the picture itself.
    assert.equal(seen.js.src, 'data:image/png;base64,');
    assert.equal(seen.nfo.src, 'data:image/png;base64,');
    assert.ok(Math.abs(seen.js.h / seen.js.w - 4 / 3) < 0.02, JSON.stringify(seen.js));
    assert.ok(Math.abs(seen.svg.w / seen.svg.h - 2) < 0.05, JSON.stringify(seen.svg));
    assert.equal(seen.md, 'Shopping list');
    // The source's picture has its colours: more than the background, gutter and one text colour.
    const colours = await k.exec(async (sel) => {
      const i = document.querySelector(`${sel} [data-testid="tile-thumbnail"] img`);
      const c = document.createElement('canvas');
      c.width = i.naturalWidth;
      c.height = i.naturalHeight;
      const g = c.getContext('2d');
      g.drawImage(i, 0, 0);
      const d = g.getImageData(0, 0, c.width, Math.round(c.height / 4)).data;
      const set = new Set();
      for (let p = 0; p < d.length; p += 4) if (d[p] + d[p + 1] + d[p + 2] > 200) set.add(`${d[p] >> 4},${d[p + 1] >> 4},${d[p + 2] >> 4}`);
      return set.size;
    }, tile('main.js'));
    assert.ok(colours >= 3, `bright colours in the source picture: ${colours}`);

    // The Markdown file with an embed, selected with the pointer: its File panel shows the script.
    const origin = await screenOrigin(k);
    await clickAt(k, origin, tile('plan.md'));
    const embed = await k.waitFor(
      () => {
        const e = document.querySelector('[data-dock="right"] [data-file-embed="live"]');
        return e && e.getAttribute('data-state') === 'live' && e.textContent.includes('says hello') ? { target: e.getAttribute('data-target'), text: e.textContent } : null;
      },
      { timeout: 30000 },
    );
    assert.equal(embed.target, './main.js');
    assert.ok(embed.text.includes('main.js'));
  } finally {
    await k.stop();
  }
});

// The image and PDF previews in the real window: selecting a picture shows it drawn in the File
// module's canvas (pixels read back, so the local-file load kept the canvas exportable), and
// selecting a PDF renders its first page with pdf.js in its bundled worker (pixels read back too);
// in the Grid each PDF's tile shows page 1, drawn in the grid pictures' worker and stored by the
// native PDF thumbnail cache. A page with text is drawn in the page (no renderer worker) and does
// not wait for animation frames.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { openInGrid, openViewModeMenu, selectInFilePanel as select } from './lib/page.mjs';
import { clickAt, screenOrigin } from './lib/window.mjs';
import { usePrivateX, xdo } from './lib/xserver.mjs';

// The pointer and keys go to this file's own display: on the shared one another file's window could be
// the one found, and be gone when it is used.
await usePrivateX();

const ready = () => document.querySelector('[data-shell-state="ready"]') !== null;

// A PDF file of these objects (object 1 the catalogue), with its cross-reference table.
function pdfFile(objects) {
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) out += `${String(o).padStart(10, '0')} 00000 n \n`;
  out += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  return out;
}

// A one-page PDF of 200 × 100 points: a black box in the left half, the right half left white.
function tinyPdf() {
  const content = '0 0 0 rg 10 10 80 80 re f';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] /Contents 4 0 R /Resources << >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
  ];
  return pdfFile(objects);
}

// A PDF of `count` pages of 200 × 260 points, each a black bar on white.
function longPdf(count) {
  const content = '0 0 0 rg 20 20 160 40 re f';
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null, `<< /Length ${content.length} >>\nstream\n${content}\nendstream`];
  const kids = [];
  for (let p = 0; p < count; p++) {
    objects.push('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 260] /Contents 3 0 R /Resources << >> >>');
    kids.push(`${objects.length} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${count} >>`;
  return pdfFile(objects);
}

// A one-page PDF of 300 × 120 points: a line of 36-point Helvetica (not embedded) above a black bar.
function textPdf() {
  const content = 'BT /F1 36 Tf 10 60 Td (Korvel text) Tj ET 0 0 0 rg 10 10 280 20 re f';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 120] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
  ];
  return pdfFile(objects);
}

test('selecting an image and a PDF shows them drawn in the File module', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Pictures');
    mkdirSync(dir, { recursive: true });
    const image = join(dir, 'halves.png');
    execFileSync('convert', ['-size', '60x40', 'xc:red', '-size', '60x40', 'xc:blue', '+append', image]);
    const pdf = join(dir, 'box.pdf');
    writeFileSync(pdf, tinyPdf());
    writeFileSync(join(dir, 'text.pdf'), textPdf());

    await select(k, image);
    await k.waitFor(() => document.querySelector('[data-dock="right"] [data-preview-provider="korvel.image.preview"] canvas[data-loaded="true"]') !== null, { timeout: 20000 });
    const pixels = await k.exec(() => {
      const c = document.querySelector('[data-dock="right"] [data-preview-provider="korvel.image.preview"] canvas[data-image-canvas]');
      const g = c.getContext('2d');
      return { size: [c.width, c.height], left: [...g.getImageData(10, 20, 1, 1).data], right: [...g.getImageData(110, 20, 1, 1).data], shown: c.getBoundingClientRect().width };
    });
    assert.deepEqual(pixels.size, [120, 40]);
    assert.deepEqual(pixels.left, [255, 0, 0, 255]);
    assert.deepEqual(pixels.right, [0, 0, 255, 255]);
    // The canvas is fitted to the panel by its size observer, a frame or more after it is drawn.
    const shown = await k
      .waitFor(() => {
        const w = document.querySelector('[data-dock="right"] [data-preview-provider="korvel.image.preview"] canvas[data-image-canvas]')?.getBoundingClientRect().width ?? 0;
        return w > 120 ? w : null;
      }, { timeout: 10000 })
      .catch(() => pixels.shown);
    assert.ok(shown > 120, `fitted to the panel, shown ${shown} px wide`);

    await select(k, pdf);
    await k.waitFor(() => document.querySelector('[data-dock="right"] [data-preview-provider="korvel.pdf.preview"] canvas[data-rendered="true"]') !== null, { timeout: 30000 });
    const page = await k.exec(() => {
      const c = document.querySelector('[data-dock="right"] [data-pdf-page="1"] canvas');
      const g = c.getContext('2d');
      const at = (fx, fy) => [...g.getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data];
      return { box: at(0.25, 0.5), blank: at(0.75, 0.5), pages: document.querySelector('[data-pdf-pages]')?.textContent };
    });
    assert.deepEqual(page.box.slice(0, 3), [0, 0, 0]);
    assert.deepEqual(page.blank.slice(0, 3), [255, 255, 255]);
    assert.equal(page.pages?.replace(/\s+/g, ' ').trim(), '1 / 1');
    // The document was read from the loopback media endpoint (not the slower command channel).
    const read = await k.exec(() => performance.getEntriesByType('resource').some((e) => e.name.startsWith(window.__KORVEL_IPC__.media) && e.name.endsWith('/box.pdf')));
    assert.ok(read, 'the PDF read from the media endpoint');
    writeFileSync(join(tmpdir(), 'korvel-previews.png'), await k.screenshot());

    // In the Grid each PDF's tile shows its page 1, drawn in the grid pictures' worker (which reads
    // the file from the media endpoint itself) and stored by the native cache. What the page asks
    // that worker to draw is recorded (not the facts it reads for the columns): addresses, and the
    // sizes of bytes it hands over (only where the worker could not read a file).
    await k.exec(() => {
      window.__pictures = [];
      window.__handed = [];
      const post = Worker.prototype.postMessage;
      Worker.prototype.postMessage = function (data, ...rest) {
        if (data?.thumbnail === true && data.want !== 'info' && data.url) window.__pictures.push(data.url);
        else if (data?.thumbnail === true && data.bytes) window.__handed.push(data.bytes.byteLength);
        return post.call(this, data, ...rest);
      };
    });
    await openInGrid(k, dir);
    // A tile shows page 1 as soon as it is drawn (put onto its canvas), or the stored picture; its
    // pixels are read back either way.
    const tileAt = (name) => `[data-testid="explorer-pane"] [data-testid="file-tile"][data-path$="/${name}"] [data-pdf-thumbnail][data-state="shown"]`;
    const tilePixels = async (name) => {
      await k.waitFor(
        (at) => {
          const img = document.querySelector(`${at} img`);
          return (!!img && img.complete && img.naturalWidth > 0) || (document.querySelector(`${at} canvas[data-drawn]`)?.width ?? 0) > 0;
        },
        { timeout: 30000, args: [tileAt(name)] },
      );
      return k.exec((at) => {
        const img = document.querySelector(`${at} img`);
        let c = document.querySelector(`${at} canvas[data-drawn]`);
        if (img) {
          c = document.createElement('canvas');
          c.width = img.naturalWidth;
          c.height = img.naturalHeight;
          c.getContext('2d').drawImage(img, 0, 0);
        }
        const g = c.getContext('2d');
        const at1 = (fx, fy) => [...g.getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data];
        const band = g.getImageData(0, 0, c.width, Math.floor(c.height * 0.65)).data;
        let dark = 0;
        for (let i = 0; i < band.length; i += 4) if (band[i] < 100 && band[i + 1] < 100 && band[i + 2] < 100) dark++;
        return { natural: [c.width, c.height], src: img ? decodeURIComponent(img.src) : null, box: at1(0.25, 0.5), blank: at1(0.75, 0.5), bar: at1(0.5, 0.83), dark };
      }, tileAt(name));
    };
    const tile = await tilePixels('box.pdf');
    assert.equal(tile.natural[0], 2 * tile.natural[1], `page 1 keeps its 2:1 shape: ${tile.natural}`);
    // The black box on the left, white on the right (a stored JPEG is near those values).
    assert.ok(tile.box.slice(0, 3).every((v) => v < 40), `box ${tile.box}`);
    assert.ok(tile.blank.slice(0, 3).every((v) => v > 215), `blank ${tile.blank}`);
    // A line of text in a font the file does not embed is drawn in the worker too.
    const text = await tilePixels('text.pdf');
    assert.ok(text.bar.slice(0, 3).every((v) => v < 40), `bar ${text.bar}`);
    assert.ok(text.dark > 100, `the text is drawn (${text.dark} dark pixels)`);
    const { pictures, handed, media } = await k.exec(() => ({ pictures: window.__pictures, handed: window.__handed, media: window.__KORVEL_IPC__.media }));
    const address = (f) => media + f.split('/').map(encodeURIComponent).join('/');
    assert.deepEqual(pictures.sort(), [address(pdf), address(join(dir, 'text.pdf'))].sort());
    const sizes = [tinyPdf().length, textPdf().length];
    assert.deepEqual(handed.filter((n) => sizes.includes(n)), [], 'the worker read both files itself');
    const stored = /\/thumbnails\/pdf-thumb\/1\/[0-9a-f]{64}\.jpg$/;
    if (tile.src) assert.match(tile.src, stored);
    const size = await k.exec(() => Number(window.__KORVEL_PLUGIN_HOST__.core().config.thumbnailSize) || 256);
    const quality = await k.exec(() => {
      const q = Number(window.__KORVEL_PLUGIN_HOST__.core().config.thumbnailQuality);
      return q > 0 ? q : q === 0 ? 0 : 80;
    });
    // It is stored by the native cache behind the picture, where the lookup then finds it.
    let found = null;
    for (let i = 0; i < 100 && typeof found !== 'string'; i++) {
      found = await k.invoke('try_resolve_pdf_thumbnail_cmd', { path: pdf, size, quality });
      if (typeof found !== 'string') await new Promise((r) => setTimeout(r, 100));
    }
    assert.match(String(found), stored);
    if (tile.src) assert.ok(tile.src.endsWith(found), `${found} vs ${tile.src}`);

  } finally {
    await k.stop();
  }
});

test('a PDF page with text is drawn in the page, also while the window gives no animation frames', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Docs');
    mkdirSync(dir, { recursive: true });
    const pdf = join(dir, 'text.pdf');
    writeFileSync(pdf, textPdf());
    // Two frames pass first: a dock mounts its modules two frames after it appears, and on a loaded
    // machine the shell can be ready before that.
    await k.exec(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(() => r(true)))));
    // What the page posts to a renderer worker of pdf.js is recorded (there should be none);
    // animation frames are held back until the page is drawn.
    await k.exec(() => {
      window.__rendererActions = [];
      const post = Worker.prototype.postMessage;
      Worker.prototype.postMessage = function (data, ...rest) {
        if (typeof data?.targetName === 'string' && data.targetName.startsWith('renderer')) window.__rendererActions.push(data.action);
        return post.call(this, data, ...rest);
      };
      window.__heldFrames = [];
      window.__realFrame = window.requestAnimationFrame;
      window.requestAnimationFrame = (cb) => window.__heldFrames.push(cb);
    });
    await select(k, pdf);
    await k.waitFor(() => document.querySelector('[data-dock="right"] [data-pdf-page="1"] canvas[data-rendered="true"]') !== null, { timeout: 30000 });
    const page = await k.exec(() => {
      window.requestAnimationFrame = window.__realFrame;
      for (const cb of window.__heldFrames.splice(0)) window.requestAnimationFrame(cb);
      const c = document.querySelector('[data-dock="right"] [data-pdf-page="1"] canvas');
      const g = c.getContext('2d');
      // The text band lies between the bar (y 10..30 pt from the bottom) and the top of the page.
      const band = g.getImageData(0, 0, c.width, Math.floor(c.height * 0.65)).data;
      let dark = 0;
      for (let i = 0; i < band.length; i += 4) if (band[i] < 100 && band[i + 1] < 100 && band[i + 2] < 100) dark++;
      const bar = [...g.getImageData(Math.floor(c.width / 2), Math.floor(c.height * 0.83), 1, 1).data];
      return { dark, bar, actions: window.__rendererActions };
    });
    assert.deepEqual(page.bar.slice(0, 3), [0, 0, 0]);
    assert.ok(page.dark > 200, `the text is drawn (${page.dark} dark pixels)`);
    assert.deepEqual(page.actions, [], 'drawn in the page, not by a renderer worker');
  } finally {
    await k.stop();
  }
});

test('a PDF selected as the window gets ready, while the library still loads, and a second one are each parsed once and drawn', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Docs');
    mkdirSync(dir, { recursive: true });
    const first = join(dir, 'box.pdf');
    const second = join(dir, 'text.pdf');
    writeFileSync(first, tinyPdf());
    writeFileSync(second, textPdf());
    // The documents the page asks pdf.js's parser workers to open are counted (workers started
    // ahead included).
    await k.exec(() => {
      window.__docRequests = 0;
      const post = Worker.prototype.postMessage;
      Worker.prototype.postMessage = function (data, ...rest) {
        if (data?.action === 'GetDocRequest') window.__docRequests++;
        return post.call(this, data, ...rest);
      };
    });
    const drawnWith = async (path) => {
      await select(k, path);
      await k.waitFor(() => document.querySelector('[data-dock="right"] [data-pdf-page="1"] canvas[data-rendered="true"]') !== null, { timeout: 30000 });
      // The preview and the metadata above it share the document: wait for the metadata's page count.
      await k.waitFor(() => document.querySelector('[data-dock="right"] [data-metadata-panel][data-loading="false"]') !== null, { timeout: 15000 });
      return k.exec(() => {
        const c = document.querySelector('[data-dock="right"] [data-pdf-page="1"] canvas');
        const g = c.getContext('2d');
        const at = (fx, fy) => [...g.getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data].slice(0, 3);
        return { left: at(0.25, 0.5), right: at(0.75, 0.5), bar: at(0.5, 0.83), requests: window.__docRequests, pages: document.querySelector('[data-dock="right"] [data-metadata-panel] [data-metadata-value="pageCount"]')?.textContent.trim() };
      });
    };

    const a = await drawnWith(first);
    assert.deepEqual([a.left, a.right], [[0, 0, 0], [255, 255, 255]]);
    assert.equal(a.requests, 1, 'one parse for the preview and the metadata');
    assert.equal(a.pages, '1');
    const b = await drawnWith(second);
    assert.deepEqual(b.bar, [0, 0, 0]);
    assert.equal(b.requests, 2);
    // Back to the first: from the warm pool, not parsed again.
    const again = await drawnWith(first);
    assert.deepEqual(again.left, [0, 0, 0]);
    assert.equal(again.requests, 2);
  } finally {
    await k.stop();
  }
});

test('the Gallery edits an image: a pen stroke saved as a copy, a second copy under a free name', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    await k.waitFor(() => !!window.__KORVEL_PLUGIN_HOST__?.core?.().activePane?.view, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Edit');
    mkdirSync(dir, { recursive: true });
    const photo = join(dir, 'photo.png');
    execFileSync('convert', ['-size', '200x100', 'xc:white', photo]);
    await k.exec((d) => void window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(d), dir);
    await k.waitFor((d) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === d, { args: [dir], timeout: 10000 });
    await openViewModeMenu(k, { timeout: 10000 });
    await k.exec(() => [...document.querySelectorAll('[role="menu"] [role="menuitem"]')].find((el) => el.textContent.trim().startsWith('Gallery'))?.click());
    await k.waitFor(() => document.querySelector('[data-testid="gallery-view"] [data-testid="file-row"]') !== null, { timeout: 10000 });
    await k.exec(() => document.querySelector('[data-testid="gallery-view"] [data-testid="file-row"]').click());
    const stage = '[data-testid="gallery-preview"] [data-preview-provider="korvel.image.preview"]';
    await k.waitFor((s) => document.querySelector(`${s} canvas[data-loaded="true"]`) !== null, { args: [stage], timeout: 20000 });

    const strokeAndCopy = async () => {
      await k.waitFor((s) => [...document.querySelectorAll(`${s} button`)].some((b) => b.textContent.trim() === 'Edit'), { args: [stage], timeout: 10000 });
      await k.exec((s) => [...document.querySelectorAll(`${s} button`)].find((b) => b.textContent.trim() === 'Edit').click(), stage);
      await k.waitFor((s) => document.querySelector(`${s} .kor-image-editor__layer--input`) !== null, { args: [stage], timeout: 5000 });
      await k.exec((s) => {
        const input = document.querySelector(`${s} .kor-image-editor__layer--input`);
        const r = input.getBoundingClientRect();
        const at = (fx) => ({ clientX: r.left + r.width * fx, clientY: r.top + r.height / 2, pointerId: 7, button: 0, bubbles: true });
        input.dispatchEvent(new PointerEvent('pointerdown', at(0.1)));
        for (let i = 2; i <= 9; i++) input.dispatchEvent(new PointerEvent('pointermove', at(i / 10)));
        input.dispatchEvent(new PointerEvent('pointerup', at(0.9)));
      }, stage);
      await k.waitFor((s) => {
        const b = [...document.querySelectorAll(`${s} button`)].find((x) => x.textContent.trim() === 'Save as Copy');
        return b && !b.disabled;
      }, { args: [stage], timeout: 5000 });
      await k.exec((s) => [...document.querySelectorAll(`${s} button`)].find((x) => x.textContent.trim() === 'Save as Copy').click(), stage);
      await k.waitFor((s) => document.querySelector(`${s} [data-image-editor]`)?.getAttribute('data-tool') === 'view', { args: [stage], timeout: 15000 });
    };

    await strokeAndCopy();
    const first = join(dir, 'photo_edited.png');
    const probe = (file, x, y) => execFileSync('vips', ['getpoint', file, String(x), String(y)]).toString().trim().split(/\s+/).map(Number);
    assert.deepEqual(execFileSync('vipsheader', ['-f', 'width', first]).toString().trim(), '200');
    assert.deepEqual(probe(first, 100, 50).slice(0, 3), [255, 0, 0]);
    assert.deepEqual(probe(first, 100, 10).slice(0, 3), [255, 255, 255]);
    assert.ok(probe(photo, 100, 50).every((v) => v === 255), 'the source stays as it was (white; ImageMagick may store it as grey)');
    const firstBytes = execFileSync('sha256sum', [first]).toString().split(' ')[0];

    // A second copy never replaces the first one.
    await strokeAndCopy();
    const second = join(dir, 'photo_edited 2.png');
    assert.deepEqual(probe(second, 100, 50).slice(0, 3), [255, 0, 0]);
    assert.equal(execFileSync('sha256sum', [first]).toString().split(' ')[0], firstBytes);
    writeFileSync(join(tmpdir(), 'korvel-image-editor.png'), await k.screenshot());
  } finally {
    await k.stop();
  }
});

test('a long PDF builds only the slots near the view, and the wheel, page keys and zoom reach later pages', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Documents');
    mkdirSync(dir, { recursive: true });
    const pdf = join(dir, 'long.pdf');
    writeFileSync(pdf, longPdf(300));
    await select(k, pdf);
    await k.waitFor(() => document.querySelector('[data-dock="right"] [data-pdf-page="1"] canvas[data-rendered="true"]') !== null, { timeout: 30000 });
    // What the column holds: the slots built, the page under the view, and whether the column is as tall as 300 slots.
    // With `want`, it is the state once the page under the view is drawn and the wanted facts hold, else null.
    const column = (want) => {
      const area = document.querySelector('[data-dock="right"] [data-pdf-viewer] [role="document"]');
      const slots = [...area.querySelectorAll('[data-pdf-page]')];
      const h = slots[0].getBoundingClientRect().height;
      const pages = slots.map((s) => Number(s.dataset.pdfPage));
      const current = Number(/^\s*(\d+)/.exec(document.querySelector('[data-pdf-pages]').textContent)[1]);
      const drawn = area.querySelector(`[data-pdf-page="${current}"] canvas[data-rendered="true"]`) !== null;
      const c = { pages, width: slots[0].getBoundingClientRect().width, tall: Math.abs(area.scrollHeight - (16 + 300 * (h + 8) - 8)) <= 2, current, drawn, label: document.querySelector('[data-pdf-pages]').textContent.trim() };
      if (!want) return c;
      const holds = drawn && (want.current === undefined || current === want.current) && (want.pastPage === undefined || (current > want.pastPage && pages[0] > 1)) && (want.wider === undefined || c.width > want.wider + 1);
      return holds ? c : null;
    };
    const reach = (want) =>
      k.waitFor(column, { args: [want], timeout: 15000 }).catch(async () => assert.fail(`never reached ${JSON.stringify(want)}: ${JSON.stringify(await k.exec(column))}`));
    const start = await k.exec(column);
    assert.ok(start.pages.length <= 8 && start.pages[0] === 1, `slots built at the start: ${start.pages}`);
    assert.ok(start.tall, 'the column keeps the height of every page');
    assert.equal(start.label.replace(/\s+/g, ' '), '1 / 300');

    const origin = await screenOrigin(k);
    await clickAt(k, origin, '[data-dock="right"] [data-pdf-viewer] [role="document"]');
    for (let i = 0; i < 3; i++) xdo('key', 'Next');
    const keyed = await reach({ current: 4 });
    assert.equal(keyed.label.replace(/\s+/g, ' '), '4 / 300');

    // The wheel far down the column: the slots there are built and drawn, those at the top are gone.
    for (let i = 0; i < 8; i++) xdo('click', '--repeat', '10', '--delay', '15', '5');
    const far = await reach({ pastPage: 12 });
    assert.ok(far.pages.length <= 10 && far.pages.includes(far.current), `slots built at page ${far.current}: ${far.pages}`);
    assert.ok(far.tall);

    xdo('key', 'plus');
    const zoomed = await reach({ wider: far.width });
    assert.ok(zoomed.tall && zoomed.pages.includes(zoomed.current), `zoomed: ${zoomed.pages} at ${zoomed.current}`);
  } finally {
    await k.stop();
  }
});

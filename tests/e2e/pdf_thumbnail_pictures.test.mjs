// The Grid's pictures of PDFs whose page 1 is a JPEG photo, in the real window: each tile shows the
// photo as the page holds it, whichever road decoded it. The photo (1600 × 1200, larger than a tile
// needs, so it is decoded scaled down where the engine decodes it) has four coloured quarters; it is
// stored in RGB with an EXIF tag that says "rotate" (a PDF's picture is never turned by it), in gray,
// in CMYK, and in RGB with a soft mask that hides its right half.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { openInGrid } from './lib/page.mjs';

const ready = () => document.querySelector('[data-shell-state="ready"]') !== null;

/** A PDF of these objects (strings or { head, bytes, tail } for binary streams), object 1 the catalogue. */
function pdfFile(objects) {
  const chunks = [Buffer.from('%PDF-1.4\n')];
  let length = chunks[0].length;
  const offsets = [];
  const add = (b) => {
    chunks.push(b);
    length += b.length;
  };
  objects.forEach((body, i) => {
    offsets.push(length);
    add(Buffer.from(`${i + 1} 0 obj\n`));
    if (typeof body === 'string') add(Buffer.from(body));
    else {
      add(Buffer.from(`${body.dict}\nstream\n`));
      add(body.bytes);
      add(Buffer.from('\nendstream'));
    }
    add(Buffer.from('\nendobj\n'));
  });
  let tail = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) tail += `${String(o).padStart(10, '0')} 00000 n \n`;
  tail += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${length}\n%%EOF\n`;
  add(Buffer.from(tail));
  return Buffer.concat(chunks);
}

/**
 * A page of 400 × 300 points filled by the JPEG `jpeg` in `colorSpace`, with `smask` (8-bit gray, w × h)
 * and further entries of its dictionary (`extra`) if given.
 */
function photoPdf(jpeg, colorSpace, smask, extra = '') {
  const content = 'q 400 0 0 300 0 0 cm /Im1 Do Q';
  const objects = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
    '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 400 300] /Contents 4 0 R /Resources << /XObject << /Im1 5 0 R >> >> >>',
    `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
    {
      dict: `<< /Type /XObject /Subtype /Image /Width 1600 /Height 1200 /ColorSpace /${colorSpace} /BitsPerComponent 8 /Filter /DCTDecode${smask ? ' /SMask 6 0 R' : ''}${extra} /Length ${jpeg.length} >>`,
      bytes: jpeg,
    },
  ];
  if (smask)
    objects.push({
      dict: `<< /Type /XObject /Subtype /Image /Width ${smask.w} /Height ${smask.h} /ColorSpace /DeviceGray /BitsPerComponent 8 /Length ${smask.bytes.length} >>`,
      bytes: smask.bytes,
    });
  return pdfFile(objects);
}

test("a PDF's JPEG photo shows in its Grid tile as the page holds it, in RGB, gray and CMYK, and under a soft mask", async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Photos');
    mkdirSync(dir, { recursive: true });
    const made = join(k.root, 'made');
    mkdirSync(made, { recursive: true });
    // Red, green / blue, yellow quarters.
    const quarters = join(made, 'quarters.png');
    execFileSync('convert', ['(', '-size', '800x600', 'xc:red', 'xc:lime', '+append', ')', '(', '-size', '800x600', 'xc:blue', 'xc:yellow', '+append', ')', '-append', quarters]);
    const jpeg = (name, ...args) => {
      const out = join(made, name);
      execFileSync('convert', [quarters, ...args, '-quality', '92', out]);
      return out;
    };
    const turned = jpeg('rgb.jpg');
    execFileSync('exiftool', ['-q', '-n', '-Orientation=6', '-overwrite_original', turned]);
    const gray = jpeg('gray.jpg', '-colorspace', 'Gray', '-type', 'Grayscale');
    const cmyk = jpeg('cmyk.jpg', '-colorspace', 'CMYK');
    // The soft mask: the left half shown, the right half hidden (the white page shows through).
    const mask = { w: 160, h: 120, bytes: Buffer.alloc(160 * 120) };
    for (let y = 0; y < 120; y++) mask.bytes.fill(255, y * 160, y * 160 + 80);
    writeFileSync(join(dir, 'a-turned.pdf'), photoPdf(readFileSync(turned), 'DeviceRGB'));
    writeFileSync(join(dir, 'b-gray.pdf'), photoPdf(readFileSync(gray), 'DeviceGray'));
    // ImageMagick stores CMYK inverted (as Adobe's programs do), which a PDF undoes with a Decode array.
    writeFileSync(join(dir, 'c-cmyk.pdf'), photoPdf(readFileSync(cmyk), 'DeviceCMYK', null, ' /Decode [1 0 1 0 1 0 1 0]'));
    writeFileSync(join(dir, 'd-masked.pdf'), photoPdf(readFileSync(jpeg('plain.jpg')), 'DeviceRGB', mask));

    await openInGrid(k, dir);

    /** The tile's picture at the middle of each quarter: top left, top right, bottom left, bottom right. */
    const quartersOf = async (name) => {
      const at = `[data-testid="explorer-pane"] [data-testid="file-tile"][data-path$="/${name}"] [data-pdf-thumbnail][data-state="shown"]`;
      await k.waitFor(
        (a) => {
          const img = document.querySelector(`${a} img`);
          return (!!img && img.complete && img.naturalWidth > 0) || (document.querySelector(`${a} canvas[data-drawn]`)?.width ?? 0) > 0;
        },
        { timeout: 30000, args: [at] },
      );
      return k.exec((a) => {
        const img = document.querySelector(`${a} img`);
        let c = document.querySelector(`${a} canvas[data-drawn]`);
        if (img) {
          c = document.createElement('canvas');
          c.width = img.naturalWidth;
          c.height = img.naturalHeight;
          c.getContext('2d').drawImage(img, 0, 0);
        }
        const g = c.getContext('2d');
        const px = (fx, fy) => [...g.getImageData(Math.floor(c.width * fx), Math.floor(c.height * fy), 1, 1).data].slice(0, 3);
        return { size: [c.width, c.height], quarters: [px(0.25, 0.25), px(0.75, 0.25), px(0.25, 0.75), px(0.75, 0.75)] };
      }, at);
    };
    const near = (got, want, tolerance, what) =>
      assert.ok(
        got.every((v, i) => Math.abs(v - want[i]) <= tolerance),
        `${what}: ${JSON.stringify(got)} where ${JSON.stringify(want)} was expected (±${tolerance})`,
      );
    const red = [255, 0, 0];
    const green = [0, 255, 0];
    const blue = [0, 0, 255];
    const yellow = [255, 255, 0];
    const white = [255, 255, 255];
    const luma = ([r, g, b]) => Math.round(0.299 * r + 0.587 * g + 0.114 * b);
    const grayOf = (c) => [luma(c), luma(c), luma(c)];
    const cases = [
      { name: 'a-turned.pdf', want: [red, green, blue, yellow], tolerance: 40 },
      { name: 'b-gray.pdf', want: [red, green, blue, yellow].map(grayOf), tolerance: 40 },
      // CMYK is converted by the library's own approximation (full cyan and magenta give a dark blue):
      // there, the wanted colour's full channels stand well above its empty ones.
      { name: 'c-cmyk.pdf', want: [red, green, blue, yellow], hue: true },
      { name: 'd-masked.pdf', want: [red, white, blue, white], tolerance: 40 },
    ];
    for (const c of cases) {
      const got = await quartersOf(c.name);
      assert.ok(Math.abs(got.size[0] / got.size[1] - 4 / 3) < 0.02, `${c.name} keeps the page's shape: ${got.size}`);
      c.want.forEach((want, i) => {
        const what = `${c.name}, quarter ${i + 1}`;
        if (!c.hue) return near(got.quarters[i], want, c.tolerance, what);
        const full = Math.min(...got.quarters[i].filter((_, ch) => want[ch] === 255));
        const empty = Math.max(...got.quarters[i].filter((_, ch) => want[ch] === 0));
        assert.ok(full - empty >= 80, `${what}: ${JSON.stringify(got.quarters[i])} is not near ${JSON.stringify(want)}`);
      });
    }
  } finally {
    await k.stop();
  }
});

test('a Grid of more PDFs than workers shows each its own page 1, files read ahead or not, and a file that is no PDF its icon', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(ready, { timeout: 30000 });
    const dir = join(k.root, 'home', 'Colours');
    mkdirSync(dir, { recursive: true });
    // Twelve one-page PDFs, each a page filled with a colour of its own; one file in their midst is
    // not a PDF at all.
    const colours = [
      [255, 0, 0],
      [0, 255, 0],
      [0, 0, 255],
      [255, 255, 0],
      [0, 255, 255],
      [255, 0, 255],
      [0, 0, 0],
      [255, 128, 0],
      [128, 0, 255],
      [0, 128, 0],
      [128, 128, 128],
      [128, 0, 0],
    ];
    const name = (i) => `p-${String(i + 1).padStart(2, '0')}.pdf`;
    colours.forEach(([r, g, b], i) => {
      const content = `${r / 255} ${g / 255} ${b / 255} rg 0 0 300 200 re f`;
      const objects = [
        '<< /Type /Catalog /Pages 2 0 R >>',
        '<< /Type /Pages /Kids [3 0 R] /Count 1 >>',
        '<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 200] /Contents 4 0 R >>',
        `<< /Length ${content.length} >>\nstream\n${content}\nendstream`,
      ];
      writeFileSync(join(dir, name(i)), pdfFile(objects));
    });
    writeFileSync(join(dir, 'p-06b.pdf'), 'This is a note that was given the wrong name.\n'.repeat(40));

    await openInGrid(k, dir);

    const tile = (n) => `[data-testid="explorer-pane"] [data-testid="file-tile"][data-path$="/${n}"] [data-pdf-thumbnail]`;
    // Every tile settles: a picture for each PDF, the icon for the other file.
    const states = await k.waitFor(
      (names) => {
        const s = names.map((n) => document.querySelector(`[data-testid="explorer-pane"] [data-testid="file-tile"][data-path$="/${n}"] [data-pdf-thumbnail]`)?.getAttribute('data-state'));
        return s.every((v) => v === 'shown' || v === 'fallback') ? s : null;
      },
      { timeout: 30000, args: [[...colours.map((_, i) => name(i)), 'p-06b.pdf']] },
    );
    assert.deepEqual(states, [...colours.map(() => 'shown'), 'fallback']);
    const centres = await k.exec(
      (ats) =>
        ats.map((at) => {
          const img = document.querySelector(`${at} img`);
          let c = document.querySelector(`${at} canvas[data-drawn]`);
          if (img) {
            if (!img.complete || img.naturalWidth === 0) return null;
            c = document.createElement('canvas');
            c.width = img.naturalWidth;
            c.height = img.naturalHeight;
            c.getContext('2d').drawImage(img, 0, 0);
          }
          return [...c.getContext('2d').getImageData(Math.floor(c.width / 2), Math.floor(c.height / 2), 1, 1).data].slice(0, 3);
        }),
      colours.map((_, i) => tile(name(i))),
    );
    centres.forEach((got, i) => {
      assert.ok(got && got.every((v, ch) => Math.abs(v - colours[i][ch]) <= 40), `${name(i)} shows ${JSON.stringify(got)} where ${JSON.stringify(colours[i])} was expected`);
    });
    assert.ok(await k.exec((at) => document.querySelector(`${at} svg, ${at} [class*="icon"]`) !== null, tile('p-06b.pdf')), 'the file that is no PDF shows its icon');
  } finally {
    await k.stop();
  }
});

// A folder of 50 ordinary PDFs switched to Grid with nothing cached, in the real window, against
// `pdftoppm` four at a time (run by hand, not by make test):
//
//     make bench-pdf-grid        (the release build, then this under Xvfb)
//
// The PDFs are written here: 1 to 150 pages of text and shapes, every third with a photo (a JPEG made
// by ffmpeg) filling most of page 1. Each round starts the app afresh (new home and cache), shows the
// folder in the pane, waits 2 s (the app warms the PDF library and the grid pictures' worker once a
// shown folder holds PDFs and the page is idle), and switches the pane to Grid. Printed per round: the
// tiles on the first screen, the time from the switch until every one of them shows its picture, and
// the time until all 50 have shown theirs (the grid scrolled a screen down each time the screen is
// complete); then the medians, and `pdftoppm -singlefile -scale-to 256 -jpeg` four at a time, run in
// each round right after the app, on the first screen's files and on all 50, with both ratios.
//
// With KORVEL_BEFORE_BIN naming a second build, each round runs both, the two alternating (this one
// first, then the other), and the medians are printed for each: an earlier and a later build compared
// on the same files under the same load.
import { execFile, execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';

const COUNT = 50;
const ROUNDS = Number(process.env.KORVEL_BENCH_ROUNDS) || 3;
const sleep = (t) => new Promise((r) => setTimeout(r, t));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const ms = (v) => (v < 0 ? '–' : v.toFixed(0));

/** A PDF of `pages` pages of text, page 1 with `photo` (JPEG bytes, w × h) drawn over most of it. */
function pdf(pages, n, photo) {
  const parts = ['<< /Type /Catalog /Pages 2 0 R >>', null, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  if (photo) parts.push({ head: `<< /Type /XObject /Subtype /Image /Width ${photo.w} /Height ${photo.h} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ${photo.bytes.length} >>\nstream\n`, bytes: photo.bytes });
  const imageId = photo ? 4 : 0;
  const kids = [];
  for (let p = 0; p < pages; p++) {
    let content = p === 0 && photo ? 'q 500 0 0 375 56 380 cm /Im1 Do Q\n' : '';
    content += 'BT /F1 11 Tf 50 750 Td 14 TL\n';
    for (let l = 0; l < (p === 0 && photo ? 20 : 50); l++) content += `(Document ${n} page ${p + 1} line ${l + 1}: the quick brown fox jumps over the lazy dog.) '\n`;
    content += 'ET\n0.2 0.4 0.8 rg 50 40 500 20 re f\n';
    const contentId = parts.length + 2;
    const xobjects = p === 0 && photo ? ` /XObject << /Im1 ${imageId} 0 R >>` : '';
    parts.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${contentId} 0 R /Resources << /Font << /F1 3 0 R >>${xobjects} >> >>`);
    kids.push(`${parts.length} 0 R`);
    parts.push(`<< /Length ${content.length} >>\nstream\n${content}endstream`);
  }
  parts[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`;
  const chunks = [Buffer.from('%PDF-1.4\n')];
  let length = chunks[0].length;
  const offsets = [];
  const add = (b) => {
    chunks.push(b);
    length += b.length;
  };
  parts.forEach((body, i) => {
    offsets.push(length);
    add(Buffer.from(`${i + 1} 0 obj\n`));
    if (typeof body === 'string') add(Buffer.from(`${body}\nendobj\n`));
    else {
      add(Buffer.from(body.head));
      add(body.bytes);
      add(Buffer.from('\nendstream\nendobj\n'));
    }
  });
  const xref = length;
  let tail = `xref\n0 ${parts.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) tail += `${String(o).padStart(10, '0')} 00000 n \n`;
  tail += `trailer\n<< /Size ${parts.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  add(Buffer.from(tail));
  return Buffer.concat(chunks);
}

const work = join(process.env.TMPDIR || '/tmp', `korvel-pdf-grid-${process.pid}`);
mkdirSync(work, { recursive: true });
const photoFile = join(work, 'photo.jpg');
execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=s=1600x1200', '-frames:v', '1', '-q:v', '3', photoFile]);
const photo = { w: 1600, h: 1200, bytes: readFileSync(photoFile) };
const files = [];
for (let i = 0; i < COUNT; i++) {
  // 1 to 150 pages, spread over the folder.
  const pages = 1 + ((i * 37) % 150);
  files.push({ name: `doc-${String(i + 1).padStart(2, '0')}.pdf`, bytes: pdf(pages, i + 1, i % 3 === 0 ? photo : null) });
}

/** pdftoppm's thumbnails of `paths`, four at a time; the wall time. */
async function pdftoppmFour(paths, dir) {
  const t0 = process.hrtime.bigint();
  const queue = [...paths];
  const run = async () => {
    for (let p = queue.shift(); p; p = queue.shift())
      await new Promise((resolve, reject) => execFile('pdftoppm', ['-f', '1', '-l', '1', '-singlefile', '-scale-to', '256', '-jpeg', p, join(dir, `t-${p.replace(/\W/g, '')}`)], (e) => (e ? reject(e) : resolve())));
  };
  await Promise.all([run(), run(), run(), run()]);
  return Number(process.hrtime.bigint() - t0) / 1e6;
}

const builds = [{ name: 'korvel', binary: process.env.KORVEL_BIN, rounds: [] }];
if (process.env.KORVEL_BEFORE_BIN) {
  builds[0].name = 'after';
  builds.push({ name: 'before', binary: process.env.KORVEL_BEFORE_BIN, rounds: [] });
}
for (let n = 0; n < ROUNDS; n++) for (const build of builds) await round(n, build);

async function round(n, build) {
  const load = loadavg()[0];
  const k = await startKorvel({ binary: build.binary });
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000, interval: 20 });
    const dir = join(k.root, 'home', 'Papers');
    mkdirSync(dir, { recursive: true });
    for (const f of files) writeFileSync(join(dir, f.name), f.bytes);
    await k.exec(async (d) => {
      await window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(d);
    }, dir);
    await k.waitFor((d) => document.querySelector('[data-testid="explorer-pane"] [data-testid="file-list"]')?.getAttribute('data-loaded-path') === d, { args: [dir], timeout: 30000 });
    await sleep(2000);
    // On the page's clock: the switch, the first screen complete, then a screen down at a time.
    const r = await k.exec(async (count) => {
      const shown = (t) => {
        const img = t.querySelector('[data-pdf-thumbnail][data-state="shown"] img');
        const drawn = t.querySelector('[data-pdf-thumbnail][data-state="shown"] canvas[data-drawn]');
        return (img && img.complete && img.naturalWidth > 0) || (drawn && drawn.width > 0);
      };
      const seen = new Set();
      const t0 = performance.now();
      window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode = 'thumbnails';
      let first = -1;
      let firstScreen = 0;
      for (;;) {
        const grid = document.querySelector('[data-testid="grid-view"]');
        const tiles = grid ? [...grid.querySelectorAll('[data-testid="file-tile"]')] : [];
        const box = grid?.getBoundingClientRect();
        const visible = tiles.filter((t) => {
          const r = t.getBoundingClientRect();
          return box && r.bottom > box.top && r.top < box.bottom && r.height > 0;
        });
        for (const t of tiles) if (shown(t)) seen.add(t.getAttribute('data-path'));
        if (visible.length > 0 && visible.every(shown)) {
          if (first < 0) {
            first = performance.now() - t0;
            firstScreen = visible.length;
          }
          if (seen.size >= count) return { first, firstScreen, all: performance.now() - t0, firstPaths: visible.map((t) => t.getAttribute('data-path')) };
          // A screen further down once this one is complete.
          let scroller = visible[0].parentElement;
          while (scroller && scroller.scrollHeight <= scroller.clientHeight) scroller = scroller.parentElement;
          if (scroller) scroller.scrollTop += scroller.clientHeight;
        }
        if (performance.now() - t0 > 25000) return { first, firstScreen, all: -1, seen: seen.size };
        await new Promise((r) => setTimeout(r, 5));
      }
    }, COUNT);
    const toolDir = join(work, `tool-${n}`);
    mkdirSync(toolDir, { recursive: true });
    r.tool = await pdftoppmFour(r.firstPaths ?? [], toolDir);
    r.toolAll = await pdftoppmFour(files.map((f) => join(dir, f.name)), toolDir);
    r.load = load;
    build.rounds.push(r);
    console.log(`round ${n + 1}${builds.length > 1 ? ` (${build.name})` : ''}: ${r.firstScreen} tiles on the first screen, complete ${ms(r.first)} ms after the switch to Grid; all ${COUNT} shown after ${ms(r.all)} ms; pdftoppm ×4 on the first screen's files ${ms(r.tool)} ms, on all ${COUNT} ${ms(r.toolAll)} ms; load ${load.toFixed(1)}`);
  } finally {
    await k.stop();
  }
}
rmSync(work, { recursive: true, force: true });
for (const { name, rounds } of builds) {
  const first = median(rounds.map((r) => r.first));
  const all = median(rounds.map((r) => r.all));
  const tool = median(rounds.map((r) => r.tool));
  const toolAll = median(rounds.map((r) => r.toolAll));
  const loads = rounds.map((r) => r.load);
  console.log(`${COUNT} PDFs, Grid, nothing cached (${name}, load ${Math.min(...loads).toFixed(1)}-${Math.max(...loads).toFixed(1)}):`);
  console.log(`  first screen complete: ${rounds.map((r) => ms(r.first)).join(', ')} ms; median ${ms(first)} ms (goal <= 1000)`);
  console.log(`  all ${COUNT} shown: ${rounds.map((r) => ms(r.all)).join(', ')} ms; median ${ms(all)} ms`);
  console.log(`  pdftoppm -scale-to 256 -jpeg, four at a time, the first screen's files: median ${ms(tool)} ms; ratio ${name} first screen / pdftoppm ${(first / tool).toFixed(2)}`);
  console.log(`  pdftoppm -scale-to 256 -jpeg, four at a time, all ${COUNT}: median ${ms(toolAll)} ms; ratio ${name} all / pdftoppm ${(all / toolAll).toFixed(2)}`);
}

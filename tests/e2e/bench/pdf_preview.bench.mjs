// A PDF's first page in the File panel and its grid thumbnail, against `pdftoppm` on the same
// 500-page PDF (run by hand, not by make test):
//
//     make bench-pdf-preview   (the release build; or KORVEL_BIN=… xvfb-run -a dbus-run-session -- node tests/e2e/bench/pdf_preview.bench.mjs)
//
// The PDF is written here: 500 pages of text and shapes. Each cold round starts the app afresh (a new
// home, nothing of the last round left), waits until the shell is ready, shows the PDF's folder in the
// pane (the app warms the PDF library and its workers once a shown folder holds PDF files and the page
// is idle) and, 2 s after ready (KORVEL_BENCH_SELECT_AFTER_MS), clicks the PDF's row with the pointer
// through the X server. Its figure is the time from the press the page received to page 1 drawn in the
// File panel's canvas (the document read over the command channel, parsed in the library's worker,
// page 1 drawn). Then the round shows a second folder holding a copy of the PDF (another file, so
// nothing of the first open is reused) and switches it to Grid: the figure is the time from the switch
// to the copy's tile showing its page-1 picture (no thumbnail cached yet). The last cold round then
// opens the PDF four times more (warm). One more fresh start clicks the PDF at once when the shell is
// ready (printed apart, not in the ratios).
// pdftoppm runs at 96 dpi for the page, as PNG (`-f 1 -l 1 -r 96 -png`) and as JPEG (`-jpeg`: most of
// the PNG run is the PNG compression, which the app's page never does), and as a thumbnail
// (`-singlefile -scale-to 256 -jpeg`), five times each before the rounds and once in each round. Printed:
// every round, the medians, the page's ratio against each of the two page runs and the thumbnail's
// ratio (targets: page 1 at most 1.5× pdftoppm, the grid thumbnail at most 3×), each round against its
// own pdftoppm runs, the workers each open started, and the load.
// KORVEL_BENCH_COMPARE=<another korvel> runs it beside this build, round by round (below).
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';
import { clickAt, screenOrigin } from '../lib/window.mjs';

const PAGES = 500;
const ROUNDS = Number(process.env.KORVEL_BENCH_ROUNDS) || 5;
const SELECT_AFTER_MS = process.env.KORVEL_BENCH_SELECT_AFTER_MS !== undefined ? Number(process.env.KORVEL_BENCH_SELECT_AFTER_MS) : 2000;
const sleep = (t) => new Promise((r) => setTimeout(r, t));
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];
const ms = (v) => (v < 0 ? '–' : v.toFixed(0));

function bigPdf() {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null, '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>'];
  const kids = [];
  for (let p = 0; p < PAGES; p++) {
    let content = 'BT /F1 11 Tf 50 750 Td 14 TL\n';
    for (let l = 0; l < 50; l++) content += `(Page ${p + 1} line ${l + 1}: the quick brown fox jumps over the lazy dog.) '\n`;
    content += 'ET\n0.2 0.4 0.8 rg 50 40 500 20 re f\n';
    const contentId = objects.length + 2;
    objects.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${contentId} 0 R /Resources << /Font << /F1 3 0 R >> >> >>`);
    kids.push(`${objects.length} 0 R`);
    objects.push(`<< /Length ${content.length} >>\nstream\n${content}endstream`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${PAGES} >>`;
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

const pdfText = bigPdf();

function timed(args) {
  const t0 = process.hrtime.bigint();
  execFileSync('pdftoppm', args);
  return Number(process.hrtime.bigint() - t0) / 1e6;
}
const pdftoppm = (pdf, dir) => timed(['-f', '1', '-l', '1', '-r', '96', '-png', pdf, join(dir, 'out')]);
const pdftoppmJpeg = (pdf, dir) => timed(['-f', '1', '-l', '1', '-r', '96', '-jpeg', pdf, join(dir, 'out')]);
const pdftoppmThumb = (pdf, dir) => timed(['-f', '1', '-l', '1', '-singlefile', '-scale-to', '256', '-jpeg', pdf, join(dir, 'thumb')]);

// Records, from now on, the workers the page starts (with the time each first answered), on the
// page's clock.
function installProbe() {
  const Base = window.Worker;
  const probe = (window.__benchProbe = { workers: [] });
  window.Worker = class extends Base {
    constructor(url, options) {
      super(url, options);
      const w = { name: String(url).replace(/^.*\//, '').replace(/-[\w-]{8}\./, '.'), at: performance.now(), answered: -1 };
      probe.workers.push(w);
      this.addEventListener('message', () => w.answered < 0 && (w.answered = performance.now()));
    }
  };
}

// Clicks the PDF's row with the pointer and waits for page 1's drawing in the File panel; times from
// the press the page received.
async function openOnce(k, pdf, origin, { again = false } = {}) {
  // Opened again: another file first, so that the File panel mounts a new viewer for the PDF.
  if (again) {
    const other = pdf.replace(/long\.pdf$/, 'note.txt');
    await clickAt(k, origin, `[data-testid="file-row"][data-path="${other}"]`);
    await k.waitFor(() => !document.querySelector('[data-dock="right"] [data-pdf-viewer]'), { timeout: 10000, interval: 20 });
    await sleep(500);
  }
  await k.exec(() => {
    window.__benchPress = -1;
    window.addEventListener('mousedown', () => window.__benchPress < 0 && (window.__benchPress = performance.now()), { capture: true, once: true });
  });
  await clickAt(k, origin, `[data-testid="file-row"][data-path="${pdf}"]`);
  return k.exec(async () => {
    let canvas = -1;
    let drawn = -1;
    const started = performance.now();
    for (;;) {
      const t0 = window.__benchPress;
      if (t0 >= 0 && canvas < 0 && document.querySelector('[data-dock="right"] [data-pdf-page="1"] canvas')) canvas = performance.now() - t0;
      if (t0 >= 0 && document.querySelector('[data-dock="right"] [data-pdf-page="1"] canvas[data-rendered="true"]')) {
        drawn = performance.now() - t0;
        break;
      }
      // Within the driver's 30 s script limit; a stuck open says where the viewer stands.
      if (performance.now() - started > 25000) break;
      await new Promise((r) => setTimeout(r, 2));
    }
    const t0 = window.__benchPress;
    const p = window.__benchProbe ?? { workers: [] };
    const rel = (v) => (v < 0 ? -1 : v - t0);
    return {
      drawn,
      canvas,
      viewer: document.querySelector('[data-dock="right"] [data-pdf-viewer]')?.getAttribute('data-state') ?? 'absent',
      workers: p.workers.filter((w) => w.at >= t0).map((w) => ({ name: w.name, at: rel(w.at), answered: rel(w.answered) })),
    };
  });
}

// Shows `dir` (one PDF, no thumbnail cached) and switches it to Grid; times from the switch to the
// PDF tile's picture shown.
async function gridOnce(k, dir, pdf) {
  await k.exec(async (d) => {
    await window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(d);
  }, dir);
  await k.waitFor((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}"]`) !== null, { timeout: 30000, interval: 20, args: [pdf] });
  return k.exec(async () => {
    const t0 = performance.now();
    window.__KORVEL_PLUGIN_HOST__.core().activePane.view.viewMode = 'thumbnails';
    for (;;) {
      // The stored picture once decoded, or page 1 as just drawn (its copy on the tile's canvas).
      const img = document.querySelector('[data-testid="grid-view"] [data-pdf-thumbnail][data-state="shown"] img');
      const drawn = document.querySelector('[data-testid="grid-view"] [data-pdf-thumbnail][data-state="shown"] canvas[data-drawn]');
      if ((img && img.complete && img.naturalWidth > 0) || (drawn && drawn.width > 0)) return performance.now() - t0;
      if (performance.now() - t0 > 25000) return -1;
      await new Promise((r) => setTimeout(r, 2));
    }
  });
}

// With KORVEL_BENCH_COMPARE set to another executable (an older build, say), every cold round runs
// both, in turn (the order swapped each round), and the figures of each are printed apart.
const COMPARE = process.env.KORVEL_BENCH_COMPARE || null;
const binaries = [{ label: COMPARE ? 'this build' : null, binary: process.env.KORVEL_BIN }, ...(COMPARE ? [{ label: `compared (${COMPARE})`, binary: COMPARE }] : [])];
for (const b of binaries) Object.assign(b, { cold: [], grids: [], tool: [], toolJpeg: [], toolThumb: [], loads: [] });

const tool = [];
const toolJpeg = [];
const toolThumb = [];
const warm = [];
const loads = [];
{
  const dir = join(process.env.TMPDIR || '/tmp', `korvel-pdf-bench-${process.pid}`);
  mkdirSync(dir, { recursive: true });
  const pdf = join(dir, 'long.pdf');
  writeFileSync(pdf, pdfText);
  for (let i = 0; i < 5; i++) tool.push(pdftoppm(pdf, dir));
  for (let i = 0; i < 5; i++) toolJpeg.push(pdftoppmJpeg(pdf, dir));
  for (let i = 0; i < 5; i++) toolThumb.push(pdftoppmThumb(pdf, dir));
  execFileSync('rm', ['-rf', dir]);
}

const report = (label, r) => {
  console.log(`${label}: page 1 drawn after ${ms(r.drawn)} ms (its canvas after ${ms(r.canvas)} ms${r.drawn < 0 ? `; not drawn in 25 s, viewer ${r.viewer}` : ''}), load ${loads.at(-1).toFixed(1)}`);
  console.log(`    workers started during the open: ${r.workers.map((w) => `${w.name} at ${ms(w.at)}, answered ${ms(w.answered)}`).join('; ') || 'none'}`);
};

/** One fresh start of `b`: the cold open (or, `last`, the open at once when ready), then the grid. */
async function round(b, n, { last = false, warmOpens = false } = {}) {
  loads.push(loadavg()[0]);
  b.loads.push(loads.at(-1));
  const k = await startKorvel({ binary: b.binary });
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000, interval: 20 });
    const readyAt = Date.now();
    const dir = join(k.root, 'home', 'Docs');
    mkdirSync(dir, { recursive: true });
    const pdf = join(dir, 'long.pdf');
    writeFileSync(pdf, pdfText);
    writeFileSync(join(dir, 'note.txt'), 'a note\n');
    const gridDir = join(k.root, 'home', 'Grid');
    mkdirSync(gridDir, { recursive: true });
    const copy = join(gridDir, 'copy.pdf');
    writeFileSync(copy, pdfText);
    await k.exec(installProbe);
    {
      await k.exec(async (d) => {
        await window.__KORVEL_PLUGIN_HOST__.core().activePane.navigation.navigateTo(d);
      }, dir);
      await k.waitFor((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}"]`) !== null, { timeout: 30000, interval: 20, args: [pdf] });
    }
    const origin = await screenOrigin(k);
    if (!last) await sleep(Math.max(0, readyAt + SELECT_AFTER_MS - Date.now()));
    const r = await openOnce(k, pdf, origin);
    const who = b.label ? ` [${b.label}]` : '';
    if (last) {
      report(`fresh start, selected at once when ready${who}`, r);
      return r;
    }
    b.cold.push(r);
    report(`cold round ${n + 1} (selected ${SELECT_AFTER_MS} ms after ready)${who}`, r);
    if (warmOpens) for (let i = 0; i < 4; i++) warm.push((await openOnce(k, pdf, origin, { again: true })).drawn);
    const g = await gridOnce(k, gridDir, copy);
    b.grids.push(g);
    toolThumb.push(pdftoppmThumb(copy, gridDir));
    b.toolThumb.push(toolThumb.at(-1));
    r.toolThumb = toolThumb.at(-1);
    r.grid = g;
    console.log(`    grid: copy's thumbnail shown ${ms(g)} ms after the switch to Grid; pdftoppm thumbnail ${ms(r.toolThumb)} ms`);
    // pdftoppm at the same moment's load, paired with this round.
    tool.push(pdftoppm(pdf, dir));
    b.tool.push(tool.at(-1));
    r.tool = tool.at(-1);
    toolJpeg.push(pdftoppmJpeg(pdf, dir));
    b.toolJpeg.push(toolJpeg.at(-1));
    r.toolJpeg = toolJpeg.at(-1);
    return r;
  } finally {
    await k.stop();
  }
}

for (let n = 0; n < ROUNDS; n++) {
  const order = n % 2 === 0 ? binaries : [...binaries].reverse();
  for (const b of order) await round(b, n, { warmOpens: n === ROUNDS - 1 && b === binaries[0] });
}
const atOnce = await round(binaries[0], ROUNDS, { last: true });

const b = median(tool);
const bj = median(toolJpeg);
const gb = median(toolThumb);
console.log(`first page of a ${PAGES}-page PDF`);
console.log(`  pdftoppm -f 1 -l 1 -r 96 -png: median ${ms(b)} ms (runs ${tool.map(ms).join(', ')})`);
console.log(`  pdftoppm -f 1 -l 1 -r 96 -jpeg: median ${ms(bj)} ms (runs ${toolJpeg.map(ms).join(', ')})`);
console.log(`  pdftoppm -singlefile -scale-to 256 -jpeg: median ${ms(gb)} ms (runs ${toolThumb.map(ms).join(', ')})`);
for (const bin of binaries) {
  const { cold, grids } = bin;
  const a = median(cold.map((r) => r.drawn));
  const g = median(grids);
  if (bin.label) console.log(`${bin.label}:`);
  console.log(`  korvel preview, cold opens (a fresh app each, pointer click → page 1 drawn): ${cold.map((r) => ms(r.drawn)).join(', ')} ms; median ${ms(a)} ms`);
  if (bin === binaries[0]) {
    console.log(`  korvel preview, warm opens: ${warm.map(ms).join(', ')} ms; median ${ms(median(warm))} ms`);
    console.log(`  korvel preview, a fresh start clicking at once when ready: ${ms(atOnce.drawn)} ms (not in the ratio)`);
  }
  console.log(`  korvel grid thumbnail (switch to Grid → picture shown): ${grids.map(ms).join(', ')} ms; median ${ms(g)} ms`);
  console.log(`  ratio korvel first page / pdftoppm -png: ${(a / b).toFixed(2)} (target <= 1.5)`);
  console.log(`  ratio korvel first page / pdftoppm -jpeg: ${(a / bj).toFixed(2)} (target <= 1.5)`);
  console.log(`  ratio korvel grid thumbnail / pdftoppm thumbnail: ${(g / gb).toFixed(2)} (target <= 3)`);
  const paired = cold.map((r) => r.drawn / r.tool);
  const pairedJpeg = cold.map((r) => r.drawn / r.toolJpeg);
  const pairedThumb = cold.map((r) => r.grid / r.toolThumb);
  console.log(`  each cold round against the pdftoppm runs right after it: page / -png ${paired.map((v) => v.toFixed(2)).join(', ')}, median ${median(paired).toFixed(2)}; page / -jpeg ${pairedJpeg.map((v) => v.toFixed(2)).join(', ')}, median ${median(pairedJpeg).toFixed(2)}; thumbnail ${pairedThumb.map((v) => v.toFixed(2)).join(', ')}, median ${median(pairedThumb).toFixed(2)}`);
  console.log(`  load average (1 min) at its rounds: ${bin.loads.map((v) => v.toFixed(1)).join(', ')}`);
}

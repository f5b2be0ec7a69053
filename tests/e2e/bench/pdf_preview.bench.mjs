// The PDF preview's first page against `pdftoppm -f 1 -l 1` on the same 300-page PDF (run by hand,
// not by make test):
//
//     make bench-pdf-preview   (the release build; or KORVEL_BIN=… xvfb-run -a dbus-run-session -- node tests/e2e/bench/pdf_preview.bench.mjs)
//
// The PDF is written here: 300 pages of text and shapes. Korvel's figure is the time from the
// selection to page 1 drawn in the File module's canvas (the document read over the command
// channel, parsed in pdf.js's worker, page 1 rendered) of the first open, and the median of four
// later opens (the document then comes from the warm pool); pdftoppm's is the median of five runs
// at 96 dpi. Printed: the figures and the ratio of the first open (target at most 2).
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from '../lib/driver.mjs';

const PAGES = 300;
const median = (v) => [...v].sort((a, b) => a - b)[Math.floor(v.length / 2)];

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

const k = await startKorvel();
try {
  await k.waitFor(() => document.querySelector('[data-shell-state="ready"]') !== null, { timeout: 30000 });
  const dir = join(k.root, 'home', 'Docs');
  mkdirSync(dir, { recursive: true });
  const pdf = join(dir, 'long.pdf');
  writeFileSync(pdf, bigPdf());

  const tool = [];
  for (let i = 0; i < 5; i++) {
    const t0 = process.hrtime.bigint();
    execFileSync('pdftoppm', ['-f', '1', '-l', '1', '-r', '96', '-png', pdf, join(dir, 'out')]);
    tool.push(Number(process.hrtime.bigint() - t0) / 1e6);
  }

  // The workers the page starts (pdf.js's parser worker, and its renderer worker where pages are drawn
  // offscreen) are recorded for the report.
  await k.exec(() => {
    const Base = window.Worker;
    window.__benchWorkers = [];
    window.Worker = class extends Base {
      constructor(url, options) {
        super(url, options);
        window.__benchWorkers.push(String(url).replace(/^.*\//, ''));
      }
    };
  });
  const ours = [];
  const slots = [];
  for (let i = 0; i < 5; i++) {
    // Away first, so the File module mounts a new viewer for the PDF.
    await k.exec(() => window.__KORVEL_PLUGIN_HOST__.events.emit('core.selection.changed', { paneId: 'none', paths: [] }));
    const ms = await k.exec(async (path) => {
      const host = window.__KORVEL_PLUGIN_HOST__;
      const pane = host.core().inspectorExplorerPane;
      const t0 = performance.now();
      host.events.emit('core.selection.changed', { paneId: pane ? pane.id : 'none', paths: [path] });
      let slot = -1;
      for (;;) {
        if (slot < 0 && document.querySelector('[data-dock="right"] [data-pdf-page="1"] canvas')) slot = performance.now() - t0;
        if (document.querySelector('[data-dock="right"] [data-pdf-page="1"] canvas[data-rendered="true"]')) return [performance.now() - t0, slot];
        if (performance.now() - t0 > 60000) return [-1, slot];
        await new Promise((r) => setTimeout(r, 5));
      }
    }, pdf);
    ours.push(ms[0]);
    slots.push(ms[1]);
  }
  const a = ours[0];
  const b = median(tool);
  console.log(`first page of a ${PAGES}-page PDF`);
  console.log(`  korvel preview, first open: ${a.toFixed(0)} ms; warm opens: median ${median(ours.slice(1)).toFixed(0)} ms`);
  console.log(`  pdftoppm -f 1 -l 1: ${b.toFixed(0)} ms (runs ${tool.map((v) => v.toFixed(0)).join(', ')})`);
  console.log(`  ratio korvel / pdftoppm: ${(a / b).toFixed(2)} (target <= 2)`);
  console.log(`  page 1's canvas in the viewer (document read and parsed) after: ${slots.map((v) => v.toFixed(0)).join(', ')} ms`);
  const workers = await k.exec(() => window.__benchWorkers);
  console.log(`  workers started: ${workers.join(', ') || 'none'}`);
} finally {
  await k.stop();
}

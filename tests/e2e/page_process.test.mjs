// The page's web process runs with Korvel's web process extension (web-process/ beside the
// executable), which keeps the process's memory down: it must be loaded into every page process.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, readFileSync, readdirSync, realpathSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startKorvel } from './lib/driver.mjs';
import { descendants, dirtyMiB } from './bench/bare-window.mjs';

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

/** The web processes below `root` (the driver). */
const webProcesses = (root) => descendants(root).filter((p) => p.comm.startsWith('WebKitWebProces')).map((p) => p.pid);

test('the page runs in a web process with the extension loaded', async () => {
  const k = await startKorvel();
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    const pids = webProcesses(k.driver.pid);
    assert.ok(pids.length >= 1, 'a web process below the driver');
    for (const pid of pids) {
      assert.match(readFileSync(`/proc/${pid}/maps`, 'utf8'), /libkorvel_page_process\.so/, `extension in web process ${pid}`);
    }
    // The engine knows the compilers' thresholds the extension sets (a newer one may name them apart).
    assert.doesNotMatch(k.appOutput(), /page process: the option \S+ could not be set/);
  } finally {
    await k.stop();
  }
});

/** The names of a process's threads. */
function threadNames(pid) {
  const out = [];
  for (const t of readdirSync(`/proc/${pid}/task`)) {
    try {
      out.push(readFileSync(`/proc/${pid}/task/${t}/comm`, 'utf8').trim());
    } catch {}
  }
  return out;
}

/** Starts the app with `value` as WEBKIT_SKIA_ENABLE_CPU_RENDERING (undefined: not set) and returns
 * the painting workers' thread names of its web processes once the home view is painted. */
async function paintingWorkers(value) {
  const saved = process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
  if (value === undefined) delete process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
  else process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = value;
  let k;
  try {
    k = await startKorvel();
  } finally {
    if (saved === undefined) delete process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING;
    else process.env.WEBKIT_SKIA_ENABLE_CPU_RENDERING = saved;
  }
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    // The workers start with the first layers painted.
    let names = [];
    for (let i = 0; i < 100; i++) {
      names = webProcesses(k.driver.pid).flatMap(threadNames).filter((n) => n.startsWith('Skia'));
      if (names.some((n) => n.startsWith('SkiaCPUWorker') || n.startsWith('SkiaGPUWorker'))) break;
      await sleep(100);
    }
    return names;
  } finally {
    await k.stop();
  }
}

test('the page paints its layers on the processor, not in GL painting workers; an explicit setting is kept', async () => {
  const cpu = await paintingWorkers(undefined);
  assert.ok(cpu.some((n) => n.startsWith('SkiaCPUWorker')), `processor painting workers: ${cpu.join(', ')}`);
  assert.ok(!cpu.some((n) => n.startsWith('SkiaGPUWorker')), `no GL painting worker: ${cpu.join(', ')}`);
  const gl = await paintingWorkers('0');
  assert.ok(gl.some((n) => n.startsWith('SkiaGPUWorker')), `GL painting workers with the setting at 0: ${gl.join(', ')}`);
});

/** The app's own process (the one the driver started) below the driver. */
const appProcess = (k) => descendants(k.driver.pid).find((p) => p.comm === 'korvel').pid;

/** Starts the app with `value` as GSK_RENDERER (undefined: not set); once the home view is painted,
 * the renderer the app logged and the memory the app's process has written (Private_Dirty). */
async function windowRenderer(value) {
  const saved = { renderer: process.env.GSK_RENDERER, log: process.env.KORVEL_LOG };
  if (value === undefined) delete process.env.GSK_RENDERER;
  else process.env.GSK_RENDERER = value;
  process.env.KORVEL_LOG = 'debug';
  let k;
  try {
    k = await startKorvel();
  } finally {
    for (const [name, v] of [['GSK_RENDERER', saved.renderer], ['KORVEL_LOG', saved.log]]) {
      if (v === undefined) delete process.env[name];
      else process.env[name] = v;
    }
  }
  try {
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    await sleep(1000);
    const line = k.appOutput().split('\n').find((l) => l.includes('window renderer: ')) ?? '';
    return { chosen: line.slice(line.indexOf('window renderer: ') + 'window renderer: '.length), written: dirtyMiB(appProcess(k)) };
  } finally {
    await k.stop();
  }
}

test("on a display whose GL is a software rasteriser the windows are drawn by GTK's cairo renderer; a renderer named in GSK_RENDERER is kept", async () => {
  // Xvfb's GL is Mesa's llvmpipe.
  const chosen = await windowRenderer(undefined);
  assert.match(chosen.chosen, /^cairo \(the display's GL is a software rasteriser: .*llvmpipe/i);
  const gl = await windowRenderer('gl');
  assert.equal(gl.chosen, 'as set: gl');
  // GTK's GL renderer on the software rasteriser keeps about 100 MiB more of the app's memory.
  assert.ok(gl.written > chosen.written + 40, `written memory with GL ${gl.written.toFixed(1)} MiB, with cairo ${chosen.written.toFixed(1)} MiB`);
});

/** The page's dedicated worker threads (the PDF library's spare parser and the grid pictures'
 * workers are the only workers a page without open documents has). */
const pageWorkers = (k) => webProcesses(k.driver.pid).flatMap(threadNames).filter((n) => n === 'WebCore: Worker').length;

/** A PDF of `pages` empty pages, titled `title`. */
function pagesPdf(pages, title) {
  const objects = ['<< /Type /Catalog /Pages 2 0 R >>', null, `<< /Title (${title}) >>`];
  const kids = [];
  for (let p = 0; p < pages; p++) {
    objects.push('<< /Type /Page /Parent 2 0 R /MediaBox [0 0 200 100] >>');
    kids.push(`${objects.length} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${pages} >>`;
  let out = '%PDF-1.4\n';
  const offsets = [];
  objects.forEach((body, i) => {
    offsets.push(out.length);
    out += `${i + 1} 0 obj\n${body}\nendobj\n`;
  });
  const xref = out.length;
  out += `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n${offsets.map((o) => `${String(o).padStart(10, '0')} 00000 n \n`).join('')}`;
  return `${out}trailer\n<< /Size ${objects.length + 1} /Root 1 0 R /Info 3 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
}

test('the PDF library and the grid pictures\' workers start only once a shown folder holds PDF files, and its columns are read by those workers', async () => {
  const k = await startKorvel();
  try {
    const docs = join(realpathSync(k.home), 'Docs');
    mkdirSync(docs);
    const counts = { 'one.pdf': 1, 'two.pdf': 2, 'three.pdf': 3 };
    for (const [name, pages] of Object.entries(counts)) writeFileSync(join(docs, name), pagesPdf(pages, `Title ${pages}`));
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    // Past the start-up's preload delay and an idle moment: no worker for the home folder.
    await sleep(5000);
    assert.equal(pageWorkers(k), 0);
    await k.waitFor((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}"]`) !== null, { timeout: 15000, args: [docs] });
    await k.exec((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}"]`).dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true })), docs);
    await k.waitFor((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}/one.pdf"]`) !== null, { timeout: 15000, args: [docs] });
    // The folder's Pages and Title columns, read in the grid pictures' workers.
    const cells = await k.waitFor(
      (p, names) => {
        const read = names.map((n) => {
          const row = document.querySelector(`[data-testid="file-row"][data-path="${p}/${n}"]`);
          const cell = (key) => row?.querySelector(`[data-column="meta:korvel.pdf.metadata:${key}"]`)?.textContent?.trim() ?? '';
          return [n, cell('pageCount'), cell('title')];
        });
        return read.every(([, pages, title]) => pages && title && pages !== '…' && title !== '…') ? read : null;
      },
      { timeout: 20000, args: [docs, Object.keys(counts)] },
    );
    assert.deepEqual(cells, Object.entries(counts).map(([n, pages]) => [n, String(pages), `Title ${pages}`]));
    // The spare parser and the whole set of grid pictures' workers (one per spare core, at most
    // four), and no parser worker per file.
    const set = await k.exec(() => Math.max(1, Math.min(4, Math.floor(navigator.hardwareConcurrency || 2) - 1)));
    let n = 0;
    for (let i = 0; i < 150 && n < 1 + set; i++) {
      await sleep(100);
      n = pageWorkers(k);
    }
    // Another would come late: a moment more to see none does.
    await sleep(1000);
    n = pageWorkers(k);
    assert.equal(n, 1 + set, `the spare parser and ${set} grid pictures' workers`);
  } finally {
    await k.stop();
  }
});

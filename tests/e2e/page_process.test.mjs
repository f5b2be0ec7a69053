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

/** The page's dedicated worker threads (the PDF library's spare parser and the grid thumbnails'
 * parser are the only workers a page without open documents has). */
const pageWorkers = (k) => webProcesses(k.driver.pid).flatMap(threadNames).filter((n) => n === 'WebCore: Worker').length;

test('the PDF library starts its workers only once a shown folder holds PDF files', async () => {
  const k = await startKorvel();
  try {
    const docs = join(realpathSync(k.home), 'Docs');
    mkdirSync(docs);
    writeFileSync(join(docs, 'box.pdf'), '%PDF-1.4\n%%EOF\n');
    await k.waitFor(() => document.querySelector('[data-shell-state="ready"] [data-testid="details-view"]') !== null, { timeout: 30000 });
    // Past the start-up's preload delay and an idle moment: no worker for the home folder.
    await sleep(5000);
    assert.equal(pageWorkers(k), 0);
    await k.waitFor((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}"]`) !== null, { timeout: 15000, args: [docs] });
    await k.exec((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}"]`).dispatchEvent(new MouseEvent('dblclick', { bubbles: true, cancelable: true })), docs);
    await k.waitFor((p) => document.querySelector(`[data-testid="file-row"][data-path="${p}/box.pdf"]`) !== null, { timeout: 15000, args: [docs] });
    // The spare parser, then (idle again) the grid thumbnails' shared parser.
    let n = 0;
    for (let i = 0; i < 150 && n < 2; i++) {
      await sleep(100);
      n = pageWorkers(k);
    }
    // A third would come late: a moment more to see none does.
    await sleep(1000);
    n = pageWorkers(k);
    assert.equal(n, 2, "the spare parser and the thumbnails' parser");
  } finally {
    await k.stop();
  }
});

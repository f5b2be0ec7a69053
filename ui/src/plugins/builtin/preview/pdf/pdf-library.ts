// The bundled PDF library and its workers, served from the application's own assets.
//
// Opening a first PDF used to wait for two things one after the other: the library's module and a
// new parser worker (a 1.2 MB module compiled in its thread). The worker's script does not need the
// library, so a parser worker is started ahead as a spare: when the app has gone idle after
// start-up, or at the latest when a PDF is about to be opened, beside the module's import and the
// file's read. A document takes the spare when it opens and owns it from then on: each open document
// still has a parser worker of its own (one slow document never holds up another), and a new spare
// is started when the page is idle again.
//
// Pages are drawn in the page, on canvases kept in memory, and without installing the document's
// fonts as font faces (embedded glyphs are drawn as outlines, the others in the page's own faces).
// Measured on a 500-page text PDF: the library's renderer worker took 110-220 ms for page 1 at 96
// dpi and a GPU canvas in the page 130-300 ms, where a memory canvas without font faces takes 55-100
// ms; loading a font face cost 20-60 ms for each new document, more than the rest of a grid picture.
// Drawing goes in slices of about 15 ms, each from a task of its own (`drawWithoutFrames`), so input
// and painting run between them.
//
// Grid thumbnails are made apart, in a worker of their own that reads, parses, draws and encodes
// (pdf-thumbnail-drawer.ts).
import workerUrl from 'pdfjs-dist/build/pdf.worker.min.mjs?url';
import type { PdfDocumentLike, PdfLibrary } from './pdf-document';

type PdfJs = typeof import('pdfjs-dist');

/** A worker started ahead: usable once its script has said it is ready; never used once it failed. */
interface Spare {
  worker: Worker;
  ready: Promise<boolean>;
}

function startSpare(url: string): Spare | null {
  let worker: Worker;
  try {
    worker = new Worker(url, { type: 'module' });
  } catch {
    return null;
  }
  const ready = new Promise<boolean>((resolve) => {
    const ac = new AbortController();
    const done = (ok: boolean) => {
      ac.abort();
      if (!ok) worker.terminate();
      resolve(ok);
    };
    // Both scripts announce themselves with a "ready" message once they run.
    worker.addEventListener('message', (e: MessageEvent) => (e.data as { action?: unknown } | null)?.action === 'ready' && done(true), {
      signal: ac.signal,
    });
    worker.addEventListener('error', () => done(false), { signal: ac.signal });
    worker.addEventListener('messageerror', () => done(false), { signal: ac.signal });
  });
  return { worker, ready };
}

let parserSpare: Spare | null = null;

function startSpares(): void {
  if (typeof Worker === 'undefined') return;
  parserSpare ??= startSpare(workerUrl);
}

/** How long a document waits for a spare that has not said it is ready before starting its own. */
export const SPARE_READY_WAIT_MS = 10_000;

/**
 * The spare, once it is ready; null when there is none, it failed, or it did not say it was ready
 * within `SPARE_READY_WAIT_MS` (it is then ended, and the library starts a worker of its own).
 */
async function takeSpare(): Promise<Worker | null> {
  const spare = parserSpare;
  parserSpare = null;
  if (!spare) return null;
  let timer: ReturnType<typeof setTimeout> | undefined;
  const late = new Promise<'late'>((resolve) => (timer = setTimeout(() => resolve('late'), SPARE_READY_WAIT_MS)));
  const ready = await Promise.race([spare.ready, late]);
  clearTimeout(timer);
  if (ready === true) return spare.worker;
  if (ready === 'late') spare.worker.terminate();
  return null;
}

let refill: ReturnType<typeof setTimeout> | null = null;
function refillWhenIdle(): void {
  if (refill !== null) return;
  refill = setTimeout(() => {
    refill = null;
    whenIdle(startSpares);
  }, 1000);
}

function whenIdle(run: () => void): void {
  const idle = (globalThis as { requestIdleCallback?: (cb: () => void, o?: { timeout: number }) => number }).requestIdleCallback;
  if (idle) idle(run, { timeout: 2000 });
  else setTimeout(run, 0);
}

let library: Promise<PdfLibrary> | null = null;
function openWith(pdfjs: PdfJs, bytes: Uint8Array): { promise: Promise<PdfDocumentLike>; destroy(): unknown } {
  let task: ReturnType<PdfJs['getDocument']> | null = null;
  let parser: Worker | null = null;
  let portWorker: InstanceType<PdfJs['PDFWorker']> | null = null;
  let destroyed = false;
  const release = () => {
    portWorker?.destroy();
    parser?.terminate();
    portWorker = null;
    parser = null;
  };
  const promise = (async () => {
    parser = await takeSpare();
    refillWhenIdle();
    if (destroyed) {
      release();
      throw new Error('Loading aborted');
    }
    portWorker = parser ? pdfjs.PDFWorker.create({ port: parser }) : null;
    task = pdfjs.getDocument(documentParams(bytes, portWorker));
    return (await task.promise) as unknown as PdfDocumentLike;
  })();
  return {
    promise,
    async destroy() {
      destroyed = true;
      try {
        await task?.destroy();
      } finally {
        release();
      }
    },
  };
}

/**
 * A document's loading parameters: no code of the document is ever evaluated, pages are drawn in the
 * page (the library's renderer worker is never used) and fonts are not installed as font faces.
 */
function documentParams(bytes: Uint8Array, worker: InstanceType<PdfJs['PDFWorker']> | null): Parameters<PdfJs['getDocument']>[0] {
  return {
    data: bytes,
    isEvalSupported: false,
    enableXfa: false,
    disableWorkerRendering: true,
    disableFontFace: true,
    ...(worker ? { worker } : {}),
  } as Parameters<PdfJs['getDocument']>[0];
}

/** The PDF library, loaded on first use (with the spare worker started beside it). */
export function loadPdfLibrary(): Promise<PdfLibrary> {
  startSpares();
  library ??= (async () => {
    const pdfjs = await import('pdfjs-dist');
    pdfjs.GlobalWorkerOptions.workerSrc = workerUrl;
    return { open: (bytes: Uint8Array) => openWith(pdfjs, bytes) };
  })();
  library.catch(() => {
    library = null;
  });
  return library;
}

let scheduled: ReturnType<typeof setTimeout> | null = null;

/**
 * Loads the library and starts the spare worker once the page is idle, `delayMs` from now (after
 * the start-up's own work), then runs `then` when idle again. Does nothing where the page has no
 * workers.
 */
export function preloadPdfLibraryWhenIdle(delayMs: number, then?: () => void): void {
  if (typeof Worker === 'undefined' || scheduled !== null || library) return;
  scheduled = setTimeout(() => {
    scheduled = null;
    whenIdle(
      () =>
        void loadPdfLibrary().then(
          () => then && whenIdle(then),
          () => {},
        ),
    );
  }, delayMs);
}

export function cancelPdfLibraryPreload(): void {
  if (scheduled !== null) clearTimeout(scheduled);
  scheduled = null;
}

// The grid pictures of PDFs, made whole in this one worker: the file read (from the media endpoint,
// or bytes handed over by the page), parsed, page 1 drawn on an OffscreenCanvas and encoded as JPEG.
// The page only paints the bitmap it gets back, so no step waits for the page's own thread, which is
// busiest exactly when a grid of tiles appears.
//
// The library's parser runs in this thread too (it registers itself on import, and the display side
// then talks to it without a second worker); fonts are drawn as outlines (no font faces exist here).
//
// The same worker reads a document's facts (page count, title, author) for the metadata columns, so
// that a folder's columns parse in these few workers instead of starting a parser worker per file. The
// last two documents parsed here stay open (at most 48 MiB, estimated at twice their files' size), so
// that a picture asked for after the facts, or the facts after the picture, do not parse again.
//
// JPEG pictures in the page are decoded by the engine, scaled down to twice the picture's longer side
// (pdf-jpeg-decoder.ts); the stand-in decoder is installed before the library loads. The warm-up
// document the page asks for first is made here (pdf-warm-up.ts).
import './pdf-jpeg-decoder-install';
import 'pdfjs-dist/build/pdf.worker.min.mjs';
import { getDocument } from 'pdfjs-dist';
import type { PdfThumbnailReply, PdfThumbnailRequest } from './pdf-thumbnail-drawer';
import { pageOneLayout } from './pdf-render';
import { readPdfInfo } from './pdf-info';
import { setJpegDecodeLimit } from './pdf-jpeg-decoder';
import { warmUpPdf, warmUpPhoto } from './pdf-warm-up';

type Ctx2D = OffscreenCanvasRenderingContext2D;

/**
 * The longest side JPEG pictures are decoded at: twice the largest picture drawn here yet, so that a
 * photo that fills the page, or a part of one enlarged, keeps at least the pixels its tile shows.
 */
let decodeLimit = 0;

/** Canvases the library asks for (masks, patterns, groups): memory canvases of this thread. */
class WorkerCanvasFactory {
  constructor(_options: unknown) {}
  create(width: number, height: number): { canvas: OffscreenCanvas | null; context: Ctx2D | null } {
    if (width <= 0 || height <= 0) throw new Error('Invalid canvas size');
    const canvas = new OffscreenCanvas(width, height);
    return { canvas, context: canvas.getContext('2d', { willReadFrequently: true }) };
  }
  reset(cc: { canvas: OffscreenCanvas | null }, width: number, height: number): void {
    if (!cc.canvas) throw new Error('Canvas is not specified');
    if (width <= 0 || height <= 0) throw new Error('Invalid canvas size');
    cc.canvas.width = width;
    cc.canvas.height = height;
  }
  destroy(cc: { canvas: OffscreenCanvas | null; context: Ctx2D | null }): void {
    if (!cc.canvas) throw new Error('Canvas is not specified');
    cc.canvas.width = cc.canvas.height = 0;
    cc.canvas = null;
    cc.context = null;
  }
  getNoAlphaContext(canvas: OffscreenCanvas): Ctx2D | null {
    return canvas.getContext('2d', { alpha: false, willReadFrequently: true });
  }
}

/** SVG filters need a document; without one the library draws the unfiltered colours. */
class NoFilterFactory {
  constructor(_options: unknown) {}
  addFilter(): string {
    return 'none';
  }
  addHCMFilter(): string {
    return 'none';
  }
  addAlphaFilter(): string {
    return 'none';
  }
  addLuminosityFilter(): string {
    return 'none';
  }
  addKnockoutFilter(): string {
    return 'none';
  }
  addHighlightHCMFilter(): string {
    return 'none';
  }
  addSelectionHCMFilter(): string {
    return 'none';
  }
  addSelectionFilter(): string {
    return 'none';
  }
  createSelectionStyle(): null {
    return null;
  }
  destroy(): void {}
}

interface Viewport {
  width: number;
  height: number;
}
interface PageLike {
  getViewport(o: { scale: number }): Viewport;
  render(o: { canvas: OffscreenCanvas; viewport: Viewport; transform?: number[] }): { promise: Promise<unknown> };
  cleanup?(): unknown;
}

async function readBytes(req: PdfThumbnailRequest): Promise<Uint8Array | null> {
  if (req.warmUp) return warmUpPdf(await warmUpPhoto());
  if (req.bytes) return new Uint8Array(req.bytes);
  if (!req.url) return null;
  try {
    const res = await fetch(req.url);
    return res.ok ? new Uint8Array(await res.arrayBuffer()) : null;
  } catch {
    return null;
  }
}

/**
 * Page 1 drawn with its longer side at `maxSize` display pixels (times the display's pixel ratio),
 * on white.
 */
async function renderPageOne(
  pdf: { getPage(n: number): Promise<unknown> },
  maxSize: number,
  ratio: number,
): Promise<OffscreenCanvas | null> {
  const page = (await pdf.getPage(1)) as PageLike;
  const { viewport, width, height, transform } = pageOneLayout(page, maxSize, ratio);
  decodeLimit = Math.max(decodeLimit, 2 * Math.max(width, height));
  setJpegDecodeLimit(decodeLimit);
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return null;
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  await page.render({ canvas, viewport, transform }).promise;
  // The page's parsed drawing is not needed again (its document may stay open for its facts).
  page.cleanup?.();
  return canvas;
}

const post = (reply: PdfThumbnailReply, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(reply, transfer);

type Loaded = Awaited<ReturnType<typeof getDocument>['promise']>;
interface OpenDocument {
  key: string;
  task: ReturnType<typeof getDocument>;
  bytes: number;
}
export const KEPT_DOCUMENTS = 2;
export const KEPT_BYTES = 48 * 1024 * 1024;
/** The documents kept open, the most recently used last. */
const kept: OpenDocument[] = [];

function forget(doc: OpenDocument): void {
  const i = kept.indexOf(doc);
  if (i >= 0) kept.splice(i, 1);
  void doc.task.destroy().catch(() => {});
}

function keep(doc: OpenDocument): void {
  kept.push(doc);
  while (kept.length > KEPT_DOCUMENTS || (kept.length > 1 && kept.reduce((n, d) => n + d.bytes, 0) > KEPT_BYTES)) forget(kept[0]);
  if (kept.length === 1 && kept[0].bytes > KEPT_BYTES) forget(kept[0]);
}

/** The document of `req`: one kept open under its key, else read and parsed (and kept when it has a key). */
async function open(req: PdfThumbnailRequest): Promise<{ pdf: Loaded; done(): void } | 'read'> {
  const known = req.key ? kept.find((d) => d.key === req.key) : undefined;
  if (known) {
    kept.splice(kept.indexOf(known), 1);
    kept.push(known);
    try {
      return { pdf: await known.task.promise, done: () => {} };
    } catch {
      forget(known);
    }
  }
  const bytes = await readBytes(req);
  if (!bytes) return 'read';
  const task = getDocument({
    data: bytes,
    isEvalSupported: false,
    enableXfa: false,
    disableWorkerRendering: true,
    disableFontFace: true,
    CanvasFactory: WorkerCanvasFactory,
    FilterFactory: NoFilterFactory,
  } as unknown as Parameters<typeof getDocument>[0]);
  const doc: OpenDocument | null = req.key ? { key: req.key, task, bytes: 2 * bytes.byteLength } : null;
  try {
    const pdf = await task.promise;
    if (doc) keep(doc);
    return { pdf, done: () => !doc && void task.destroy().catch(() => {}) };
  } catch (err) {
    void task.destroy().catch(() => {});
    throw err;
  }
}

async function draw(req: PdfThumbnailRequest): Promise<void> {
  let opened: Awaited<ReturnType<typeof open>> | null = null;
  try {
    opened = await open(req);
    if (opened === 'read') return post({ id: req.id, failed: 'read' });
    if (req.want === 'info') return post({ id: req.id, info: await readPdfInfo(opened.pdf as never) });
    const canvas = await renderPageOne(opened.pdf, req.size, req.ratio);
    if (!canvas) return post({ id: req.id, failed: 'draw' });
    // The pixels go first, so that the tile shows them while the encoder runs here. (Plain pixels:
    // an ImageBitmap handed over cost the page's thread 20-27 ms to take in, pixels under 1 ms.)
    const drawn = canvas.getContext('2d')!.getImageData(0, 0, canvas.width, canvas.height);
    post({ id: req.id, drawn }, [drawn.data.buffer]);
    try {
      const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: req.quality });
      const jpeg = await blob.arrayBuffer();
      post({ id: req.id, jpeg }, [jpeg]);
    } catch {
      post({ id: req.id, failed: 'encode' });
    }
  } catch {
    post({ id: req.id, failed: 'draw' });
  } finally {
    if (opened && opened !== 'read') opened.done();
  }
}

self.addEventListener('message', (event: MessageEvent) => {
  const req = event.data as PdfThumbnailRequest | null;
  // The parser's own handler listens on this thread too; its messages carry no `thumbnail` field.
  if (!req || req.thumbnail !== true || typeof req.id !== 'number') return;
  void draw(req);
});
/** Whether this thread can draw: an OffscreenCanvas with a 2D context, and Path2D for glyph outlines. */
function canDraw(): boolean {
  try {
    return typeof OffscreenCanvas === 'function' && typeof Path2D === 'function' && new OffscreenCanvas(1, 1).getContext('2d') !== null;
  } catch {
    return false;
  }
}

post({ id: 0, ready: true, canDraw: canDraw() });

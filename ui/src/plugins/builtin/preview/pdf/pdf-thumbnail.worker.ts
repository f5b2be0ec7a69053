// The grid pictures of PDFs, made whole in this one worker: the file read (from the media endpoint,
// or bytes handed over by the page), parsed, page 1 drawn on an OffscreenCanvas and encoded as JPEG.
// The page only paints the bitmap it gets back, so no step waits for the page's own thread, which is
// busiest exactly when a grid of tiles appears.
//
// The library's parser runs in this thread too (it registers itself on import, and the display side
// then talks to it without a second worker); fonts are drawn as outlines (no font faces exist here).
import 'pdfjs-dist/build/pdf.worker.min.mjs';
import { getDocument } from 'pdfjs-dist';
import type { PdfThumbnailReply, PdfThumbnailRequest } from './pdf-thumbnail-drawer';
import { pageOneLayout } from './pdf-render';

type Ctx2D = OffscreenCanvasRenderingContext2D;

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
}

async function readBytes(req: PdfThumbnailRequest): Promise<Uint8Array | null> {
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
async function renderPageOne(pdf: { getPage(n: number): Promise<unknown> }, maxSize: number, ratio: number): Promise<OffscreenCanvas | null> {
  const page = (await pdf.getPage(1)) as PageLike;
  const { viewport, width, height, transform } = pageOneLayout(page, maxSize, ratio);
  const canvas = new OffscreenCanvas(width, height);
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return null;
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  await page.render({ canvas, viewport, transform }).promise;
  return canvas;
}

const post = (reply: PdfThumbnailReply, transfer: Transferable[] = []) => (self as unknown as Worker).postMessage(reply, transfer);

async function draw(req: PdfThumbnailRequest): Promise<void> {
  const bytes = await readBytes(req);
  if (!bytes) return post({ id: req.id, failed: 'read' });
  let task: ReturnType<typeof getDocument> | null = null;
  try {
    task = getDocument({
      data: bytes,
      isEvalSupported: false,
      enableXfa: false,
      disableWorkerRendering: true,
      disableFontFace: true,
      CanvasFactory: WorkerCanvasFactory,
      FilterFactory: NoFilterFactory,
    } as unknown as Parameters<typeof getDocument>[0]);
    const pdf = await task.promise;
    const canvas = await renderPageOne(pdf, req.size, req.ratio);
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
    void task?.destroy().catch(() => {});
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

// Drawing PDF pages in the page: a page into a canvas at a scale (cancellable), one at a time per
// document; and page 1 as a grid picture where workers cannot draw.
import type { PdfDocumentLike } from './pdf-document';

interface Viewport {
  width: number;
  height: number;
}
interface RenderTaskLike {
  promise: Promise<unknown>;
  cancel(): void;
  onContinue?: (next: () => void) => void;
}
interface PageLike {
  getViewport(o: { scale: number }): Viewport;
  render(o: { canvas: HTMLCanvasElement; viewport: Viewport; transform?: number[] }): RenderTaskLike;
}

/**
 * The library starts each slice of a drawing (about 15 ms of work) on the next animation frame.
 * While the window is busy, frames come hundreds of milliseconds to seconds apart, so a page waited for frames, not for work. Each slice starts from
 * a task of its own instead: input and painting still run between slices, and nothing waits for a
 * frame.
 */
export function drawWithoutFrames(task: RenderTaskLike): RenderTaskLike {
  const internal = (task as { _internalRenderTask?: { _useRequestAnimationFrame?: unknown } })._internalRenderTask;
  if (internal && typeof internal._useRequestAnimationFrame === 'boolean') internal._useRequestAnimationFrame = false;
  task.onContinue = (next) => void setTimeout(next, 0);
  return task;
}

export interface PdfRenderHandle {
  promise: Promise<{ width: number; height: number }>;
  cancel(): void;
}

// One drawing at a time for each document, the lowest page number first. The pages near the view
// would otherwise all be drawn at once, sharing the library's worker and the page's thread, and the
// first page (the one the user looks at) finish last of them.
interface Turns {
  busy: boolean;
  waiting: { page: number; go(): void }[];
}
const turns = new WeakMap<object, Turns>();

function nextTurn(q: Turns): void {
  q.busy = false;
  if (q.waiting.length === 0) return;
  let best = 0;
  for (let i = 1; i < q.waiting.length; i++) if (q.waiting[i].page < q.waiting[best].page) best = i;
  q.waiting.splice(best, 1)[0].go();
}

/** Waits for the document's turn; `leave` gives it up (or drops the wait), exactly once. */
function takeTurn(pdf: object, page: number): { ready: Promise<boolean>; leave(): void } {
  let q = turns.get(pdf);
  if (!q) turns.set(pdf, (q = { busy: false, waiting: [] }));
  const queue = q;
  let state: 'waiting' | 'in' | 'left' = 'waiting';
  let resolve!: (entered: boolean) => void;
  const ready = new Promise<boolean>((r) => (resolve = r));
  const entry = {
    page,
    go() {
      state = 'in';
      queue.busy = true;
      resolve(true);
    },
  };
  if (!queue.busy) entry.go();
  else queue.waiting.push(entry);
  return {
    ready,
    leave() {
      if (state === 'left') return;
      const was = state;
      state = 'left';
      if (was === 'in') nextTurn(queue);
      else {
        queue.waiting.splice(queue.waiting.indexOf(entry), 1);
        resolve(false);
      }
    },
  };
}

const ratio = () => (typeof window !== 'undefined' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1);

export function renderPdfPage(pdf: PdfDocumentLike, pageNumber: number, canvas: HTMLCanvasElement, scale: number): PdfRenderHandle {
  let cancelled = false;
  let task: { cancel(): void } | null = null;
  const turn = takeTurn(pdf, pageNumber);
  const promise = (async () => {
    try {
      if (!(await turn.ready) || cancelled) return { width: 0, height: 0 };
      const page = (await pdf.getPage(pageNumber)) as PageLike;
      if (cancelled) return { width: 0, height: 0 };
      const viewport = page.getViewport({ scale });
      const r = ratio();
      canvas.width = Math.floor(viewport.width * r);
      canvas.height = Math.floor(viewport.height * r);
      canvas.style.width = `${viewport.width}px`;
      canvas.style.height = `${viewport.height}px`;
      // A canvas kept in memory, as for the grid pictures (the first context asked for decides):
      // where the display's GL is a software rasteriser, a GPU canvas drew page 1 at half the speed.
      const ctx = canvas.getContext('2d', { willReadFrequently: true });
      if (!ctx) throw new Error('Canvas 2D context unavailable');
      const t = drawWithoutFrames(page.render({ canvas, viewport, transform: r !== 1 ? [r, 0, 0, r, 0, 0] : undefined }));
      task = t;
      if (cancelled) {
        t.cancel();
        return { width: 0, height: 0 };
      }
      await t.promise;
      return { width: viewport.width, height: viewport.height };
    } catch (err) {
      if (cancelled) return { width: 0, height: 0 };
      throw err;
    } finally {
      turn.leave();
    }
  })();
  return {
    promise,
    cancel() {
      cancelled = true;
      task?.cancel();
      if (!task) turn.leave();
    },
  };
}

/**
 * A grid picture's page 1 laid out: its viewport with the longer side at `maxSize` display pixels,
 * the canvas size in device pixels at `ratio` of them to a display pixel, and the transform that
 * draws at that ratio. The page's drawing below and the grid pictures' worker both use it.
 */
export function pageOneLayout(
  page: { getViewport(o: { scale: number }): Viewport },
  maxSize: number,
  ratio: number,
): { viewport: Viewport; width: number; height: number; transform?: number[] } {
  const base = page.getViewport({ scale: 1 });
  const viewport = page.getViewport({ scale: maxSize / Math.max(base.width, base.height) });
  return {
    viewport,
    width: Math.max(1, Math.floor(viewport.width * ratio)),
    height: Math.max(1, Math.floor(viewport.height * ratio)),
    transform: ratio !== 1 ? [ratio, 0, 0, ratio, 0, 0] : undefined,
  };
}

/**
 * Page 1 drawn on a canvas with its longer side at `maxSize` display pixels; null without a 2D
 * context. (Grid pictures are drawn in their worker; this is the page's way where workers cannot draw.)
 */
export async function renderPdfPageThumbnail(pdf: PdfDocumentLike, maxSize: number): Promise<HTMLCanvasElement | null> {
  const page = (await pdf.getPage(1)) as PageLike;
  const { viewport, width, height, transform } = pageOneLayout(page, maxSize, ratio());
  const canvas = document.createElement('canvas');
  canvas.width = width;
  canvas.height = height;
  // A canvas kept in memory, not on the GPU, as the library asks for its own canvases: the first
  // context asked for decides, and the encoder's read-back of an accelerated one took 40-110 ms.
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  if (!ctx) return null;
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  await drawWithoutFrames(page.render({ canvas, viewport, transform })).promise;
  return canvas;
}

/** How long the encoder waits for the frame that paints a new drawing before it runs anyway. */
export const ENCODE_AFTER_PAINT_WAIT_MS = 100;

/**
 * A drawing as JPEG bytes. It starts after the next frame (at most `ENCODE_AFTER_PAINT_WAIT_MS`
 * later), so that the tile showing the drawing is painted before the encoder takes the thread.
 */
export async function encodePdfThumbnail(canvas: HTMLCanvasElement, quality: number): Promise<Uint8Array> {
  await new Promise<void>((resolve) => {
    const timer = setTimeout(resolve, ENCODE_AFTER_PAINT_WAIT_MS);
    requestAnimationFrame(() => {
      clearTimeout(timer);
      setTimeout(resolve, 0);
    });
  });
  const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', quality));
  if (!blob) throw new Error('JPEG encoding failed');
  return new Uint8Array(await blob.arrayBuffer());
}

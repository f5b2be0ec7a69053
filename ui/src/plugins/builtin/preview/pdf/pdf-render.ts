// Drawing PDF pages: a page into a canvas at a scale (cancellable), and page 1 as a JPEG data URL.
import type { PdfDocumentLike } from './pdf-document';

interface Viewport {
  width: number;
  height: number;
}
interface PageLike {
  getViewport(o: { scale: number }): Viewport;
  render(o: { canvasContext: CanvasRenderingContext2D; canvas?: HTMLCanvasElement | null; viewport: Viewport; transform?: number[] }): { promise: Promise<unknown>; cancel(): void };
}

export interface PdfRenderHandle {
  promise: Promise<{ width: number; height: number }>;
  cancel(): void;
}

const ratio = () => (typeof window !== 'undefined' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1);

export function renderPdfPage(pdf: PdfDocumentLike, pageNumber: number, canvas: HTMLCanvasElement, scale: number): PdfRenderHandle {
  let cancelled = false;
  let task: { cancel(): void } | null = null;
  const promise = (async () => {
    try {
      const page = (await pdf.getPage(pageNumber)) as PageLike;
      if (cancelled) return { width: 0, height: 0 };
      const viewport = page.getViewport({ scale });
      const r = ratio();
      canvas.width = Math.floor(viewport.width * r);
      canvas.height = Math.floor(viewport.height * r);
      canvas.style.width = `${viewport.width}px`;
      canvas.style.height = `${viewport.height}px`;
      const ctx = canvas.getContext('2d');
      if (!ctx) throw new Error('Canvas 2D context unavailable');
      const t = page.render({ canvasContext: ctx, canvas, viewport, transform: r !== 1 ? [r, 0, 0, r, 0, 0] : undefined });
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
    }
  })();
  return {
    promise,
    cancel() {
      cancelled = true;
      task?.cancel();
    },
  };
}

/** Page 1 with its longer side at `maxSize` display pixels, as a JPEG data URL; null without a 2D context. */
export async function renderPdfPageThumbnail(pdf: PdfDocumentLike, maxSize: number, quality = 0.85): Promise<string | null> {
  const page = (await pdf.getPage(1)) as PageLike;
  const base = page.getViewport({ scale: 1 });
  const scale = maxSize / Math.max(base.width, base.height);
  const viewport = page.getViewport({ scale });
  const r = ratio();
  const canvas = document.createElement('canvas');
  canvas.width = Math.floor(viewport.width * r);
  canvas.height = Math.floor(viewport.height * r);
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.fillStyle = '#ffffff';
  ctx.fillRect(0, 0, canvas.width, canvas.height);
  await page.render({ canvasContext: ctx, canvas, viewport, transform: r !== 1 ? [r, 0, 0, r, 0, 0] : undefined }).promise;
  return canvas.toDataURL('image/jpeg', quality);
}

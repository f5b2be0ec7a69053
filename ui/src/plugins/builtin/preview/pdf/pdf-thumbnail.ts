// The grid picture of a PDF: a stored page-1 JPEG when the native cache has one, else page 1
// rendered here (in the worker the thumbnails share) and shown at once as drawn; its JPEG is encoded
// and posted to the native cache only after that, so the tile never waits for the encoder.
import type { PluginFileEntry } from '$plugins/host/types';
import { pdfContentKey, type PdfDocumentCache } from './pdf-document';

/** A drawing of page 1, not yet stored (the tile copies it onto a canvas of its own). */
export interface PdfDrawnPicture {
  readonly width: number;
  readonly height: number;
}
export type PdfThumbnailPicture = { src: string } | { drawn: PdfDrawnPicture };
export type PdfThumbnailLoadResult = ({ ok: true } & PdfThumbnailPicture) | { ok: false };

export function pdfThumbnailRenderKey(file: PluginFileEntry, size: number, quality: number): string {
  return `${pdfContentKey(file)}\0${size}\0jpg\0${quality}`;
}

const memo = new Map<string, PdfThumbnailPicture>();
const inflight = new Map<string, Promise<PdfThumbnailLoadResult>>();

export const getPdfThumbnailPicture = (key: string) => memo.get(key);

export interface PdfThumbnailDeps {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  fileUrl(path: string): string;
  documents(): Promise<PdfDocumentCache>;
  /** Page 1 drawn with its longer side at `size`; null when nothing can be drawn. */
  render(pdf: unknown, size: number): Promise<PdfDrawnPicture | null>;
  /** The drawing as JPEG bytes, once the tile has had its chance to paint it. */
  encode(drawn: PdfDrawnPicture, quality: number): Promise<Uint8Array>;
  save(write: { path: string; size: number; quality: number; bytes: Uint8Array }): Promise<string>;
}

export function encoderQuality(quality: number): number {
  return Math.min(100, Math.max(1, Math.round(quality))) / 100;
}

export function loadPdfThumbnail(file: PluginFileEntry, size: number, quality: number, enabled: boolean, deps: PdfThumbnailDeps): Promise<PdfThumbnailLoadResult> {
  if (!enabled) return Promise.resolve({ ok: false });
  const key = pdfThumbnailRenderKey(file, size, quality);
  const known = memo.get(key);
  if (known) return Promise.resolve({ ok: true, ...known });
  const pending = inflight.get(key);
  if (pending) return pending;
  const run = (async (): Promise<PdfThumbnailLoadResult> => {
    try {
      const stored = await deps.invoke('try_resolve_pdf_thumbnail_cmd', { path: file.path, size, quality });
      if (typeof stored === 'string' && stored) {
        const src = deps.fileUrl(stored);
        memo.set(key, { src });
        return { ok: true, src };
      }
      const lease = await (await deps.documents()).acquire(file, { shared: true });
      if (!lease.ok) return { ok: false };
      let drawn: PdfDrawnPicture | null;
      try {
        drawn = await deps.render(lease.pdf, size);
      } finally {
        lease.release();
      }
      if (!drawn) return { ok: false };
      // Shown at once as drawn; the stored file takes its place once encoded and written. A drawing
      // that cannot be stored is forgotten (its pixels are not kept for every PDF ever shown).
      const picture = { drawn };
      memo.set(key, picture);
      void deps
        .encode(drawn, encoderQuality(quality))
        .then((bytes) => deps.save({ path: file.path, size, quality, bytes }))
        .then(
          (path) => memo.get(key) === picture && memo.set(key, { src: deps.fileUrl(path) }),
          () => memo.get(key) === picture && memo.delete(key),
        );
      return { ok: true, drawn };
    } catch {
      return { ok: false };
    }
  })().finally(() => inflight.delete(key));
  inflight.set(key, run);
  return run;
}

/** For tests: forget every remembered picture. */
export function resetPdfThumbnailMemo(): void {
  memo.clear();
  inflight.clear();
}

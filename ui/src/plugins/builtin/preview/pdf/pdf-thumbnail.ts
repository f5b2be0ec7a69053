// The grid picture of a PDF: a stored page-1 JPEG when the native cache has one, else page 1 drawn
// in the grid pictures' worker and shown at once as drawn; its JPEG, encoded there after the
// drawing, is posted to the native cache after that, so the tile never waits for the encoder.
import type { PluginFileEntry } from '$plugins/host/types';
import { pdfContentKey } from './pdf-document';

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
  /**
   * Page 1 of the file drawn with its longer side at `size`, and its JPEG at the encoder's `quality`
   * (0 to 1) once encoded; null when the file cannot be read or drawn.
   */
  draw(file: PluginFileEntry, size: number, quality: number): Promise<{ drawn: PdfDrawnPicture; jpeg: Promise<Uint8Array> } | null>;
  save(write: { path: string; size: number; quality: number; bytes: Uint8Array }): Promise<string>;
}

export function encoderQuality(quality: number): number {
  return Math.min(100, Math.max(1, Math.round(quality))) / 100;
}

export function loadPdfThumbnail(
  file: PluginFileEntry,
  size: number,
  quality: number,
  enabled: boolean,
  deps: PdfThumbnailDeps,
): Promise<PdfThumbnailLoadResult> {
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
      const made = await deps.draw(file, size, encoderQuality(quality));
      if (!made) return { ok: false };
      const { drawn } = made;
      // Shown at once as drawn; the stored file takes its place once encoded and written. A drawing
      // that cannot be stored is forgotten (its pixels are not kept for every PDF ever shown).
      const picture = { drawn };
      memo.set(key, picture);
      void made.jpeg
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

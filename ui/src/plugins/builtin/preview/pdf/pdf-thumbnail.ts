// The grid picture of a PDF: a stored page-1 JPEG when the native cache has one, else page 1
// rendered here (in the worker the thumbnails share), shown at once and posted to the native cache.
import type { PluginFileEntry } from '$plugins/host/types';
import { pdfContentKey, type PdfDocumentCache } from './pdf-document';

export type PdfThumbnailLoadResult = { ok: true; src: string } | { ok: false };

export function pdfThumbnailRenderKey(file: PluginFileEntry, size: number, quality: number): string {
  return `${pdfContentKey(file)}\0${size}\0jpg\0${quality}`;
}

const memo = new Map<string, string>();
const inflight = new Map<string, Promise<PdfThumbnailLoadResult>>();

export const getPdfThumbnailSrc = (key: string) => memo.get(key);
export const setPdfThumbnailSrc = (key: string, src: string) => void memo.set(key, src);

export interface PdfThumbnailDeps {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  fileUrl(path: string): string;
  documents(): Promise<PdfDocumentCache>;
  render(pdf: unknown, size: number, quality: number): Promise<string | null>;
  save(write: { path: string; size: number; quality: number; bytes: Uint8Array }): Promise<string>;
}

export function encoderQuality(quality: number): number {
  return Math.min(100, Math.max(1, Math.round(quality))) / 100;
}

export function dataUrlBytes(url: string): Uint8Array {
  const comma = url.indexOf(',');
  if (comma < 0) throw new Error('Invalid data URL');
  const bin = atob(url.slice(comma + 1));
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

export function loadPdfThumbnail(file: PluginFileEntry, size: number, quality: number, enabled: boolean, deps: PdfThumbnailDeps): Promise<PdfThumbnailLoadResult> {
  if (!enabled) return Promise.resolve({ ok: false });
  const key = pdfThumbnailRenderKey(file, size, quality);
  const known = memo.get(key);
  if (known) return Promise.resolve({ ok: true, src: known });
  const pending = inflight.get(key);
  if (pending) return pending;
  const run = (async (): Promise<PdfThumbnailLoadResult> => {
    try {
      const stored = await deps.invoke('try_resolve_pdf_thumbnail_cmd', { path: file.path, size, quality });
      if (typeof stored === 'string' && stored) {
        const src = deps.fileUrl(stored);
        memo.set(key, src);
        return { ok: true, src };
      }
      const lease = await (await deps.documents()).acquire(file, { shared: true });
      if (!lease.ok) return { ok: false };
      let url: string | null;
      try {
        url = await deps.render(lease.pdf, size, encoderQuality(quality));
      } finally {
        lease.release();
      }
      if (!url) return { ok: false };
      // Shown at once from the drawing; the stored file takes its place once written.
      memo.set(key, url);
      const drawn = url;
      void deps.save({ path: file.path, size, quality, bytes: dataUrlBytes(drawn) }).then(
        (path) => memo.get(key) === drawn && memo.set(key, deps.fileUrl(path)),
        () => {},
      );
      return { ok: true, src: drawn };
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

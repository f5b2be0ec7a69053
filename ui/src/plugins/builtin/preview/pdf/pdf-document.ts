// The PDF documents the preview and the metadata share: one open per content key,
// leases while in use, and a warm pool of at most 8 idle documents and 96 MiB (estimated at twice
// the file's size) so that going back to a PDF does not parse it again.
import { bridge, invoke, mediaUrl } from '$framework';
import type { PluginFileEntry } from '$plugins/host/types';
import { loadPdfLibrary } from './pdf-library';
import { readPdfInfo, type PdfDocumentInfo } from './pdf-info';

export const PDF_WARM_MAX_DOCUMENTS = 8;
export const PDF_WARM_MAX_BYTES = 96 * 1024 * 1024;

export interface PdfDocumentLike {
  numPages: number;
  getMetadata(): Promise<{ info?: Record<string, unknown> } | undefined>;
  getPage(n: number): Promise<unknown>;
  cleanup?(): unknown;
  destroy?(): unknown;
}

export interface PdfLibrary {
  /** Opens a document from bytes (parsed in a worker of its own). */
  open(bytes: Uint8Array): { promise: Promise<PdfDocumentLike>; destroy(): unknown };
}

export type { PdfDocumentInfo };
export type PdfLoadErrorKind = 'corrupt' | 'password' | 'unknown';
export interface PdfLoadFailure {
  ok: false;
  kind: PdfLoadErrorKind;
  message: string;
}
export interface PdfDocumentLease {
  ok: true;
  pdf: PdfDocumentLike;
  info: PdfDocumentInfo;
  release(): void;
}

interface Entry {
  key: string;
  path: string;
  refs: number;
  estimatedBytes: number;
  pdf: PdfDocumentLike;
  task: { destroy(): unknown };
  info: PdfDocumentInfo;
  doNotWarm: boolean;
  lastWarmAt: number;
  destroyed: boolean;
}

export function pdfContentKey(file: PluginFileEntry): string {
  return `${file.path}\0${file.size ?? 0}\0${file.modified ?? ''}`;
}

export function classifyPdfLoadError(error: unknown): PdfLoadFailure {
  const e = error as { name?: unknown; code?: unknown; message?: unknown } | null;
  const isError = error instanceof Error || (!!e && typeof e === 'object' && typeof e.message === 'string');
  const name = e && typeof e === 'object' ? e.name : undefined;
  if (name === 'PasswordException' || (!!e && typeof e === 'object' && e.code === 1))
    return { ok: false, kind: 'password', message: 'Password required' };
  if (
    name === 'InvalidPDFException' ||
    name === 'MissingPDFException' ||
    name === 'UnexpectedResponseException' ||
    name === 'ResponseException'
  )
    return { ok: false, kind: 'corrupt', message: isError ? String(e!.message) : 'Invalid PDF' };
  return { ok: false, kind: 'unknown', message: isError ? String(e!.message) : 'Failed to load PDF' };
}

export function pdfLoadErrorMessage(kind: PdfLoadErrorKind): string {
  if (kind === 'password') return 'This PDF is password-protected. Open it in your default app to enter the password.';
  if (kind === 'corrupt') return 'This PDF could not be read. The file may be corrupt or incomplete.';
  return 'This PDF could not be loaded.';
}

export class PdfDocumentCache {
  readonly #cache = new Map<string, Entry>();
  readonly #opening = new Map<string, Promise<PdfLoadFailure | null>>();
  #clock = 0;
  readonly #library: () => Promise<PdfLibrary>;
  readonly #readBytes: (path: string) => Promise<Uint8Array>;
  readonly #stat: ((path: string) => Promise<{ size: number; modified: number }>) | undefined;

  /**
   * `stat` fills in the size and modification time of an entry that has neither (a path announced
   * without its listing), as the metadata panel does: every consumer of the same file then shares
   * one open, and a changed file is not served from an older parse.
   */
  constructor(
    library: () => Promise<PdfLibrary>,
    readBytes: (path: string) => Promise<Uint8Array>,
    stat?: (path: string) => Promise<{ size: number; modified: number }>,
  ) {
    this.#library = library;
    this.#readBytes = readBytes;
    this.#stat = stat;
  }

  /** Live documents (for tests and diagnostics). */
  get size(): number {
    return this.#cache.size;
  }
  warmKeys(): string[] {
    return [...this.#cache.values()]
      .filter((e) => e.lastWarmAt > 0)
      .sort((a, b) => a.lastWarmAt - b.lastWarmAt)
      .map((e) => e.key);
  }

  /** The facts of `file` where this cache holds it open already (the viewer shows it), else undefined. */
  peekInfo(file: PluginFileEntry): PdfDocumentInfo | undefined {
    const live = this.#cache.get(pdfContentKey(file));
    return live && !live.destroyed ? live.info : undefined;
  }

  async acquire(given: PluginFileEntry): Promise<PdfDocumentLease | PdfLoadFailure> {
    const file = await this.#complete(given);
    const key = pdfContentKey(file);
    const live = this.#cache.get(key);
    if (live && !live.destroyed) return this.#lease(live);
    let pending = this.#opening.get(key);
    if (!pending) {
      pending = this.#open(file, key).finally(() => this.#opening.delete(key));
      this.#opening.set(key, pending);
    }
    const failure = await pending;
    if (failure) return failure;
    const entry = this.#cache.get(key);
    if (!entry || entry.destroyed) return { ok: false, kind: 'unknown', message: 'PDF document was released before acquire completed' };
    return this.#lease(entry);
  }

  async #complete(file: PluginFileEntry): Promise<PluginFileEntry> {
    if (!this.#stat || file.is_dir || (file.size ?? 0) !== 0 || (file.modified !== undefined && file.modified !== null)) return file;
    // The library loads meanwhile.
    void this.#library().catch(() => {});
    try {
      const st = await this.#stat(file.path);
      return { ...file, size: st.size, modified: st.modified };
    } catch {
      return file;
    }
  }

  #lease(entry: Entry): PdfDocumentLease {
    entry.refs++;
    entry.lastWarmAt = 0;
    let released = false;
    return {
      ok: true,
      pdf: entry.pdf,
      info: entry.info,
      release: () => {
        if (released) return;
        released = true;
        this.#release(entry);
      },
    };
  }

  async #open(file: PluginFileEntry, key: string): Promise<PdfLoadFailure | null> {
    try {
      const [lib, bytes] = await Promise.all([this.#library(), this.#readBytes(file.path)]);
      const size = bytes.byteLength;
      const task = lib.open(bytes);
      const pdf = await task.promise;
      // Page 1 is asked for beside the information: the viewer lays out on its size and draws it first.
      void Promise.resolve()
        .then(() => pdf.getPage(1))
        .catch(() => {});
      const docInfo = await readPdfInfo(pdf);
      this.#supersede(file.path, key);
      this.#cache.set(key, {
        key,
        path: file.path,
        refs: 0,
        estimatedBytes: 2 * size,
        pdf,
        task,
        info: docInfo,
        doNotWarm: false,
        lastWarmAt: 0,
        destroyed: false,
      });
      return null;
    } catch (err) {
      return classifyPdfLoadError(err);
    }
  }

  #supersede(path: string, key: string): void {
    for (const e of [...this.#cache.values()]) {
      if (e.path !== path || e.key === key) continue;
      e.doNotWarm = true;
      if (e.refs > 0) continue;
      if (e.lastWarmAt > 0) this.#destroy(e);
      else setTimeout(() => e.refs === 0 && !e.destroyed && this.#destroy(e), 0);
    }
  }

  #release(entry: Entry): void {
    if (entry.destroyed) return;
    entry.refs = Math.max(0, entry.refs - 1);
    if (entry.refs > 0) return;
    if (entry.doNotWarm || entry.estimatedBytes > PDF_WARM_MAX_BYTES) {
      this.#destroy(entry);
      return;
    }
    entry.lastWarmAt = ++this.#clock;
    this.#trim();
  }

  #trim(): void {
    for (;;) {
      const warm = [...this.#cache.values()].filter((e) => e.lastWarmAt > 0);
      const bytes = warm.reduce((n, e) => n + e.estimatedBytes, 0);
      if (warm.length <= PDF_WARM_MAX_DOCUMENTS && bytes <= PDF_WARM_MAX_BYTES) return;
      warm.sort((a, b) => a.lastWarmAt - b.lastWarmAt);
      this.#destroy(warm[0]);
    }
  }

  #destroy(entry: Entry): void {
    entry.destroyed = true;
    entry.refs = 0;
    entry.lastWarmAt = 0;
    if (this.#cache.get(entry.key) === entry) this.#cache.delete(entry.key);
    try {
      void Promise.resolve(entry.pdf.cleanup?.()).catch(() => {});
    } catch {
      // ignored
    }
    try {
      void Promise.resolve(entry.task.destroy()).catch(() => {});
    } catch {
      // ignored
    }
  }
}

// --- the page's cache, on the bundled PDF library ---------------------------------------------------

// A document's bytes from the loopback media endpoint (one plain HTTP read, quicker for a large file
// than the command channel), else, or when it refuses, over the command channel (with its error text).
async function readPdfBytes(path: string): Promise<Uint8Array> {
  if (bridge()?.media) {
    try {
      const res = await fetch(mediaUrl(path));
      if (res.ok) return new Uint8Array(await res.arrayBuffer());
    } catch {
      // read over the command channel below
    }
  }
  return (await import('$shared/utils/binary-ipc')).readBinaryFile(path);
}

let pageCache: PdfDocumentCache | null = null;
export function pdfDocuments(): PdfDocumentCache {
  pageCache ??= new PdfDocumentCache(loadPdfLibrary, readPdfBytes, (path) =>
    invoke<{ size: number; modified: number }>('stat_file_cmd', { path }),
  );
  return pageCache;
}

export const acquirePdfDocument = (file: PluginFileEntry) => pdfDocuments().acquire(file);

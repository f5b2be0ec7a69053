// The page's side of the grid pictures' workers (pdf-thumbnail.worker.ts): the first one for the
// page's life, more beside it while work waits (one per spare core, at most four, each ended after a
// minute with nothing to do), so that a screen of tiles is drawn in parallel and in the order the
// tiles asked. Each worker reads, parses, draws page 1 and encodes it, one picture at a time, and
// answers with the pixels first and the JPEG after them. The whole set is started as soon as a shown
// folder holds PDF files (never for a folder without), and each worker draws a warm-up document
// (text and a photo, made in the worker: pdf-warm-up.ts) first, so that its code (the library's
// parser and display side, compiled per worker, and the engine's picture decoding) is ready before
// the switch to Grid and the first real pictures do not pay for it: started only once pictures
// waited, the extra workers were ready some 0.7 s after the switch.
//
// The same workers read the facts of the metadata columns (pages, title, author). That work waits
// while any picture waits or is drawn, and takes at most half the workers, so the tiles on screen go
// first; a file's facts and its picture go to the worker that holds its document open where one does.
//
// The worker reads the file from the media endpoint, as the page itself would (its fetches carry the
// page's origin); where the endpoint is missing or refuses, the page reads the file over the command
// channel and hands the bytes over. (The web view carries a worker's fetch through the page's own
// thread: with that thread held 300 ms, a 1.8 MB read took 317-329 ms instead of 17-44, and a read
// by the page handed over took as long, 15-41 ms; only the parse and the drawing leave the thread.)
// So the files of the next waiting pictures, one per worker, are read ahead from the same endpoint
// while the workers draw, and each goes over with its address when its worker is free.
// A worker that cannot draw (no OffscreenCanvas with a 2D context or no Path2D in workers) says so
// when it starts: it is ended and page 1 is drawn in the page instead.
import { bridge, mediaUrl } from '$framework';
import type { PluginFileEntry } from '$plugins/host/types';
import type { PdfDocumentInfo } from './pdf-info';

/** A request: the file by its media address or as bytes (or both: bytes read ahead from there), the size in display pixels and the ratio. */
export interface PdfThumbnailRequest {
  thumbnail: true;
  id: number;
  url?: string;
  bytes?: ArrayBuffer;
  size: number;
  ratio: number;
  /** The encoder's quality, 0 to 1. */
  quality: number;
  /** The facts (page count, title, author) instead of the picture. */
  want?: 'picture' | 'info';
  /** The file's content key: the worker keeps the document open under it. */
  key?: string;
  /** The warm-up document (pdf-warm-up.ts), made in the worker, instead of a file. */
  warmUp?: true;
}
export type PdfThumbnailReply =
  | { id: 0; ready: true; canDraw: boolean }
  | { id: number; drawn: ImageData }
  | { id: number; jpeg: ArrayBuffer }
  | { id: number; info: PdfDocumentInfo }
  | { id: number; failed: 'read' | 'draw' | 'encode' };

/** Page 1 as drawn, and its JPEG bytes once encoded (rejected when encoding failed). */
export interface PdfThumbnailDrawing {
  drawn: ImageData;
  jpeg: Promise<Uint8Array>;
}
/** What a drawing gave: the picture, 'read' when the worker could not read the file, or null. */
export type PdfThumbnailOutcome = PdfThumbnailDrawing | 'read' | null;

export const THUMBNAIL_WORKER_NAME = 'pdf-thumbnails';
/** How long a new worker may take to say it is ready before pictures are drawn in the page. */
export const WORKER_READY_WAIT_MS = 10_000;

interface Job {
  settle(outcome: PdfThumbnailOutcome | PdfDocumentInfo): void;
  encoded?: { resolve(bytes: Uint8Array): void; reject(err: Error): void };
  slot?: Slot;
}

/** One worker: ready once it said it can draw; it draws one picture at a time. */
interface Slot {
  worker: Worker;
  ready: Promise<boolean>;
  said: boolean;
  /** The job it draws (0: none). */
  job: number;
  /** Whether that job is a file's facts. */
  info: boolean;
  /** The content keys of the documents it was last given (it keeps the last two open). */
  keys: string[];
  /** Whether it has drawn nothing yet: facts wait for its warm-up or a picture (see `warmUp`). */
  cold: boolean;
  idle?: ReturnType<typeof setTimeout>;
}

/**
 * How many workers draw at once: one for each core the page can spare besides its own thread, at
 * least one and at most four (each is a script engine of some 10 MiB).
 */
export function thumbnailWorkerCount(cores: number | undefined): number {
  return Math.max(1, Math.min(4, Math.floor(cores || 2) - 1));
}
/** How long a worker beyond the first stays with nothing to do before it is ended. */
export const EXTRA_WORKER_IDLE_MS = 60_000;

let slots: Slot[] = [];
/** Set once a worker said it cannot draw: every later picture is drawn in the page. */
let drawsInPage = false;
/** Set once a worker said it can draw: a later worker that fails to start changes nothing. */
let workersDraw = false;
/** Workers beyond the first that failed to start: after three no more are started. */
let spareFailures = 0;
const jobs = new Map<number, Job>();
interface Waiting {
  id: number;
  req: PdfThumbnailRequest;
  transfer: Transferable[];
  /** The file's size, where known (only files known to be small are read ahead). */
  fileSize?: number;
  /** The file's bytes read ahead from its media address (null: that read failed). */
  read?: Promise<ArrayBuffer | null>;
}
/** Pictures not yet handed to a worker, in the order they were asked for. */
const waiting: Waiting[] = [];
/** Facts not yet handed to a worker, in the order they were asked for (after every picture). */
const facts: Waiting[] = [];
/** Set once the set of workers is to be started whole (a shown folder holds PDF files). */
let wholeSet = false;
let nextId = 1;

const poolSize = () => thumbnailWorkerCount(typeof navigator !== 'undefined' ? navigator.hardwareConcurrency : undefined);

/** The slot's picture is done: the worker takes the next one (an extra worker ends when left idle). */
function free(slot: Slot | undefined, id: number): void {
  warmUps.delete(id);
  if (!slot || slot.job !== id) return;
  slot.job = 0;
  clearTimeout(slot.idle);
  slot.idle = setTimeout(() => {
    if (slot.job !== 0 || slots.indexOf(slot) <= 0) return;
    // Nothing asked for a minute: the set is no longer kept whole.
    wholeSet = false;
    lost(slot);
  }, EXTRA_WORKER_IDLE_MS);
  pump();
}

function onReply(reply: PdfThumbnailReply): void {
  const job = jobs.get(reply.id);
  if (!job) return;
  if ('info' in reply) {
    jobs.delete(reply.id);
    job.settle(reply.info);
    free(job.slot, reply.id);
  } else if ('drawn' in reply) {
    let resolve!: (bytes: Uint8Array) => void;
    let reject!: (err: Error) => void;
    const jpeg = new Promise<Uint8Array>((res, rej) => ((resolve = res), (reject = rej)));
    jpeg.catch(() => {});
    job.encoded = { resolve, reject };
    job.settle({ drawn: reply.drawn, jpeg });
  } else if ('jpeg' in reply) {
    jobs.delete(reply.id);
    job.encoded?.resolve(new Uint8Array(reply.jpeg));
    free(job.slot, reply.id);
  } else if ('failed' in reply) {
    jobs.delete(reply.id);
    if (job.encoded) job.encoded.reject(new Error('JPEG encoding failed'));
    else job.settle(reply.failed === 'read' ? 'read' : null);
    free(job.slot, reply.id);
  }
}

/** The worker is ended and its open picture fails; the next picture starts a new worker. */
function lost(slot: Slot): void {
  slot.worker.terminate();
  clearTimeout(slot.idle);
  if (!slots.includes(slot)) return;
  slots = slots.filter((s) => s !== slot);
  for (const [id, job] of jobs) {
    if (job.slot !== slot) continue;
    jobs.delete(id);
    if (job.encoded) job.encoded.reject(new Error('The PDF thumbnail worker stopped'));
    else job.settle(null);
  }
  pump();
}

function start(): Slot | null {
  if (drawsInPage || typeof Worker === 'undefined') return null;
  let w: Worker;
  try {
    w = new Worker(new URL('./pdf-thumbnail.worker.ts', import.meta.url), { type: 'module', name: THUMBNAIL_WORKER_NAME });
  } catch {
    if (!workersDraw) drawsInPage = true;
    return null;
  }
  const slot: Slot = { worker: w, ready: Promise.resolve(false), said: false, job: 0, info: false, keys: [], cold: true };
  slot.ready = new Promise<boolean>((resolve) => {
    // A worker that fails before it said it is ready (its code cannot run here) is not started again.
    w.addEventListener('message', (e: MessageEvent) => {
      const reply = e.data as PdfThumbnailReply | null;
      if (!reply || typeof reply.id !== 'number') return;
      if ('ready' in reply) {
        clearTimeout(late);
        if (reply.canDraw !== true) {
          drawsInPage = true;
          lost(slot);
        } else {
          slot.said = workersDraw = true;
          warmUp(slot);
          pump();
        }
        resolve(reply.canDraw === true);
      } else onReply(reply);
    });
    const fail = () => {
      clearTimeout(late);
      if (!slot.said && !workersDraw) drawsInPage = true;
      else if (!slot.said) spareFailures++;
      resolve(false);
      lost(slot);
    };
    const late = setTimeout(() => !slot.said && fail(), WORKER_READY_WAIT_MS);
    w.addEventListener('error', (e) => {
      e.preventDefault();
      fail();
    });
    w.addEventListener('messageerror', fail);
  });
  slots.push(slot);
  return slot;
}

/**
 * The warm-up document drawn by a new worker as its first job, unless a picture came for it
 * meanwhile (pictures asked for as it started take it at once: they compile its code as well).
 * Facts do not take a worker that has drawn nothing: they only parse, and a worker that read the
 * facts of a listing first drew its first picture 250-400 ms slower than the next ones.
 */
function warmUp(slot: Slot): void {
  setTimeout(() => {
    if (slot.job === 0 && slot.cold && waiting.length === 0 && slots.includes(slot)) drawWarmUp(slot);
  }, 0);
}

/** The jobs that are warm-up drawings. */
const warmUps = new Set<number>();

function drawWarmUp(slot: Slot): void {
  const id = nextId++;
  warmUps.add(id);
  jobs.set(id, { settle: () => {}, slot });
  slot.job = id;
  slot.info = false;
  slot.cold = false;
  slot.worker.postMessage({ thumbnail: true, id, warmUp: true, size: 256, ratio: ratio(), quality: 0.8 } satisfies PdfThumbnailRequest);
}

/** Gives `next` to `slot`. */
function hand(slot: Slot, next: Waiting): void {
  const job = jobs.get(next.id);
  if (!job) return;
  job.slot = slot;
  slot.job = next.id;
  slot.info = next.req.want === 'info';
  if (!slot.info) slot.cold = false;
  clearTimeout(slot.idle);
  const key = next.req.key;
  if (key) slot.keys = [...slot.keys.filter((k) => k !== key), key].slice(-2);
  if (!next.read) return slot.worker.postMessage(next.req, next.transfer);
  // Read ahead: the bytes go over with the address they came from; a failed read leaves the
  // worker to read the address itself. The worker may have been lost meanwhile.
  void next.read.then((bytes) => {
    if (slot.job !== next.id || !slots.includes(slot)) return;
    if (bytes) slot.worker.postMessage({ ...next.req, bytes }, [bytes]);
    else slot.worker.postMessage(next.req);
  });
}

/**
 * How many waiting pictures have their files read ahead by the page, while the workers draw: as many
 * as there are workers, so that each worker's next file is in memory when it is free. (A worker's
 * own read waits for the page's thread, which is busiest while a grid appears: 10-90 ms a file.)
 */
const readAheadCount = () => poolSize();
/** The largest file read ahead: a larger one is read by its worker when it draws it. */
export const READ_AHEAD_MAX_BYTES = 16 * 1024 * 1024;

/** Starts the reads of the next waiting pictures' files, except files a worker holds open. */
function readAhead(): void {
  for (const next of waiting.slice(0, readAheadCount())) {
    const { url, key } = next.req;
    if (next.read || !url || !next.fileSize || next.fileSize > READ_AHEAD_MAX_BYTES) continue;
    if (key && slots.some((s) => s.keys.includes(key))) continue;
    next.read = fetch(url)
      .then((res) => (res.ok ? res.arrayBuffer() : null))
      .catch(() => null);
  }
}

/** Idle workers that may take `next` (facts wait for a worker's first drawing). */
const idleFor = (next: Waiting) => slots.filter((s) => s.said && s.job === 0 && !(s.cold && next.req.want === 'info'));

/** An idle worker for `next`: the one holding its document open, else the first idle one. */
function idleSlotFor(next: Waiting): Slot | undefined {
  const idle = idleFor(next);
  const key = next.req.key;
  return (key ? idle.find((s) => s.keys.includes(key)) : undefined) ?? idle[0];
}

/**
 * Hands the waiting pictures to idle workers in order, then the waiting facts while a worker stays
 * idle for the next picture, and starts workers (up to the set's size) for the rest.
 */
function pump(): void {
  if (drawsInPage) {
    for (const { id } of [...waiting.splice(0), ...facts.splice(0)]) {
      jobs.get(id)?.settle(null);
      jobs.delete(id);
    }
    return;
  }
  while (waiting.length > 0) {
    const slot = idleSlotFor(waiting[0]);
    if (!slot) break;
    hand(slot, waiting.shift()!);
  }
  const size = spareFailures >= 3 ? 1 : poolSize();
  // Facts only while no picture is drawn, on at most half the workers (one where there is one),
  // so that the pictures of a screen shown meanwhile find the others free.
  const drawing = slots.some((s) => s.job !== 0 && !s.info && jobs.has(s.job) && !warmUps.has(s.job));
  while (waiting.length === 0 && !drawing && facts.length > 0) {
    if (idleFor(facts[0]).length === 0 || slots.filter((s) => s.info && s.job !== 0).length >= Math.max(1, Math.floor(size / 2))) break;
    hand(idleSlotFor(facts[0])!, facts.shift()!);
  }
  readAhead();
  const starting = slots.filter((s) => !s.said).length;
  const wanted = wholeSet ? size : waiting.length + facts.length - starting + slots.length;
  for (let n = Math.min(size, wanted) - slots.length; n > 0; n--) if (!start()) break;
}

/** Whether workers draw here: the first worker, once it said it is ready and can draw. */
async function ready(): Promise<boolean> {
  const slot = slots.find((s) => s.said) ?? slots[0] ?? start();
  return slot ? await slot.ready : false;
}

const ratio = () => (typeof window !== 'undefined' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1);

/**
 * Page 1 of the PDF at `source` (a media address, or its bytes, which are handed over) drawn by the
 * next free worker, in the order asked for, with its longer side at `size` display pixels, and
 * encoded at `quality` (0 to 1).
 */
function drawInWorker(
  source: { url: string; fileSize?: number } | { bytes: Uint8Array },
  size: number,
  quality: number,
  key?: string,
): Promise<PdfThumbnailOutcome> {
  return ask(source, { size, quality, ...(key ? { key } : {}) }, waiting) as Promise<PdfThumbnailOutcome>;
}

function ask(
  source: { url: string; fileSize?: number } | { bytes: Uint8Array },
  what: Pick<PdfThumbnailRequest, 'size' | 'quality' | 'want' | 'key'>,
  queue: Waiting[],
): Promise<PdfThumbnailOutcome | PdfDocumentInfo> {
  const id = nextId++;
  return new Promise<PdfThumbnailOutcome | PdfDocumentInfo>((settle) => {
    jobs.set(id, { settle });
    const req: PdfThumbnailRequest = { thumbnail: true, id, ratio: ratio(), ...what };
    if ('url' in source) queue.push({ id, req: { ...req, url: source.url }, transfer: [], fileSize: source.fileSize });
    else {
      // A copy when the bytes are a view of a larger buffer, else the buffer itself goes over.
      const b = source.bytes;
      const buffer =
        b.byteOffset === 0 && b.byteLength === b.buffer.byteLength ? (b.buffer as ArrayBuffer) : (b.slice().buffer as ArrayBuffer);
      queue.push({ id, req: { ...req, bytes: buffer }, transfer: [buffer] });
    }
    pump();
  });
}

/** The key under which a worker keeps the file's document open: only with its size and time known. */
const documentKey = (file: PluginFileEntry) =>
  file.size && file.modified !== undefined && file.modified !== null ? `${file.path}\0${file.size}\0${file.modified}` : undefined;

/**
 * The facts of `file` (page count, title, author, version, creation date) read in a grid pictures'
 * worker after every waiting picture; undefined when the file cannot be read or parsed, or where
 * workers cannot draw (the caller then opens the document in the page).
 */
export async function readPdfFileFacts(file: PluginFileEntry): Promise<PdfDocumentInfo | null | undefined> {
  if (!(await ready())) return undefined;
  const what = { size: 0, quality: 0, want: 'info' as const, key: documentKey(file) };
  if (!what.key) delete what.key;
  if (bridge()?.media) {
    const made = await ask({ url: mediaUrl(file.path) }, what, facts);
    if (made !== 'read') return made && 'pageCount' in made ? made : null;
  }
  let bytes: Uint8Array;
  try {
    bytes = await (await import('$shared/utils/binary-ipc')).readBinaryFile(file.path);
  } catch {
    return null;
  }
  if (!(await ready())) return undefined;
  const made = await ask({ bytes }, what, facts);
  return made && made !== 'read' && 'pageCount' in made ? made : null;
}

/** Page 1 drawn in the page (where workers cannot draw), as pixels, and its JPEG after the next frame. */
async function drawInPage(file: PluginFileEntry, size: number, quality: number): Promise<PdfThumbnailDrawing | null> {
  const [{ pdfDocuments }, { renderPdfPageThumbnail, encodePdfThumbnail }] = await Promise.all([
    import('./pdf-document'),
    import('./pdf-render'),
  ]);
  const lease = await pdfDocuments().acquire(file);
  if (!lease.ok) return null;
  let canvas: HTMLCanvasElement | null;
  try {
    canvas = await renderPdfPageThumbnail(lease.pdf, size);
  } catch {
    return null;
  } finally {
    lease.release();
  }
  const drawn = canvas?.getContext('2d', { willReadFrequently: true })?.getImageData(0, 0, canvas.width, canvas.height);
  if (!canvas || !drawn) return null;
  const jpeg = encodePdfThumbnail(canvas, quality);
  jpeg.catch(() => {});
  return { drawn, jpeg };
}

/**
 * Page 1 of `file` and its JPEG: drawn in the worker, which reads the file from the media endpoint,
 * else (no endpoint, or it refused) from bytes the page read over the command channel; drawn in the
 * page where workers cannot draw. Null when the file cannot be read or drawn.
 */
export async function drawPdfFileThumbnail(file: PluginFileEntry, size: number, quality: number): Promise<PdfThumbnailDrawing | null> {
  if (!(await ready())) return drawInPage(file, size, quality);
  if (bridge()?.media) {
    const made = await drawInWorker({ url: mediaUrl(file.path), fileSize: file.size }, size, quality, documentKey(file));
    if (made !== 'read') return made;
  }
  let bytes: Uint8Array;
  try {
    bytes = await (await import('$shared/utils/binary-ipc')).readBinaryFile(file.path);
  } catch {
    return null;
  }
  // The workers may have stopped meanwhile: a new one is started for the bytes.
  if (!(await ready())) return drawInPage(file, size, quality);
  const made = await drawInWorker({ bytes }, size, quality, documentKey(file));
  return made === 'read' ? null : made;
}

/**
 * Starts the whole set of workers (called when a shown folder holds PDF files); each draws and
 * encodes the warm-up document once it is ready, so that the first real pictures find its code
 * compiled. Resolves once the first worker said whether it can draw. Nothing is started where
 * pictures are drawn in the page.
 */
export async function warmPdfThumbnails(): Promise<void> {
  wholeSet = true;
  const first = ready();
  pump();
  await first;
}

/** For tests: end the worker and forget the warm-up and what the last worker said it can do. */
export function resetPdfThumbnailDrawer(): void {
  waiting.length = 0;
  facts.length = 0;
  wholeSet = false;
  for (const slot of slots) lost(slot);
  slots = [];
  jobs.clear();
  warmUps.clear();
  drawsInPage = workersDraw = false;
  spareFailures = 0;
}

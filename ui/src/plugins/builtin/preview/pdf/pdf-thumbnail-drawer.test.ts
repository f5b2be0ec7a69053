// The grid pictures' worker seen from the page: what is asked of it (the media address, else bytes
// read over the command channel and handed over), the drawing before its JPEG, a worker that stops,
// and a worker that cannot draw here (page 1 is then drawn in the page).
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const host = vi.hoisted(() => ({ media: 'http://127.0.0.1:4000/s3cret' as string | null, reads: [] as string[] }));
vi.mock('$framework', () => ({
  bridge: () => (host.media ? { media: host.media } : {}),
  mediaUrl: (p: string) => `${host.media}${p}`,
}));
vi.mock('$shared/utils/binary-ipc', () => ({
  readBinaryFile: async (p: string) => {
    host.reads.push(p);
    return new Uint8Array([37, 80, 68, 70]);
  },
}));
const page = vi.hoisted(() => ({ drawn: 0, acquired: [] as string[] }));
vi.mock('./pdf-document', () => ({
  pdfDocuments: () => ({
    acquire: async (file: { path: string }) => {
      page.acquired.push(file.path);
      return { ok: true, pdf: {}, info: { pageCount: 1 }, release: () => {} };
    },
  }),
}));
vi.mock('./pdf-render', () => ({
  // A drawn canvas of 4 x 2 pixels.
  renderPdfPageThumbnail: async () => {
    page.drawn++;
    return { width: 4, height: 2, getContext: () => ({ getImageData: (_x: number, _y: number, w: number, h: number) => ({ width: w, height: h }) }) };
  },
  encodePdfThumbnail: async () => new Uint8Array([9]),
}));

type Posted = { data: Record<string, unknown>; transfer: unknown[] };
class FakeWorker extends EventTarget {
  static made: FakeWorker[] = [];
  posted: Posted[] = [];
  terminated = false;
  constructor(
    readonly url: unknown,
    readonly options: { name?: string },
  ) {
    super();
    FakeWorker.made.push(this);
  }
  postMessage(data: Record<string, unknown>, transfer: unknown[] = []) {
    this.posted.push({ data, transfer });
  }
  terminate() {
    this.terminated = true;
  }
  say(data: unknown) {
    this.dispatchEvent(new MessageEvent('message', { data }));
  }
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const pixels = (w: number, h: number) => ({ width: w, height: h, data: new Uint8ClampedArray(w * h * 4) });
const file = { name: 'a.pdf', path: '/d/a.pdf', size: 5, modified: 7 };

async function drawer() {
  const m = await import('./pdf-thumbnail-drawer');
  m.resetPdfThumbnailDrawer();
  return m;
}
/** The worker, once started and told it can (or cannot) draw. */
async function started(canDraw = true) {
  await settle();
  const w = FakeWorker.made.at(-1)!;
  // The parser's own "ready" comes first and is not the drawer's.
  w.say({ sourceName: 'worker', targetName: 'main', action: 'ready', data: null });
  w.say({ id: 0, ready: true, canDraw });
  await settle();
  return w;
}

describe('PDF thumbnail worker', () => {
  beforeEach(() => {
    FakeWorker.made = [];
    host.media = 'http://127.0.0.1:4000/s3cret';
    host.reads = [];
    page.drawn = 0;
    page.acquired = [];
    vi.stubGlobal('Worker', FakeWorker);
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
  });

  it('asks the worker for the media address, gives the drawing before its JPEG, and falls back to bytes the page read', async () => {
    const { drawPdfFileThumbnail, THUMBNAIL_WORKER_NAME } = await drawer();
    const made = drawPdfFileThumbnail(file, 256, 0.8);
    const w = await started();
    expect(w.options).toEqual({ type: 'module', name: THUMBNAIL_WORKER_NAME });
    expect(w.posted.map((p) => p.data)).toEqual([{ thumbnail: true, id: expect.any(Number), url: 'http://127.0.0.1:4000/s3cret/d/a.pdf', size: 256, ratio: 1, quality: 0.8 }]);
    const id = w.posted[0].data.id;
    const drawn = pixels(4, 2);
    w.say({ id, drawn });
    const result = await made;
    expect(result?.drawn).toBe(drawn);
    let bytes: Uint8Array | null = null;
    void result!.jpeg.then((b) => (bytes = b));
    await settle();
    expect(bytes).toBeNull();
    w.say({ id, jpeg: new Uint8Array([1, 2, 3]).buffer });
    await settle();
    expect([...bytes!]).toEqual([1, 2, 3]);

    // The endpoint refused: the page reads the file over the command channel and hands the bytes over.
    const second = drawPdfFileThumbnail({ ...file, path: '/d/b.pdf' }, 128, 0.5);
    await settle();
    const ask = w.posted[1].data;
    expect(ask.url).toBe('http://127.0.0.1:4000/s3cret/d/b.pdf');
    w.say({ id: ask.id, failed: 'read' });
    await settle();
    await settle();
    expect(host.reads).toEqual(['/d/b.pdf']);
    const handed = w.posted[2];
    expect(handed.data).toMatchObject({ thumbnail: true, size: 128, quality: 0.5, bytes: expect.any(ArrayBuffer) });
    expect(handed.data.url).toBeUndefined();
    expect(handed.transfer).toEqual([handed.data.bytes]);
    expect([...new Uint8Array(handed.data.bytes as ArrayBuffer)]).toEqual([37, 80, 68, 70]);
    w.say({ id: handed.data.id, failed: 'draw' });
    expect(await second).toBeNull();
    expect(FakeWorker.made).toHaveLength(1);
    expect(page.drawn).toBe(0);
  });

  it('without a media endpoint hands the bytes over at once; a failed encoding rejects the JPEG only', async () => {
    host.media = null;
    const { drawPdfFileThumbnail } = await drawer();
    const made = drawPdfFileThumbnail(file, 256, 0.8);
    const w = await started();
    await settle();
    const [ask] = w.posted.map((p) => p.data);
    expect(ask.bytes).toBeInstanceOf(ArrayBuffer);
    w.say({ id: ask.id, drawn: pixels(2, 2) });
    const result = await made;
    w.say({ id: ask.id, failed: 'encode' });
    await expect(result!.jpeg).rejects.toThrow('JPEG encoding failed');
  });

  it('a worker that stops fails its open pictures; the next picture starts a new one', async () => {
    const { drawPdfFileThumbnail } = await drawer();
    const pending = drawPdfFileThumbnail(file, 256, 0.8);
    const w = await started();
    w.dispatchEvent(new Event('error'));
    expect(await pending).toBeNull();
    expect(w.terminated).toBe(true);
    const next = drawPdfFileThumbnail(file, 256, 0.8);
    const w2 = await started();
    expect(w2).not.toBe(w);
    w2.say({ id: w2.posted[0].data.id, drawn: pixels(1, 1) });
    expect((await next)?.drawn.width).toBe(1);
    expect(page.drawn).toBe(0);
  });

  it('draws in the page where the worker cannot draw, or never says it is ready, and starts no worker again', async () => {
    const { drawPdfFileThumbnail, warmPdfThumbnails } = await drawer();
    const made = drawPdfFileThumbnail(file, 256, 0.8);
    const w = await started(false);
    const result = await made;
    expect(w.terminated).toBe(true);
    expect(w.posted).toEqual([]);
    expect(page.acquired).toEqual(['/d/a.pdf']);
    expect([result?.drawn.width, result?.drawn.height]).toEqual([4, 2]);
    expect([...(await result!.jpeg)]).toEqual([9]);
    await warmPdfThumbnails();
    await drawPdfFileThumbnail(file, 256, 0.8);
    expect(FakeWorker.made).toHaveLength(1);
    expect(page.drawn).toBe(2);

    // A worker whose code never runs: after the bounded wait, the page draws.
    vi.useFakeTimers();
    const { resetPdfThumbnailDrawer, WORKER_READY_WAIT_MS } = await import('./pdf-thumbnail-drawer');
    resetPdfThumbnailDrawer();
    const silent = drawPdfFileThumbnail(file, 256, 0.8);
    await vi.advanceTimersByTimeAsync(WORKER_READY_WAIT_MS + 10);
    expect((await silent)?.drawn.width).toBe(4);
    expect(FakeWorker.made[1].terminated).toBe(true);
    expect(page.drawn).toBe(3);
  });

  it('warms the worker by drawing and encoding a document once', async () => {
    const { warmPdfThumbnails } = await drawer();
    const warm = warmPdfThumbnails();
    const w = await started();
    const [ask] = w.posted.map((p) => p.data);
    expect(new TextDecoder().decode(ask.bytes as ArrayBuffer).startsWith('%PDF-1.4')).toBe(true);
    w.say({ id: ask.id, drawn: pixels(1, 1) });
    await settle();
    w.say({ id: ask.id, jpeg: new ArrayBuffer(1) });
    await warm;
    expect(warmPdfThumbnails()).toBe(warm);
    expect(w.posted).toHaveLength(1);
  });

  it('draws a screen of pictures in parallel on workers bounded by the cores, in the order asked, and ends an idle extra worker', async () => {
    vi.stubGlobal('navigator', { hardwareConcurrency: 3 });
    const { drawPdfFileThumbnail, thumbnailWorkerCount, EXTRA_WORKER_IDLE_MS } = await drawer();
    expect([1, 2, 3, 8, 64].map(thumbnailWorkerCount)).toEqual([1, 1, 2, 4, 4]);
    expect(thumbnailWorkerCount(undefined)).toBe(1);
    const names = ['a', 'b', 'c', 'd'];
    const made = names.map((n) => drawPdfFileThumbnail({ ...file, path: `/d/${n}.pdf` }, 256, 0.8));
    const first = await started();
    // The first worker takes the first picture; a second one starts for the waiting ones (not a third).
    expect(FakeWorker.made).toHaveLength(2);
    const second = await started();
    const asked = (w: FakeWorker) => w.posted.map((p) => String(p.data.url).slice(-5));
    expect([asked(first), asked(second)]).toEqual([['a.pdf'], ['b.pdf']]);
    // One picture at a time per worker: the next waiting one goes to the worker that finished.
    const finish = (w: FakeWorker) => {
      const id = w.posted.at(-1)!.data.id;
      w.say({ id, drawn: pixels(1, 1) });
      w.say({ id, jpeg: new ArrayBuffer(1) });
    };
    finish(second);
    await settle();
    expect([asked(first), asked(second)]).toEqual([['a.pdf'], ['b.pdf', 'c.pdf']]);
    finish(first);
    await settle();
    expect(asked(first)).toEqual(['a.pdf', 'd.pdf']);
    vi.useFakeTimers();
    finish(first);
    finish(second);
    expect((await Promise.all(made)).every((m) => m?.drawn.width === 1)).toBe(true);
    expect(FakeWorker.made).toHaveLength(2);
    await vi.advanceTimersByTimeAsync(EXTRA_WORKER_IDLE_MS + 10);
    expect([first.terminated, second.terminated]).toEqual([false, true]);
  });
});

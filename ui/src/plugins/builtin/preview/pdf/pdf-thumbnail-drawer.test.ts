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
    return {
      width: 4,
      height: 2,
      getContext: () => ({ getImageData: (_x: number, _y: number, w: number, h: number) => ({ width: w, height: h }) }),
    };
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
    // No endpoint answers here: a file read ahead by the page is left to its worker.
    vi.stubGlobal('fetch', async () => {
      throw new TypeError('Load failed');
    });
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
    expect(w.posted.map((p) => p.data)).toEqual([
      {
        thumbnail: true,
        id: expect.any(Number),
        url: 'http://127.0.0.1:4000/s3cret/d/a.pdf',
        key: '/d/a.pdf\u00005\u00007',
        size: 256,
        ratio: 1,
        quality: 0.8,
      },
    ]);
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

  it('warms the whole set at once, each worker drawing the warm-up document unless work came for it as it started', async () => {
    vi.stubGlobal('navigator', { hardwareConcurrency: 3 });
    const { warmPdfThumbnails, drawPdfFileThumbnail } = await drawer();
    const warm = warmPdfThumbnails();
    expect(FakeWorker.made).toHaveLength(2);
    const [first, second] = FakeWorker.made;
    for (const w of [first, second]) w.say({ id: 0, ready: true, canDraw: true });
    await warm;
    await settle();
    for (const w of [first, second]) {
      expect(w.posted).toHaveLength(1);
      const ask = w.posted[0].data;
      expect(ask).toMatchObject({ warmUp: true, size: 256 });
      expect(ask.url ?? ask.bytes).toBeUndefined();
      w.say({ id: ask.id, drawn: pixels(1, 1) });
      w.say({ id: ask.id, jpeg: new ArrayBuffer(1) });
    }
    // Warmed once: a second folder with PDFs starts nothing more, and a picture is drawn at once.
    await warmPdfThumbnails();
    const made = drawPdfFileThumbnail(file, 256, 0.8);
    await settle();
    expect(FakeWorker.made).toHaveLength(2);
    expect(first.posted.at(-1)!.data.url).toBe('http://127.0.0.1:4000/s3cret/d/a.pdf');
    first.say({ id: first.posted.at(-1)!.data.id, drawn: pixels(1, 1) });
    expect((await made)?.drawn.width).toBe(1);

    // A worker started by a picture draws that picture first, and no warm-up after it.
    const { drawPdfFileThumbnail: draw2 } = await drawer();
    const asked = draw2(file, 256, 0.8);
    const w = await started();
    await settle();
    expect(w.posted.map((p) => p.data.url)).toEqual(['http://127.0.0.1:4000/s3cret/d/a.pdf']);
    w.say({ id: w.posted[0].data.id, drawn: pixels(1, 1) });
    expect((await asked)?.drawn.width).toBe(1);
  });

  it('has every new worker draw the warm-up document before the facts of a listing asked as it started', async () => {
    vi.stubGlobal('navigator', { hardwareConcurrency: 3 });
    const { warmPdfThumbnails, readPdfFileFacts } = await drawer();
    const warm = warmPdfThumbnails();
    const facts = ['a', 'b'].map((n) => readPdfFileFacts({ ...file, path: `/d/${n}.pdf` }));
    const workers = [...FakeWorker.made];
    expect(workers).toHaveLength(2);
    for (const w of workers) w.say({ id: 0, ready: true, canDraw: true });
    await warm;
    await settle();
    const isWarmUp = (p: Posted) => p.data.warmUp === true;
    for (const w of workers) {
      expect(w.posted).toHaveLength(1);
      expect(isWarmUp(w.posted[0])).toBe(true);
    }
    // Once a warm-up is drawn, the facts follow on the worker it freed.
    const [w0] = workers;
    const id = w0.posted[0].data.id;
    w0.say({ id, drawn: pixels(1, 1) });
    w0.say({ id, jpeg: new ArrayBuffer(1) });
    await settle();
    expect(w0.posted.at(-1)!.data).toMatchObject({ want: 'info', url: 'http://127.0.0.1:4000/s3cret/d/a.pdf' });
    w0.say({ id: w0.posted.at(-1)!.data.id, info: { pageCount: 2 } });
    expect(await facts[0]).toEqual({ pageCount: 2 });
    await settle();
    w0.say({ id: w0.posted.at(-1)!.data.id, info: { pageCount: 4 } });
    expect(await facts[1]).toEqual({ pageCount: 4 });
  });

  it('reads the facts behind the waiting pictures, keeps a worker free for them, and sends a file to the worker that holds it open', async () => {
    vi.stubGlobal('navigator', { hardwareConcurrency: 3 });
    const { warmPdfThumbnails, drawPdfFileThumbnail, readPdfFileFacts } = await drawer();
    const warm = warmPdfThumbnails();
    const workers = [...FakeWorker.made];
    for (const w of workers) w.say({ id: 0, ready: true, canDraw: true });
    await warm;
    await settle();
    const finish = (w: FakeWorker, reply: Record<string, unknown> = { drawn: pixels(1, 1) }) => {
      const id = w.posted.at(-1)!.data.id;
      w.say({ id, ...reply });
      if ('drawn' in reply) w.say({ id, jpeg: new ArrayBuffer(1) });
    };
    for (const w of workers) finish(w);
    const [w0, w1] = workers;
    const last = (w: FakeWorker) => w.posted.at(-1)!.data;
    const at = (n: string) => ({ ...file, path: `/d/${n}.pdf` });

    const facts = ['a', 'b', 'c'].map((n) => readPdfFileFacts(at(n)));
    await settle();
    // One worker reads facts; the other stays free for a picture, which goes before the other facts.
    expect(last(w0)).toMatchObject({ want: 'info', url: 'http://127.0.0.1:4000/s3cret/d/a.pdf', key: '/d/a.pdf\u00005\u00007' });
    expect(w1.posted).toHaveLength(1);
    const picture = drawPdfFileThumbnail(at('z'), 256, 0.8);
    await settle();
    expect(last(w1).url).toBe('http://127.0.0.1:4000/s3cret/d/z.pdf');
    finish(w0, { info: { pageCount: 3, title: 'A' } });
    expect(await facts[0]).toEqual({ pageCount: 3, title: 'A' });
    await settle();
    expect(w0.posted).toHaveLength(2);
    finish(w1);
    await settle();
    expect((await picture)?.drawn.width).toBe(1);
    expect(last(w0).url).toMatch(/b\.pdf$/);
    finish(w0, { failed: 'draw' });
    expect(await facts[1]).toBeNull();
    await settle();
    finish(w0, { info: { pageCount: 1 } });
    expect(await facts[2]).toEqual({ pageCount: 1 });

    // Both idle: the picture of a file goes to the worker that read its facts.
    await settle();
    const again = drawPdfFileThumbnail(at('a'), 256, 0.8);
    await settle();
    expect(last(w0)).toMatchObject({ url: 'http://127.0.0.1:4000/s3cret/d/a.pdf' });
    expect(last(w0).want).toBeUndefined();
    finish(w0);
  });

  it('reads the next waiting pictures ahead, one per worker, and hands each worker its file with the address it came from', async () => {
    vi.stubGlobal('navigator', { hardwareConcurrency: 3 });
    const fetched: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      fetched.push(url.slice(url.lastIndexOf('/') + 1));
      return url.endsWith('/refused.pdf') ? new Response('', { status: 403 }) : new Response(new Uint8Array([37, 80, 68, 70]));
    });
    const { drawPdfFileThumbnail, warmPdfThumbnails, READ_AHEAD_MAX_BYTES } = await drawer();
    const warm = warmPdfThumbnails();
    const workers = [...FakeWorker.made];
    for (const w of workers) w.say({ id: 0, ready: true, canDraw: true });
    await warm;
    await settle();
    const finish = (w: FakeWorker) => {
      const id = w.posted.at(-1)!.data.id;
      w.say({ id, drawn: pixels(1, 1) });
      w.say({ id, jpeg: new ArrayBuffer(1) });
    };
    for (const w of workers) finish(w);
    const [w0, w1] = workers;
    const at = (n: string, size = 5) => ({ ...file, path: `/d/${n}.pdf`, size });
    const made = [at('a'), at('b'), at('big', READ_AHEAD_MAX_BYTES + 1), at('refused'), at('d')].map((f) =>
      drawPdfFileThumbnail(f, 256, 0.8),
    );
    await settle();
    // The first two go to the idle workers as addresses; of the next two waiting, the one not too
    // big to hold is read ahead.
    const last = (w: FakeWorker) => w.posted.at(-1)!;
    expect([last(w0).data.url, last(w1).data.url].map((u) => String(u).slice(-5))).toEqual(['a.pdf', 'b.pdf']);
    expect(fetched).toEqual(['refused.pdf']);
    finish(w1);
    await settle();
    expect(last(w1).data.url).toMatch(/big\.pdf$/);
    expect(last(w1).data.bytes).toBeUndefined();
    expect(fetched).toEqual(['refused.pdf', 'd.pdf']);
    // A refused read: the worker reads the address itself (and answers for it as before).
    finish(w0);
    await settle();
    expect(last(w0).data.url).toMatch(/refused\.pdf$/);
    expect(last(w0).data.bytes).toBeUndefined();
    // A file read ahead goes over with its address and key, its buffer handed over.
    finish(w1);
    await settle();
    expect(last(w1).data).toMatchObject({ url: 'http://127.0.0.1:4000/s3cret/d/d.pdf', key: '/d/d.pdf\u00005\u00007' });
    expect([...new Uint8Array(last(w1).data.bytes as ArrayBuffer)]).toEqual([37, 80, 68, 70]);
    expect(last(w1).transfer).toEqual([last(w1).data.bytes]);
    finish(w0);
    finish(w1);
    expect((await Promise.all(made)).every((m) => m?.drawn.width === 1)).toBe(true);
    // A file a worker holds open is not read again: it goes to that worker as its address.
    const rest = [at('e'), at('d'), at('f'), at('d')].map((f, i) => drawPdfFileThumbnail(f, i === 3 ? 128 : 256, 0.8));
    await settle();
    expect(last(w1).data).toMatchObject({ url: 'http://127.0.0.1:4000/s3cret/d/d.pdf', size: 256 });
    expect(last(w1).data.bytes).toBeUndefined();
    expect(fetched).toEqual(['refused.pdf', 'd.pdf', 'f.pdf']);
    finish(w1);
    await settle();
    expect(last(w1).data.url).toMatch(/f\.pdf$/);
    expect(last(w1).data.bytes).toBeInstanceOf(ArrayBuffer);
    finish(w0);
    await settle();
    expect(last(w0).data).toMatchObject({ url: 'http://127.0.0.1:4000/s3cret/d/d.pdf', size: 128 });
    expect(last(w0).data.bytes).toBeUndefined();
    finish(w0);
    finish(w1);
    expect((await Promise.all(rest)).every((m) => m?.drawn.width === 1)).toBe(true);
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

// The grid pictures' worker itself, on a stand-in library and canvas: what it says when it starts,
// the pixels sent before the JPEG, the file read from its address (a refusal is a read failure),
// the document's parameters, and the messages it leaves to the library's parser.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const lib = vi.hoisted(() => ({ params: [] as Record<string, unknown>[], fails: false, destroyed: 0, order: [] as string[] }));
vi.mock('pdfjs-dist/build/pdf.worker.min.mjs', () => ({}));
vi.mock('pdfjs-dist', () => ({
  getDocument: (params: Record<string, unknown>) => {
    lib.params.push(params);
    return {
      promise: lib.fails
        ? Promise.reject(new Error('Invalid PDF structure.'))
        : Promise.resolve({
            numPages: 7,
            getMetadata: async () => ({ info: { Title: ' Report ', Author: '', PDFFormatVersion: '1.7' } }),
            getPage: async () => ({
              getViewport: ({ scale }: { scale: number }) => ({ width: 200 * scale, height: 100 * scale }),
              render: () => ({ promise: Promise.resolve().then(() => lib.order.push('render')) }),
            }),
          }),
      destroy: async () => void lib.destroyed++,
    };
  },
}));

class FakeOffscreenCanvas {
  constructor(
    public width: number,
    public height: number,
  ) {}
  getContext() {
    return {
      fillRect: () => {},
      createLinearGradient: () => ({ addColorStop: () => {} }),
      getImageData: (_x: number, _y: number, w: number, h: number) => ({
        width: w,
        height: h,
        data: { buffer: new ArrayBuffer(w * h * 4) },
      }),
    };
  }
  async convertToBlob(o: { type: string; quality: number }) {
    lib.order.push(`encode ${o.type} ${o.quality}`);
    return new Blob([new Uint8Array([0xff, 0xd8])], { type: o.type });
  }
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

describe('PDF thumbnail worker script', () => {
  let posted: { data: Record<string, unknown>; transfer: unknown[] }[];
  const listeners: [string, EventListener][] = [];
  beforeEach(() => {
    vi.resetModules();
    posted = [];
    const add = window.addEventListener.bind(window);
    vi.spyOn(window, 'addEventListener').mockImplementation(((type: string, listener: EventListener, options?: unknown) => {
      listeners.push([type, listener]);
      add(type, listener, options as AddEventListenerOptions);
    }) as never);
    Object.assign(lib, { params: [], fails: false, destroyed: 0, order: [] });
    vi.spyOn(window, 'postMessage').mockImplementation(((data: Record<string, unknown>, transfer: unknown[] = []) => {
      posted.push({ data, transfer });
      if ('drawn' in data) lib.order.push('drawn sent');
    }) as never);
  });
  afterEach(() => {
    // Each test imports the script afresh: the listener of an earlier import must not answer too.
    for (const [type, listener] of listeners.splice(0)) window.removeEventListener(type, listener);
    vi.restoreAllMocks();
    vi.unstubAllGlobals();
  });
  const ask = (data: unknown) => window.dispatchEvent(new MessageEvent('message', { data }));

  it('says it can draw, sends the pixels before it encodes, and reads its address', async () => {
    vi.stubGlobal('OffscreenCanvas', FakeOffscreenCanvas);
    vi.stubGlobal('Path2D', class {});
    const fetched: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      fetched.push(url);
      return url.endsWith('/refused.pdf') ? new Response('', { status: 403 }) : new Response(new Uint8Array([37, 80, 68, 70]));
    });
    await import('./pdf-thumbnail.worker');
    expect(posted.map((p) => p.data)).toEqual([{ id: 0, ready: true, canDraw: true }]);

    // The library's parser listens on this thread too: its messages are not requests.
    ask({ sourceName: 'main', targetName: 'worker', action: 'configure' });
    ask({ thumbnail: true, id: 3, bytes: new Uint8Array([1]).buffer, size: 256, ratio: 2, quality: 0.8 });
    await settle();
    const [, drawn, jpeg] = posted;
    // Page 1 of 200 x 100 points at 256 display pixels, twice for the ratio.
    expect(drawn.data).toMatchObject({ id: 3, drawn: { width: 512, height: 256 } });
    expect(drawn.transfer).toEqual([(drawn.data.drawn as { data: { buffer: ArrayBuffer } }).data.buffer]);
    expect(jpeg.data.id).toBe(3);
    expect([...new Uint8Array(jpeg.data.jpeg as ArrayBuffer)]).toEqual([0xff, 0xd8]);
    expect(lib.order).toEqual(['render', 'drawn sent', 'encode image/jpeg 0.8']);
    expect(lib.params).toHaveLength(1);
    expect(lib.params[0]).toMatchObject({ isEvalSupported: false, enableXfa: false, disableWorkerRendering: true, disableFontFace: true });
    expect(lib.destroyed).toBe(1);

    ask({ thumbnail: true, id: 4, url: 'http://127.0.0.1:9/s/d/a.pdf', size: 128, ratio: 1, quality: 0.5 });
    ask({ thumbnail: true, id: 5, url: 'http://127.0.0.1:9/s/d/refused.pdf', size: 128, ratio: 1, quality: 0.5 });
    await settle();
    expect(fetched).toEqual(['http://127.0.0.1:9/s/d/a.pdf', 'http://127.0.0.1:9/s/d/refused.pdf']);
    expect(posted.slice(3).map((p) => p.data.id + ':' + Object.keys(p.data).filter((k) => k !== 'id')[0])).toEqual([
      '5:failed',
      '4:drawn',
      '4:jpeg',
    ]);
    expect(posted[3].data.failed).toBe('read');

    lib.fails = true;
    ask({ thumbnail: true, id: 6, bytes: new Uint8Array([0]).buffer, size: 128, ratio: 1, quality: 0.5 });
    await settle();
    expect(posted.at(-1)!.data).toEqual({ id: 6, failed: 'draw' });
  });

  it("reads a document's facts and keeps the last two documents open under their keys, so that a picture after them parses nothing again", async () => {
    vi.stubGlobal('OffscreenCanvas', FakeOffscreenCanvas);
    vi.stubGlobal('Path2D', class {});
    const fetched: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => {
      fetched.push(url);
      return new Response(new Uint8Array([37, 80, 68, 70]));
    });
    await import('./pdf-thumbnail.worker');
    const url = (n: string) => `http://127.0.0.1:9/s/d/${n}.pdf`;
    ask({ thumbnail: true, id: 1, want: 'info', url: url('a'), key: 'a', size: 0, ratio: 1, quality: 0 });
    await settle();
    expect(posted.at(-1)!.data).toEqual({ id: 1, info: { pageCount: 7, title: 'Report', pdfVersion: '1.7' } });
    ask({ thumbnail: true, id: 2, url: url('a'), key: 'a', size: 128, ratio: 1, quality: 0.5 });
    await settle();
    expect(posted.slice(-2).map((p) => Object.keys(p.data).join())).toEqual(['id,drawn', 'id,jpeg']);
    expect([fetched, lib.params.length, lib.destroyed]).toEqual([[url('a')], 1, 0]);
    // Two more documents: the oldest is closed; without a key nothing is kept.
    for (const [id, n] of [
      [3, 'b'],
      [4, 'c'],
    ] as const)
      ask({ thumbnail: true, id, want: 'info', url: url(n), key: n, size: 0, ratio: 1, quality: 0 });
    ask({ thumbnail: true, id: 5, want: 'info', url: url('d'), size: 0, ratio: 1, quality: 0 });
    await settle();
    expect([lib.params.length, lib.destroyed]).toEqual([4, 2]);
    ask({ thumbnail: true, id: 6, want: 'info', url: url('b'), key: 'b', size: 0, ratio: 1, quality: 0 });
    await settle();
    expect(lib.params).toHaveLength(4);
    expect(posted.at(-1)!.data).toMatchObject({ id: 6, info: { pageCount: 7 } });
  });

  it('makes the warm-up document itself, with a photo it encodes, and draws it as a picture', async () => {
    vi.stubGlobal('OffscreenCanvas', FakeOffscreenCanvas);
    vi.stubGlobal('Path2D', class {});
    const fetched: string[] = [];
    vi.stubGlobal('fetch', async (url: string) => void fetched.push(url));
    await import('./pdf-thumbnail.worker');
    ask({ thumbnail: true, id: 2, warmUp: true, size: 256, ratio: 1, quality: 0.8 });
    await settle();
    expect(fetched).toEqual([]);
    const data = Buffer.from(lib.params[0].data as Uint8Array).toString('latin1');
    expect(data.startsWith('%PDF-1.4\n')).toBe(true);
    expect(data).toContain('/Filter /DCTDecode /Length 2 >>\nstream\n\xff\xd8\nendstream');
    expect(lib.order).toEqual(['encode image/jpeg 0.5', 'render', 'drawn sent', 'encode image/jpeg 0.8']);
    expect(posted.slice(1).map((p) => Object.keys(p.data).join())).toEqual(['id,drawn', 'id,jpeg']);
  });

  it('says it cannot draw where workers have no OffscreenCanvas', async () => {
    vi.stubGlobal('OffscreenCanvas', undefined);
    await import('./pdf-thumbnail.worker');
    expect(posted.map((p) => p.data)).toEqual([{ id: 0, ready: true, canDraw: false }]);
  });
});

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
      getImageData: (_x: number, _y: number, w: number, h: number) => ({ width: w, height: h, data: { buffer: new ArrayBuffer(w * h * 4) } }),
    };
  }
  async convertToBlob(o: { type: string; quality: number }) {
    lib.order.push(`encode ${o.type} ${o.quality}`);
    return new Blob([new Uint8Array([0xff, 0xd8])]);
  }
}

const settle = async () => {
  for (let i = 0; i < 5; i++) await new Promise((r) => setTimeout(r, 0));
};

describe('PDF thumbnail worker script', () => {
  let posted: { data: Record<string, unknown>; transfer: unknown[] }[];
  beforeEach(() => {
    vi.resetModules();
    posted = [];
    Object.assign(lib, { params: [], fails: false, destroyed: 0, order: [] });
    vi.spyOn(window, 'postMessage').mockImplementation(((data: Record<string, unknown>, transfer: unknown[] = []) => {
      posted.push({ data, transfer });
      if ('drawn' in data) lib.order.push('drawn sent');
    }) as never);
  });
  afterEach(() => {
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
    expect(posted.slice(3).map((p) => p.data.id + ':' + Object.keys(p.data).filter((k) => k !== 'id')[0])).toEqual(['5:failed', '4:drawn', '4:jpeg']);
    expect(posted[3].data.failed).toBe('read');

    lib.fails = true;
    ask({ thumbnail: true, id: 6, bytes: new Uint8Array([0]).buffer, size: 128, ratio: 1, quality: 0.5 });
    await settle();
    expect(posted.at(-1)!.data).toEqual({ id: 6, failed: 'draw' });
  });

  it('says it cannot draw where workers have no OffscreenCanvas', async () => {
    vi.stubGlobal('OffscreenCanvas', undefined);
    await import('./pdf-thumbnail.worker');
    expect(posted.map((p) => p.data)).toEqual([{ id: 0, ready: true, canDraw: false }]);
  });
});

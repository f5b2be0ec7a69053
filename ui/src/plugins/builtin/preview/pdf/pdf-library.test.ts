// The library's spare worker: started ahead, handed to the first document only once it said it is
// ready, never handed over when it failed, owned and ended by the document, refilled when idle; every
// document is drawn in the page, without font faces.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';

const lib = vi.hoisted(() => {
  const state = {
    calls: [] as { params: Record<string, unknown>; task: { destroy: ReturnType<typeof vi.fn> } }[],
    portWorkers: [] as { port: unknown; destroy: ReturnType<typeof vi.fn> }[],
  };
  const GlobalWorkerOptions = { workerSrc: '' };
  class PDFWorker {
    port: unknown;
    destroy = vi.fn();
    constructor({ port }: { port: unknown }) {
      this.port = port;
      state.portWorkers.push(this);
    }
    static create(params: { port: unknown }) {
      return new PDFWorker(params);
    }
  }
  const getDocument = (params: Record<string, unknown>) => {
    const task = { promise: Promise.resolve({ numPages: 1 }), destroy: vi.fn(async () => {}) };
    state.calls.push({ params, task });
    return task;
  };
  return { state, module: { GlobalWorkerOptions, PDFWorker, getDocument } };
});
vi.mock('pdfjs-dist', () => lib.module);

class FakeWorker extends EventTarget {
  static made: FakeWorker[] = [];
  terminated = false;
  constructor(
    readonly url: string,
    readonly options: unknown,
  ) {
    super();
    FakeWorker.made.push(this);
  }
  terminate() {
    this.terminated = true;
  }
  say(action: string) {
    this.dispatchEvent(new MessageEvent('message', { data: { action } }));
  }
  fail() {
    this.dispatchEvent(new Event('error'));
  }
}

const settle = () => new Promise((r) => setTimeout(r, 0));
const parsers = () =>
  FakeWorker.made.filter((w) => /pdf\.worker/.test(w.url) && (w.options as { name?: string }).name !== 'pdf-thumbnails');
const thumbnailWorkers = () => FakeWorker.made.filter((w) => (w.options as { name?: string }).name === 'pdf-thumbnails');

describe('spare workers', () => {
  beforeEach(() => {
    vi.resetModules();
    FakeWorker.made = [];
    lib.state.calls = [];
    lib.state.portWorkers = [];
    vi.stubGlobal('Worker', FakeWorker);
    Object.defineProperty(document, 'fonts', { value: {}, configurable: true });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.unstubAllGlobals();
    delete (document as { fonts?: unknown }).fonts;
  });

  it('serves a PDF opened while the preloaded library and its workers still start, with those workers', async () => {
    vi.useFakeTimers();
    const { preloadPdfLibraryWhenIdle, loadPdfLibrary } = await import('./pdf-library');
    preloadPdfLibraryWhenIdle(1500);
    await vi.advanceTimersByTimeAsync(1499);
    expect(FakeWorker.made).toEqual([]);
    await vi.advanceTimersByTimeAsync(10);
    expect(parsers()).toHaveLength(1);
    expect(FakeWorker.made).toHaveLength(1);
    expect(parsers()[0].options).toEqual({ type: 'module' });
    // the grid thumbnails' worker is not started beside them
    expect(thumbnailWorkers()).toHaveLength(0);

    // The open comes before either worker is ready: it waits for them instead of starting others.
    const doc = (await loadPdfLibrary()).open(new Uint8Array([1]));
    await vi.advanceTimersByTimeAsync(0);
    expect(lib.state.calls).toEqual([]);
    parsers()[0].say('ready');
    await expect(doc.promise).resolves.toEqual({ numPages: 1 });
    expect(FakeWorker.made).toHaveLength(1);
    const [call] = lib.state.calls;
    expect(call.params).toMatchObject({ isEvalSupported: false, enableXfa: false, disableWorkerRendering: true, disableFontFace: true });
    expect((call.params.worker as { port: unknown }).port).toBe(parsers()[0]);

    // A new spare starts once the page is idle again, for the next document.
    await vi.advanceTimersByTimeAsync(1100);
    expect(parsers()).toHaveLength(2);
    expect(thumbnailWorkers()).toHaveLength(0);

    // The document owns its workers and ends them with itself; the spares stay.
    await doc.destroy();
    expect(call.task.destroy).toHaveBeenCalled();
    expect(lib.state.portWorkers[0].destroy).toHaveBeenCalled();
    expect([parsers()[0].terminated, parsers()[1].terminated]).toEqual([true, false]);
  });

  it('never hands over a worker that failed to start: the library starts its own', async () => {
    const { loadPdfLibrary } = await import('./pdf-library');
    const pending = loadPdfLibrary();
    parsers()[0].fail();
    const doc = (await pending).open(new Uint8Array([1]));
    await doc.promise;
    const [call] = lib.state.calls;
    expect(call.params.worker).toBeUndefined();
    expect(parsers()[0].terminated).toBe(true);
  });

  it('a spare that never says it is ready is ended after a bounded wait, and the library starts its own', async () => {
    vi.useFakeTimers();
    const { loadPdfLibrary, SPARE_READY_WAIT_MS } = await import('./pdf-library');
    const doc = (await loadPdfLibrary()).open(new Uint8Array([1]));
    await vi.advanceTimersByTimeAsync(SPARE_READY_WAIT_MS - 10);
    expect(lib.state.calls).toEqual([]);
    await vi.advanceTimersByTimeAsync(20);
    await expect(doc.promise).resolves.toEqual({ numPages: 1 });
    const [call] = lib.state.calls;
    expect(call.params.worker).toBeUndefined();
    expect(parsers()[0].terminated).toBe(true);
  });

  it('an open destroyed before its workers were ready ends them and never parses', async () => {
    const { loadPdfLibrary } = await import('./pdf-library');
    const doc = (await loadPdfLibrary()).open(new Uint8Array([1]));
    const gone = doc.destroy();
    parsers()[0].say('ready');
    await expect(doc.promise).rejects.toThrow('Loading aborted');
    await gone;
    await settle();
    expect(lib.state.calls).toEqual([]);
    expect(parsers()[0].terminated).toBe(true);
  });
});

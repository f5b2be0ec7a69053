// The PDF plugin's arithmetic, error texts, the shared document cache with its warm pool, and the
// thumbnail loader's lookup, render and store order.
import { afterEach, describe, expect, it, vi } from 'vitest';
import { classifyPdfLoadError, PdfDocumentCache, pdfContentKey, pdfLoadErrorMessage, type PdfLibrary } from './pdf-document';
import {
  computeFitPageScale,
  computeFitWidthScale,
  pageNumberFromScrollOffset,
  pageNumberFromScrollTops,
  pdfPageSlotSize,
  pdfPageTop,
  pdfSlotWindow,
  PDF_COLUMN_GAP,
  PDF_COLUMN_PADDING,
  zoomInScale,
  zoomOutScale,
} from './pdf-viewer.logic';
import {
  encoderQuality,
  getPdfThumbnailPicture,
  loadPdfThumbnail,
  pdfThumbnailRenderKey,
  resetPdfThumbnailMemo,
  type PdfThumbnailDeps,
} from './pdf-thumbnail';
import { renderPdfPage } from './pdf-render';

describe('viewer arithmetic', () => {
  it('fits, zooms within 0.25..4 and finds the page under the scroll offset', () => {
    expect(computeFitPageScale(640, 480, 612, 792)).toBeCloseTo(480 / 792);
    expect(computeFitWidthScale(640, 612)).toBeCloseTo(640 / 612);
    expect(computeFitWidthScale(0, 612)).toBe(1);
    let s = 1;
    for (let i = 0; i < 10; i++) s = zoomInScale(s);
    expect(s).toBe(4);
    expect(zoomOutScale(0.3)).toBe(0.25);
    expect(pdfPageSlotSize(612, 792, 0)).toEqual({ width: 1, height: 1 });
    expect(pageNumberFromScrollTops(788, [0, 800, 1600])).toBe(2);
    expect(pageNumberFromScrollTops(787, [0, 800, 1600])).toBe(1);
    expect(pageNumberFromScrollTops(5, [])).toBe(1);
  });

  it('builds only the slots near the view, with the room of the others kept', () => {
    const h = 600;
    const step = h + PDF_COLUMN_GAP;
    const full = 2 * PDF_COLUMN_PADDING + 500 * step - PDF_COLUMN_GAP;
    // [scroll offset, view height, pages, overscan] -> first and last slot built
    const cases: [number, number, number, number, number, number][] = [
      [0, 480, 500, 0, 1, 1],
      [0, 480, 500, 960, 1, 3],
      // page 251's top at the view's top, and one pixel below it (a slot counts with the gap after it)
      [PDF_COLUMN_PADDING + step * 250, 480, 500, 0, 251, 251],
      [PDF_COLUMN_PADDING + step * 250 - 1, 480, 500, 0, 250, 251],
      [step * 250, 480, 500, 960, 249, 253],
      [full - 480, 480, 500, 960, 498, 500],
      [full * 3, 480, 500, 960, 500, 500],
      [0, 480, 1, 960, 1, 1],
      [-50, 0, 500, 0, 1, 1],
    ];
    for (const [top, view, count, overscan, first, last] of cases) {
      const w = pdfSlotWindow(top, view, h, count, overscan);
      expect([w.first, w.last], `${top} ${view} ${count} ${overscan}`).toEqual([first, last]);
      // The padding and the built slots take the height of the whole column, and slot `first` starts where it would.
      expect(w.before + (last - first + 1) * step - PDF_COLUMN_GAP + w.after).toBe(2 * PDF_COLUMN_PADDING + count * step - PDF_COLUMN_GAP);
      expect(w.before).toBe(pdfPageTop(first, h));
    }
    expect(pdfSlotWindow(0, 480, h, 0)).toMatchObject({ first: 1, last: 0 });
    // The page under the offset is the one every slot's top would give.
    const tops = Array.from({ length: 40 }, (_, i) => pdfPageTop(i + 1, h));
    for (const top of [0, 1, step - 5, step - 4, step * 7 + 3, step * 39, step * 100])
      expect(pageNumberFromScrollOffset(top, h, 40), `${top}`).toBe(pageNumberFromScrollTops(top, tops));
  });

  it('tells a password, a corrupt file and anything else apart', () => {
    expect(classifyPdfLoadError({ name: 'PasswordException', message: 'x' }).kind).toBe('password');
    expect(classifyPdfLoadError({ name: 'X', code: 1, message: 'x' }).kind).toBe('password');
    expect(classifyPdfLoadError({ name: 'InvalidPDFException', message: 'bad' })).toEqual({ ok: false, kind: 'corrupt', message: 'bad' });
    expect(classifyPdfLoadError('boom')).toEqual({ ok: false, kind: 'unknown', message: 'Failed to load PDF' });
    expect(pdfLoadErrorMessage('password')).toBe('This PDF is password-protected. Open it in your default app to enter the password.');
    expect(pdfLoadErrorMessage('corrupt')).toBe('This PDF could not be read. The file may be corrupt or incomplete.');
  });
});

function fakeLibrary() {
  const destroyed: number[] = [];
  let opened = 0;
  const lib: PdfLibrary = {
    open(bytes) {
      const id = ++opened;
      if (bytes[0] === 0)
        return {
          promise: Promise.reject(Object.assign(new Error('Invalid PDF structure.'), { name: 'InvalidPDFException' })),
          destroy: () => {},
        };
      return {
        promise: Promise.resolve({
          numPages: 3,
          getMetadata: async () => ({ info: { Title: '  Report ', PDFFormatVersion: 'PDF-1.7' } }),
          getPage: async () => ({}),
        }),
        destroy: () => void destroyed.push(id),
      };
    },
  };
  return { lib, destroyed, opened: () => opened };
}

describe('document cache', () => {
  const file = (name: string, size = 10, modified = 1) => ({ name, path: `/d/${name}`, size, modified });

  it('shares one open, keeps eight idle documents and reads the information', async () => {
    const f = fakeLibrary();
    const cache = new PdfDocumentCache(
      async () => f.lib,
      async () => new Uint8Array([1, 2]),
    );
    const [a, b] = await Promise.all([cache.acquire(file('a.pdf')), cache.acquire(file('a.pdf'))]);
    expect(f.opened()).toBe(1);
    expect(a.ok && a.info).toEqual({ pageCount: 3, title: 'Report', pdfVersion: 'PDF 1.7' });
    if (a.ok) a.release();
    if (a.ok) a.release();
    expect(cache.warmKeys()).toEqual([]);
    if (b.ok) b.release();
    expect(cache.warmKeys()).toEqual([pdfContentKey(file('a.pdf'))]);
    for (const n of ['b', 'c', 'd', 'e', 'f', 'g', 'h', 'i']) {
      const l = await cache.acquire(file(`${n}.pdf`));
      if (l.ok) l.release();
    }
    expect(cache.size).toBe(8);
    expect(f.destroyed).toEqual([1]);
    expect(cache.warmKeys()[0]).toBe(pdfContentKey(file('b.pdf')));
  });

  it('gives a path announced without its listing the same document as its full entry', async () => {
    const f = fakeLibrary();
    const stat = vi.fn(async (path: string) =>
      path === '/d/gone.pdf' ? Promise.reject(new Error('File does not exist')) : { size: 10, modified: 1 },
    );
    const cache = new PdfDocumentCache(
      async () => f.lib,
      async () => new Uint8Array([1]),
      stat,
    );
    // The preview's bare entry and the metadata's full one, at once: one open.
    const [bare, full] = await Promise.all([cache.acquire({ name: 'a.pdf', path: '/d/a.pdf' }), cache.acquire(file('a.pdf'))]);
    expect(f.opened()).toBe(1);
    expect(bare.ok && full.ok && bare.pdf === full.pdf).toBe(true);
    expect(stat).toHaveBeenCalledTimes(1);
    // A file changed since: the bare entry gets the new version, not the warm old one.
    if (bare.ok) bare.release();
    if (full.ok) full.release();
    stat.mockResolvedValueOnce({ size: 12, modified: 2 });
    const changed = await cache.acquire({ name: 'a.pdf', path: '/d/a.pdf' });
    expect(f.opened()).toBe(2);
    if (changed.ok) changed.release();
    // Without an answer the entry is opened as it is.
    expect((await cache.acquire({ name: 'gone.pdf', path: '/d/gone.pdf' })).ok).toBe(true);
    expect(f.opened()).toBe(3);
  });

  it('destroys a superseded version once it is given back, and never warms a large one', async () => {
    const f = fakeLibrary();
    let bytes = new Uint8Array([1]);
    const cache = new PdfDocumentCache(
      async () => f.lib,
      async () => bytes,
    );
    const old = await cache.acquire(file('a.pdf', 10, 1));
    await cache.acquire(file('a.pdf', 11, 2)).then((l) => l.ok && l.release());
    expect(f.destroyed).toEqual([]);
    if (old.ok) old.release();
    expect(f.destroyed).toEqual([1]);
    bytes = new Uint8Array(49 * 1024 * 1024).fill(1);
    const big = await cache.acquire(file('big.pdf'));
    if (big.ok) big.release();
    expect(f.destroyed).toEqual([1, 3]);
    bytes = new Uint8Array([0]);
    expect(await cache.acquire(file('bad.pdf'))).toEqual({ ok: false, kind: 'corrupt', message: 'Invalid PDF structure.' });
  });
});

describe('PDF thumbnails', () => {
  afterEach(() => resetPdfThumbnailMemo());

  const drawing = { width: 2, height: 1 };
  function deps(stored: string | null, o: { saveFails?: boolean } = {}) {
    // The JPEG comes only when the test lets it (the worker encodes after it sent the drawing).
    let encodeNow!: () => void;
    const encodeGate = new Promise<void>((r) => (encodeNow = r));
    const d: PdfThumbnailDeps & { saves: unknown[]; commands: unknown[]; encodeNow(): void } = {
      saves: [],
      commands: [],
      encodeNow: () => encodeNow(),
      invoke: vi.fn(async (cmd: string, args: Record<string, unknown>) => {
        d.commands.push([cmd, args]);
        return stored;
      }),
      fileUrl: (p) => `file:${p}`,
      draw: vi.fn(async () => ({ drawn: drawing, jpeg: encodeGate.then(() => new Uint8Array([0, 1, 2])) })),
      save: async (w) => {
        d.saves.push({ ...w, bytes: [...w.bytes] });
        if (o.saveFails) throw new Error('disk full');
        return '/cache/t.jpg';
      },
    };
    return d;
  }
  const pdf = { name: 'a.pdf', path: '/d/a.pdf', size: 5, modified: 7 };
  const settle = () => new Promise((r) => setTimeout(r, 0));

  it('shows a stored picture without rendering, else shows the drawing before it is encoded, then stores and remembers it', async () => {
    const hit = deps('/cache/old.jpg');
    expect(await loadPdfThumbnail(pdf, 256, 80, true, hit)).toEqual({ ok: true, src: 'file:/cache/old.jpg' });
    expect(hit.draw).not.toHaveBeenCalled();
    resetPdfThumbnailMemo();

    const miss = deps(null);
    const [a, b] = await Promise.all([loadPdfThumbnail(pdf, 256, 0, true, miss), loadPdfThumbnail(pdf, 256, 0, true, miss)]);
    // Shown as drawn while the encoder has not run: a tile mounted meanwhile gets the same drawing.
    expect(a).toEqual({ ok: true, drawn: drawing });
    expect(b).toEqual(a);
    expect(miss.saves).toEqual([]);
    expect(await loadPdfThumbnail(pdf, 256, 0, true, miss)).toEqual({ ok: true, drawn: drawing });
    miss.encodeNow();
    await settle();
    expect(await loadPdfThumbnail(pdf, 256, 0, true, miss)).toEqual({ ok: true, src: 'file:/cache/t.jpg' });
    expect(miss.commands).toEqual([['try_resolve_pdf_thumbnail_cmd', { path: '/d/a.pdf', size: 256, quality: 0 }]]);
    expect(miss.draw).toHaveBeenCalledTimes(1);
    expect(miss.draw).toHaveBeenCalledWith(pdf, 256, 0.01);
    expect(miss.saves).toEqual([{ path: '/d/a.pdf', size: 256, quality: 0, bytes: [0, 1, 2] }]);
    expect(await loadPdfThumbnail(pdf, 128, 80, false, miss)).toEqual({ ok: false });
  });

  it('forgets a drawing that cannot be stored, so that the next tile draws it again', async () => {
    const d = deps(null, { saveFails: true });
    expect(await loadPdfThumbnail(pdf, 256, 80, true, d)).toEqual({ ok: true, drawn: drawing });
    d.encodeNow();
    await settle();
    expect(getPdfThumbnailPicture(pdfThumbnailRenderKey(pdf, 256, 80))).toBeUndefined();
    expect(await loadPdfThumbnail(pdf, 256, 80, true, d)).toEqual({ ok: true, drawn: drawing });
    expect(d.draw).toHaveBeenCalledTimes(2);
  });

  it('converts qualities', () => {
    expect(encoderQuality(80)).toBe(0.8);
    expect(encoderQuality(300)).toBe(1);
  });
});

describe('page drawing', () => {
  // A document whose pages finish drawing only when the test says so.
  function slowDocument() {
    const log: string[] = [];
    const finish = new Map<number, () => void>();
    const pdf = {
      numPages: 9,
      getMetadata: async () => undefined,
      getPage: async (n: number) => ({
        getViewport: ({ scale }: { scale: number }) => ({ width: 100 * scale, height: 100 * scale }),
        render: () => {
          log.push(`draw ${n}`);
          let reject!: (e: Error) => void;
          const promise = new Promise<void>((res, rej) => {
            finish.set(n, res);
            reject = rej;
          });
          return { promise, cancel: () => reject(new Error('cancelled')) };
        },
      }),
    };
    const canvas = () => ({ width: 0, height: 0, style: {}, getContext: () => ({}) }) as unknown as HTMLCanvasElement;
    const settle = () => new Promise((r) => setTimeout(r, 0));
    return { pdf, log, finish, canvas, settle };
  }

  it('draws one page of a document at a time, the lowest waiting page first', async () => {
    const d = slowDocument();
    const p3 = renderPdfPage(d.pdf, 3, d.canvas(), 1);
    const p2 = renderPdfPage(d.pdf, 2, d.canvas(), 1);
    const p1 = renderPdfPage(d.pdf, 1, d.canvas(), 1);
    const p5 = renderPdfPage(d.pdf, 5, d.canvas(), 1);
    await d.settle();
    expect(d.log).toEqual(['draw 3']);
    d.finish.get(3)!();
    expect(await p3.promise).toEqual({ width: 100, height: 100 });
    await d.settle();
    expect(d.log).toEqual(['draw 3', 'draw 1']);
    // A waiting page that is cancelled gives up its place; a cancelled drawing hands the turn on.
    p2.cancel();
    expect(await p2.promise).toEqual({ width: 0, height: 0 });
    p1.cancel();
    expect(await p1.promise).toEqual({ width: 0, height: 0 });
    await d.settle();
    expect(d.log).toEqual(['draw 3', 'draw 1', 'draw 5']);
    // Another document does not wait for this one.
    const other = slowDocument();
    void renderPdfPage(other.pdf, 4, other.canvas(), 1);
    await other.settle();
    expect(other.log).toEqual(['draw 4']);
    d.finish.get(5)!();
    expect(await p5.promise).toEqual({ width: 100, height: 100 });
  });
});

// @vitest-environment jsdom
// jsdom: its XML reader keeps prefixed attributes such as r:id, which the slide relationships need.
import { describe, expect, it } from 'vitest';
import JSZip from 'jszip';
import pptxgen from 'pptxgenjs';
import { PptxPreviewSession, slideLayout } from './pptx-session.svelte';
import { SlideRenderer } from './slide-renderer';

async function deck(): Promise<Uint8Array> {
  const pres = new pptxgen();
  pres.layout = 'LAYOUT_WIDE';
  const s = pres.addSlide();
  s.background = { color: '1F3A93' };
  s.addShape(pres.ShapeType.rect, { x: 1, y: 1, w: 2, h: 1, fill: { color: 'F5A623' } });
  s.addText('Hello slide', { x: 1, y: 3, w: 4, h: 1, fontSize: 24, color: 'FFFFFF' });
  pres.addSlide();
  return (await pres.write({ outputType: 'uint8array' })) as Uint8Array;
}

// Records what the renderer draws, in slide pixels.
function recordingCanvas(width: number, height: number) {
  const ops: { op: string; fill?: string; args?: unknown[] }[] = [];
  let fillStyle = '';
  const ctx = new Proxy({} as Record<string, unknown>, {
    get: (_t, name: string) => {
      if (name === 'fillStyle') return fillStyle;
      if (name === 'measureText') return (s: string) => ({ width: s.length * 10 });
      return (...args: unknown[]) => ops.push({ op: name, fill: fillStyle, args });
    },
    set: (_t, name: string, value) => {
      if (name === 'fillStyle') fillStyle = value;
      return true;
    },
  });
  return { canvas: { width, height, getContext: () => ctx } as unknown as HTMLCanvasElement, ops };
}

describe('presentation renderer', () => {
  it('reads the slide size and slides in order, and draws background, shape and text', async () => {
    const r = new SlideRenderer();
    expect(await r.load(await deck())).toBe(2);
    expect(Math.round(r.slideWidth)).toBe(1280);
    expect(Math.round(r.slideHeight)).toBe(720);
    const { canvas, ops } = recordingCanvas(640, 360);
    await r.renderSlide(0, canvas);
    expect(ops.find((o) => o.op === 'fillRect')?.fill?.toLowerCase()).toBe('#1f3a93');
    const shape = ops.find((o) => o.op === 'fill' && o.fill?.toLowerCase() === '#f5a623');
    expect(shape).toBeTruthy();
    const rect = ops.find((o) => o.op === 'rect')?.args as number[];
    expect(rect.map(Math.round)).toEqual([96, 96, 192, 96]);
    const text = ops
      .filter((o) => o.op === 'fillText')
      .map((o) => o.args![0])
      .join('');
    expect(text).toBe('Hello slide');
    r.destroy();
  });

  it('a package without presentation.xml keeps 1280 × 720; one without slides fails the session', async () => {
    const zip = new JSZip();
    zip.file('ppt/slides/slide1.xml', '<p:sld xmlns:p="p"><p:cSld><p:spTree/></p:cSld></p:sld>');
    const r = new SlideRenderer();
    expect(await r.load(await zip.generateAsync({ type: 'uint8array' }))).toBe(1);
    expect([r.slideWidth, r.slideHeight]).toEqual([1280, 720]);

    const empty = new JSZip();
    empty.file('ppt/presentation.xml', '<p:presentation xmlns:p="p"><p:sldSz cx="9144000" cy="6858000"/></p:presentation>');
    const bytes = await empty.generateAsync({ type: 'uint8array' });
    const session = new PptxPreviewSession(async () => bytes);
    await session.open('/x.pptx');
    expect(session.failed).toBe(true);
    expect(session.ready).toBe(false);
    expect(session.slideSize).toEqual({ width: 960, height: 720 });
  });

  it('steps within the slides, zooms within 0.25 to 3, and drops a load that a dispose made stale', async () => {
    const bytes = await deck();
    const session = new PptxPreviewSession(async () => bytes);
    await session.open('/d.pptx');
    expect([session.ready, session.slideCount, session.currentSlide]).toEqual([true, 2, 1]);
    session.previousSlide();
    expect(session.currentSlide).toBe(1);
    session.nextSlide();
    session.nextSlide();
    expect(session.currentSlide).toBe(2);
    for (let i = 0; i < 10; i++) session.zoomIn();
    expect(session.scale).toBe(3);
    session.fitSlide();
    expect(session.scale).toBe(1);

    let release!: (b: Uint8Array) => void;
    const slow = new PptxPreviewSession(() => new Promise((r) => (release = r)));
    const opening = slow.open('/s.pptx');
    slow.dispose();
    release(bytes);
    await opening;
    expect(slow.ready).toBe(false);
  });

  it.each([
    [1328, 768, 1280, 720, 1, 1280, 720],
    [700, 2000, 1280, 720, 1, 652, 367],
    [10, 10, 1280, 720, 2, 2, 1],
    [0, 0, 1280, 720, 0.25, 1, 1],
  ])('host %d×%d', (w, h, sw, sh, scale, cw, ch) => {
    expect(slideLayout(w, h, sw, sh, scale)).toEqual({ cssWidth: cw, cssHeight: ch });
  });
});

// The image preview's arithmetic, toolbar table, session, editability and the editor's pure parts.
import { describe, expect, it } from 'vitest';
import { APPROVED_COMMANDS } from '$plugins/host/permissions';
import { BUILTIN_ALLOWED_COMMANDS } from '$plugins/host/plugin-api';
import { isEditableImage } from './index';
import { ImagePreviewSession } from './image-session.svelte';
import { resolveImageToolbarContribution } from './image-toolbar.logic';
import { clampPan, fitScale, panLimits, wheelPixels, wheelZoom, zoomInFrom, zoomOutFrom, zoomTowardPoint } from './image-zoom.logic';
import { convertInPlacePath, copyOutputPath, cropRatio, lockedHeight, PatchHistory, snapToRatio } from './image-edit.logic';
import { exifOrientation, orientationTransform, orientedSize } from './image-orientation.logic';

describe('zoom and pan', () => {
  it('steps by 1.25 within 0.25..8 and pans only past the viewport', () => {
    const steps: number[] = [];
    let z = 1;
    for (let i = 0; i < 5; i++) steps.push((z = zoomInFrom(z)));
    expect(steps.map((s) => +s.toFixed(2))).toEqual([1.25, 1.56, 1.95, 2.44, 3.05]);
    expect(zoomOutFrom(0.3)).toBe(0.25);
    expect(zoomInFrom(7.9)).toBe(8);
    // Fitted exactly: no pan; at zoom 2 on an image that fills the width, half the viewport.
    const vp = { width: 800, height: 600 };
    const fit = fitScale({ width: 1600, height: 600 }, vp);
    const fitted = { width: 1600 * fit, height: 600 * fit };
    expect(panLimits(fitted, 1, vp)).toEqual({ x: 0, y: 0 });
    expect(panLimits(fitted, 2, vp).x).toBe(400);
    expect(clampPan({ x: 999, y: -5 }, { x: 400, y: 0 })).toEqual({ x: 400, y: 0 });
    expect(fitScale({ width: 0, height: 0 }, vp)).toBe(1);
    expect(fitScale({ width: 100, height: 100 }, { width: 132, height: 132 }, 16)).toBe(1);
  });

  it('keeps the point under the pointer and reads wheel units', () => {
    const vp = { width: 800, height: 600 };
    // The centre stays where it is; a point right of it moves the image left as it grows.
    expect(zoomTowardPoint({ x: 0, y: 0 }, 1, 2, { x: 400, y: 300 }, vp)).toEqual({ x: 0, y: 0 });
    expect(zoomTowardPoint({ x: 0, y: 0 }, 1, 2, { x: 600, y: 300 }, vp)).toEqual({ x: -200, y: 0 });
    expect(wheelPixels(3, 1, 500)).toBe(48);
    expect(wheelPixels(1, 2, 0)).toBe(400);
    expect(wheelZoom(1, -100)).toBeCloseTo(Math.exp(0.08));
    expect(wheelZoom(8, -1000)).toBe(8);
  });
});

describe('toolbar, session and editability', () => {
  it('follows the destination table', () => {
    const t = (d: string, tool: 'view' | 'crop', e: boolean) => resolveImageToolbarContribution(d, tool, e);
    expect(t('embed', 'view', true).cluster).toBe('none');
    expect(t('module', 'view', true)).toEqual({ cluster: 'view-promote', showEdit: true, showZoom: true, showSaveAsCopy: false });
    expect(t('module', 'view', false).showEdit).toBe(false);
    expect(t('gallery', 'view', true).cluster).toBe('view-fullscreen');
    expect(t('page', 'crop', true)).toEqual({ cluster: 'edit-fullscreen', showEdit: false, showZoom: false, showSaveAsCopy: true });
    expect(t('module', 'crop', true).cluster).toBe('none');
  });

  it('forwards to the bound controls, consumes a pending tool once and keeps a dirty session', () => {
    const s = new ImagePreviewSession();
    const calls: string[] = [];
    s.zoomIn();
    const unbind = s.bindControls({
      changeTool: (t) => calls.push(`tool ${t}`),
      save: (c) => void calls.push(`save ${c}`),
      cancel: () => void calls.push('cancel'),
      zoomIn: () => calls.push('in'),
      zoomOut: () => {},
      resetZoom: () => {},
    });
    s.zoomIn();
    s.changeTool('crop');
    expect(s.editor).toBeUndefined();
    s.currentTool = 'crop';
    s.editor?.onSave?.();
    unbind();
    s.zoomIn();
    expect(calls).toEqual(['in', 'tool crop', 'save false']);
    // Two surfaces of one file: the File-mode one (rank 1) drives until it goes.
    const side = {
      changeTool: () => calls.push('side'),
      save: () => {},
      cancel: () => {},
      zoomIn: () => {},
      zoomOut: () => {},
      resetZoom: () => {},
    };
    const file = { ...side, changeTool: () => calls.push('file') };
    const offSide = s.bindControls(side, 0);
    const offFile = s.bindControls(file, 1);
    s.bindControls(side, 0)();
    s.changeTool('crop');
    expect(s.drives(file)).toBe(true);
    offFile();
    s.changeTool('crop');
    expect(s.drives(side)).toBe(true);
    offSide();
    expect(calls.slice(-2)).toEqual(['file', 'side']);
    s.setPendingFirstTool();
    expect(s.consumePendingFirstTool()).toBe('annotate');
    expect(s.consumePendingFirstTool()).toBeNull();
    expect(s.retainOnRelease).toBe(false);
    s.isDirty = true;
    expect(s.retainOnRelease).toBe(true);
  });

  it('keeps the commands that write images out of what community plugins may call', () => {
    for (const cmd of ['crop_image_cmd', 'resize_image_cmd', 'convert_image_cmd', 'save_edited_image_cmd', 'save_pdf_thumbnail_cmd']) {
      expect(APPROVED_COMMANDS.has(cmd)).toBe(false);
      expect(BUILTIN_ALLOWED_COMMANDS.includes(cmd)).toBe(false);
    }
  });

  it('edits 6000 × 6000 but not 6001 × 10, and an unknown size until loaded', () => {
    const f = { name: 'a.PNG', path: '/a.PNG' };
    expect(isEditableImage(f, { raw: { Width: 6000, Height: 6000 } })).toBe(true);
    expect(isEditableImage(f, { raw: { Width: 6001, Height: 10 } })).toBe(false);
    expect(isEditableImage(f, { raw: {} })).toBe(true);
    expect(isEditableImage({ name: 'a.heic', path: '/a.heic' })).toBe(false);
  });
});

describe('editor', () => {
  it('names copies without replacing an earlier one, and converts beside the file', async () => {
    const taken = new Set(['/p/photo_edited.webp', '/p/photo_edited 2.webp']);
    expect(await copyOutputPath('/p/photo.jpg', 'webp', async (p) => taken.has(p))).toBe('/p/photo_edited 3.webp');
    expect(await copyOutputPath('/p/photo.jpg', 'jpg', async () => false)).toBe('/p/photo_edited.jpg');
    expect(convertInPlacePath('/p/photo.jpg', 'webp')).toBe('/p/photo.webp');
  });

  it('computes ratios, locked sizes and snapped rectangles', () => {
    expect(cropRatio('16:9', 'portrait', 16, 9)).toBeCloseTo(9 / 16);
    expect(cropRatio('custom', 'landscape', 4, 0)).toBeNull();
    expect(lockedHeight(500, 1000 / 750)).toBe(375);
    expect(Math.round(10 / (21 / 9))).toBe(4);
    const r = snapToRatio({ x: 0, y: 0, width: 1000, height: 750 }, 1, 1000, 750);
    expect(r).toEqual({ x: 125, y: 0, width: 750, height: 750 });
  });

  it('bounds the annotation history by bytes and drops a change too large to keep', () => {
    const h = new PatchHistory<string>(100);
    const patch = (n: string, bytes: number) => ({ rect: { x: 0, y: 0, width: 1, height: 1 }, before: `${n}-`, after: `${n}+`, bytes });
    h.record(patch('a', 40));
    h.record(patch('b', 40));
    h.record(patch('c', 40));
    expect(h.bytes).toBe(80);
    expect(h.undoCount).toBe(2);
    expect(h.undo()?.before).toBe('c-');
    expect(h.canRedo).toBe(true);
    h.record(patch('d', 10));
    expect(h.canRedo).toBe(false);
    expect(h.bytes).toBe(50);
    // A 6000 × 6000 layer at twice the size is 576 MB per copy: never held.
    expect(new PatchHistory().fits({ x: 0, y: 0, width: 12000, height: 12000 })).toBe(false);
    h.record(patch('huge', 1000));
    expect(h.canUndo).toBe(false);
    expect(h.bytes).toBe(0);
  });
});

describe('orientation of PNG and WebP', () => {
  const tiff = (value: number, little: boolean) => {
    const b = new DataView(new ArrayBuffer(26));
    b.setUint16(0, little ? 0x4949 : 0x4d4d);
    b.setUint16(2, 42, little);
    b.setUint32(4, 8, little);
    b.setUint16(8, 1, little);
    b.setUint16(10, 0x0112, little);
    b.setUint16(12, 3, little);
    b.setUint32(14, 1, little);
    b.setUint16(18, value, little);
    return new Uint8Array(b.buffer);
  };
  const ascii = (t: string) => [...t].map((c) => c.charCodeAt(0));
  const png = (chunks: [string, Uint8Array][]) => {
    const out = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];
    for (const [type, data] of chunks) out.push(0, 0, (data.length >> 8) & 255, data.length & 255, ...ascii(type), ...data, 0, 0, 0, 0);
    return new Uint8Array(out);
  };
  const webp = (exif: Uint8Array) => {
    const vp8 = new Uint8Array(5);
    const chunk = (type: string, data: Uint8Array) => [
      ...ascii(type),
      data.length & 255,
      data.length >> 8,
      0,
      0,
      ...data,
      ...(data.length & 1 ? [0] : []),
    ];
    const body = [...ascii('WEBP'), ...chunk('VP8 ', vp8), ...chunk('EXIF', exif)];
    return new Uint8Array([...ascii('RIFF'), body.length & 255, body.length >> 8, 0, 0, ...body]);
  };
  const ihdr = new Uint8Array(13);
  const idat = new Uint8Array(3);

  it('reads the tag where the native decoder does, and 1 for anything else', () => {
    expect(
      exifOrientation(
        png([
          ['IHDR', ihdr],
          ['eXIf', tiff(6, false)],
          ['IDAT', idat],
          ['IEND', new Uint8Array()],
        ]),
      ),
    ).toBe(6);
    expect(
      exifOrientation(
        png([
          ['IHDR', ihdr],
          ['eXIf', tiff(8, true)],
          ['IDAT', idat],
          ['IEND', new Uint8Array()],
        ]),
      ),
    ).toBe(8);
    // One after the image data is not read by the native decoder either: the picture stays as stored.
    expect(
      exifOrientation(
        png([
          ['IHDR', ihdr],
          ['IDAT', idat],
          ['eXIf', tiff(8, true)],
          ['IEND', new Uint8Array()],
        ]),
      ),
    ).toBe(1);
    expect(
      exifOrientation(
        png([
          ['IHDR', ihdr],
          ['IDAT', idat],
          ['IEND', new Uint8Array()],
        ]),
      ),
    ).toBe(1);
    // After an odd-sized chunk (padded), with and without the JPEG segment's "Exif\0\0" in front.
    expect(exifOrientation(webp(tiff(3, true)))).toBe(3);
    expect(exifOrientation(webp(new Uint8Array([...ascii('Exif'), 0, 0, ...tiff(7, false)])))).toBe(7);
    expect(exifOrientation(webp(tiff(9, true)))).toBe(1);
    expect(
      exifOrientation(
        png([
          ['IHDR', ihdr],
          ['eXIf', tiff(6, false).subarray(0, 15)],
        ]),
      ),
    ).toBe(1);
    expect(exifOrientation(new Uint8Array([0xff, 0xd8, 0xff]))).toBe(1);
  });

  it('swaps the sides of the quarter turns and maps the stored corners where each tag puts them', () => {
    expect(orientedSize(900, 1200, 6)).toEqual({ width: 1200, height: 900 });
    expect(orientedSize(900, 1200, 3)).toEqual({ width: 900, height: 1200 });
    // Where the stored top-left pixel centre (0.5, 0.5) of a 4 × 2 picture lands upright.
    const at = (o: number) => {
      const [a, b, c, d, e, f] = orientationTransform(4, 2, o);
      return [a * 0.5 + c * 0.5 + e, b * 0.5 + d * 0.5 + f];
    };
    expect([1, 2, 3, 4, 5, 6, 7, 8].map(at)).toEqual([
      [0.5, 0.5],
      [3.5, 0.5],
      [3.5, 1.5],
      [0.5, 1.5],
      [0.5, 0.5],
      [1.5, 0.5],
      [1.5, 3.5],
      [0.5, 3.5],
    ]);
  });
});

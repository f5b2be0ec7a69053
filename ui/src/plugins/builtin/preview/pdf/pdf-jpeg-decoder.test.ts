// The JPEG decoder stand-in of the grid pictures' worker: the frame read from real JPEGs (made by
// ImageMagick here), the size a picture is decoded at, what it asks the engine for, and what it
// refuses so that the library decodes the picture itself.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, afterEach, describe, expect, it, vi } from 'vitest';
import { BlobJpegDecoder, decodeSize, installJpegDecoder, readJpegFrame, setJpegDecodeLimit } from './pdf-jpeg-decoder';

const dir = mkdtempSync(join(tmpdir(), 'korvel-jpeg-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));
function jpeg(name: string, ...args: string[]): Uint8Array {
  const out = join(dir, name);
  execFileSync('convert', ['-size', '300x200', 'gradient:red-blue', ...args, out]);
  return new Uint8Array(readFileSync(out));
}

describe('readJpegFrame', () => {
  it.each([
    ['rgb.jpg', [], 3],
    ['gray.jpg', ['-colorspace', 'Gray', '-type', 'Grayscale'], 1],
    ['cmyk.jpg', ['-colorspace', 'CMYK'], 4],
    ['progressive.jpg', ['-interlace', 'JPEG'], 3],
  ])('reads the size and components of %s', (name, args, components) => {
    expect(readJpegFrame(jpeg(name, ...(args as string[])))).toEqual({ width: 300, height: 200, components });
  });

  it('reads past an EXIF block, and finds no frame in what is not a JPEG or is cut short', () => {
    const tagged = join(dir, 'tagged.jpg');
    execFileSync('convert', ['-size', '30x20', 'xc:red', tagged]);
    execFileSync('exiftool', ['-q', '-n', '-Orientation=6', '-overwrite_original', tagged]);
    expect(readJpegFrame(new Uint8Array(readFileSync(tagged)))).toEqual({ width: 30, height: 20, components: 3 });
    const whole = jpeg('cut.jpg');
    expect(readJpegFrame(whole.subarray(0, 20))).toBeNull();
    expect(readJpegFrame(new Uint8Array([0x89, 0x50, 0x4e, 0x47]))).toBeNull();
    expect(readJpegFrame(new Uint8Array([]))).toBeNull();
  });
});

describe('decodeSize', () => {
  it.each([
    [{ width: 1600, height: 1200 }, 512, { width: 512, height: 384 }],
    [{ width: 1200, height: 1600 }, 512, { width: 384, height: 512 }],
    [{ width: 300, height: 200 }, 512, { width: 300, height: 200 }],
    [{ width: 5000, height: 3 }, 512, { width: 512, height: 1 }],
    [{ width: 1600, height: 1200 }, Infinity, { width: 1600, height: 1200 }],
  ])('decodes %o under %d at %o', (frame, limit, size) => {
    expect(decodeSize(frame, limit)).toEqual(size);
  });
});

describe('BlobJpegDecoder', () => {
  afterEach(() => {
    vi.unstubAllGlobals();
    setJpegDecodeLimit(Infinity);
  });
  const engine = () => {
    const calls: { blob: Blob; options: ImageBitmapOptions }[] = [];
    vi.stubGlobal(
      'createImageBitmap',
      vi.fn(async (blob: Blob, options: ImageBitmapOptions) => {
        calls.push({ blob, options });
        return { width: options.resizeWidth ?? 300, height: options.resizeHeight ?? 200, close: vi.fn() };
      }),
    );
    return calls;
  };

  it('asks the engine for the picture scaled down to the limit, unturned and unconverted, and gives its size as the display size', async () => {
    const calls = engine();
    setJpegDecodeLimit(150);
    const { image } = await new BlobJpegDecoder({ data: jpeg('big.jpg'), type: 'image/jpeg' }).decode();
    expect(calls[0].blob.type).toBe('image/jpeg');
    expect(calls[0].options).toMatchObject({ resizeWidth: 150, resizeHeight: 100, imageOrientation: 'none', colorSpaceConversion: 'none' });
    expect(image).toMatchObject({ width: 150, height: 100, displayWidth: 150, displayHeight: 100 });
    // Within the limit, at its own size.
    setJpegDecodeLimit(1000);
    await new BlobJpegDecoder({ data: jpeg('big.jpg'), type: 'image/jpeg' }).decode();
    expect(calls[1].options.resizeWidth).toBeUndefined();
  });

  it('refuses CMYK, other types and pictures the engine gives back at another size, so that the library decodes them', async () => {
    const calls = engine();
    await expect(new BlobJpegDecoder({ data: jpeg('c.jpg', '-colorspace', 'CMYK'), type: 'image/jpeg' }).decode()).rejects.toThrow();
    await expect(new BlobJpegDecoder({ data: jpeg('p.jpg'), type: 'image/bmp' }).decode()).rejects.toThrow();
    expect(calls).toHaveLength(0);
    const close = vi.fn();
    vi.stubGlobal(
      'createImageBitmap',
      vi.fn(async () => ({ width: 10, height: 10, close })),
    );
    await expect(new BlobJpegDecoder({ data: jpeg('p.jpg'), type: 'image/jpeg' }).decode()).rejects.toThrow();
    expect(close).toHaveBeenCalled();
    expect(await BlobJpegDecoder.isTypeSupported('image/jpeg')).toBe(true);
    expect(await BlobJpegDecoder.isTypeSupported('image/bmp')).toBe(false);
  });

  it('is installed only where the thread has no decoder of its own and the engine can decode a Blob', () => {
    const own = class {};
    const scope: Record<string, unknown> = { ImageDecoder: own, createImageBitmap: () => {}, Blob };
    expect(installJpegDecoder(scope)).toBe(false);
    expect(scope.ImageDecoder).toBe(own);
    expect(installJpegDecoder({ Blob })).toBe(false);
    const bare: Record<string, unknown> = { createImageBitmap: () => {}, Blob };
    expect(installJpegDecoder(bare)).toBe(true);
    expect(bare.ImageDecoder).toBe(BlobJpegDecoder);
  });
});

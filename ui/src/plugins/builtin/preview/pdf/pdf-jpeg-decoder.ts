// JPEG pictures inside PDFs, decoded by the engine's own image decoder instead of the library's
// JavaScript one (a 1600×1200 photo: a few milliseconds against 250-500 ms), at no more than the size
// the grid picture needs.
//
// The library decodes a JPEG with the platform's `ImageDecoder` when the thread has one, and this web
// engine has none; so the grid pictures' worker installs this small stand-in under that name before the
// library loads. It offers JPEG only and decodes through `createImageBitmap` on a Blob. The library
// itself hands over only what a plain decoder draws right: pictures without a soft mask or mask, without
// a Decode array, in gray or RGB colour (CMYK, and RGB stored without the colour transform, stay with
// its own decoder), with their EXIF block blanked so that no orientation tag turns them. Anything this
// stand-in refuses or fails at makes the library fall back to its own decoder, so a picture is never lost.
//
// The decoded bitmap's size is handed back as its display size, which the library then uses as the
// picture's size in pixels, so a picture decoded smaller is drawn over the same area of the page.

/** The longest side, in pixels, a picture is decoded at; a larger one is decoded scaled down. */
let decodeLimit = Infinity;

/** Sets the longest side pictures are decoded at from now on (Infinity: their own size). */
export function setJpegDecodeLimit(pixels: number): void {
  decodeLimit = pixels > 0 ? pixels : Infinity;
}

export interface JpegFrame {
  width: number;
  height: number;
  components: number;
}

/** The size and component count of a baseline or progressive JPEG, or null when it has no such frame. */
export function readJpegFrame(data: Uint8Array): JpegFrame | null {
  if (data.length < 4 || data[0] !== 0xff || data[1] !== 0xd8) return null;
  let at = 2;
  while (at + 4 <= data.length) {
    if (data[at] !== 0xff) return null;
    const marker = data[at + 1];
    if (marker === 0xff) {
      at++; // fill byte
      continue;
    }
    if (marker === 0x01 || (marker >= 0xd0 && marker <= 0xd8)) {
      at += 2;
      continue;
    }
    const length = (data[at + 2] << 8) | data[at + 3];
    if (marker === 0xc0 || marker === 0xc1 || marker === 0xc2) {
      if (at + 10 > data.length) return null;
      const height = (data[at + 5] << 8) | data[at + 6];
      const width = (data[at + 7] << 8) | data[at + 8];
      const components = data[at + 9];
      return width > 0 && height > 0 ? { width, height, components } : null;
    }
    // Any other frame type (lossless, arithmetic), or the scan with no frame before it.
    if ((marker >= 0xc3 && marker <= 0xcf && marker !== 0xc4 && marker !== 0xc8 && marker !== 0xcc) || marker === 0xda) return null;
    if (length < 2) return null;
    at += 2 + length;
  }
  return null;
}

/** The size a `frame` is decoded at under `limit`: its own, or scaled down with its proportions kept. */
export function decodeSize(frame: { width: number; height: number }, limit: number): { width: number; height: number } {
  const scale = Math.min(1, limit / Math.max(frame.width, frame.height));
  if (scale >= 1) return { width: frame.width, height: frame.height };
  return { width: Math.max(1, Math.round(frame.width * scale)), height: Math.max(1, Math.round(frame.height * scale)) };
}

interface DecoderInit {
  data: Uint8Array;
  type: string;
  desiredWidth?: number;
  desiredHeight?: number;
}

/** The part of the platform's `ImageDecoder` the library uses, for JPEG. */
export class BlobJpegDecoder {
  static isTypeSupported(type: string): Promise<boolean> {
    return Promise.resolve(type === 'image/jpeg' && typeof createImageBitmap === 'function');
  }

  #init: DecoderInit | null;

  constructor(init: DecoderInit) {
    this.#init = init;
  }

  async decode(): Promise<{ image: ImageBitmap; complete: boolean }> {
    const init = this.#init;
    if (!init || init.type !== 'image/jpeg') throw new Error('Only JPEG is decoded here');
    const frame = readJpegFrame(init.data);
    if (!frame || (frame.components !== 1 && frame.components !== 3)) throw new Error('Not a gray or RGB JPEG');
    let limit = decodeLimit;
    if (init.desiredWidth && init.desiredHeight) limit = Math.min(limit, Math.max(init.desiredWidth, init.desiredHeight));
    const size = decodeSize(frame, limit);
    const options: ImageBitmapOptions = {
      imageOrientation: 'none' as ImageOrientation,
      colorSpaceConversion: 'none',
      premultiplyAlpha: 'none',
    };
    if (size.width !== frame.width || size.height !== frame.height) {
      options.resizeWidth = size.width;
      options.resizeHeight = size.height;
      options.resizeQuality = 'high';
    }
    const image = await createImageBitmap(new Blob([init.data as BlobPart], { type: 'image/jpeg' }), options);
    if (image.width !== size.width || image.height !== size.height) {
      image.close();
      throw new Error('The decoded picture has another size');
    }
    // Read by the library as the picture's size in pixels.
    Object.assign(image, { displayWidth: image.width, displayHeight: image.height });
    return { image, complete: true };
  }

  close(): void {
    this.#init = null;
  }
}

/** Puts the stand-in where the library looks for the platform's decoder, unless the platform has one. */
export function installJpegDecoder(scope: Record<string, unknown> = globalThis as unknown as Record<string, unknown>): boolean {
  if (typeof scope.ImageDecoder !== 'undefined') return false;
  if (typeof scope.createImageBitmap !== 'function' || typeof scope.Blob !== 'function') return false;
  scope.ImageDecoder = BlobJpegDecoder;
  return true;
}

// The EXIF orientation of the pictures whose tag the web view does not apply (PNG and WebP), read
// where the native decoder reads it (a PNG's eXIf chunk before the image data: libvips leaves one
// after it unread, and so does the page), and the turn that draws such a picture upright, so that
// the editor works on the same upright picture as the thumbnails and the native editing commands.

/** The orientation (1 to 8) that a PNG's eXIf chunk before its IDAT or a WebP's EXIF chunk states; 1 when none. */
export function exifOrientation(bytes: Uint8Array): number {
  const tiff = pngExif(bytes) ?? webpExif(bytes);
  return tiff ? tiffOrientation(tiff) : 1;
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

function tag(bytes: Uint8Array, at: number): string {
  return String.fromCharCode(bytes[at], bytes[at + 1], bytes[at + 2], bytes[at + 3]);
}

function pngExif(bytes: Uint8Array): Uint8Array | null {
  if (bytes.length < 8 || PNG_SIGNATURE.some((b, i) => bytes[i] !== b)) return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let pos = 8; pos + 8 <= bytes.length;) {
    const len = view.getUint32(pos);
    const type = tag(bytes, pos + 4);
    if (type === 'IDAT' || type === 'IEND') return null;
    if (pos + 8 + len > bytes.length) return null;
    if (type === 'eXIf') return bytes.subarray(pos + 8, pos + 8 + len);
    pos += 12 + len;
  }
  return null;
}

function webpExif(bytes: Uint8Array): Uint8Array | null {
  if (bytes.length < 12 || tag(bytes, 0) !== 'RIFF' || tag(bytes, 8) !== 'WEBP') return null;
  const view = new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
  for (let pos = 12; pos + 8 <= bytes.length;) {
    const len = view.getUint32(pos + 4, true);
    if (pos + 8 + len > bytes.length) return null;
    if (tag(bytes, pos) === 'EXIF') {
      const data = bytes.subarray(pos + 8, pos + 8 + len);
      // Some writers keep the JPEG segment's "Exif\0\0" in front of the TIFF structure.
      return tag(data, 0) === 'Exif' && data[4] === 0 && data[5] === 0 ? data.subarray(6) : data;
    }
    pos += 8 + len + (len & 1);
  }
  return null;
}

/** Tag 0x0112 of the first IFD, when it is a single SHORT of 1 to 8. */
function tiffOrientation(tiff: Uint8Array): number {
  if (tiff.length < 8) return 1;
  const little = tiff[0] === 0x49 && tiff[1] === 0x49;
  if (!little && !(tiff[0] === 0x4d && tiff[1] === 0x4d)) return 1;
  const view = new DataView(tiff.buffer, tiff.byteOffset, tiff.byteLength);
  if (view.getUint16(2, little) !== 42) return 1;
  const ifd = view.getUint32(4, little);
  if (ifd + 2 > tiff.length) return 1;
  const count = view.getUint16(ifd, little);
  for (let i = 0; i < count; i++) {
    const at = ifd + 2 + i * 12;
    if (at + 12 > tiff.length) return 1;
    if (view.getUint16(at, little) !== 0x0112) continue;
    if (view.getUint16(at + 2, little) !== 3 || view.getUint32(at + 4, little) !== 1) return 1;
    const value = view.getUint16(at + 8, little);
    return value >= 1 && value <= 8 ? value : 1;
  }
  return 1;
}

/** The upright size of a picture stored as width × height. */
export function orientedSize(width: number, height: number, orientation: number): { width: number; height: number } {
  return orientation >= 5 ? { width: height, height: width } : { width, height };
}

/**
 * The canvas transform (a, b, c, d, e, f) that draws a picture stored as width × height upright on a
 * canvas of its `orientedSize`.
 */
export function orientationTransform(width: number, height: number, orientation: number): [number, number, number, number, number, number] {
  switch (orientation) {
    case 2:
      return [-1, 0, 0, 1, width, 0];
    case 3:
      return [-1, 0, 0, -1, width, height];
    case 4:
      return [1, 0, 0, -1, 0, height];
    case 5:
      return [0, 1, 1, 0, 0, 0];
    case 6:
      return [0, 1, -1, 0, height, 0];
    case 7:
      return [0, -1, -1, 0, height, width];
    case 8:
      return [0, -1, 1, 0, 0, width];
    default:
      return [1, 0, 0, 1, 0, 0];
  }
}

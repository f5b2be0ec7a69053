// The document a grid pictures' worker draws once when it starts, before any real picture, so that
// the code every picture runs is compiled and the engine's parts it uses are started by then: the
// library's parser and display side, the drawing of text, and the decoding of a JPEG photo (which the
// worker hands to the engine, pdf-jpeg-decoder.ts). It is made in the worker itself, off the page's
// thread: the photo is encoded there from a canvas, so no picture is shipped with the code.

/** A JPEG and its size in pixels. */
export interface WarmUpPhoto {
  bytes: Uint8Array;
  width: number;
  height: number;
}

/**
 * The photo of the warm-up document: larger than twice a grid picture's side, so that it is decoded
 * scaled down as a real photo is; null where the thread cannot encode one.
 */
export async function warmUpPhoto(): Promise<WarmUpPhoto | null> {
  const width = 640;
  const height = 480;
  try {
    const canvas = new OffscreenCanvas(width, height);
    const ctx = canvas.getContext('2d');
    if (!ctx) return null;
    const fill = ctx.createLinearGradient(0, 0, width, height);
    fill.addColorStop(0, '#3366aa');
    fill.addColorStop(1, '#e0a040');
    ctx.fillStyle = fill;
    ctx.fillRect(0, 0, width, height);
    const blob = await canvas.convertToBlob({ type: 'image/jpeg', quality: 0.5 });
    if (blob.type !== 'image/jpeg') return null;
    return { bytes: new Uint8Array(await blob.arrayBuffer()), width, height };
  } catch {
    return null;
  }
}

/**
 * The warm-up document: 60 pages, each 40 lines of text in a standard font and a filled shape, page 1
 * with `photo` over its upper half. Its parse and page 1 run the parser's and the drawing's loops often
 * enough that the first real picture finds them compiled: after a one-page, one-line document, a
 * 500-page PDF took 75-115 ms to open and 60-135 ms for page 1 in this worker, after this one 20-60
 * and 35-60 ms (measured on a busy machine). A larger one (200 pages) gained nothing and slowed a
 * document opened beside it. Without the photo, each worker's first page with a photo took 350-470 ms
 * against 80-140 ms for the next ones.
 */
export function warmUpPdf(photo?: WarmUpPhoto | null): Uint8Array {
  const PAGES = 60;
  let text = 'BT /F1 11 Tf 40 750 Td 14 TL\n';
  for (let l = 0; l < 40; l++) text += `(Line ${l + 1}: the quick brown fox jumps over the lazy dog.) '\n`;
  text += 'ET\n0.2 0.4 0.8 rg 40 40 500 20 re f\n';
  const first = photo ? `q 500 0 0 375 56 380 cm /Im1 Do Q\n${text}` : text;
  const enc = new TextEncoder();
  const objects: (string | { head: string; bytes: Uint8Array })[] = [
    '<< /Type /Catalog /Pages 2 0 R >>',
    '',
    '<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>',
    `<< /Length ${text.length} >>\nstream\n${text}endstream`,
    `<< /Length ${first.length} >>\nstream\n${first}endstream`,
    photo
      ? {
          head: `<< /Type /XObject /Subtype /Image /Width ${photo.width} /Height ${photo.height} /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ${photo.bytes.length} >>\nstream\n`,
          bytes: photo.bytes,
        }
      : '<< >>',
  ];
  const kids: string[] = [];
  for (let p = 0; p < PAGES; p++) {
    const image = p === 0 && photo ? ' /XObject << /Im1 6 0 R >>' : '';
    objects.push(
      `<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents ${p === 0 ? 5 : 4} 0 R /Resources << /Font << /F1 3 0 R >>${image} >> >>`,
    );
    kids.push(`${objects.length} 0 R`);
  }
  objects[1] = `<< /Type /Pages /Kids [${kids.join(' ')}] /Count ${PAGES} >>`;
  const chunks: Uint8Array[] = [];
  let length = 0;
  const add = (part: string | Uint8Array) => {
    const bytes = typeof part === 'string' ? enc.encode(part) : part;
    chunks.push(bytes);
    length += bytes.length;
  };
  add('%PDF-1.4\n');
  const offsets: number[] = [];
  objects.forEach((body, i) => {
    offsets.push(length);
    if (typeof body === 'string') add(`${i + 1} 0 obj\n${body}\nendobj\n`);
    else {
      add(`${i + 1} 0 obj\n${body.head}`);
      add(body.bytes);
      add('\nendstream\nendobj\n');
    }
  });
  const xref = length;
  let tail = `xref\n0 ${objects.length + 1}\n0000000000 65535 f \n`;
  for (const o of offsets) tail += `${String(o).padStart(10, '0')} 00000 n \n`;
  tail += `trailer\n<< /Size ${objects.length + 1} /Root 1 0 R >>\nstartxref\n${xref}\n%%EOF\n`;
  add(tail);
  const out = new Uint8Array(length);
  let at = 0;
  for (const c of chunks) {
    out.set(c, at);
    at += c.length;
  }
  return out;
}

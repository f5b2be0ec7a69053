// The warm-up document as a reader finds it: every object where the cross-reference table says, 60
// pages, page 1 drawing the photo (a JPEG made by ffmpeg) whose bytes its stream holds unchanged; and
// text only where the worker could not encode a photo.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, describe, expect, it } from 'vitest';
import { warmUpPdf } from './pdf-warm-up';

const dir = mkdtempSync(join(tmpdir(), 'korvel-warm-up-'));
afterAll(() => rmSync(dir, { recursive: true, force: true }));

function jpeg(width: number, height: number): Uint8Array {
  const out = join(dir, `photo-${width}x${height}.jpg`);
  execFileSync('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=s=${width}x${height}`, '-frames:v', '1', out]);
  return new Uint8Array(readFileSync(out));
}

/** The objects by number, as the cross-reference table places them (latin1, byte for byte). */
function read(pdf: Uint8Array): { objects: Map<number, string>; text: string } {
  const text = Buffer.from(pdf).toString('latin1');
  const xref = Number(/startxref\n(\d+)\n%%EOF\n$/.exec(text)![1]);
  expect(text.slice(xref, xref + 5)).toBe('xref\n');
  const [head, ...rows] = text
    .slice(xref + 5)
    .split('trailer')[0]
    .trim()
    .split('\n');
  const count = Number(head.split(' ')[1]);
  expect(rows).toHaveLength(count);
  const objects = new Map<number, string>();
  rows.slice(1).forEach((row, i) => {
    const at = Number(row.slice(0, 10));
    const end = text.indexOf('\nendobj\n', at);
    expect(text.startsWith(`${i + 1} 0 obj\n`, at)).toBe(true);
    objects.set(i + 1, text.slice(at, end));
  });
  expect(text).toContain(`trailer\n<< /Size ${count} /Root 1 0 R >>`);
  return { objects, text };
}

describe('warm-up document', () => {
  it('has 60 pages of text, page 1 with the photo over its upper half', () => {
    const bytes = jpeg(640, 480);
    const { objects } = read(warmUpPdf({ bytes, width: 640, height: 480 }));
    expect(objects.get(2)).toContain('/Count 60');
    const pages = [...objects.values()].filter((o) => o.includes('/Type /Page '));
    expect(pages).toHaveLength(60);
    expect(pages[0]).toContain('/Contents 5 0 R');
    expect(pages[0]).toContain('/XObject << /Im1 6 0 R >>');
    expect(pages.slice(1).every((p) => p.includes('/Contents 4 0 R') && !p.includes('/XObject'))).toBe(true);
    expect(objects.get(5)).toContain('q 500 0 0 375 56 380 cm /Im1 Do Q');
    expect(objects.get(5)).toContain('(Line 40: the quick brown fox jumps over the lazy dog.)');
    const image = objects.get(6)!;
    expect(image).toContain(
      `/Width 640 /Height 480 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Filter /DCTDecode /Length ${bytes.length} >>`,
    );
    const start = image.indexOf('stream\n') + 7;
    expect(Buffer.from(image.slice(start, start + bytes.length), 'latin1').equals(Buffer.from(bytes))).toBe(true);
    expect(image.slice(start + bytes.length)).toBe('\nendstream');
  });

  it('is text only without a photo', () => {
    const { objects, text } = read(warmUpPdf(null));
    expect(objects.get(2)).toContain('/Count 60');
    expect(objects.get(5)).not.toContain('/Im1');
    expect(text).not.toContain('/XObject');
    for (const id of [4, 5]) {
      const body = objects.get(id)!;
      const length = Number(/\/Length (\d+)/.exec(body)![1]);
      expect(body.slice(body.indexOf('stream\n') + 7)).toHaveLength(length + 'endstream'.length);
    }
  });
});

// What the Word and PowerPoint previews read from an Office package: its embedded preview picture,
// the document properties of docProps/core.xml and docProps/app.xml, and the zoom steps the viewers share.
import type JSZip from 'jszip';

export async function openPackage(bytes: Uint8Array): Promise<JSZip> {
  const { default: Zip } = await import('jszip');
  return Zip.loadAsync(bytes);
}

const THUMBNAIL_NAMES = ['docProps/thumbnail.jpeg', 'docProps/thumbnail.jpg', 'docProps/thumbnail.png'];
const THUMBNAIL_PATTERN = /^docProps\/thumbnail\.(jpe?g|png)$/i;

/** The package's embedded preview picture: its entry name and the picture type it is shown as. */
export function findEmbeddedThumbnail(names: string[]): { name: string; type: string } | null {
  const name = THUMBNAIL_NAMES.find((n) => names.includes(n)) ?? names.find((n) => THUMBNAIL_PATTERN.test(n));
  if (!name) return null;
  return { name, type: name.toLowerCase().endsWith('.png') ? 'image/png' : 'image/jpeg' };
}

const ENTITIES: Record<string, string> = { amp: '&', lt: '<', gt: '>', quot: '"', apos: "'" };

function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|amp|lt|gt|quot|apos);/gi, (whole, e: string) => {
    const lower = e.toLowerCase();
    if (lower.startsWith('#x')) return String.fromCodePoint(parseInt(lower.slice(2), 16));
    if (lower.startsWith('#')) return String.fromCodePoint(parseInt(lower.slice(1), 10));
    return ENTITIES[lower] ?? whole;
  });
}

const escapeRegExp = (s: string) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

/** The text of the first element with this local name (any namespace prefix, any case); empty counts as absent. */
export function xmlField(xml: string, localName: string): string | undefined {
  const n = escapeRegExp(localName);
  const m = new RegExp(`<(?:[\\w.-]+:)?${n}(?:\\s[^>]*)?>([\\s\\S]*?)</(?:[\\w.-]+:)?${n}\\s*>`, 'i').exec(xml);
  if (!m) return undefined;
  const cdata = /^\s*<!\[CDATA\[([\s\S]*?)\]\]>\s*$/.exec(m[1]);
  const text = (cdata ? cdata[1] : decodeEntities(m[1])).trim();
  return text === '' ? undefined : text;
}

export function xmlNumberField(xml: string, localName: string): number | undefined {
  const text = xmlField(xml, localName);
  if (text === undefined || !/^[+-]?\d+$/.test(text)) return undefined;
  return parseInt(text, 10);
}

const readText = async (zip: JSZip, name: string) => (await zip.file(name)?.async('string')) ?? '';

const SLIDE_ENTRY = /^ppt\/slides\/slide\d+\.xml$/i;

export async function officeMetadata(kind: 'docx' | 'pptx', bytes: Uint8Array): Promise<Record<string, unknown>> {
  try {
    const zip = await openPackage(bytes);
    const core = await readText(zip, 'docProps/core.xml');
    const app = await readText(zip, 'docProps/app.xml');
    const out: Record<string, unknown> = {};
    if (kind === 'docx') {
      const pages = xmlNumberField(app, 'Pages');
      const words = xmlNumberField(app, 'Words');
      if (pages !== undefined) out.pageCount = pages;
      if (words !== undefined) out.wordCount = words;
    } else {
      out.slideCount = xmlNumberField(app, 'Slides') ?? Object.keys(zip.files).filter((n) => SLIDE_ENTRY.test(n)).length;
    }
    const title = xmlField(core, 'title');
    const author = xmlField(core, 'creator');
    if (title !== undefined) out.title = title;
    if (author !== undefined) out.author = author;
    return out;
  } catch {
    return {};
  }
}

export const ZOOM_STEP = 1.25;
export const MIN_ZOOM = 0.25;
export const MAX_ZOOM = 3;
export const clampZoom = (s: number) => Math.min(MAX_ZOOM, Math.max(MIN_ZOOM, s));
export const zoomIn = (s: number) => clampZoom(s * ZOOM_STEP);
export const zoomOut = (s: number) => clampZoom(s / ZOOM_STEP);

/** The Word viewer's fit-width scale: the container less 48 px (at least 100) over the first page's width. */
export function fitWidthScale(containerWidth: number, pageWidth: number | undefined): number {
  const page = pageWidth && pageWidth > 0 ? pageWidth : 816;
  const avail = Math.max(100, containerWidth - 48);
  if (!(containerWidth > 0)) return 1;
  return clampZoom(avail / page);
}

/** The tile icon size: the smaller of (size − 8) and the larger of (size × 0.55) and 22. */
export const tileIconPx = (size = 100) => Math.round(Math.min(size - 8, Math.max(size * 0.55, 22)));

// Font faces registered for a font file, named after its path; each view removes its own face.
import { localFileUrl } from '$framework';

export const FONT_EXTENSIONS = ['ttf', 'otf', 'woff', 'woff2'];

export function isFontFileName(name: string): boolean {
  const dot = name.lastIndexOf('.');
  return dot >= 0 && FONT_EXTENSIONS.includes(name.slice(dot + 1).toLowerCase());
}
export function sanitizeFontPath(path: string): string {
  return path.replace(/[^A-Za-z0-9]/g, '-');
}
export function fontFamilyFor(prefix: 'font' | 'thumb', path: string): string {
  return `${prefix}-${sanitizeFontPath(path)}`;
}

/** Adds the face and starts loading it; the returned function removes it again. */
export function registerFontFace(family: string, path: string, onLoaded?: (ok: boolean) => void): () => void {
  if (typeof FontFace === 'undefined' || !document.fonts) return () => {};
  const face = new FontFace(family, `url("${localFileUrl(path)}")`, { display: 'swap' });
  document.fonts.add(face);
  face.load().then(
    () => onLoaded?.(true),
    () => onLoaded?.(false),
  );
  return () => {
    document.fonts.delete(face);
  };
}

export function fileStem(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot > 0 ? name.slice(0, dot) : name;
}
export function fileExtensionUpper(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot >= 0 ? name.slice(dot + 1).toUpperCase() : '';
}

export const UPPERCASE = 'ABCDEFGHIJKLMNOPQRSTUVWXYZ';
export const LOWERCASE = 'abcdefghijklmnopqrstuvwxyz';
export const NUMBERS_SYMBOLS = '0123456789 !"#$%&\'()*+,-./:;<=>?@[\\]^_`{|}~';
export const WATERFALL_SIZES = [12, 14, 16, 18, 24, 32, 48, 64, 72];
export const PANGRAMS = [
  'The quick brown fox jumps over the lazy dog',
  'Pack my box with five dozen liquor jugs',
  'How vexingly quick daft zebras jump!',
  'Sphinx of black quartz, judge my vow',
  'Two driven jocks help fax my big quiz',
];

// The grid picture of a text or NFO file: the first screen of its lines drawn like a small dark code
// editor (line numbers in a gutter, tokens in their colours), kept as PNG data URLs, 128 per kind.
import type { PluginFileEntry } from '$plugins/host/types';

export type CodeThumbnailKind = 'text' | 'nfo';

export const CODE_THUMBNAIL_VERSIONS: Record<CodeThumbnailKind, string> = { text: 'portrait-3x4-v2', nfo: 'nfo-v1' };
export const CODE_THUMBNAIL_CACHE_LIMIT = 128;
/** Lines longer than this are drawn in the foreground colour, not tokenised. */
export const MAX_TOKENISED_LINE = 2048;

const BACKGROUND = '#161616';
const GUTTER = '#121212';
const DIVIDER = '#2a2a2a';
const LINE_NUMBER = '#5c6166';
const FALLBACK_FOREGROUND = '#c8c8c8';
const FONT_FAMILY = 'ui-monospace, "SFMono-Regular", "Menlo", "Monaco", "Consolas", "Liberation Mono", monospace';

/** The dark theme's foreground and token colours (github-dark). */
export const GITHUB_DARK = {
  foreground: '#e1e4e8',
  keyword: '#f97583',
  string: '#9ecbff',
  comment: '#6a737d',
  function: '#b392f0',
  constant: '#79b8ff',
  variable: '#ffab70',
  tag: '#85e89d',
  heading: '#79b8ff',
  invalid: '#fdaeb7',
};

export interface CodeToken {
  text: string;
  color?: string;
}
export type CodeLine = CodeToken[];

export function normalizedThumbnailSize(size: number): number {
  const n = Math.round(Number.isFinite(size) ? size : 100);
  return Math.min(1024, Math.max(64, n));
}

export function codeThumbnailRenderKey(kind: CodeThumbnailKind, file: PluginFileEntry, size: number): string {
  const content = [file.path, file.size ?? '', file.modified ?? ''].join('\0');
  return [CODE_THUMBNAIL_VERSIONS[kind], content, String(normalizedThumbnailSize(size))].join('\0');
}

class LruCache {
  readonly #map = new Map<string, string>();
  constructor(readonly limit: number) {}
  get(key: string): string | undefined {
    const v = this.#map.get(key);
    if (v === undefined) return undefined;
    this.#map.delete(key);
    this.#map.set(key, v);
    return v;
  }
  set(key: string, value: string): void {
    this.#map.delete(key);
    this.#map.set(key, value);
    while (this.#map.size > this.limit) this.#map.delete(this.#map.keys().next().value as string);
  }
  get size(): number {
    return this.#map.size;
  }
  clear(): void {
    this.#map.clear();
  }
}

const caches: Record<CodeThumbnailKind, LruCache> = {
  text: new LruCache(CODE_THUMBNAIL_CACHE_LIMIT),
  nfo: new LruCache(CODE_THUMBNAIL_CACHE_LIMIT),
};
const inflight = new Map<string, Promise<string | null>>();

export const cachedCodeThumbnail = (kind: CodeThumbnailKind, key: string) => caches[kind].get(key);
export const codeThumbnailCacheSize = (kind: CodeThumbnailKind) => caches[kind].size;

export interface CodeThumbnailDeps {
  /** The file's text prefix (text: the native text prefix read; NFO: the byte prefix decoded). */
  read(file: PluginFileEntry): Promise<string>;
  /** The source's lines as coloured tokens, in the file's language ("plaintext" when unknown). */
  tokenize(source: string, language: string): Promise<CodeLine[]>;
  language(file: PluginFileEntry): string;
  draw(lines: CodeLine[], width: number): string | null;
}

/** The PNG data URL of the file's picture, or null when it has none (failed read, blank text, failed drawing). */
export function loadCodeThumbnail(
  kind: CodeThumbnailKind,
  file: PluginFileEntry,
  size: number,
  deps: CodeThumbnailDeps,
): Promise<string | null> {
  const key = codeThumbnailRenderKey(kind, file, size);
  const known = caches[kind].get(key);
  if (known) return Promise.resolve(known);
  const pending = inflight.get(key);
  if (pending) return pending;
  const run = (async (): Promise<string | null> => {
    let text: string;
    try {
      text = await deps.read(file);
    } catch {
      return null;
    }
    if (!text.trim()) return null;
    if (kind === 'text') text = text.replace(/\r\n?/g, '\n');
    try {
      const language = deps.language(file);
      let lines: CodeLine[];
      try {
        lines = await deps.tokenize(text, language);
      } catch {
        lines = await deps.tokenize(text, 'plaintext');
      }
      const url = deps.draw(lines, normalizedThumbnailSize(size));
      if (url) caches[kind].set(key, url);
      return url;
    } catch {
      return null;
    }
  })().finally(() => inflight.delete(key));
  inflight.set(key, run);
  return run;
}

/**
 * A prefix without the start of a UTF-8 character that the prefix cut off (1 to 3 bytes at its end),
 * so that a UTF-8 file cut at the prefix limit still reads as UTF-8.
 */
export function withoutCutUtf8Tail(bytes: Uint8Array): Uint8Array {
  for (let back = 1; back <= Math.min(3, bytes.length); back++) {
    const b = bytes[bytes.length - back];
    if ((b & 0xc0) === 0x80) continue; // a continuation byte: look further back
    const need = b >= 0xf0 ? 4 : b >= 0xe0 ? 3 : b >= 0xc0 ? 2 : 1;
    return need > back ? bytes.subarray(0, bytes.length - back) : bytes;
  }
  return bytes;
}

/** Lines as single uncoloured tokens. */
export function plainLines(source: string): CodeLine[] {
  return source.split('\n').map((l) => [{ text: l }]);
}

/** The metrics of a picture `width` pixels wide (CSS pixels). */
export function codeThumbnailLayout(width: number) {
  const height = Math.round((width * 4) / 3);
  const gutter = 0.14 * width;
  const fontSize = width / 22;
  const lineHeight = 1.28 * fontSize;
  const top = 0.035 * width;
  return {
    width,
    height,
    gutter,
    fontSize,
    lineHeight,
    top,
    numberRight: gutter - 0.025 * width,
    codeLeft: gutter + 0.035 * width,
    /** As many lines as fit (at least one), before the source's own count caps them. */
    lineSlots: Math.max(1, Math.ceil((height - top) / lineHeight)),
  };
}

export function drawCodeThumbnail(
  lines: CodeLine[],
  width: number,
  pixelRatio = typeof window !== 'undefined' && window.devicePixelRatio > 0 ? window.devicePixelRatio : 1,
): string | null {
  const m = codeThumbnailLayout(width);
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(m.width * pixelRatio);
  canvas.height = Math.round(m.height * pixelRatio);
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.scale(pixelRatio, pixelRatio);
  ctx.fillStyle = BACKGROUND;
  ctx.fillRect(0, 0, m.width, m.height);
  ctx.fillStyle = GUTTER;
  ctx.fillRect(0, 0, m.gutter, m.height);
  ctx.fillStyle = DIVIDER;
  ctx.fillRect(m.gutter - 1, 0, 1, m.height);
  ctx.font = `${m.fontSize}px ${FONT_FAMILY}`;
  ctx.textBaseline = 'top';
  const count = Math.min(m.lineSlots, lines.length);
  for (let i = 0; i < count; i++) {
    const y = m.top + i * m.lineHeight;
    ctx.textAlign = 'right';
    ctx.fillStyle = LINE_NUMBER;
    ctx.fillText(String(i + 1), m.numberRight, y);
    ctx.textAlign = 'left';
    let x = m.codeLeft;
    for (const token of lines[i]) {
      if (x > m.width) break;
      const text = token.text.replace(/\t/g, '  ');
      if (!text) continue;
      ctx.fillStyle = token.color ?? GITHUB_DARK.foreground ?? FALLBACK_FOREGROUND;
      ctx.fillText(text, x, y);
      x += ctx.measureText(text).width;
    }
  }
  return canvas.toDataURL('image/png');
}

/** For tests: forget every picture. */
export function resetCodeThumbnails(): void {
  caches.text.clear();
  caches.nfo.clear();
  inflight.clear();
}

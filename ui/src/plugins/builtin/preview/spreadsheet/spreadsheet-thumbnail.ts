// Grid thumbnails of spreadsheets: the first 10 rows by 4 columns of the first sheet drawn as a small
// table in the theme's colours. Files over 2 MiB are never read; grids are cached by content,
// pictures by content and width, and one pending load is shared per picture.
import type { PluginFileEntry } from '$plugins/host/types';
import { extensionOf, formatValue, SPREADSHEET_EXTENSIONS, type ParsedWorkbook } from './spreadsheet-format';

export const THUMB_MAX_BYTES = 2 * 1024 * 1024;
export const THUMB_ROWS = 10;
export const THUMB_COLS = 4;
export const THUMB_LAYOUT_VERSION = '4x10-portrait-v1';

export type ThumbnailFailure = 'oversized' | 'parse_failed' | 'render_failed';
export type ThumbnailResult = { ok: true; src: string } | { ok: false; reason: ThumbnailFailure };

export const contentKey = (f: Pick<PluginFileEntry, 'path' | 'size' | 'modified'>) =>
  [f.path, String(f.size ?? ''), String(f.modified ?? '')].join('\u0000');
export const thumbWidth = (size: number) => Math.min(1024, Math.max(256, Math.round(size)));
export const renderKey = (f: Pick<PluginFileEntry, 'path' | 'size' | 'modified'>, size: number) =>
  [contentKey(f), String(thumbWidth(size)), THUMB_LAYOUT_VERSION].join('\u0000');

export function thumbLayout(size: number) {
  const width = thumbWidth(size);
  const height = (width * 4) / 3;
  const cellW = width / THUMB_COLS;
  const cellH = height / THUMB_ROWS;
  return {
    width,
    height,
    cellW,
    cellH,
    fontSize: Math.max(8, Math.min(cellH * 0.36, width / 26)),
    padX: Math.max(2, Math.floor(cellW * 0.08)),
  };
}

/** Exactly 10 rows of exactly 4 texts from the first sheet's rows. */
export function toThumbGrid(rows: unknown[][]): string[][] {
  return Array.from({ length: THUMB_ROWS }, (_, r) => Array.from({ length: THUMB_COLS }, (_, c) => formatValue(rows[r]?.[c])));
}

export const firstLines = (text: string, n = THUMB_ROWS) => text.split(/\r?\n/).slice(0, n).join('\n');

export interface ThumbnailDeps {
  readText(path: string): Promise<string>;
  readBytes(path: string): Promise<Uint8Array>;
  parse(bytes: Uint8Array, kind: 'text' | 'binary', delimiter: string | undefined, limit: number): Promise<ParsedWorkbook>;
  draw(grid: string[][], size: number): string | null;
}

const grids = new Map<string, string[][]>();
const pictures = new Map<string, string>();
const pending = new Map<string, Promise<ThumbnailResult>>();

export const cachedSpreadsheetThumbnail = (key: string) => pictures.get(key);

async function loadGrid(file: PluginFileEntry, deps: ThumbnailDeps): Promise<string[][]> {
  const key = contentKey(file);
  const known = grids.get(key);
  if (known) return known;
  const ext = extensionOf(file.path);
  if (!SPREADSHEET_EXTENSIONS.includes(ext)) throw new Error('Unsupported spreadsheet extension');
  let rows: unknown[][] = [];
  if (ext === 'csv' || ext === 'tsv') {
    const text = firstLines(await deps.readText(file.path));
    if (text.trim() !== '')
      rows = (await deps.parse(new TextEncoder().encode(text), 'text', ext === 'tsv' ? '\t' : ',', THUMB_ROWS)).sheets[0] ?? [];
  } else {
    rows = (await deps.parse(await deps.readBytes(file.path), 'binary', undefined, THUMB_ROWS)).sheets[0] ?? [];
  }
  const grid = toThumbGrid(rows);
  grids.set(key, grid);
  return grid;
}

export function loadSpreadsheetThumbnail(file: PluginFileEntry, size: number, deps: ThumbnailDeps): Promise<ThumbnailResult> {
  const key = renderKey(file, size);
  const known = pictures.get(key);
  if (known) return Promise.resolve({ ok: true, src: known });
  const running = pending.get(key);
  if (running) return running;
  const job = (async (): Promise<ThumbnailResult> => {
    if (typeof file.size === 'number' && file.size > THUMB_MAX_BYTES) return { ok: false, reason: 'oversized' };
    let grid: string[][];
    try {
      grid = await loadGrid(file, deps);
    } catch {
      grids.delete(contentKey(file));
      return { ok: false, reason: 'parse_failed' };
    }
    const src = deps.draw(grid, size);
    if (!src) return { ok: false, reason: 'render_failed' };
    pictures.set(key, src);
    return { ok: true, src };
  })().finally(() => pending.delete(key));
  pending.set(key, job);
  return job;
}

function cssVar(name: string, fallback: string): string {
  const v = getComputedStyle(document.documentElement).getPropertyValue(name).trim();
  return v || fallback;
}

function fitText(ctx: CanvasRenderingContext2D, text: string, max: number): string {
  if (ctx.measureText(text).width <= max) return text;
  let lo = 0;
  let hi = text.length;
  while (lo < hi) {
    const mid = Math.ceil((lo + hi) / 2);
    if (ctx.measureText(`${text.slice(0, mid)}…`).width <= max) lo = mid;
    else hi = mid - 1;
  }
  return `${text.slice(0, lo)}…`;
}

export function drawSpreadsheetThumbnail(grid: string[][], size: number): string | null {
  const L = thumbLayout(size);
  const dpr = window.devicePixelRatio || 1;
  const canvas = document.createElement('canvas');
  canvas.width = Math.round(L.width * dpr);
  canvas.height = Math.round(L.height * dpr);
  const ctx = canvas.getContext('2d');
  if (!ctx) return null;
  ctx.scale(dpr, dpr);
  const base = cssVar('--color-surface-base', '#1a1a1a');
  const raised = cssVar('--color-surface-raised', '#242424');
  const border = cssVar('--color-border-muted', '#2e2e2e');
  const text = cssVar('--color-txt-secondary', '#b0b0b0');
  ctx.textBaseline = 'middle';
  for (let r = 0; r < THUMB_ROWS; r++) {
    ctx.font = `${r === 0 ? '600 ' : ''}${L.fontSize}px ui-monospace, SFMono-Regular, Menlo, Consolas, monospace`;
    for (let c = 0; c < THUMB_COLS; c++) {
      const x = c * L.cellW;
      const y = r * L.cellH;
      ctx.fillStyle = r === 0 ? raised : base;
      ctx.fillRect(x, y, L.cellW, L.cellH);
      ctx.fillStyle = text;
      ctx.fillText(fitText(ctx, grid[r][c], L.cellW - 2 * L.padX), x + L.padX, y + L.cellH / 2);
    }
  }
  ctx.fillStyle = border;
  for (let c = 1; c < THUMB_COLS; c++) ctx.fillRect(Math.round(c * L.cellW), 0, 1, L.height);
  for (let r = 1; r < THUMB_ROWS; r++) ctx.fillRect(0, Math.round(r * L.cellH), L.width, 1);
  return canvas.toDataURL('image/png');
}

// Tiles start their loads in batches of at most 3, 16 ms apart.
const queue: (() => void)[] = [];
let draining = false;
export function whenThumbnailSlot(): Promise<void> {
  return new Promise((resolve) => {
    queue.push(resolve);
    if (!draining) drain();
  });
}
function drain() {
  draining = true;
  const batch = queue.splice(0, 3);
  for (const start of batch) start();
  if (queue.length > 0) setTimeout(drain, 16);
  else draining = false;
}

export function clearSpreadsheetThumbnailCachesForTests(): void {
  grids.clear();
  pictures.clear();
  pending.clear();
}

// The editor's pure parts: output names, resize arithmetic, crop ratios and the annotation history.

/** The file's folder, its name without the last extension, and that extension (lower-cased). */
export function splitPath(path: string): { dir: string; stem: string; ext: string } {
  const slash = path.lastIndexOf('/');
  const dir = path.slice(0, slash + 1);
  const name = path.slice(slash + 1);
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return { dir, stem: name, ext: '' };
  return { dir, stem: name.slice(0, dot), ext: name.slice(dot + 1).toLowerCase() };
}

/**
 * The copy's path: "{stem}_edited.{ext}" beside the file, or the first of "{stem}_edited 2.{ext}",
 * "{stem}_edited 3.{ext}", … that does not exist yet, so a second copy never replaces the first.
 */
export async function copyOutputPath(path: string, ext: string, exists: (p: string) => Promise<boolean>): Promise<string> {
  const { dir, stem } = splitPath(path);
  for (let n = 1; n < 10000; n++) {
    const candidate = `${dir}${stem}_edited${n === 1 ? '' : ` ${n}`}.${ext}`;
    if (candidate === path || !(await exists(candidate))) return candidate;
  }
  throw new Error('No free name for the edited copy');
}

/** The in-place output of Convert: the file's path with its last extension replaced by the format. */
export function convertInPlacePath(path: string, format: string): string {
  const { dir, stem, ext } = splitPath(path);
  return ext === '' ? `${path}.${format}` : `${dir}${stem}.${format}`;
}

export function lockedHeight(width: number, ratio: number): number {
  return Math.round(width / ratio);
}
export function lockedWidth(height: number, ratio: number): number {
  return Math.round(height * ratio);
}
export function scaleOf(width: number, referenceWidth: number): number {
  return referenceWidth > 0 ? Math.round((width / referenceWidth) * 100) : 100;
}
export function sideAtScale(reference: number, scale: number): number {
  return Math.max(1, Math.round((reference * scale) / 100));
}

export type AspectId = 'free' | '1:1' | '16:9' | '21:9' | '4:3' | '3:2' | 'custom';
export const ASPECTS: { id: AspectId; label: string; ratio: number | null }[] = [
  { id: 'free', label: 'Free', ratio: null },
  { id: '1:1', label: '1:1', ratio: 1 },
  { id: '16:9', label: '16:9', ratio: 16 / 9 },
  { id: '21:9', label: '21:9', ratio: 21 / 9 },
  { id: '4:3', label: '4:3', ratio: 4 / 3 },
  { id: '3:2', label: '3:2', ratio: 3 / 2 },
  { id: 'custom', label: 'Custom', ratio: null },
];

/** The crop ratio (width ÷ height) of a choice, or null for none. */
export function cropRatio(id: AspectId, orientation: 'landscape' | 'portrait', customX: number, customY: number): number | null {
  if (id === 'free') return null;
  if (id === 'custom') {
    const r = customX / customY;
    return Number.isFinite(r) && r > 0 ? r : null;
  }
  const r = ASPECTS.find((a) => a.id === id)?.ratio ?? null;
  if (r === null) return null;
  return orientation === 'portrait' && id !== '1:1' ? 1 / r : r;
}

export interface Rect {
  x: number;
  y: number;
  width: number;
  height: number;
}

/** A rectangle snapped to a ratio about its centre, inside a w × h image. */
export function snapToRatio(rect: Rect | null, ratio: number, imageW: number, imageH: number): Rect {
  const cur = rect ?? { x: 0, y: 0, width: imageW, height: imageH };
  const cx = cur.x + cur.width / 2;
  const cy = cur.y + cur.height / 2;
  let w = cur.width > 0 ? cur.width : imageW;
  let h = w / ratio;
  const curH = cur.height > 0 ? cur.height : imageH;
  if (h > curH) {
    h = curH;
    w = h * ratio;
  }
  if (w > imageW) {
    w = imageW;
    h = w / ratio;
  }
  if (h > imageH) {
    h = imageH;
    w = h * ratio;
  }
  w = Math.round(w);
  h = Math.round(h);
  const x = Math.min(Math.max(0, cx - w / 2), imageW - w);
  const y = Math.min(Math.max(0, cy - h / 2), imageH - h);
  return { x, y, width: w, height: h };
}

// --- annotation history ----------------------------------------------------------------------------

/**
 * One change of the annotation layer: the pixels of its rectangle before and after. Changes keep
 * only their own region, never the whole supersampled layer, and the history holds at most
 * `byteCap` bytes of them: the oldest are dropped first, and a change larger than the cap by itself
 * is not kept (the history before it is then given up, so undo never restores a wrong state).
 */
export interface LayerPatch<P> {
  rect: Rect;
  before: P;
  after: P;
  bytes: number;
}

export const ANNOTATION_HISTORY_BYTES = 192 * 1024 * 1024;

export class PatchHistory<P> {
  #undo: LayerPatch<P>[] = [];
  #redo: LayerPatch<P>[] = [];
  #bytes = 0;
  readonly byteCap: number;

  constructor(byteCap = ANNOTATION_HISTORY_BYTES) {
    this.byteCap = byteCap;
  }

  get bytes(): number {
    return this.#bytes;
  }
  get canUndo(): boolean {
    return this.#undo.length > 0;
  }
  get canRedo(): boolean {
    return this.#redo.length > 0;
  }
  get undoCount(): number {
    return this.#undo.length;
  }

  /** Whether a change of `rect` (both its copies, 4 bytes a pixel) could be kept at all. */
  fits(rect: Rect): boolean {
    return rect.width * rect.height * 8 <= this.byteCap;
  }

  record(patch: LayerPatch<P>): void {
    for (const r of this.#redo) this.#bytes -= r.bytes;
    this.#redo = [];
    if (patch.bytes > this.byteCap) {
      this.clear();
      return;
    }
    this.#undo.push(patch);
    this.#bytes += patch.bytes;
    while (this.#bytes > this.byteCap && this.#undo.length > 1) this.#bytes -= this.#undo.shift()!.bytes;
  }

  /** Forgets every change (after a change that could not be kept). */
  clear(): void {
    this.#undo = [];
    this.#redo = [];
    this.#bytes = 0;
  }

  undo(): LayerPatch<P> | undefined {
    const p = this.#undo.pop();
    if (p) this.#redo.push(p);
    return p;
  }

  redo(): LayerPatch<P> | undefined {
    const p = this.#redo.pop();
    if (p) this.#undo.push(p);
    return p;
  }
}

/** The rectangle grown by `pad` on every side, in whole pixels, cut to the layer. */
export function paddedRect(r: Rect, pad: number, maxW: number, maxH: number): Rect {
  const x0 = Math.max(0, Math.floor(Math.min(r.x, r.x + r.width) - pad));
  const y0 = Math.max(0, Math.floor(Math.min(r.y, r.y + r.height) - pad));
  const x1 = Math.min(maxW, Math.ceil(Math.max(r.x, r.x + r.width) + pad));
  const y1 = Math.min(maxH, Math.ceil(Math.max(r.y, r.y + r.height) + pad));
  return { x: x0, y: y0, width: Math.max(0, x1 - x0), height: Math.max(0, y1 - y0) };
}

export function unionRect(a: Rect | null, b: Rect): Rect {
  if (!a) return b;
  const x = Math.min(a.x, b.x);
  const y = Math.min(a.y, b.y);
  return { x, y, width: Math.max(a.x + a.width, b.x + b.width) - x, height: Math.max(a.y + a.height, b.y + b.height) - y };
}

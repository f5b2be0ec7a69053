// Crop, the image editor's cutting tool: the crop rectangle over the picture, its aspect ratio and
// orientation, and the pointer drags that draw, move and resize it (by its eight handles).
import { cropRatio, snapToRatio, type AspectId, type Rect } from './image-edit.logic';

export type CropHandle = 'nw' | 'n' | 'ne' | 'e' | 'se' | 's' | 'sw' | 'w';
export const CROP_HANDLES: CropHandle[] = ['nw', 'n', 'ne', 'e', 'se', 's', 'sw', 'w'];

type Point = { x: number; y: number };

/** What the tool needs of the editor around it. */
export interface ImageToolHost {
  /** The working picture's size in its own pixels. */
  size(): { width: number; height: number };
  /** Keeps the pointer's events on the element while it is pressed. */
  capture(el: Element, pointerId: number): void;
  /** The edit has changed the picture (it is unsaved now). */
  changed(): void;
}

/** The pointer's place on the picture shown in `el`, in the picture's pixels, kept inside it. */
export function pointOnImage(event: PointerEvent, el: HTMLElement, size: { width: number; height: number }): Point {
  const r = el.getBoundingClientRect();
  const x = ((event.clientX - r.left) / Math.max(1, r.width)) * size.width;
  const y = ((event.clientY - r.top) / Math.max(1, r.height)) * size.height;
  return { x: Math.min(size.width, Math.max(0, x)), y: Math.min(size.height, Math.max(0, y)) };
}

export class ImageCropper {
  rect = $state<Rect | null>(null);
  aspect = $state<AspectId>('free');
  orientation = $state<'landscape' | 'portrait'>('landscape');
  customX = $state(16);
  customY = $state(9);
  readonly ratio = $derived(cropRatio(this.aspect, this.orientation, this.customX, this.customY));
  #drag: { kind: 'move' | 'new' | CropHandle; start: Point; rect: Rect } | null = null;
  readonly #host: ImageToolHost;

  constructor(host: ImageToolHost) {
    this.#host = host;
  }

  /** Free aspect in landscape, as a new edit starts. */
  resetChoices(): void {
    this.aspect = 'free';
    this.orientation = 'landscape';
  }

  /** The whole picture, fitted to the chosen ratio. */
  start(): void {
    const { width, height } = this.#host.size();
    const whole = { x: 0, y: 0, width, height };
    this.rect = this.ratio ? snapToRatio(whole, this.ratio, width, height) : whole;
    this.#host.changed();
  }
  chooseAspect(id: AspectId): void {
    const { width, height } = this.#host.size();
    this.aspect = id;
    const r = cropRatio(id, this.orientation, this.customX, this.customY);
    if (r && this.rect) this.rect = snapToRatio(this.rect, r, width, height);
    this.#host.changed();
  }
  chooseOrientation(o: 'landscape' | 'portrait'): void {
    if (o === this.orientation) return;
    const { width, height } = this.#host.size();
    if (this.aspect === 'custom') [this.customX, this.customY] = [this.customY, this.customX];
    this.orientation = o;
    const r = cropRatio(this.aspect, o, this.customX, this.customY);
    if (r && this.rect) this.rect = snapToRatio(this.rect, r, width, height);
  }

  down(event: PointerEvent): void {
    const el = event.currentTarget as HTMLElement;
    this.#host.capture(el, event.pointerId);
    const p = pointOnImage(event, el, this.#host.size());
    const handle = (event.target as HTMLElement).dataset?.handle as CropHandle | undefined;
    const crop = this.rect;
    const rect = crop ?? { x: p.x, y: p.y, width: 0, height: 0 };
    if (handle) this.#drag = { kind: handle, start: p, rect: { ...rect } };
    else if (crop && p.x >= crop.x && p.x <= crop.x + crop.width && p.y >= crop.y && p.y <= crop.y + crop.height)
      this.#drag = { kind: 'move', start: p, rect: { ...rect } };
    else this.#drag = { kind: 'new', start: p, rect: { x: p.x, y: p.y, width: 0, height: 0 } };
    event.preventDefault();
  }
  move(event: PointerEvent): void {
    if (!this.#drag) return;
    const { width: imageWidth, height: imageHeight } = this.#host.size();
    const ratio = this.ratio;
    const p = pointOnImage(event, event.currentTarget as HTMLElement, this.#host.size());
    const { kind, start, rect } = this.#drag;
    const dx = p.x - start.x;
    const dy = p.y - start.y;
    let next: Rect;
    if (kind === 'move') {
      next = {
        ...rect,
        x: Math.min(Math.max(0, rect.x + dx), imageWidth - rect.width),
        y: Math.min(Math.max(0, rect.y + dy), imageHeight - rect.height),
      };
    } else if (kind === 'new') {
      const x = Math.min(start.x, p.x);
      const y = Math.min(start.y, p.y);
      let w = Math.abs(p.x - start.x);
      let h = ratio ? Math.round(w / ratio) : Math.abs(p.y - start.y);
      w = Math.min(Math.max(10, w), imageWidth - x);
      h = Math.min(Math.max(10, h), imageHeight - y);
      next = { x, y, width: w, height: h };
    } else {
      next = { ...rect };
      if (kind.includes('e')) next.width = Math.min(Math.max(10, rect.width + dx), imageWidth - rect.x);
      if (kind.includes('w')) {
        const m = Math.min(Math.max(dx, -rect.x), rect.width - 10);
        next.x = rect.x + m;
        next.width = rect.width - m;
      }
      if (kind.includes('s')) next.height = Math.min(Math.max(10, rect.height + dy), imageHeight - rect.y);
      if (kind === 'n' || kind === 'ne' || kind === 'nw') {
        const m = Math.min(Math.max(dy, -rect.y), rect.height - 10);
        next.y = rect.y + m;
        next.height = rect.height - m;
      }
      if (ratio) {
        next.height = Math.round(next.width / ratio);
        if (next.width > imageWidth - next.x) {
          next.width = imageWidth - next.x;
          next.height = Math.round(next.width / ratio);
        }
        if (next.height > imageHeight - next.y) {
          next.height = imageHeight - next.y;
          next.width = Math.round(next.height * ratio);
        }
      }
    }
    this.rect = next;
    this.#host.changed();
  }
  up(): void {
    this.#drag = null;
  }

  /** The rectangle in whole pixels inside the picture, or null without one. */
  rounded(): Rect | null {
    const crop = this.rect;
    if (!crop) return null;
    const { width: imageWidth, height: imageHeight } = this.#host.size();
    const x = Math.max(0, Math.round(crop.x));
    const y = Math.max(0, Math.round(crop.y));
    return { x, y, width: Math.min(imageWidth - x, Math.round(crop.width)), height: Math.min(imageHeight - y, Math.round(crop.height)) };
  }
}

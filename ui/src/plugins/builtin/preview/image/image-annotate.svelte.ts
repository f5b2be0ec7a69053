// Annotate, the image editor's drawing tool: pen, shapes, arrows and text drawn on a supersampled layer
// over the picture, redaction (pixelated or blurred from the picture itself), focus boxes cut out of
// a dimmed layer, and an undo history of the changed regions.
import { untrack } from 'svelte';
import { OVERLAY_SUPERSAMPLE } from './index';
import { PatchHistory, paddedRect, type Rect } from './image-edit.logic';
import { pointOnImage, type ImageToolHost } from './image-crop.svelte';

export type AnnotateTool = 'pen' | 'line' | 'rectangle' | 'circle' | 'arrow' | 'text' | 'redact' | 'focus';
export const ANNOTATE_TOOLS: { id: AnnotateTool; title: string; icon: string }[] = [
  { id: 'pen', title: 'Pen', icon: 'mdi:draw' },
  { id: 'line', title: 'Line', icon: 'mdi:vector-line' },
  { id: 'rectangle', title: 'Rectangle', icon: 'mdi:rectangle-outline' },
  { id: 'circle', title: 'Circle', icon: 'mdi:circle-outline' },
  { id: 'arrow', title: 'Arrow', icon: 'mdi:arrow-top-right' },
  { id: 'text', title: 'Text', icon: 'mdi:format-text' },
  { id: 'redact', title: 'Redact (blur/pixelate)', icon: 'mdi:blur' },
  { id: 'focus', title: 'Focus (dim around)', icon: 'mdi:image-filter-center-focus' },
];
export const ANNOTATION_COLORS = [
  '#ff0000',
  '#ff8800',
  '#ffff00',
  '#00ff00',
  '#00ffff',
  '#0088ff',
  '#8800ff',
  '#ff00ff',
  '#ffffff',
  '#000000',
];

type Point = { x: number; y: number };

export interface ImageAnnotationHost extends ImageToolHost {
  /** The working picture that redaction reads from. */
  base(): HTMLCanvasElement | null;
  /** Asks for the text of a Text annotation. */
  promptText(): Promise<string | null | undefined>;
}

const spanRect = (a: Point, b: Point): Rect => ({
  x: Math.min(a.x, b.x),
  y: Math.min(a.y, b.y),
  width: Math.abs(b.x - a.x),
  height: Math.abs(b.y - a.y),
});

export class ImageAnnotator {
  readonly state = $state({
    tool: 'pen' as AnnotateTool,
    color: '#ff0000',
    width: 3,
    fill: false,
    redact: 'pixelate' as 'pixelate' | 'blur',
    strength: 12,
    dim: 0.6,
    boxes: [] as Rect[],
    history: new PatchHistory<ImageData>(),
    revision: 0,
  });
  focusLayer: HTMLCanvasElement | undefined = $state();
  layer: HTMLCanvasElement | undefined = $state();
  draft: HTMLCanvasElement | undefined = $state();
  #stroke: { start: Point; points: Point[]; id: number } | null = null;
  readonly #host: ImageAnnotationHost;

  constructor(host: ImageAnnotationHost) {
    this.#host = host;
  }

  /** The layers at the picture's size, empty, with no history (a new layer or a new size). */
  resetLayers(imageWidth: number, imageHeight: number): void {
    const annotation = this.state;
    const w = imageWidth * OVERLAY_SUPERSAMPLE;
    const h = imageHeight * OVERLAY_SUPERSAMPLE;
    annotation.boxes = [];
    for (const c of [this.layer, this.draft, this.focusLayer]) {
      if (!c) continue;
      c.width = w;
      c.height = h;
    }
    untrack(() => {
      annotation.history.clear();
      annotation.revision++;
    });
  }

  /** Draws the annotations and the focus boxes over a picture of the given size. */
  drawOnto(g: CanvasRenderingContext2D, imageWidth: number, imageHeight: number): void {
    if (!this.layer) return;
    g.imageSmoothingEnabled = true;
    g.imageSmoothingQuality = 'high';
    g.drawImage(this.layer, 0, 0, imageWidth, imageHeight);
    if (this.focusLayer && this.state.boxes.length > 0) g.drawImage(this.focusLayer, 0, 0, imageWidth, imageHeight);
  }

  #ctxOf(c: HTMLCanvasElement | undefined): CanvasRenderingContext2D | null {
    const annotation = this.state;
    const g = c?.getContext('2d') ?? null;
    if (g) {
      g.setTransform(OVERLAY_SUPERSAMPLE, 0, 0, OVERLAY_SUPERSAMPLE, 0, 0);
      g.lineCap = 'round';
      g.lineJoin = 'round';
      g.strokeStyle = annotation.color;
      g.fillStyle = annotation.color;
      g.lineWidth = annotation.width;
    }
    return g;
  }

  #drawShape(g: CanvasRenderingContext2D, kind: AnnotateTool, a: Point, b: Point, points: Point[]) {
    const annotation = this.state;
    g.beginPath();
    if (kind === 'pen') {
      g.moveTo(points[0].x, points[0].y);
      for (const p of points.slice(1)) g.lineTo(p.x, p.y);
      if (points.length === 1) g.lineTo(points[0].x + 0.01, points[0].y);
      g.stroke();
    } else if (kind === 'line' || kind === 'arrow') {
      g.moveTo(a.x, a.y);
      g.lineTo(b.x, b.y);
      if (kind === 'arrow') {
        const angle = Math.atan2(b.y - a.y, b.x - a.x);
        const len = 4 * annotation.width;
        for (const s of [-1, 1]) {
          g.moveTo(b.x, b.y);
          g.lineTo(b.x - len * Math.cos(angle + (s * Math.PI) / 6), b.y - len * Math.sin(angle + (s * Math.PI) / 6));
        }
      }
      g.stroke();
    } else if (kind === 'rectangle') {
      if (annotation.fill) {
        g.fillStyle = '#ff000080';
        g.fillRect(a.x, a.y, b.x - a.x, b.y - a.y);
      }
      g.strokeRect(a.x, a.y, b.x - a.x, b.y - a.y);
    } else if (kind === 'circle') {
      const r = Math.hypot(b.x - a.x, b.y - a.y);
      g.arc(a.x, a.y, r, 0, Math.PI * 2);
      if (annotation.fill) {
        g.fillStyle = '#ff000080';
        g.fill();
      }
      g.stroke();
    }
  }

  /** The region of the supersampled layer that a shape touches. */
  #shapeRegion(kind: AnnotateTool, a: Point, b: Point, points: Point[]): Rect {
    const annotation = this.state;
    const { width: imageWidth, height: imageHeight } = this.#host.size();
    let r: Rect;
    if (kind === 'pen') {
      const xs = points.map((p) => p.x);
      const ys = points.map((p) => p.y);
      r = { x: Math.min(...xs), y: Math.min(...ys), width: Math.max(...xs) - Math.min(...xs), height: Math.max(...ys) - Math.min(...ys) };
    } else if (kind === 'circle') {
      const rad = Math.hypot(b.x - a.x, b.y - a.y);
      r = { x: a.x - rad, y: a.y - rad, width: 2 * rad, height: 2 * rad };
    } else {
      r = { x: a.x, y: a.y, width: b.x - a.x, height: b.y - a.y };
    }
    const pad = (kind === 'arrow' ? 4 * annotation.width : 0) + annotation.width + 2;
    const s = OVERLAY_SUPERSAMPLE;
    return paddedRect({ x: r.x * s, y: r.y * s, width: r.width * s, height: r.height * s }, pad * s, imageWidth * s, imageHeight * s);
  }

  /** Draws onto the layer and records the change of its region (or gives the history up when too large). */
  #commit(region: Rect, paint: (g: CanvasRenderingContext2D) => void) {
    const annotation = this.state;
    const layer = this.layer;
    const g = this.#ctxOf(layer);
    if (!g || !layer) return;
    const raw = layer.getContext('2d')!;
    const keep = region.width > 0 && region.height > 0 && annotation.history.fits(region);
    const before = keep ? raw.getImageData(region.x, region.y, region.width, region.height) : null;
    paint(g);
    if (before) {
      const after = raw.getImageData(region.x, region.y, region.width, region.height);
      annotation.history.record({ rect: region, before, after, bytes: before.data.byteLength + after.data.byteLength });
    } else {
      annotation.history.clear();
    }
    annotation.revision++;
    this.#host.changed();
  }

  async #placeText(p: Point) {
    const text = await this.#host.promptText();
    if (!text) return;
    const { width: imageWidth, height: imageHeight } = this.#host.size();
    const size = 6 * this.state.width;
    const g = this.#ctxOf(this.layer);
    if (!g) return;
    g.font = `${size}px sans-serif`;
    const w = g.measureText(text).width;
    const s = OVERLAY_SUPERSAMPLE;
    const region = paddedRect(
      { x: p.x * s, y: (p.y - size) * s, width: w * s, height: size * 1.25 * s },
      4,
      imageWidth * s,
      imageHeight * s,
    );
    this.#commit(region, (c) => {
      c.font = `${size}px sans-serif`;
      c.fillText(text, p.x, p.y);
    });
  }

  down(event: PointerEvent): void {
    if (event.button !== 0) return;
    const el = event.currentTarget as HTMLElement;
    const p = pointOnImage(event, el, this.#host.size());
    if (this.state.tool === 'text') {
      void this.#placeText(p);
      return;
    }
    this.#host.capture(el, event.pointerId);
    this.#stroke = { start: p, points: [p], id: event.pointerId };
  }

  /** The focus layer: black at the dim opacity over the picture, the boxes (and the one being drawn) cut out. */
  drawFocus(extra?: Rect): void {
    const annotation = this.state;
    const c = this.focusLayer;
    const g = c?.getContext('2d');
    if (!c || !g) return;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, c.width, c.height);
    const boxes = extra ? [...annotation.boxes, extra] : annotation.boxes;
    if (boxes.length === 0) return;
    g.fillStyle = `rgba(0, 0, 0, ${annotation.dim})`;
    g.fillRect(0, 0, c.width, c.height);
    g.setTransform(OVERLAY_SUPERSAMPLE, 0, 0, OVERLAY_SUPERSAMPLE, 0, 0);
    for (const b of boxes) g.clearRect(b.x, b.y, b.width, b.height);
  }
  /** The focus layer's dim opacity (0 to 1). */
  setDim(dim: number): void {
    this.state.dim = dim;
    this.drawFocus();
    this.#host.changed();
  }
  removeFocusBox(): void {
    this.state.boxes = this.state.boxes.slice(0, -1);
    this.drawFocus();
    this.#host.changed();
  }
  clearFocusBoxes(): void {
    this.state.boxes = [];
    this.drawFocus();
    this.#host.changed();
  }

  /** Fills a rectangle of the annotation layer from the base picture, pixelated or blurred. */
  #redact(r: Rect) {
    const annotation = this.state;
    const { width: imageWidth, height: imageHeight } = this.#host.size();
    const work = this.#host.base();
    const x = Math.round(r.x);
    const y = Math.round(r.y);
    const w = Math.round(r.width);
    const h = Math.round(r.height);
    if (w < 2 || h < 2 || !work) return;
    const base = work;
    const s = OVERLAY_SUPERSAMPLE;
    const region = paddedRect(
      { x: x * s, y: y * s, width: w * s, height: h * s },
      2 * Math.max(1, annotation.strength),
      imageWidth * s,
      imageHeight * s,
    );
    this.#commit(
      annotation.redact === 'blur'
        ? region
        : paddedRect({ x: x * s, y: y * s, width: w * s, height: h * s }, 0, imageWidth * s, imageHeight * s),
      (g) => {
        if (annotation.redact === 'pixelate') {
          const block = Math.max(2, Math.round(annotation.strength));
          const sw = Math.max(1, Math.round(w / block));
          const sh = Math.max(1, Math.round(h / block));
          const small = document.createElement('canvas');
          small.width = sw;
          small.height = sh;
          const sg = small.getContext('2d');
          if (!sg) return;
          sg.imageSmoothingEnabled = false;
          sg.drawImage(base, x, y, w, h, 0, 0, sw, sh);
          g.imageSmoothingEnabled = false;
          g.drawImage(small, 0, 0, sw, sh, x, y, w, h);
          g.imageSmoothingEnabled = true;
        } else {
          g.save();
          g.beginPath();
          g.rect(x, y, w, h);
          g.clip();
          g.filter = `blur(${Math.max(1, annotation.strength)}px)`;
          g.drawImage(base, x, y, w, h, x, y, w, h);
          g.restore();
        }
      },
    );
  }
  move(event: PointerEvent): void {
    const annotation = this.state;
    const stroke = this.#stroke;
    if (!stroke || stroke.id !== event.pointerId) return;
    const p = pointOnImage(event, event.currentTarget as HTMLElement, this.#host.size());
    stroke.points.push(p);
    if (annotation.tool === 'focus') {
      this.drawFocus(spanRect(stroke.start, p));
      return;
    }
    const draft = this.draft;
    const g = this.#ctxOf(draft);
    if (!g || !draft) return;
    g.setTransform(1, 0, 0, 1, 0, 0);
    g.clearRect(0, 0, draft.width, draft.height);
    this.#ctxOf(draft);
    if (annotation.tool === 'redact') {
      const r = spanRect(stroke.start, p);
      g.strokeStyle = '#ffffff';
      g.lineWidth = 2;
      g.setLineDash([6, 4]);
      g.strokeRect(r.x, r.y, r.width, r.height);
      g.setLineDash([]);
      return;
    }
    this.#drawShape(g, annotation.tool, stroke.start, p, stroke.points);
  }
  up(event: PointerEvent): void {
    const annotation = this.state;
    if (!this.#stroke || this.#stroke.id !== event.pointerId) return;
    const s = this.#stroke;
    this.#stroke = null;
    const end = s.points[s.points.length - 1];
    const draft = this.draft;
    const d = draft?.getContext('2d');
    if (d && draft) {
      d.setTransform(1, 0, 0, 1, 0, 0);
      d.clearRect(0, 0, draft.width, draft.height);
    }
    if (annotation.tool === 'focus') {
      const r = spanRect(s.start, end);
      if (r.width > 2 && r.height > 2) {
        annotation.boxes = [...annotation.boxes, r];
        this.#host.changed();
      }
      this.drawFocus();
      return;
    }
    if (annotation.tool === 'redact') {
      this.#redact(spanRect(s.start, end));
      return;
    }
    this.#commit(this.#shapeRegion(annotation.tool, s.start, end, s.points), (g) =>
      this.#drawShape(g, annotation.tool, s.start, end, s.points),
    );
  }
  undo(): void {
    const p = this.state.history.undo();
    if (p) this.layer?.getContext('2d')?.putImageData(p.before, p.rect.x, p.rect.y);
    this.state.revision++;
  }
  redo(): void {
    const p = this.state.history.redo();
    if (p) this.layer?.getContext('2d')?.putImageData(p.after, p.rect.x, p.rect.y);
    this.state.revision++;
  }
  clear(): void {
    const layer = this.layer;
    if (!layer) return;
    this.#commit({ x: 0, y: 0, width: layer.width, height: layer.height }, (g) => {
      g.setTransform(1, 0, 0, 1, 0, 0);
      g.clearRect(0, 0, layer.width, layer.height);
    });
  }
}

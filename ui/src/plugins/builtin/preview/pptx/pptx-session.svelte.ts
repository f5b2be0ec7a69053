// One presentation shown by its surfaces: loads the package once per path, draws the current slide on
// every canvas registered by a viewer (one render after another), and steps and zooms for the toolbar.
// A generation counter drops loads that a newer open or the disposal made stale.
import { readBinaryFile } from '$shared/utils/binary-ipc';
import { zoomIn, zoomOut } from '../office/office-package';
import { DEFAULT_SLIDE, SlideRenderer } from './slide-renderer';

export interface SlideLayout {
  cssWidth: number;
  cssHeight: number;
}

/** The drawn size of a slide in a host: fitted with 24 px around it, times the zoom, at least 1 px. */
export function slideLayout(hostW: number, hostH: number, slideW: number, slideH: number, scale: number): SlideLayout {
  const fit = Math.min(Math.max(1, hostW - 48) / slideW, Math.max(1, hostH - 48) / slideH);
  return { cssWidth: Math.max(1, Math.round(slideW * fit * scale)), cssHeight: Math.max(1, Math.round(slideH * fit * scale)) };
}

export class PptxPreviewSession {
  currentSlide = $state(1);
  slideCount = $state(0);
  scale = $state(1);
  ready = $state(false);
  failed = $state(false);
  #renderer: SlideRenderer | null = null;
  #loading: Promise<void> | null = null;
  #path: string | null = null;
  #generation = 0;
  #slide = { ...DEFAULT_SLIDE };
  #canvases = new Map<HTMLCanvasElement, { w: number; h: number }>();
  #queue: Promise<void> = Promise.resolve();
  #read: (path: string) => Promise<Uint8Array>;

  constructor(read: (path: string) => Promise<Uint8Array> = readBinaryFile) {
    this.#read = read;
  }

  get slideSize(): { width: number; height: number } {
    return { ...this.#slide };
  }

  mount(canvas: HTMLCanvasElement, hostW: number, hostH: number, path: string): () => void {
    this.#canvases.set(canvas, { w: hostW, h: hostH });
    void this.open(path).then(() => this.render());
    return () => {
      this.#canvases.delete(canvas);
    };
  }

  resize(canvas: HTMLCanvasElement, hostW: number, hostH: number): void {
    if (!this.#canvases.has(canvas)) return;
    this.#canvases.set(canvas, { w: hostW, h: hostH });
    void this.render();
  }

  open(path: string): Promise<void> {
    if (this.#path === path && this.#loading) return this.#loading;
    this.#path = path;
    this.ready = false;
    this.failed = false;
    this.currentSlide = 1;
    this.scale = 1;
    this.#renderer?.destroy();
    this.#renderer = null;
    const generation = ++this.#generation;
    this.#loading = this.#load(path, generation);
    return this.#loading;
  }

  async #load(path: string, generation: number): Promise<void> {
    try {
      const bytes = await this.#read(path);
      if (generation !== this.#generation) return;
      const renderer = new SlideRenderer();
      const count = await renderer.load(bytes);
      if (generation !== this.#generation) {
        renderer.destroy();
        return;
      }
      this.#renderer = renderer;
      this.#slide = { width: renderer.slideWidth, height: renderer.slideHeight };
      if (count < 1) {
        this.failed = true;
        return;
      }
      this.slideCount = count;
      this.currentSlide = 1;
      this.ready = true;
    } catch (err) {
      if (generation !== this.#generation) return;
      console.warn('pptx load failed', err);
      this.failed = true;
    }
  }

  render(): Promise<void> {
    this.#queue = this.#queue.then(() => this.#renderAll()).catch((err) => console.warn('pptx render failed', err));
    return this.#queue;
  }

  async #renderAll(): Promise<void> {
    const renderer = this.#renderer;
    if (!renderer || !this.ready) return;
    const dpr = typeof window !== 'undefined' ? window.devicePixelRatio || 1 : 1;
    for (const [canvas, host] of this.#canvases) {
      if (host.w <= 0 || host.h <= 0) continue;
      const { cssWidth, cssHeight } = slideLayout(host.w, host.h, this.#slide.width, this.#slide.height, this.scale);
      const slide = this.currentSlide;
      // Drawn off screen first and shown in one step, so a redraw never shows an empty canvas.
      const scratch = document.createElement('canvas');
      scratch.width = Math.max(1, Math.round(cssWidth * dpr));
      scratch.height = Math.max(1, Math.round(cssHeight * dpr));
      await renderer.renderSlide(slide - 1, scratch);
      if (renderer !== this.#renderer || !this.#canvases.has(canvas)) continue;
      canvas.width = scratch.width;
      canvas.height = scratch.height;
      canvas.style.width = `${cssWidth}px`;
      canvas.style.height = `${cssHeight}px`;
      canvas.getContext('2d')?.drawImage(scratch, 0, 0);
      canvas.dataset.renderedSlide = String(slide);
    }
  }

  previousSlide = () => {
    if (this.currentSlide > 1) {
      this.currentSlide--;
      void this.render();
    }
  };
  nextSlide = () => {
    if (this.currentSlide < this.slideCount) {
      this.currentSlide++;
      void this.render();
    }
  };
  zoomIn = () => {
    this.scale = zoomIn(this.scale);
    void this.render();
  };
  zoomOut = () => {
    this.scale = zoomOut(this.scale);
    void this.render();
  };
  fitSlide = () => {
    this.scale = 1;
    void this.render();
  };

  dispose(): void {
    this.#generation++;
    this.#canvases.clear();
    this.#renderer?.destroy();
    this.#renderer = null;
    this.#loading = null;
    this.#path = null;
  }
}

/** The grid thumbnail of a presentation without an embedded picture: slide 1 at 640 px width, as JPEG. */
export async function renderFirstSlideThumbnail(bytes: Uint8Array): Promise<string | null> {
  const renderer = new SlideRenderer();
  try {
    if ((await renderer.load(bytes)) < 1) return null;
    const canvas = document.createElement('canvas');
    canvas.width = 640;
    canvas.height = Math.max(1, Math.round((renderer.slideHeight / renderer.slideWidth) * 640));
    await renderer.renderSlide(0, canvas);
    const blob = await new Promise<Blob | null>((resolve) => canvas.toBlob(resolve, 'image/jpeg', 0.85));
    return blob ? URL.createObjectURL(blob) : null;
  } finally {
    renderer.destroy();
  }
}

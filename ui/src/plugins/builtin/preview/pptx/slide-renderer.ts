// The presentation renderer: reads a .pptx package and draws one slide onto a canvas. It covers what a
// preview needs: slide, layout and master backgrounds, shapes (rectangles, rounded rectangles,
// ellipses, lines) with solid fills and outlines, text boxes with wrapped runs, pictures stored in
// the package, and groups; placeholders take their position from the layout or master. Pictures are
// only ever read from the package itself, never from a linked address.
import type JSZip from 'jszip';
import { openPackage } from '../office/office-package';

export const EMU_PER_PX = 914400 / 96;
export const DEFAULT_SLIDE = { width: 1280, height: 720 };

const NS_R = 'http://schemas.openxmlformats.org/officeDocument/2006/relationships';

interface Part {
  path: string;
  doc: Document;
  rels: Map<string, { target: string; external: boolean }>;
}

interface Box {
  x: number;
  y: number;
  w: number;
  h: number;
}

const child = (el: Element | null | undefined, name: string) => (el ? ([...el.children].find((c) => c.localName === name) ?? null) : null);
const children = (el: Element | null | undefined, name: string) => (el ? [...el.children].filter((c) => c.localName === name) : []);
const deep = (el: Element | Document | null | undefined, name: string) =>
  el ? ([...el.getElementsByTagName('*')].find((c) => c.localName === name) ?? null) : null;

function resolvePath(base: string, target: string): string {
  if (target.startsWith('/')) return target.slice(1);
  const parts = base.split('/').slice(0, -1);
  for (const seg of target.split('/')) {
    if (seg === '..') parts.pop();
    else if (seg !== '.' && seg !== '') parts.push(seg);
  }
  return parts.join('/');
}

function relsPathOf(path: string): string {
  const i = path.lastIndexOf('/');
  return `${path.slice(0, i)}/_rels/${path.slice(i + 1)}.rels`;
}

export class SlideRenderer {
  slideWidth = DEFAULT_SLIDE.width;
  slideHeight = DEFAULT_SLIDE.height;
  #zip: JSZip | null = null;
  #slides: string[] = [];
  #parts = new Map<string, Part | null>();
  #theme = new Map<string, string>();
  #images = new Map<string, Promise<ImageBitmap | null>>();
  #destroyed = false;

  get slideCount(): number {
    return this.#slides.length;
  }

  async load(bytes: Uint8Array): Promise<number> {
    this.#zip = await openPackage(bytes);
    const pres = await this.#part('ppt/presentation.xml');
    if (pres) {
      const size = deep(pres.doc, 'sldSz');
      const cx = Number(size?.getAttribute('cx'));
      const cy = Number(size?.getAttribute('cy'));
      if (cx > 0 && cy > 0) {
        this.slideWidth = cx / EMU_PER_PX;
        this.slideHeight = cy / EMU_PER_PX;
      }
      for (const id of children(deep(pres.doc, 'sldIdLst'), 'sldId')) {
        const rel = pres.rels.get(id.getAttributeNS(NS_R, 'id') ?? id.getAttribute('r:id') ?? '');
        if (rel && !rel.external) this.#slides.push(rel.target);
      }
      const themeRel = [...pres.rels.values()].find((r) => /theme\/theme\d*\.xml$/.test(r.target));
      if (themeRel) await this.#readTheme(themeRel.target);
    } else {
      this.#slides = Object.keys(this.#zip.files)
        .filter((n) => /^ppt\/slides\/slide\d+\.xml$/i.test(n))
        .sort((a, b) => Number(/(\d+)\.xml$/i.exec(a)![1]) - Number(/(\d+)\.xml$/i.exec(b)![1]));
    }
    return this.#slides.length;
  }

  async #readTheme(path: string): Promise<void> {
    const part = await this.#part(path);
    const scheme = deep(part?.doc, 'clrScheme');
    for (const c of scheme ? [...scheme.children] : []) {
      const color = this.#colorOf(c);
      if (color) this.#theme.set(c.localName, color);
    }
  }

  async #part(path: string): Promise<Part | null> {
    if (this.#parts.has(path)) return this.#parts.get(path)!;
    const text = await this.#zip?.file(path)?.async('string');
    let part: Part | null = null;
    if (text !== undefined) {
      const doc = new DOMParser().parseFromString(text, 'application/xml');
      const rels = new Map<string, { target: string; external: boolean }>();
      const relText = await this.#zip?.file(relsPathOf(path))?.async('string');
      if (relText) {
        const relDoc = new DOMParser().parseFromString(relText, 'application/xml');
        for (const r of relDoc.getElementsByTagName('*')) {
          if (r.localName !== 'Relationship') continue;
          const external = r.getAttribute('TargetMode') === 'External';
          const target = r.getAttribute('Target') ?? '';
          rels.set(r.getAttribute('Id') ?? '', { target: external ? target : resolvePath(path, target), external });
        }
      }
      part = { path, doc, rels };
    }
    this.#parts.set(path, part);
    return part;
  }

  #colorOf(el: Element | null): string | null {
    if (!el) return null;
    const srgb = deep(el, 'srgbClr') ?? (el.localName === 'srgbClr' ? el : null);
    if (srgb) return `#${srgb.getAttribute('val') ?? '000000'}`;
    const sys = deep(el, 'sysClr');
    if (sys) return `#${sys.getAttribute('lastClr') ?? '000000'}`;
    const scheme = deep(el, 'schemeClr');
    if (scheme) {
      const alias: Record<string, string> = { tx1: 'dk1', bg1: 'lt1', tx2: 'dk2', bg2: 'lt2' };
      const name = scheme.getAttribute('val') ?? '';
      return this.#theme.get(alias[name] ?? name) ?? null;
    }
    return null;
  }

  #fillOf(spPr: Element | null): string | null | undefined {
    if (!spPr) return undefined;
    if (child(spPr, 'noFill')) return null;
    const solid = child(spPr, 'solidFill');
    if (solid) return this.#colorOf(solid);
    const grad = child(spPr, 'gradFill');
    if (grad) return this.#colorOf(deep(grad, 'gs'));
    return undefined;
  }

  async #image(part: Part, id: string): Promise<ImageBitmap | null> {
    const rel = part.rels.get(id);
    if (!rel || rel.external) return null;
    let job = this.#images.get(rel.target);
    if (!job) {
      job = (async () => {
        const data = await this.#zip?.file(rel.target)?.async('uint8array');
        if (!data) return null;
        try {
          return await createImageBitmap(new Blob([data as BlobPart]));
        } catch {
          return null;
        }
      })();
      this.#images.set(rel.target, job);
    }
    return job;
  }

  /** Draws slide `index` (0-based) to fill the canvas, whose pixel size the caller has set. */
  async renderSlide(index: number, canvas: HTMLCanvasElement | OffscreenCanvas): Promise<void> {
    const slide = await this.#part(this.#slides[index] ?? '');
    if (!slide || this.#destroyed) throw new Error('Slide not found');
    const layout = await this.#related(slide, 'slideLayout');
    const master = layout ? await this.#related(layout, 'slideMaster') : null;
    const ctx = canvas.getContext('2d') as CanvasRenderingContext2D | null;
    if (!ctx) throw new Error('No drawing context');
    const k = canvas.width / this.slideWidth;
    ctx.setTransform(1, 0, 0, 1, 0, 0);
    ctx.fillStyle = this.#background([slide, layout, master]) ?? '#ffffff';
    ctx.fillRect(0, 0, canvas.width, canvas.height);
    ctx.setTransform(k, 0, 0, k, 0, 0);
    const placeholders = [layout, master].filter((p): p is Part => !!p);
    for (const part of [master, layout]) {
      if (!part) continue;
      const tree = deep(part.doc, 'spTree');
      // Only the decorative shapes of layouts and masters are drawn, never their placeholder prompts.
      if (tree) await this.#drawTree(ctx, part, tree, [], true);
    }
    const tree = deep(slide.doc, 'spTree');
    if (tree) await this.#drawTree(ctx, slide, tree, placeholders, false);
  }

  async #related(part: Part, kind: string): Promise<Part | null> {
    const rel = [...part.rels.values()].find((r) => !r.external && r.target.includes(`/${kind}s/`));
    return rel ? this.#part(rel.target) : null;
  }

  #background(parts: (Part | null)[]): string | null {
    for (const p of parts) {
      const bg = deep(p?.doc, 'bg');
      if (!bg) continue;
      const fill = this.#colorOf(deep(bg, 'solidFill') ?? deep(bg, 'gs') ?? deep(bg, 'bgRef'));
      if (fill) return fill;
    }
    return null;
  }

  #boxOf(el: Element, placeholders: Part[]): Box | null {
    const xfrm = deep(child(el, 'spPr') ?? child(el, 'grpSpPr') ?? el, 'xfrm');
    const off = child(xfrm, 'off');
    const ext = child(xfrm, 'ext');
    if (off && ext) {
      return {
        x: Number(off.getAttribute('x')) / EMU_PER_PX,
        y: Number(off.getAttribute('y')) / EMU_PER_PX,
        w: Number(ext.getAttribute('cx')) / EMU_PER_PX,
        h: Number(ext.getAttribute('cy')) / EMU_PER_PX,
      };
    }
    const ph = deep(el, 'ph');
    if (!ph) return null;
    const type = ph.getAttribute('type') ?? 'body';
    const idx = ph.getAttribute('idx');
    for (const part of placeholders) {
      for (const sp of part.doc.getElementsByTagName('*')) {
        if (sp.localName !== 'sp') continue;
        const other = deep(sp, 'ph');
        if (!other) continue;
        const sameIdx = idx !== null && other.getAttribute('idx') === idx;
        const sameType = (other.getAttribute('type') ?? 'body') === type;
        if (sameIdx || sameType) {
          const box = this.#boxOf(sp, []);
          if (box) return box;
        }
      }
    }
    return null;
  }

  async #drawTree(
    ctx: CanvasRenderingContext2D,
    part: Part,
    tree: Element,
    placeholders: Part[],
    skipPlaceholders: boolean,
  ): Promise<void> {
    for (const el of [...tree.children]) {
      if (this.#destroyed) return;
      if (el.localName === 'grpSp') {
        const xfrm = deep(child(el, 'grpSpPr'), 'xfrm');
        const off = child(xfrm, 'off');
        const ext = child(xfrm, 'ext');
        const chOff = child(xfrm, 'chOff');
        const chExt = child(xfrm, 'chExt');
        ctx.save();
        if (off && ext && chOff && chExt) {
          const sx = Number(ext.getAttribute('cx')) / (Number(chExt.getAttribute('cx')) || 1);
          const sy = Number(ext.getAttribute('cy')) / (Number(chExt.getAttribute('cy')) || 1);
          ctx.translate(Number(off.getAttribute('x')) / EMU_PER_PX, Number(off.getAttribute('y')) / EMU_PER_PX);
          ctx.scale(sx, sy);
          ctx.translate(-Number(chOff.getAttribute('x')) / EMU_PER_PX, -Number(chOff.getAttribute('y')) / EMU_PER_PX);
        }
        await this.#drawTree(ctx, part, el, placeholders, skipPlaceholders);
        ctx.restore();
        continue;
      }
      if (el.localName !== 'sp' && el.localName !== 'pic' && el.localName !== 'cxnSp') continue;
      if (skipPlaceholders && deep(el, 'ph')) continue;
      const box = this.#boxOf(el, placeholders);
      if (!box) continue;
      ctx.save();
      const xfrm = deep(child(el, 'spPr'), 'xfrm');
      const rot = Number(xfrm?.getAttribute('rot') ?? 0) / 60000;
      if (rot) {
        ctx.translate(box.x + box.w / 2, box.y + box.h / 2);
        ctx.rotate((rot * Math.PI) / 180);
        ctx.translate(-(box.x + box.w / 2), -(box.y + box.h / 2));
      }
      if (el.localName === 'pic') {
        const blip = deep(child(el, 'blipFill'), 'blip');
        const id = blip?.getAttributeNS(NS_R, 'embed') ?? blip?.getAttribute('r:embed');
        const img = id ? await this.#image(part, id) : null;
        if (img) ctx.drawImage(img, box.x, box.y, box.w, box.h);
      } else {
        this.#drawShape(ctx, el, box);
        const body = child(el, 'txBody');
        if (body) this.#drawText(ctx, body, box);
      }
      ctx.restore();
    }
  }

  #drawShape(ctx: CanvasRenderingContext2D, el: Element, box: Box): void {
    const spPr = child(el, 'spPr');
    const geom = deep(spPr, 'prstGeom')?.getAttribute('prst') ?? 'rect';
    const style = child(el, 'style');
    let fill = this.#fillOf(spPr);
    if (fill === undefined) fill = style ? this.#colorOf(child(style, 'fillRef')) : null;
    const ln = child(spPr, 'ln');
    let stroke: string | null = null;
    if (ln && !child(ln, 'noFill')) stroke = this.#colorOf(child(ln, 'solidFill')) ?? (style ? this.#colorOf(child(style, 'lnRef')) : null);
    else if (!ln && style) stroke = this.#colorOf(child(style, 'lnRef'));
    if (el.localName === 'cxnSp' || geom === 'line' || geom.includes('Connector')) fill = null;
    if (!fill && !stroke) return;
    ctx.beginPath();
    if (geom === 'ellipse') ctx.ellipse(box.x + box.w / 2, box.y + box.h / 2, Math.abs(box.w / 2), Math.abs(box.h / 2), 0, 0, Math.PI * 2);
    else if (geom === 'line' || geom.includes('Connector')) {
      ctx.moveTo(box.x, box.y);
      ctx.lineTo(box.x + box.w, box.y + box.h);
    } else if (geom === 'roundRect') ctx.roundRect(box.x, box.y, box.w, box.h, Math.min(box.w, box.h) * 0.1667);
    else ctx.rect(box.x, box.y, box.w, box.h);
    if (fill) {
      ctx.fillStyle = fill;
      ctx.fill();
    }
    if (stroke) {
      ctx.strokeStyle = stroke;
      ctx.lineWidth = Math.max(1, Number(ln?.getAttribute('w') ?? 12700) / EMU_PER_PX);
      ctx.stroke();
    }
  }

  #drawText(ctx: CanvasRenderingContext2D, body: Element, box: Box): void {
    const pr = child(body, 'bodyPr');
    const inset = (name: string, d: number) => Number(pr?.getAttribute(name) ?? d) / EMU_PER_PX;
    const left = box.x + inset('lIns', 91440);
    const right = box.x + box.w - inset('rIns', 91440);
    const top = box.y + inset('tIns', 45720);
    const bottom = box.y + box.h - inset('bIns', 45720);
    const width = Math.max(1, right - left);
    type Line = { runs: { text: string; font: string; color: string; w: number }[]; width: number; height: number; align: string };
    const lines: Line[] = [];
    for (const p of children(body, 'p')) {
      const align = child(p, 'pPr')?.getAttribute('algn') ?? 'l';
      let line: Line = { runs: [], width: 0, height: 0, align };
      let lineHeight = 0;
      const push = () => {
        line.height = line.height || lineHeight || 18 * 1.2 * (96 / 72);
        lines.push(line);
        line = { runs: [], width: 0, height: 0, align };
      };
      for (const r of [...p.children]) {
        if (r.localName === 'br') {
          push();
          continue;
        }
        if (r.localName !== 'r' && r.localName !== 'fld') continue;
        const rPr = child(r, 'rPr');
        const pt = Number(rPr?.getAttribute('sz') ?? 1800) / 100;
        const px = (pt * 96) / 72;
        const font = `${rPr?.getAttribute('i') === '1' ? 'italic ' : ''}${rPr?.getAttribute('b') === '1' ? 'bold ' : ''}${px}px ${deep(rPr, 'latin')?.getAttribute('typeface')?.replace(/^\+.*/, '') || 'sans-serif'}, sans-serif`;
        const color = this.#colorOf(child(rPr, 'solidFill')) ?? '#000000';
        ctx.font = font;
        lineHeight = Math.max(lineHeight, px * 1.2);
        line.height = Math.max(line.height, px * 1.2);
        for (const word of (child(r, 't')?.textContent ?? '').split(/(\s+)/)) {
          if (word === '') continue;
          const w = ctx.measureText(word).width;
          if (line.width + w > width && line.runs.length > 0 && !/^\s+$/.test(word)) push();
          if (line.runs.length === 0 && /^\s+$/.test(word)) continue;
          line.runs.push({ text: word, font, color, w });
          line.width += w;
          line.height = Math.max(line.height, px * 1.2);
        }
      }
      push();
    }
    const total = lines.reduce((s, l) => s + l.height, 0);
    const anchor = pr?.getAttribute('anchor') ?? 't';
    let y = anchor === 'ctr' ? top + (bottom - top - total) / 2 : anchor === 'b' ? bottom - total : top;
    ctx.textBaseline = 'alphabetic';
    for (const line of lines) {
      let x = line.align === 'ctr' ? left + (width - line.width) / 2 : line.align === 'r' ? right - line.width : left;
      const base = y + line.height * 0.8;
      for (const run of line.runs) {
        ctx.font = run.font;
        ctx.fillStyle = run.color;
        ctx.fillText(run.text, x, base);
        x += run.w;
      }
      y += line.height;
    }
  }

  destroy(): void {
    this.#destroyed = true;
    for (const job of this.#images.values()) void job.then((b) => b?.close());
    this.#images.clear();
    this.#parts.clear();
    this.#zip = null;
  }
}

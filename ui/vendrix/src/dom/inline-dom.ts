// The DOM of an editable text body: inline nodes painted into a content-editable element, and the
// mapping between DOM points and plain-text offsets. Plain offsets count text nodes and atoms only;
// an atom element carries its plain text in `data-plain` and is not editable inside; the zero-width
// space that lets an empty body show a caret never counts.
import { inlineNodeToPlainText } from '../inline-specs/serialize';
import type { InlineNode } from '../model/types';
import { highlightBackground, renderHref, type EditorHost } from '../block-specs/render/display';

export const CARET_HOLDER = '\u200b';
const ATOM = 'data-vx-atom';

function atomElement(doc: Document, tag: string, node: InlineNode, kind: string): HTMLElement {
  const el = doc.createElement(tag);
  el.setAttribute(ATOM, kind);
  el.setAttribute('data-plain', inlineNodeToPlainText(node));
  el.contentEditable = 'false';
  return el;
}

/** Links open in a new browsing context without opener and referrer. */
function newContext(el: HTMLElement, href: string): void {
  el.setAttribute('href', href);
  el.setAttribute('target', '_blank');
  el.setAttribute('rel', 'noopener noreferrer');
}

function paint(doc: Document, parent: Node, nodes: readonly InlineNode[], host?: EditorHost): void {
  for (const n of nodes) {
    switch (n.type) {
      case 'text':
      case 'htmlTag':
        parent.appendChild(doc.createTextNode(n.text));
        break;
      case 'code': {
        const el = doc.createElement('code');
        el.className = 'kor-vx-code';
        el.appendChild(doc.createTextNode(n.text));
        parent.appendChild(el);
        break;
      }
      case 'strong':
      case 'emphasis':
      case 'strikethrough': {
        const el = doc.createElement(n.type === 'strong' ? 'strong' : n.type === 'emphasis' ? 'em' : 's');
        paint(doc, el, n.children, host);
        parent.appendChild(el);
        break;
      }
      case 'highlight': {
        const el = doc.createElement('mark');
        el.className = 'kor-vx-mark';
        el.style.background = highlightBackground(n.color);
        paint(doc, el, n.children, host);
        parent.appendChild(el);
        break;
      }
      case 'link': {
        const el = atomElement(doc, 'a', n, 'link');
        const href = renderHref(n.href, host);
        if (href) newContext(el, href);
        if (n.title) el.title = n.title;
        paint(doc, el, n.children, host);
        parent.appendChild(el);
        break;
      }
      case 'autolink': {
        const el = atomElement(doc, 'a', n, 'autolink');
        const href = renderHref(n.href, host);
        if (href) newContext(el, href);
        el.textContent = n.href;
        parent.appendChild(el);
        break;
      }
      case 'image': {
        const el = atomElement(doc, 'span', n, 'image');
        const href = renderHref(n.href, host);
        if (href) {
          const img = doc.createElement('img');
          img.src = href;
          img.alt = inlineNodeToPlainText(n);
          img.loading = 'lazy';
          img.decoding = 'async';
          img.className = 'kor-vx-img';
          el.appendChild(img);
        } else el.textContent = inlineNodeToPlainText(n);
        parent.appendChild(el);
        break;
      }
      case 'wikiLink': {
        const el = atomElement(doc, 'span', n, 'wikiLink');
        el.className = 'kor-vx-atom kor-vx-atom--wikiLink';
        el.setAttribute('data-target', n.target);
        el.textContent = n.label;
        if (host?.resolveWikiLink) {
          const shown = host.resolveWikiLink(n.target);
          el.title = shown ? shown.tooltip : `${n.target} - not found`;
          if (!shown) el.classList.add('kor-vx-atom--missing');
        }
        parent.appendChild(el);
        break;
      }
      default: {
        const el = atomElement(doc, 'span', n, n.type);
        el.className = `kor-vx-atom kor-vx-atom--${n.type}`;
        el.textContent = inlineNodeToPlainText(n);
        parent.appendChild(el);
      }
    }
  }
}

/** Replaces the element's content with the nodes (one caret holder when there are none). */
export function paintInlineNodes(el: HTMLElement, nodes: readonly InlineNode[], host?: EditorHost): void {
  const doc = el.ownerDocument;
  const fresh = doc.createElement('div');
  paint(doc, fresh, nodes, host);
  if (plainLength(fresh) === 0) fresh.appendChild(doc.createTextNode(CARET_HOLDER));
  patchChildren(el, fresh);
}

/** Same kind of node with the same attributes: its children can be patched in place. */
function sameShell(a: Node, b: Node): boolean {
  if (a.nodeType !== b.nodeType) return false;
  if (a.nodeType === 3) return true;
  if (a.nodeType !== 1) return false;
  const x = a as Element;
  const y = b as Element;
  if (x.tagName !== y.tagName || x.attributes.length !== y.attributes.length) return false;
  for (const at of Array.from(y.attributes)) if (x.getAttribute(at.name) !== at.value) return false;
  return true;
}

/**
 * Makes `target`'s children equal to `source`'s, keeping the nodes that are already right: typing
 * changes one text node's data instead of rebuilding the body (a rebuild costs the browser far more
 * than the text change, and the more so the larger the page).
 */
function patchChildren(target: Node, source: Node): void {
  const want = Array.from(source.childNodes);
  const have = Array.from(target.childNodes);
  for (let i = 0; i < want.length; i++) {
    const w = want[i];
    const h = have[i];
    if (h && sameShell(h, w)) {
      if (h.nodeType === 3) {
        if ((h as Text).data !== (w as Text).data) (h as Text).data = (w as Text).data;
      } else patchChildren(h, w);
    } else if (h) target.replaceChild(w, h);
    else target.appendChild(w);
  }
  for (let i = have.length - 1; i >= want.length; i--) target.removeChild(have[i]);
}

function isAtom(n: Node): n is Element {
  return n.nodeType === 1 && (n as Element).hasAttribute(ATOM);
}

function textLength(t: string): number {
  return t.split(CARET_HOLDER).join('').length;
}

export function plainLength(n: Node): number {
  if (n.nodeType === 3) return textLength(n.textContent ?? '');
  if (isAtom(n)) return (n.getAttribute('data-plain') ?? '').length;
  let s = 0;
  for (const c of Array.from(n.childNodes)) s += plainLength(c);
  return s;
}

/** The plain length of everything under `root` before `target` (which lies inside root). */
function plainBefore(root: Node, target: Node): number {
  let s = 0;
  for (const c of Array.from(root.childNodes)) {
    if (c === target) return s;
    if (c.contains(target)) return s + plainBefore(c, target);
    s += plainLength(c);
  }
  return s;
}

/** The plain offset of a DOM point inside `root`; a point inside an atom snaps to the atom's end. */
export function plainOffsetOfPoint(root: HTMLElement, node: Node, offset: number): number {
  if (!root.contains(node)) return 0;
  for (let p: Node | null = node; p && p !== root; p = p.parentNode) {
    if (isAtom(p)) return plainBefore(root, p) + plainLength(p);
  }
  if (node === root || node.nodeType !== 3) {
    const kids = Array.from(node.childNodes).slice(0, offset);
    return (node === root ? 0 : plainBefore(root, node)) + kids.reduce((s, k) => s + plainLength(k), 0);
  }
  return plainBefore(root, node) + textLength((node.textContent ?? '').slice(0, offset));
}

/** The DOM point for a plain offset: the earliest text position that reaches it. */
export function pointOfPlainOffset(root: HTMLElement, offset: number): { node: Node; offset: number } {
  let left = Math.max(0, offset);
  const walk = (parent: Node): { node: Node; offset: number } | null => {
    const kids = Array.from(parent.childNodes);
    for (let i = 0; i < kids.length; i++) {
      const c = kids[i];
      const len = plainLength(c);
      if (c.nodeType === 3) {
        const t = c.textContent ?? '';
        if (left <= len) {
          let k = 0;
          let seen = 0;
          while (seen < left && k < t.length) {
            if (t[k] !== CARET_HOLDER) seen++;
            k++;
          }
          return { node: c, offset: k };
        }
      } else if (isAtom(c)) {
        if (left === 0) return { node: parent, offset: i };
        if (left <= len) return { node: parent, offset: i + 1 };
      } else if (left <= len) {
        const inner = walk(c);
        if (inner) return inner;
      }
      left -= len;
    }
    return null;
  };
  return walk(root) ?? { node: root, offset: root.childNodes.length };
}

/** The element's selection as plain offsets, or null when the selection is not inside it. */
export function readPlainSelection(root: HTMLElement): { start: number; end: number } | null {
  const sel = root.ownerDocument.getSelection();
  if (!sel || sel.rangeCount === 0 || !sel.anchorNode || !sel.focusNode) return null;
  if (!root.contains(sel.anchorNode) || !root.contains(sel.focusNode)) return null;
  const a = plainOffsetOfPoint(root, sel.anchorNode, sel.anchorOffset);
  const f = plainOffsetOfPoint(root, sel.focusNode, sel.focusOffset);
  return { start: Math.min(a, f), end: Math.max(a, f) };
}

export function placePlainSelection(root: HTMLElement, start: number, end = start): void {
  const sel = root.ownerDocument.getSelection();
  if (!sel) return;
  const a = pointOfPlainOffset(root, start);
  const b = end === start ? a : pointOfPlainOffset(root, end);
  // One selection change, and none when the selection is already there: each change costs the
  // browser work that grows with the page.
  if (
    sel.rangeCount === 1 &&
    sel.anchorNode === a.node &&
    sel.anchorOffset === a.offset &&
    sel.focusNode === b.node &&
    sel.focusOffset === b.offset
  )
    return;
  sel.setBaseAndExtent(a.node, a.offset, b.node, b.offset);
}

/** The box of the character at a plain offset (the one before it at the end), or null without layout. */
export function characterRect(root: HTMLElement, offset: number): DOMRect | null {
  const total = plainLength(root);
  if (total === 0) return null;
  const at = Math.min(Math.max(0, offset), total - 1);
  const a = pointOfPlainOffset(root, at);
  const b = pointOfPlainOffset(root, at + 1);
  const range = root.ownerDocument.createRange();
  try {
    range.setStart(a.node, a.offset);
    range.setEnd(b.node, b.offset);
  } catch {
    return null;
  }
  const r = range.getBoundingClientRect?.();
  if (!r || (r.width === 0 && r.height === 0 && r.top === 0 && r.left === 0)) return null;
  return r;
}

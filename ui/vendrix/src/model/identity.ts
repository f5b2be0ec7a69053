// Block identity across readings: session ids carried from the previous tree to the next by position,
// kind and a cheap similarity of their identity texts.
import { inlineNodesToPlainText } from '../inline-specs/serialize';
import { paragraphLinesText } from './inline-pass';
import type { EditorBlock } from './types';

export function newSessionId(): string {
  const c = globalThis.crypto as Crypto | undefined;
  if (c && typeof c.randomUUID === 'function') return c.randomUUID();
  // Version 4 layout from random bytes where randomUUID is missing.
  const bytes = new Uint8Array(16);
  if (c && typeof c.getRandomValues === 'function') c.getRandomValues(bytes);
  else for (let i = 0; i < 16; i++) bytes[i] = Math.floor(Math.random() * 256);
  bytes[6] = (bytes[6] & 0x0f) | 0x40;
  bytes[8] = (bytes[8] & 0x3f) | 0x80;
  const h = [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

export function blockPlainText(b: EditorBlock): string {
  if (b.inlines) return inlineNodesToPlainText(b.inlines);
  switch (b.type) {
    case 'paragraph':
      return paragraphLinesText(b.data.lines ?? []);
    case 'blockquote':
      return b.data.body?.[0]?.text ?? '';
    default:
      return b.data.text ?? '';
  }
}

export function identityText(b: EditorBlock): string {
  const d = b.data;
  const kids = () => (b.children ?? []).map(identityText).join('|');
  switch (b.type) {
    case 'paragraph':
      // Leading spaces are layout, not words: a paragraph nested under the one before is written as an
      // indented row, which reads back as a top-level paragraph starting with them. It is the same
      // paragraph (its row keeps its state and the caret stays in it).
      return blockPlainText(b).replace(/^[ \t]+/, '') + (d.firstLineIndent ? '\u0000first-line-indent' : '');
    case 'heading':
    case 'listItem':
      return blockPlainText(b);
    case 'blockquote':
      if (b.inlines || (d.body && d.body.length)) return blockPlainText(b);
      return b.children?.[0] ? identityText(b.children[0]) : '';
    case 'table':
      return `table:${(d.headers ?? []).join('|')}:${(d.rows ?? []).map((r) => r.join('|')).join(';')}`;
    case 'callout':
      return `callout:${d.type ?? ''}:${d.title ?? ''}:${kids()}`;
    case 'toggle':
      return `toggle:${d.title ?? ''}:${kids()}`;
    case 'columns':
      return `columns:${(b.children ?? []).map((c) => (c.children ?? []).map(identityText).join('|')).join('::')}`;
    case 'column':
      return `column:${kids()}`;
    case 'toc':
      return 'toc';
    case 'bookmark':
      return `bookmark:${d.url ?? ''}:${d.title ?? ''}:${d.description ?? ''}:${d.image ?? ''}:${d.favicon ?? ''}`;
    default:
      return `${b.type}:${b.sourceRange.startLine}:${b.sourceRange.endLine}`;
  }
}

function commonPrefix(a: string, b: string): number {
  const n = Math.min(a.length, b.length);
  let i = 0;
  while (i < n && a.charCodeAt(i) === b.charCodeAt(i)) i++;
  return i;
}

function score(prev: EditorBlock, prevIndex: number, prevText: string, next: EditorBlock, nextIndex: number, nextText: string): number {
  if (prev.type !== next.type) return -1;
  return commonPrefix(prevText, nextText) + (50 - Math.min(50, 5 * Math.abs(prevIndex - nextIndex))) + (prevText === nextText ? 200 : 0);
}

function isReal(b: EditorBlock): boolean {
  return !b.sourceRange.synthetic;
}

function freshIds(b: EditorBlock): EditorBlock {
  const out: EditorBlock = { ...b, id: isReal(b) ? newSessionId() : b.id };
  if (b.children) out.children = b.children.map(freshIds);
  return out;
}

function hasRealBlocks(list: readonly EditorBlock[]): boolean {
  return list.some((b) => isReal(b) || (b.children ? hasRealBlocks(b.children) : false));
}

function reconcileSiblings(prev: readonly EditorBlock[], next: readonly EditorBlock[], used: Set<string>): EditorBlock[] {
  const prevTexts = prev.map(identityText);
  const nextTexts = next.map(identityText);
  const usedPrev = new Set<number>();
  const match: Array<number | null> = next.map(() => null);
  const real = next.map(isReal);
  // 1. exact: same type and start (the first unused previous block of that type and start)
  const byStart = new Map<string, number[]>();
  prev.forEach((pb, k) => {
    if (!isReal(pb)) return;
    const key = `${pb.type}\u0000${pb.sourceRange.start}`;
    const list = byStart.get(key);
    if (list) list.push(k);
    else byStart.set(key, [k]);
  });
  next.forEach((nb, ni) => {
    if (!real[ni]) return;
    const pi = byStart.get(`${nb.type}\u0000${nb.sourceRange.start}`)?.find((k) => !usedPrev.has(k)) ?? -1;
    if (pi >= 0) {
      usedPrev.add(pi);
      match[ni] = pi;
    }
  });
  // 2. demotion: a paragraph that was a list item at the same start
  next.forEach((nb, ni) => {
    if (!real[ni] || match[ni] !== null || nb.type !== 'paragraph') return;
    const pi = byStart.get(`listItem\u0000${nb.sourceRange.start}`)?.find((k) => !usedPrev.has(k)) ?? -1;
    if (pi >= 0) {
      usedPrev.add(pi);
      match[ni] = pi;
    }
  });
  // 3. empty demotion: a blank paragraph takes the nearest blank list item
  next.forEach((nb, ni) => {
    if (!real[ni] || match[ni] !== null || nb.type !== 'paragraph' || nextTexts[ni].trim() !== '') return;
    let best = -1;
    let dist = Infinity;
    prev.forEach((pb, k) => {
      if (usedPrev.has(k) || pb.type !== 'listItem' || prevTexts[k].trim() !== '') return;
      const d = Math.abs(pb.sourceRange.start - nb.sourceRange.start);
      if (d < dist) {
        dist = d;
        best = k;
      }
    });
    if (best >= 0) {
      usedPrev.add(best);
      match[ni] = best;
    }
  });
  // 4. score. A previous block with the same identity text always outscores every other one (its
  // +200 is more than any prefix and index bonus of a different text can make up), so those are
  // looked at first: the nearest wins, ties to the first. Only without one are all blocks scored.
  const byText = new Map<string, number[]>();
  prev.forEach((pb, k) => {
    if (!isReal(pb)) return;
    const key = `${pb.type}\u0000${prevTexts[k]}`;
    const list = byText.get(key);
    if (list) list.push(k);
    else byText.set(key, [k]);
  });
  next.forEach((nb, ni) => {
    if (!real[ni] || match[ni] !== null) return;
    let best = -1;
    let bestScore = 54;
    const same = byText.get(`${nb.type}\u0000${nextTexts[ni]}`);
    if (same) {
      for (const k of same) {
        if (usedPrev.has(k)) continue;
        const sc = score(prev[k], k, prevTexts[k], nb, ni, nextTexts[ni]);
        if (sc > bestScore) {
          bestScore = sc;
          best = k;
        }
      }
      if (best >= 0) {
        usedPrev.add(best);
        match[ni] = best;
        return;
      }
    }
    prev.forEach((pb, k) => {
      if (usedPrev.has(k) || !isReal(pb)) return;
      const s = score(pb, k, prevTexts[k], nb, ni, nextTexts[ni]);
      if (s > bestScore) {
        bestScore = s;
        best = k;
      }
    });
    if (best >= 0) {
      usedPrev.add(best);
      match[ni] = best;
    }
  });
  // 5. carry ids, recurse into matched pairs, fresh ids elsewhere
  return next.map((nb, ni) => {
    if (!real[ni]) {
      const out = { ...nb };
      if (nb.children) out.children = nb.children.map((c) => (isReal(c) ? freshIds(c) : c));
      return out;
    }
    const pi = match[ni];
    if (pi === null) return freshIds(nb);
    const pb = prev[pi];
    used.add(pb.id);
    const out: EditorBlock = { ...nb, id: pb.id };
    if (nb.children) out.children = reconcileSiblings(pb.children ?? [], nb.children, used);
    return out;
  });
}

function depthFirst(list: readonly EditorBlock[], out: EditorBlock[] = []): EditorBlock[] {
  for (const b of list) {
    out.push(b);
    if (b.children) depthFirst(b.children, out);
  }
  return out;
}

export function reconcileBlockIds(previous: readonly EditorBlock[], next: readonly EditorBlock[]): EditorBlock[] {
  if (!hasRealBlocks(previous)) return next.map(freshIds);
  const used = new Set<string>();
  const result = reconcileSiblings(previous, next, used);
  // 6. moved subtrees: a block with a fresh id takes an unused previous id of the same identity.
  const prevAll = depthFirst(previous).filter(isReal);
  const prevIds = new Set(prevAll.map((b) => b.id));
  const nextAll = depthFirst(result);
  const inNew = new Set(nextAll.map((b) => b.id));
  const prevTexts = prevAll.map(identityText);
  // Only previous blocks with an identical identity text are candidates: index them by it.
  const byText = new Map<string, number[]>();
  prevTexts.forEach((t, pi) => {
    const list = byText.get(t);
    if (list) list.push(pi);
    else byText.set(t, [pi]);
  });
  const renames = new Map<EditorBlock, string>();
  nextAll.forEach((nb, ni) => {
    if (!isReal(nb) || prevIds.has(nb.id)) return;
    const t = identityText(nb);
    let best = -1;
    let bestScore = 54;
    for (const pi of byText.get(t) ?? []) {
      const pb = prevAll[pi];
      if (inNew.has(pb.id)) continue;
      const s = score(pb, pi, prevTexts[pi], nb, ni, t);
      if (s > bestScore) {
        bestScore = s;
        best = pi;
      }
    }
    if (best >= 0) {
      renames.set(nb, prevAll[best].id);
      inNew.add(prevAll[best].id);
    }
  });
  if (!renames.size) return result;
  const apply = (list: EditorBlock[]): EditorBlock[] =>
    list.map((b) => {
      const id = renames.get(b);
      const out = id ? { ...b, id } : b;
      if (b.children) return { ...out, children: apply(b.children) };
      return out;
    });
  return apply(result);
}

export function findBlockById(blocks: readonly EditorBlock[], id: string): EditorBlock | null {
  for (const b of blocks) {
    if (b.id === id) return b;
    if (b.children) {
      const f = findBlockById(b.children, id);
      if (f) return f;
    }
  }
  return null;
}

export function tryRemapBlockIdAfterReparse(previous: readonly EditorBlock[], next: readonly EditorBlock[], id: string): string | null {
  if (findBlockById(next, id)) return id;
  const old = findBlockById(previous, id);
  if (!old) return null;
  const oldText = identityText(old);
  const all = depthFirst(next);
  if (old.type === 'listItem' && oldText.trim() === '') {
    let best: EditorBlock | null = null;
    let dist = Infinity;
    for (const b of all) {
      if (b.type !== 'paragraph' || identityText(b).trim() !== '' || b.sourceRange.synthetic) continue;
      const d = Math.abs(b.sourceRange.start - old.sourceRange.start);
      if (d < dist) {
        dist = d;
        best = b;
      }
    }
    if (best) return best.id;
  }
  let best: EditorBlock | null = null;
  let bestScore = 54;
  for (const b of all) {
    if (b.type !== old.type) continue;
    const t = identityText(b);
    const s = commonPrefix(oldText, t) + (t === oldText ? 200 : 0);
    if (s > bestScore) {
      bestScore = s;
      best = b;
    }
  }
  return best ? best.id : null;
}

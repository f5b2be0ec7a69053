// Pure edits of inline node lists by plain-text offsets. A list is flattened into runs, each with the
// stack of wrappers it sits in; edits work on the runs, and the tree is built again, merging adjacent
// text, adjacent wrappers of the same kind and dropping wrappers left without text.
import { syntheticRange, type ImageNode, type InlineNode, type LinkNode, type WrittenForm } from '../model/types';
import { buildRichInlinesForText } from './parse';
import { inlineNodeToPlainText, inlineNodesToPlainText, serializeInlineNodes } from './serialize';

export type WrapKind = 'strong' | 'emphasis' | 'code' | 'strikethrough' | 'highlight' | 'link';

interface Mark {
  type: 'strong' | 'emphasis' | 'strikethrough' | 'highlight' | 'link';
  color?: string | null;
  link?: Omit<LinkNode, 'children' | 'sourceRange' | 'type'>;
  /** Identity of the node the mark came from: adjacent runs of one link (or typed wrap) form one node. */
  key?: object;
  written?: WrittenForm;
  /** Made by the draft merge from delimiters typed in this session (see `InlineNode.typed`). */
  typed?: true;
}

type Run =
  | { kind: 'text'; text: string; marks: Mark[] }
  | { kind: 'code'; text: string; marks: Mark[]; written?: WrittenForm; typed?: true; key?: object }
  | { kind: 'atom'; node: InlineNode; text: string; marks: Mark[] };

/** The written form and typed flag of a node, as node properties (absent ones are left out). */
function origin(x: { written?: WrittenForm; typed?: true }): { written?: WrittenForm; typed?: true } {
  const out: { written?: WrittenForm; typed?: true } = {};
  if (x.written) out.written = x.written;
  if (x.typed) out.typed = true;
  return out;
}

function flatten(nodes: readonly InlineNode[], marks: Mark[] = [], out: Run[] = []): Run[] {
  for (const n of nodes) {
    switch (n.type) {
      case 'text':
        out.push({ kind: 'text', text: n.text, marks });
        break;
      case 'code':
        out.push({ kind: 'code', text: n.text, marks, ...origin(n), key: {} });
        break;
      case 'emphasis':
      case 'strong':
      case 'strikethrough':
        flatten(n.children, [...marks, { type: n.type, key: {}, ...origin(n) }], out);
        break;
      case 'highlight':
        flatten(n.children, [...marks, { type: 'highlight', color: n.color, key: {}, ...origin(n) }], out);
        break;
      case 'link': {
        const { children, sourceRange: _r, type: _t, ...rest } = n;
        void _r;
        void _t;
        const before = out.length;
        flatten(children, [...marks, { type: 'link', link: rest, key: {}, ...(n.typed ? { typed: true as const } : {}) }], out);
        if (out.length === before) out.push({ kind: 'atom', node: n, text: '', marks });
        break;
      }
      default:
        out.push({ kind: 'atom', node: n, text: inlineNodeToPlainText(n), marks });
    }
  }
  return out;
}

function sameMark(a: Mark, b: Mark): boolean {
  if (a.type !== b.type) return false;
  // A typed wrap is one node with its own delimiters: it joins no other.
  if ((a.typed || b.typed) && a.key !== b.key) return false;
  if (a.type === 'highlight') return (a.color ?? null) === (b.color ?? null);
  if (a.type === 'link') {
    if (a.key && a.key === b.key) return true;
    const x = a.link!;
    const y = b.link!;
    return x.href === y.href && x.writtenHref === y.writtenHref && x.title === y.title && x.referenceLabel === y.referenceLabel;
  }
  return true;
}

function build(runs: Run[], depth = 0): InlineNode[] {
  const out: InlineNode[] = [];
  let i = 0;
  while (i < runs.length) {
    const r = runs[i];
    if (r.marks.length > depth) {
      const m = r.marks[depth];
      let j = i + 1;
      while (j < runs.length && runs[j].marks.length > depth && sameMark(runs[j].marks[depth], m)) j++;
      const children = build(runs.slice(i, j), depth + 1);
      i = j;
      if (!inlineNodesToPlainText(children).length && m.type !== 'link') continue;
      const range = syntheticRange();
      if (m.type === 'highlight') out.push({ type: 'highlight', color: m.color ?? null, children, sourceRange: range, ...origin(m) });
      else if (m.type === 'link') out.push({ type: 'link', ...m.link!, children, sourceRange: range } as LinkNode);
      else out.push({ type: m.type, children, sourceRange: range, ...origin(m) });
      continue;
    }
    if (r.kind === 'text') {
      if (r.text !== '') {
        const prev = out[out.length - 1];
        if (prev && prev.type === 'text') out[out.length - 1] = { ...prev, text: prev.text + r.text, sourceRange: syntheticRange() };
        else out.push({ type: 'text', text: r.text, sourceRange: syntheticRange() });
      }
    } else if (r.kind === 'code') {
      if (r.text !== '') {
        const prev = out[out.length - 1];
        const prevRun = runs[i - 1];
        if (prev && prev.type === 'code') {
          // Two pieces of one span keep its written form; two spans joined are written anew.
          const one = prevRun?.kind === 'code' && prevRun.key !== undefined && prevRun.key === r.key;
          const joined = { type: 'code' as const, text: prev.text + r.text, sourceRange: syntheticRange(), ...(one ? origin(prev) : {}) };
          out[out.length - 1] = joined;
        } else out.push({ type: 'code', text: r.text, sourceRange: syntheticRange(), ...origin(r) });
      }
    } else out.push(r.node);
    i++;
  }
  return out;
}

export function normalizeInlineNodes(nodes: readonly InlineNode[]): InlineNode[] {
  return build(flatten(nodes));
}

function runLength(r: Run): number {
  return r.text.length;
}

/** Splits runs so that `offset` falls on a run boundary; returns the index of the first run after it. */
function cutAt(runs: Run[], offset: number, snapIcons = true): { runs: Run[]; index: number; offset: number } {
  let pos = 0;
  for (let i = 0; i < runs.length; i++) {
    const r = runs[i];
    const len = runLength(r);
    if (offset <= pos) return { runs, index: i, offset: pos };
    if (offset < pos + len) {
      const k = offset - pos;
      if (r.kind === 'atom') {
        const n = r.node;
        if (n.type === 'icon' || n.type === 'image' || !snapIcons) {
          const snapRight = k > len / 2;
          return { runs, index: snapRight ? i + 1 : i, offset: snapRight ? pos + len : pos };
        }
        let left: Run;
        let right: Run;
        if (n.type === 'wikiLink') {
          left = { ...r, node: { ...n, label: n.label.slice(0, k) }, text: n.label.slice(0, k) };
          right = { ...r, node: { ...n, label: n.label.slice(k) }, text: n.label.slice(k) };
        } else if (n.type === 'autolink') {
          left = { ...r, node: { ...n, href: n.href.slice(0, k) }, text: n.href.slice(0, k) };
          right = { ...r, node: { ...n, href: n.href.slice(k) }, text: n.href.slice(k) };
        } else {
          left = { kind: 'text', text: r.text.slice(0, k), marks: r.marks };
          right = { kind: 'text', text: r.text.slice(k), marks: r.marks };
        }
        const copy = runs.slice();
        copy.splice(i, 1, left, right);
        return { runs: copy, index: i + 1, offset };
      }
      const copy = runs.slice();
      copy.splice(i, 1, { ...r, text: r.text.slice(0, k) }, { ...r, text: r.text.slice(k) });
      return { runs: copy, index: i + 1, offset };
    }
    pos += len;
  }
  return { runs, index: runs.length, offset: pos };
}

export function splitInlineNodesAtPlainOffset(nodes: readonly InlineNode[], offset: number): [InlineNode[], InlineNode[]] {
  const c = cutAt(flatten(nodes), offset);
  return [build(c.runs.slice(0, c.index)), build(c.runs.slice(c.index))];
}

/** The atoms' extents: a range touching one is widened over all of it (a link label's inner atom wins). */
export function expandRangeOverInlineAtoms(nodes: readonly InlineNode[], start: number, end: number): { start: number; end: number } {
  const runs = flatten(nodes);
  let a = Math.min(start, end);
  let b = Math.max(start, end);
  const spans: Array<[number, number]> = [];
  let pos = 0;
  const linkSpans = new Map<object, [number, number]>();
  for (const r of runs) {
    const len = runLength(r);
    if (r.kind === 'atom') spans.push([pos, pos + len]);
    for (const m of r.marks) {
      if (m.type === 'link' && m.key) {
        const s = linkSpans.get(m.key);
        linkSpans.set(m.key, s ? [s[0], pos + len] : [pos, pos + len]);
      }
    }
    pos += len;
  }
  const atomHit = spans.some(([s, e]) => (a < e && s < b) || (a === b && s < a && a < e));
  const all = atomHit ? spans : [...spans, ...linkSpans.values()];
  for (const [s, e] of all) {
    const touches = a === b ? s < a && a < e : a < e && s < b;
    if (touches) {
      a = Math.min(a, s);
      b = Math.max(b, e);
    }
  }
  return { start: a, end: b };
}

export function deletePlainRange(nodes: readonly InlineNode[], start: number, end: number): InlineNode[] {
  const w = expandRangeOverInlineAtoms(nodes, start, end);
  let runs = flatten(nodes);
  const c1 = cutAt(runs, w.start, false);
  runs = c1.runs;
  const c2 = cutAt(runs, w.end, false);
  runs = c2.runs;
  const i1 = cutAt(runs, w.start, false).index;
  return build([...runs.slice(0, i1), ...runs.slice(c2.index)]);
}

export interface MarkSet {
  code?: boolean;
  strong?: boolean;
  emphasis?: boolean;
  strikethrough?: boolean;
  highlight?: { color: string | null } | null;
  link?: { href: string | null; title?: string | null } | null;
  /** The set was chosen by the user (a caret toggle) rather than read from the text. */
  __explicit?: boolean;
}

function marksOfRun(r: Run | undefined): MarkSet {
  if (!r) return {};
  const out: MarkSet = {};
  if (r.kind === 'code') out.code = true;
  for (const m of r.marks) {
    if (m.type === 'highlight') out.highlight = { color: m.color ?? null };
    else if (m.type === 'link') out.link = { href: m.link!.href, title: m.link!.title };
    else out[m.type] = true;
  }
  return out;
}

/** The marks in force at a collapsed caret: those of the character before it (the first at offset 0). */
export function wrapMarksAtPlainOffset(nodes: readonly InlineNode[], offset: number): MarkSet {
  const runs = flatten(nodes).filter((r) => runLength(r) > 0);
  if (!runs.length) return {};
  let pos = 0;
  for (const r of runs) {
    const len = runLength(r);
    if (offset === 0) return marksOfRun(r);
    if (offset <= pos + len) return marksOfRun(r);
    pos += len;
  }
  return marksOfRun(runs[runs.length - 1]);
}

export function toggleWrapMarkSet(set: MarkSet, kind: Exclude<WrapKind, 'link'>, color: string | null = null): MarkSet {
  const out: MarkSet = { ...set };
  const present = kind === 'highlight' ? !!set.highlight : !!set[kind];
  if (present) {
    if (kind === 'highlight') out.highlight = null;
    else delete out[kind];
    return out;
  }
  if (kind === 'code') return { code: true };
  delete out.code;
  if (kind === 'highlight') out.highlight = { color };
  else out[kind] = true;
  return out;
}

function marksFromSet(set: MarkSet): Mark[] {
  const marks: Mark[] = [];
  if (set.highlight) marks.push({ type: 'highlight', color: set.highlight.color });
  if (set.link) marks.push({ type: 'link', link: { href: set.link.href, title: set.link.title ?? null } });
  if (set.strong) marks.push({ type: 'strong' });
  if (set.emphasis) marks.push({ type: 'emphasis' });
  if (set.strikethrough) marks.push({ type: 'strikethrough' });
  return marks;
}

function runsForText(text: string, set: MarkSet, inherit?: Run, next?: Run): Run[] {
  if (text === '') return [];
  if (inherit && !set.__explicit) {
    // A mark the draft merge made from typed delimiters does not reach past its own delimiters: text
    // typed after its closing delimiter (or before its opening one) stays outside it, and so does
    // everything it holds. Marks the user set, and those read from the file, are inherited.
    const continues = (m: Mark) => !!next && next.marks.some((x) => x.key === m.key);
    const cut = inherit.marks.findIndex((m) => m.typed && !continues(m));
    const marks = cut < 0 ? inherit.marks : inherit.marks.slice(0, cut);
    const codeEnds = inherit.kind === 'code' && inherit.typed && !(next?.kind === 'code' && next.key === inherit.key);
    if (inherit.kind === 'code' && !codeEnds && cut < 0) return [{ kind: 'code', text, marks, ...origin(inherit), key: inherit.key }];
    return [{ kind: 'text', text, marks }];
  }
  if (set.code) return [{ kind: 'code', text, marks: [] }];
  return [{ kind: 'text', text, marks: marksFromSet(set) }];
}

/**
 * Inserts text; it inherits the marks of the character before the offset unless `marks` is given
 * (a set changed by a caret toggle).
 */
export function insertTextAtPlainOffset(nodes: readonly InlineNode[], offset: number, text: string, marks?: MarkSet | null): InlineNode[] {
  const c = cutAt(flatten(nodes), offset);
  const before = [...c.runs.slice(0, c.index)].reverse().find((r) => runLength(r) > 0);
  const after = c.runs.slice(c.index).find((r) => runLength(r) > 0);
  // At offset 0 the text goes before the first character: it is inside only what continues there.
  const inherit =
    before && before.kind !== 'atom' ? before : c.index === 0 ? c.runs.find((r) => r.kind !== 'atom' && runLength(r) > 0) : undefined;
  const next = before ? after : undefined;
  const inserted = marks ? runsForText(text, { ...marks, __explicit: true }) : runsForText(text, {}, inherit as Run | undefined, next);
  return build([...c.runs.slice(0, c.index), ...inserted, ...c.runs.slice(c.index)]);
}

export function replaceInlineRange(nodes: readonly InlineNode[], start: number, end: number, text: string): InlineNode[] {
  const w = expandRangeOverInlineAtoms(nodes, start, end);
  return insertTextAtPlainOffset(deletePlainRange(nodes, w.start, w.end), w.start, text);
}

/** Like `replaceInlineRange`, but a range wholly inside one wrapper gets the replacement inside it. */
export function replaceInlineRangePreservingWraps(nodes: readonly InlineNode[], start: number, end: number, text: string): InlineNode[] {
  const w = expandRangeOverInlineAtoms(nodes, start, end);
  let runs = flatten(nodes);
  runs = cutAt(runs, w.start, false).runs;
  const c2 = cutAt(runs, w.end, false);
  runs = c2.runs;
  const i1 = cutAt(runs, w.start, false).index;
  const inside = runs.slice(i1, c2.index).filter((r) => runLength(r) > 0);
  const first = inside[0];
  const common = first && inside.every((r) => r.marks.length >= 1 && first.marks.length >= 1 && sameMark(r.marks[0], first.marks[0]));
  if (!first || !common || first.marks.length === 0) return replaceInlineRange(nodes, start, end, text);
  const repl: Run = first.kind === 'code' ? { kind: 'code', text, marks: first.marks } : { kind: 'text', text, marks: first.marks };
  return build([...runs.slice(0, i1), ...(text ? [repl] : []), ...runs.slice(c2.index)]);
}

function atomAt(nodes: readonly InlineNode[], start: number, end: number): boolean {
  const w = expandRangeOverInlineAtoms(nodes, start, end);
  return w.start !== start || w.end !== end;
}

export function deleteCharBefore(nodes: readonly InlineNode[], offset: number): { nodes: InlineNode[]; offset: number } {
  if (offset <= 0) return { nodes: [...nodes], offset: 0 };
  const text = inlineNodesToPlainText(nodes);
  let start = offset - 1;
  if (start > 0 && /[\udc00-\udfff]/.test(text[start]) && /[\ud800-\udbff]/.test(text[start - 1])) start--;
  const w = atomAt(nodes, start, offset) ? expandRangeOverInlineAtoms(nodes, start, offset) : { start, end: offset };
  return { nodes: deletePlainRange(nodes, w.start, w.end), offset: w.start };
}

export function deleteCharAfter(nodes: readonly InlineNode[], offset: number): { nodes: InlineNode[]; offset: number } {
  const text = inlineNodesToPlainText(nodes);
  if (offset >= text.length) return { nodes: [...nodes], offset };
  let end = offset + 1;
  if (end < text.length && /[\ud800-\udbff]/.test(text[offset]) && /[\udc00-\udfff]/.test(text[end])) end++;
  const w = expandRangeOverInlineAtoms(nodes, offset, end);
  return { nodes: deletePlainRange(nodes, w.start, w.end), offset: w.start };
}

const WORD_CHAR = /[\p{L}\p{N}_]/u;

function wordBoundaryBefore(text: string, offset: number): number {
  let i = offset;
  while (i > 0 && /\s/.test(text[i - 1])) i--;
  if (i === 0) return 0;
  const word = WORD_CHAR.test(text[i - 1]);
  while (i > 0 && !/\s/.test(text[i - 1]) && WORD_CHAR.test(text[i - 1]) === word) i--;
  return i;
}

function wordBoundaryAfter(text: string, offset: number): number {
  let i = offset;
  while (i < text.length && /\s/.test(text[i])) i++;
  if (i >= text.length) return text.length;
  const word = WORD_CHAR.test(text[i]);
  while (i < text.length && !/\s/.test(text[i]) && WORD_CHAR.test(text[i]) === word) i++;
  return i;
}

export function deleteWordBefore(nodes: readonly InlineNode[], offset: number): { nodes: InlineNode[]; offset: number } {
  const start = wordBoundaryBefore(inlineNodesToPlainText(nodes), offset);
  const w = expandRangeOverInlineAtoms(nodes, start, offset);
  return { nodes: deletePlainRange(nodes, w.start, w.end), offset: w.start };
}

export function deleteWordAfter(nodes: readonly InlineNode[], offset: number): { nodes: InlineNode[]; offset: number } {
  const end = wordBoundaryAfter(inlineNodesToPlainText(nodes), offset);
  const w = expandRangeOverInlineAtoms(nodes, offset, end);
  return { nodes: deletePlainRange(nodes, w.start, w.end), offset: w.start };
}

function runHas(r: Run, kind: WrapKind, color: string | null | undefined): boolean {
  if (kind === 'code') return r.kind === 'code';
  return r.marks.some((m) => m.type === kind && (kind !== 'highlight' || color === undefined || (m.color ?? null) === color));
}

/**
 * Wraps a range in a kind, or removes the kind from it when every character already carries it.
 * With an explicit highlight colour, a range highlighted in exactly that colour is un-highlighted, and
 * any other is re-highlighted in it.
 */
export function wrapInlineSelection(
  nodes: readonly InlineNode[],
  start: number,
  end: number,
  kind: WrapKind,
  options: { href?: string | null; color?: string | null } = {},
): InlineNode[] {
  if (start === end) return [...nodes];
  const a = Math.min(start, end);
  const b = Math.max(start, end);
  let runs = flatten(nodes);
  runs = cutAt(runs, a, false).runs;
  const c2 = cutAt(runs, b, false);
  runs = c2.runs;
  const i1 = cutAt(runs, a, false).index;
  const head = runs.slice(0, i1);
  const mid = runs.slice(i1, c2.index);
  const tail = runs.slice(c2.index);
  const textual = mid.filter((r) => runLength(r) > 0);
  const explicitColor = kind === 'highlight' && options.color !== undefined && options.color !== null;
  const allHave = textual.length > 0 && textual.every((r) => runHas(r, kind, explicitColor ? options.color : undefined));
  let changed: Run[];
  if (allHave) {
    changed = mid.map((r) => {
      if (kind === 'code') return r.kind === 'code' ? { kind: 'text', text: r.text, marks: r.marks } : r;
      return { ...r, marks: r.marks.filter((m) => m.type !== kind) } as Run;
    });
  } else if (kind === 'code') {
    const text = inlineNodesToPlainText(build(mid));
    const marks = mid[0]?.marks ?? [];
    changed = [{ kind: 'code', text, marks: marks.filter((m) => m.type === 'link') }];
  } else if (kind === 'highlight') {
    const color = options.color ?? null;
    changed = mid.map(
      (r) => ({ ...r, marks: [{ type: 'highlight', color } as Mark, ...r.marks.filter((m) => m.type !== 'highlight')] }) as Run,
    );
  } else if (kind === 'link') {
    const link: Mark = { type: 'link', link: { href: options.href ?? null, title: null }, key: {} };
    changed = mid.map((r) => ({ ...r, marks: [...r.marks.filter((m) => m.type !== 'link'), link] }) as Run);
  } else {
    // Characters that already carry the kind are not wrapped in it twice.
    changed = mid.map((r) => ({ ...r, marks: [...r.marks.filter((m) => m.type !== kind), { type: kind } as Mark] }) as Run);
  }
  return build([...head, ...changed, ...tail]);
}

/**
 * Re-reads a draft: every run of consecutive text nodes is parsed as inline Markdown of its own, and
 * every other node is kept as it is (formatting applied by commands is never re-interpreted).
 */
export function mergeDraftInlineWithParser(nodes: readonly InlineNode[]): InlineNode[] {
  const out: InlineNode[] = [];
  // Formatting the merge made earlier from typed delimiters is read again with the text around it, in
  // the form it was typed: the result is that of reading the typed text whole, whenever the merges ran.
  let run: InlineNode[] = [];
  const flush = () => {
    if (run.length) {
      const text = serializeInlineNodes(run);
      if (text !== '') out.push(...markTyped(buildRichInlinesForText(text)));
    }
    run = [];
  };
  for (const n of nodes) {
    if (n.type === 'text' || ('typed' in n && n.typed)) {
      run.push(n);
      continue;
    }
    flush();
    if ('children' in n && n.type !== 'image') out.push({ ...n, children: mergeDraftInlineWithParser(n.children) } as InlineNode);
    else out.push(n);
  }
  flush();
  return out;
}

/** Marks every node read by the merge (at any depth) as made from typed delimiters. */
function markTyped(nodes: InlineNode[]): InlineNode[] {
  for (const n of nodes) {
    if (
      n.type === 'code' ||
      n.type === 'emphasis' ||
      n.type === 'strong' ||
      n.type === 'strikethrough' ||
      n.type === 'highlight' ||
      n.type === 'link' ||
      n.type === 'image'
    )
      n.typed = true;
    if ('children' in n) markTyped(n.children);
  }
  return nodes;
}

function exactlyOne(nodes: readonly InlineNode[], start: number, end: number, test: (n: InlineNode) => boolean): number {
  let pos = 0;
  for (let i = 0; i < nodes.length; i++) {
    const len = inlineNodeToPlainText(nodes[i]).length;
    if (pos === start && pos + len === end && test(nodes[i])) return i;
    pos += len;
  }
  return -1;
}

export function patchLinkInInlines(
  nodes: readonly InlineNode[],
  start: number,
  end: number,
  patch: { href: string; title?: string | null; label?: string },
): InlineNode[] | null {
  const i = exactlyOne(nodes, start, end, (n) => n.type === 'link' || n.type === 'autolink');
  if (i < 0) return null;
  const n = nodes[i];
  const out = nodes.slice();
  const label = patch.label ?? '';
  if (n.type === 'autolink') {
    if (label === '') out[i] = { ...n, href: patch.href || n.href };
    else
      out[i] = {
        type: 'link',
        href: patch.href || n.href,
        writtenHref: patch.href || n.href,
        title: patch.title ?? null,
        children: [{ type: 'text', text: label, sourceRange: syntheticRange() }],
        sourceRange: syntheticRange(),
      };
    return out;
  }
  if (n.type !== 'link') return null;
  const href = patch.href === '' ? null : patch.href;
  if (n.referenceLabel !== undefined && label === '') {
    out[i] = { ...n, href, title: patch.title ?? null, referenceLabel: undefined, writtenHref: href };
    delete (out[i] as LinkNode).referenceLabel;
    return out;
  }
  const text = label !== '' ? label : inlineNodesToPlainText(n.children);
  const patched: LinkNode = {
    type: 'link',
    href,
    writtenHref: href,
    title: patch.title ?? null,
    children: [{ type: 'text', text, sourceRange: syntheticRange() }],
    sourceRange: syntheticRange(),
  };
  out[i] = patched;
  return out;
}

export function unlinkLinkInInlines(nodes: readonly InlineNode[], start: number, end: number): InlineNode[] | null {
  const i = exactlyOne(nodes, start, end, (n) => n.type === 'link' || n.type === 'autolink');
  if (i < 0) return null;
  const n = nodes[i];
  const repl: InlineNode[] =
    n.type === 'link' ? n.children : [{ type: 'text', text: (n as { href: string }).href, sourceRange: syntheticRange() }];
  return normalizeInlineNodes([...nodes.slice(0, i), ...repl, ...nodes.slice(i + 1)]);
}

export function patchImageInInlines(
  nodes: readonly InlineNode[],
  start: number,
  end: number,
  patch: { href: string; title?: string | null; displayWidth?: ImageNode['displayWidth']; floatAlign?: ImageNode['floatAlign'] },
): InlineNode[] | null {
  const i = exactlyOne(nodes, start, end, (n) => n.type === 'image');
  if (i < 0) return null;
  const n = nodes[i] as ImageNode;
  const out = nodes.slice();
  out[i] = {
    ...n,
    href: patch.href === '' ? null : patch.href,
    writtenHref: patch.href,
    title: patch.title ?? null,
    displayWidth: patch.displayWidth ?? null,
    floatAlign: patch.floatAlign ?? null,
  };
  return out;
}

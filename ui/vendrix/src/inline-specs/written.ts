// The written form of a node: the delimiters it was read with, kept so that text read and written
// back again keeps its bytes. A node whose attributes changed since it was read is written canonically.
import type { CodeNode, HighlightNode, ImageNode, InlineNode, LinkNode, WrapNode, WrittenForm } from '../model/types';

type Delimited = CodeNode | WrapNode | HighlightNode | LinkNode | ImageNode;

/** The attributes that the written delimiters stand for. */
export function writtenSignature(n: Delimited): string {
  switch (n.type) {
    case 'code':
      return 'code';
    case 'emphasis':
    case 'strong':
    case 'strikethrough':
      return n.type;
    case 'highlight':
      return `highlight\u0000${n.color ?? ''}`;
    case 'link':
      return JSON.stringify(['link', n.href, n.writtenHref ?? null, n.title, n.referenceLabel ?? null]);
    case 'image':
      return JSON.stringify(['image', n.href, n.writtenHref ?? null, n.title, n.referenceLabel ?? null, n.displayWidth, n.floatAlign]);
  }
}

/** Records the delimiters `open` and `close` of a freshly read node. */
export function withWritten<T extends Delimited>(n: T, open: string, close: string): T {
  n.written = { open, close, sig: writtenSignature(n) };
  return n;
}

/** The written delimiters of a node when they still stand for its attributes. */
export function writtenOf(n: InlineNode): WrittenForm | null {
  if (!('written' in n) || !n.written) return null;
  const w = n.written;
  return w.sig === undefined || w.sig === writtenSignature(n as Delimited) ? w : null;
}

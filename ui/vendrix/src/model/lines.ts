// The line model: the source split into rows at "\r\n", "\r" or "\n".

export interface Row {
  /** The row's text without its terminator. */
  text: string;
  /** Offset of the row's first character. */
  start: number;
  /** Offset where the row's text ends (where its terminator starts). */
  textEnd: number;
  /** Offset just after the row's terminator (equal to `textEnd` on the last row). */
  end: number;
}

export function splitRows(source: string): Row[] {
  const rows: Row[] = [];
  let start = 0;
  const n = source.length;
  for (let i = 0; i < n; i++) {
    const c = source.charCodeAt(i);
    if (c === 10 || c === 13) {
      let end = i + 1;
      if (c === 13 && i + 1 < n && source.charCodeAt(i + 1) === 10) end = i + 2;
      rows.push({ text: source.slice(start, i), start, textEnd: i, end });
      start = end;
      i = end - 1;
    }
  }
  rows.push({ text: source.slice(start), start, textEnd: n, end: n });
  return rows;
}

/** The 0-based line of an offset, by binary search over row starts. */
export function lineOfOffset(rows: Row[], offset: number): number {
  let lo = 0;
  let hi = rows.length - 1;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (rows[mid].start <= offset) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** Columns of leading whitespace: a space adds one, a tab advances to the next multiple of four. */
export function leadingColumns(text: string): { columns: number; chars: number } {
  let col = 0;
  let i = 0;
  for (; i < text.length; i++) {
    const c = text[i];
    if (c === ' ') col += 1;
    else if (c === '\t') col = (Math.floor(col / 4) + 1) * 4;
    else break;
  }
  return { columns: col, chars: i };
}

export function isWhitespaceOnly(text: string): boolean {
  return /^[ \t]*$/.test(text);
}

/** An empty-paragraph marker: exactly one space, or a tab and one space (first-line indent). */
export function isEmptyParagraphMarker(text: string): boolean {
  return text === ' ' || text === '\t ';
}

/** A blank separator row: whitespace only, other than the two empty-paragraph markers. */
export function isBlankSeparator(text: string): boolean {
  return isWhitespaceOnly(text) && !isEmptyParagraphMarker(text);
}

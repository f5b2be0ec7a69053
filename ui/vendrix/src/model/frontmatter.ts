// Frontmatter entries: "key: value" rows between the fences, with typed single-row values.
import type { Row } from './lines';
import type { FrontmatterEntry } from './types';

const NUMBER_RE = /^[+-]?(?:[0-9]+(?:\.[0-9]*)?|\.[0-9]+)(?:[eE][+-]?[0-9]+)?$/;

export function parseFrontmatterEntries(source: string, rows: Row[], first: number, endExclusive: number): FrontmatterEntry[] {
  const entries: FrontmatterEntry[] = [];
  for (let i = first; i < endExclusive; i++) {
    const text = rows[i].text;
    const m = /^([^\s:#][^:]*):(.*)$/.exec(text);
    if (!m) continue;
    const key = m[1].replace(/\s+$/, '');
    const valueStartInRow = m[1].length + 1;
    // Indented rows that follow (until a blank row) continue the value.
    let last = i;
    while (last + 1 < endExclusive && /^[ \t]+\S/.test(rows[last + 1].text)) last++;
    if (last > i) {
      const valueStart = rows[i].start + valueStartInRow;
      const valueEnd = rows[last].textEnd;
      entries.push({
        key,
        valueStart,
        valueEnd,
        valueType: 'string',
        editable: false,
        display: source.slice(valueStart, valueEnd),
        quote: null,
      });
      i = last;
      continue;
    }
    const raw = m[2];
    const lead = raw.length - raw.trimStart().length;
    const token = raw.trim();
    const valueStart = rows[i].start + valueStartInRow + lead;
    const valueEnd = valueStart + token.length;
    entries.push({ key, valueStart, valueEnd, ...typedValue(token) });
  }
  return entries;
}

function typedValue(token: string): Omit<FrontmatterEntry, 'key' | 'valueStart' | 'valueEnd'> {
  if (token === '') return { valueType: 'string', editable: true, display: '', quote: null };
  if (token.startsWith('"') && token.endsWith('"') && token.length >= 2) {
    const display = token.slice(1, -1).replace(/\\(["\\nt])/g, (_, c: string) => (c === 'n' ? '\n' : c === 't' ? '\t' : c));
    return { valueType: 'string', editable: true, display, quote: '"' };
  }
  if (token.startsWith("'") && token.endsWith("'") && token.length >= 2) {
    return { valueType: 'string', editable: true, display: token.slice(1, -1).replace(/''/g, "'"), quote: "'" };
  }
  if (/^[[{|>&*!%@`]/.test(token) || /\s#/.test(token)) {
    return { valueType: 'string', editable: false, display: token, quote: null };
  }
  if (token === 'true' || token === 'false') {
    return { valueType: 'boolean', editable: true, display: token, quote: null, boolean: token === 'true' };
  }
  if (NUMBER_RE.test(token)) {
    return { valueType: 'number', editable: true, display: token, quote: null, number: Number(token) };
  }
  return { valueType: 'string', editable: true, display: token, quote: null };
}

/** The written form of an edited value, in the quote style it was read with. */
export function writeFrontmatterValue(entry: FrontmatterEntry, value: string | number | boolean): string {
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'number') return Number.isFinite(value) ? String(value) : '0';
  if (entry.quote === '"') return `"${escapeDouble(value)}"`;
  if (entry.quote === "'") return `'${value.replace(/'/g, "''")}'`;
  const needsQuotes =
    value === 'true' ||
    value === 'false' ||
    value === 'null' ||
    value === '~' ||
    NUMBER_RE.test(value) ||
    /^\s|\s$/.test(value) ||
    /[\n\t]/.test(value) ||
    /^[-?:,[\]{}#&*!|>%@'"`]/.test(value) ||
    /:(\s|$)/.test(value) ||
    /\s#/.test(value);
  return needsQuotes ? `"${escapeDouble(value)}"` : value;
}

function escapeDouble(v: string): string {
  return v.replace(/[\\"\n\t]/g, (c) => (c === '\n' ? '\\n' : c === '\t' ? '\\t' : `\\${c}`));
}

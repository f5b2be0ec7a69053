// The statement filter of the plugin database interface: a plugin names only its own logical tables;
// schema changes, comments, several statements, quoted identifiers and CTEs are refused, and the
// logical table names are rewritten into their physical names. Pure: no imports, so the same table of
// cases drives the unit tests and the end-to-end check against the native authorizer.

export type SqlToken =
  | { kind: 'word'; text: string; start: number; end: number }
  | { kind: 'string'; text: string; start: number; end: number }
  | { kind: 'symbol'; text: string; start: number; end: number };

/** The physical prefix of a plugin's objects: "p_", vendor, "_", name ("-" as "__"), "_". */
export function pluginTablePrefix(pluginId: string): string {
  let out = 'p_';
  for (const c of pluginId) {
    if (c === '.') out += '_';
    else if (c === '-') out += '__';
    else if (/[A-Za-z0-9]/.test(c)) out += c;
  }
  return out + '_';
}

export const physicalTableName = (pluginId: string, table: string) => pluginTablePrefix(pluginId) + table;
export const physicalIndexName = (pluginId: string, table: string, index: string) => `idx_${physicalTableName(pluginId, table)}_${index}`;

export function tokenize(sql: string): SqlToken[] {
  if (sql.includes('--') || sql.includes('/*') || sql.includes('*/'))
    throw new Error('SQL comments are not supported by the plugin database API');
  const tokens: SqlToken[] = [];
  let i = 0;
  while (i < sql.length) {
    const c = sql[i];
    if (/\s/.test(c)) {
      i++;
    } else if (c === ';') {
      throw new Error('Plugin database operations accept one statement');
    } else if (c === '"' || c === '`' || c === '[') {
      throw new Error('Quoted SQL identifiers are not supported');
    } else if (c === "'") {
      let j = i + 1;
      for (;;) {
        if (j >= sql.length) throw new Error('Unterminated SQL string');
        if (sql[j] === "'") {
          if (sql[j + 1] === "'") j += 2;
          else break;
        } else j++;
      }
      tokens.push({ kind: 'string', text: sql.slice(i, j + 1), start: i, end: j + 1 });
      i = j + 1;
    } else if (/[A-Za-z_]/.test(c)) {
      let j = i + 1;
      while (j < sql.length && /[A-Za-z0-9_]/.test(sql[j])) j++;
      tokens.push({ kind: 'word', text: sql.slice(i, j), start: i, end: j });
      i = j;
    } else {
      tokens.push({ kind: 'symbol', text: c, start: i, end: i + 1 });
      i++;
    }
  }
  return tokens;
}

const SCHEMA_WORDS = /\b(attach|detach|pragma|vacuum|reindex|create|alter|drop)\b/i;
const TABLE_OPENERS = new Set(['from', 'join', 'update', 'into']);
const TABLE_CLOSERS = new Set(['where', 'group', 'order', 'limit', 'returning', 'set', 'values', 'union', 'except', 'intersect']);

export function rewriteScopedSql(sql: string, pluginId: string, declaredTables: readonly string[], requiredTable?: string): string {
  if (SCHEMA_WORDS.test(sql)) throw new Error('Schema changes must use structured migration operations');
  const tokens = tokenize(sql);
  if (tokens.some((t) => t.kind === 'word' && t.text.toLowerCase() === 'with'))
    throw new Error('Common table expressions are not supported');
  let expectTable = false;
  let inFromList = false;
  const referenced = new Set<string>();
  const replacements: Array<{ start: number; end: number; text: string }> = [];
  for (const t of tokens) {
    if (t.kind === 'symbol') {
      if (t.text === ',' && inFromList) expectTable = true;
      continue;
    }
    if (t.kind !== 'word') continue;
    const w = t.text.toLowerCase();
    if (TABLE_OPENERS.has(w)) {
      expectTable = true;
      inFromList = w === 'from';
    } else if (TABLE_CLOSERS.has(w)) {
      expectTable = false;
      inFromList = false;
    } else if (expectTable) {
      if (!declaredTables.includes(t.text)) throw new Error(`SQL references undeclared plugin table "${t.text}"`);
      referenced.add(t.text);
      replacements.push({ start: t.start, end: t.end, text: physicalTableName(pluginId, t.text) });
      expectTable = false;
    }
  }
  if (requiredTable !== undefined && !referenced.has(requiredTable)) throw new Error(`SQL must reference scoped table "${requiredTable}"`);
  if (referenced.size === 0) throw new Error('SQL must reference at least one declared plugin table');
  let out = '';
  let at = 0;
  for (const r of replacements) {
    out += sql.slice(at, r.start) + r.text;
    at = r.end;
  }
  return out + sql.slice(at);
}

const WHERE_WORDS = new Set([
  'and',
  'or',
  'not',
  'is',
  'null',
  'like',
  'glob',
  'in',
  'between',
  'escape',
  'collate',
  'nocase',
  'binary',
  'rtrim',
  'true',
  'false',
  'asc',
  'desc',
]);

/** A WHERE fragment may name only the table's declared columns, operators and function calls. */
export function validateWhereFragment(fragment: string | undefined, table: string, columns: readonly string[]): void {
  if (!fragment) return;
  const tokens = tokenize(fragment);
  tokens.forEach((t, i) => {
    if (t.kind !== 'word') return;
    if (WHERE_WORDS.has(t.text.toLowerCase()) || columns.includes(t.text)) return;
    const next = tokens[i + 1];
    if (next?.kind === 'symbol' && next.text === '(') return;
    throw new Error(`WHERE clause references undeclared column "${table}.${t.text}"`);
  });
}

// The database preview's records and texts: what the native half answers, rows as objects, cell
// texts and the toolbar's range and paging rules.

export interface DbColumnInfo {
  name: string;
  typeAffinity: string;
  notnull: boolean;
  pk: boolean;
}

export interface DbTableInfo {
  name: string;
  rowCount: number | null;
  columns: DbColumnInfo[];
  error: string | null;
}

export interface DbPreviewInfo {
  path: string;
  tables: DbTableInfo[];
}

export interface DbTableRows {
  columns: string[];
  rows: unknown[][];
  totalCount: number | null;
  offset: number;
  limit: number;
}

export type DbRow = Record<string, unknown>;

export const DATABASE_EXTENSIONS = ['db', 'sqlite', 'sqlite3', 'db3', 's3db', 'sl3'];
export const DEFAULT_PAGE_SIZE = 100;

/** The part of a name after its last "." (the whole name without one), in lower case. */
export function databaseExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return (dot < 0 ? name : name.slice(dot + 1)).toLowerCase();
}

export const isDatabaseFileName = (name: string) => DATABASE_EXTENSIONS.includes(databaseExtension(name));

/** One object per row, keyed by column name; of two columns with one name the later cell wins. */
export function rowsToObjects(columns: readonly string[], rows: readonly unknown[][]): DbRow[] {
  return rows.map((cells) => {
    const row: DbRow = {};
    columns.forEach((name, i) => (row[name] = cells[i]));
    return row;
  });
}

export const isBlob = (v: unknown): v is { __blob__: number } => v !== null && typeof v === 'object' && '__blob__' in (v as object);

/** A cell's text; null and missing cells are shown apart ("NULL"). */
export function cellText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' || typeof value === 'boolean') return String(value);
  if (isBlob(value)) return `[BLOB · ${value.__blob__} bytes]`;
  try {
    return JSON.stringify(value) ?? String(value);
  } catch {
    return String(value);
  }
}

/** The failure text of a rejected call: the text itself, an error's message, else the fallback. */
export function failureText(err: unknown, fallback: string): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  if (err && typeof err === 'object' && typeof (err as { message?: unknown }).message === 'string')
    return (err as { message: string }).message;
  return fallback;
}

const fmt = (n: number) => n.toLocaleString();

/** "1–100 of 250", or "1–100" without a known total; the start is 0 for an empty page. */
export function rangeLabel(offset: number, shown: number, total: number | null): string {
  const start = shown === 0 ? 0 : offset + 1;
  const end = offset + shown;
  return total !== null ? `${fmt(start)}–${fmt(end)} of ${fmt(total)}` : `${fmt(start)}–${fmt(end)}`;
}

export const canPrevPage = (offset: number, loading: boolean) => offset > 0 && !loading;

export function canNextPage(offset: number, pageSize: number, shown: number, total: number | null, loading: boolean): boolean {
  if (loading) return false;
  return total !== null ? offset + pageSize < total : shown === pageSize;
}

// The spreadsheet kinds, their grid model, and the messages to and from the parsing worker.
export const SPREADSHEET_EXTENSIONS = ['csv', 'tsv', 'xlsx', 'xls', 'ods'];
export const WORKBOOK_EXTENSIONS = ['xlsx', 'xls', 'ods'];
/** The largest file the viewer opens; a bigger one is shown as too large without being read. */
export const MAX_SPREADSHEET_BYTES = 32 * 1024 * 1024;
export const ROW_PAGE = 100;

export type SpreadsheetFormat = 'csv' | 'tsv' | 'xlsx' | 'xls' | 'ods';

export function extensionOf(path: string): string {
  const name = path.split(/[\\/]/).pop() ?? '';
  const i = name.lastIndexOf('.');
  return i < 0 ? '' : name.slice(i + 1).toLowerCase();
}

export const isSpreadsheetPath = (path: string) => SPREADSHEET_EXTENSIONS.includes(extensionOf(path));
export const isWorkbookPath = (path: string) => WORKBOOK_EXTENSIONS.includes(extensionOf(path));

export interface Cell {
  value: unknown;
  formatted: string;
}
export interface Row {
  index: number;
  cells: Cell[];
}
export interface Grid {
  columns: string[];
  data: Row[];
}

export const formatValue = (v: unknown) => (v === null || v === undefined ? '' : String(v));

/** A sheet's rows as a grid: the first row names the columns, every later row has exactly one cell per column. */
export function rowsToGrid(rows: unknown[][]): Grid {
  if (rows.length === 0) return { columns: [], data: [] };
  const head = rows[0] ?? [];
  const columns = head.map((v, i) => {
    const name = formatValue(v);
    return name === '' ? `Column ${i + 1}` : name;
  });
  const data = rows.slice(1).map((r, index) => ({
    index,
    cells: columns.map((_, c) => {
      const value = r?.[c] ?? null;
      return { value, formatted: formatValue(value) };
    }),
  }));
  return { columns, data };
}

/** What a grid saves as, and what the dirty check compares: the column row and each row's raw values. */
export const gridSnapshot = (g: Grid) => ({ columns: g.columns, rows: g.data.map((r) => r.cells.map((c) => c.value)) });
export const gridToRows = (g: Grid): unknown[][] => [g.columns, ...g.data.map((r) => r.cells.map((c) => c.value))];

export type WorkerRequest =
  | { id: number; op: 'parse'; bytes: Uint8Array; kind: 'text' | 'binary'; delimiter?: string; limit?: number }
  | { id: number; op: 'write'; format: SpreadsheetFormat; original: Uint8Array | null; sheets: Record<string, unknown[][]> };

export type ParsedWorkbook = { sheetNames: string[]; sheets: unknown[][][] };

export type WorkerResponse = { id: number; ok: true; result: ParsedWorkbook | Uint8Array } | { id: number; ok: false; error: string };

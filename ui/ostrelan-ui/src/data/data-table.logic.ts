// The headless table: columns, values, sorting, row selection, column widths and grouping by a
// column. Pure functions; the reactive table state is table.svelte.ts, the component DataTable.svelte.
import type { CellConfig, CellType } from './cells/cells.logic';

export interface ColumnDef<Row = unknown> {
  id: string;
  header: string;
  accessorFn?: (row: Row, index: number) => unknown;
  accessorKey?: string;
  sortable?: boolean;
  /** Ascending comparison of two rows. */
  sortFn?: (a: Row, b: Row) => number;
  resizable?: boolean;
  width?: number;
  minWidth?: number;
  maxWidth?: number;
  align?: string;
  hidden?: boolean;
  cellType?: CellType;
  cellConfig?: CellConfig;
}

export type SortDirection = 'asc' | 'desc';
export interface SortState {
  columnId: string;
  direction: SortDirection;
}

export const DEFAULT_COLUMN_WIDTH = 150;
export const DEFAULT_MIN_COLUMN_WIDTH = 50;

/** A column's cell value of a row: its accessor, else its field, else nothing. */
export function getCellValue<Row>(row: Row, column: ColumnDef<Row>, index: number): unknown {
  if (column.accessorFn) return column.accessorFn(row, index);
  if (column.accessorKey !== undefined && row !== null && typeof row === 'object') {
    return (row as Record<string, unknown>)[column.accessorKey];
  }
  return undefined;
}

const isEmpty = (v: unknown) => v === null || v === undefined;
const collator = new Intl.Collator();

/**
 * The default ascending order of cell values: two empty values are equal, an empty value goes after
 * any other, numbers by difference, everything else by locale comparison of its text form.
 */
export function compareCellValues(a: unknown, b: unknown): number {
  const ea = isEmpty(a);
  const eb = isEmpty(b);
  if (ea || eb) return ea && eb ? 0 : ea ? 1 : -1;
  if (typeof a === 'number' && typeof b === 'number') return a - b || 0;
  return collator.compare(String(a), String(b));
}

/** `toggleSort`: another column ascending, ascending to descending, descending to no sort. */
export function nextSort(current: SortState | null, columnId: string): SortState | null {
  if (!current || current.columnId !== columnId) return { columnId, direction: 'asc' };
  if (current.direction === 'asc') return { columnId, direction: 'desc' };
  return null;
}

/**
 * The display order as indices into the data (a stable sort), or null without a sort: the data's own
 * order.
 */
export function sortOrder<Row>(data: readonly Row[], columns: readonly ColumnDef<Row>[], sort: SortState | null): number[] | null {
  if (!sort) return null;
  const column = columns.find((c) => c.id === sort.columnId);
  if (!column) return null;
  const sign = sort.direction === 'desc' ? -1 : 1;
  const order = data.map((_row, index) => index);
  if (column.sortFn) {
    const fn = column.sortFn;
    order.sort((x, y) => sign * fn(data[x], data[y]) || x - y);
    return order;
  }
  const values = data.map((row, index) => getCellValue(row, column, index));
  order.sort((x, y) => {
    const a = values[x];
    const b = values[y];
    const ea = isEmpty(a);
    const eb = isEmpty(b);
    // Empty values go last in both directions.
    if (ea || eb) return (ea && eb ? 0 : ea ? 1 : -1) || x - y;
    return sign * compareCellValues(a, b) || x - y;
  });
  return order;
}

/** The rows in display order: a sorted copy, or the data itself without a sort. */
export function sortRows<Row>(data: readonly Row[], columns: readonly ColumnDef<Row>[], sort: SortState | null): readonly Row[] {
  const order = sortOrder(data, columns, sort);
  return order ? order.map((i) => data[i]) : data;
}

/** A column's width: the one the user set (clamped), else its own, else 150. */
export function clampColumnWidth(column: Pick<ColumnDef, 'minWidth' | 'maxWidth'>, width: number): number {
  const min = column.minWidth ?? DEFAULT_MIN_COLUMN_WIDTH;
  const max = column.maxWidth ?? Number.POSITIVE_INFINITY;
  const w = Number.isFinite(width) ? width : min;
  return Math.max(min, Math.min(max, w));
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
export function resolveColumnWidth(column: ColumnDef<any>, userWidths: Readonly<Record<string, number>>): number {
  const set = userWidths[column.id];
  if (set !== undefined) return set;
  return column.width ?? DEFAULT_COLUMN_WIDTH;
}

export interface SelectModifiers {
  ctrlKey?: boolean;
  metaKey?: boolean;
  shiftKey?: boolean;
}

/**
 * A row click: Command or Control toggles the row, Shift adds the rows from the anchor to it (display
 * order), otherwise the row alone. Returns the new selection; the anchor becomes `index`.
 */
export function applyRowSelection(
  selected: ReadonlySet<string>,
  rowIds: readonly string[],
  anchor: number,
  rowId: string,
  index: number,
  event: SelectModifiers | null | undefined,
): Set<string> {
  const next = new Set(selected);
  if (event?.metaKey || event?.ctrlKey) {
    if (next.has(rowId)) next.delete(rowId);
    else next.add(rowId);
  } else if (event?.shiftKey && anchor >= 0) {
    const lo = Math.max(0, Math.min(anchor, index));
    const hi = Math.min(rowIds.length - 1, Math.max(anchor, index));
    for (let i = lo; i <= hi; i += 1) next.add(rowIds[i]);
  } else {
    next.clear();
    next.add(rowId);
  }
  return next;
}

// ---- grouping ----

/** The grouping key of rows with no value. */
export const GROUP_KEY_EMPTY = '∅';

function sortedKeysJson(value: object): string {
  const record = value as Record<string, unknown>;
  const sorted: Record<string, unknown> = {};
  for (const key of Object.keys(record).sort()) sorted[key] = record[key];
  return JSON.stringify(sorted);
}

/** A grouping key that keeps kinds apart: 1 and "1" fall into different groups. */
export function stableGroupKey(value: unknown): string {
  if (isEmpty(value)) return GROUP_KEY_EMPTY;
  switch (typeof value) {
    case 'number':
      return `n:${value}`;
    case 'string':
      return `s:${value}`;
    case 'boolean':
      return `b:${value}`;
    case 'object':
      try {
        if (Array.isArray(value)) return `a:${JSON.stringify(value)}`;
        return `o:${sortedKeysJson(value as object)}`;
      } catch {
        return `${Array.isArray(value) ? 'a' : 'o'}:${String(value)}`;
      }
    default:
      return `x:${String(value)}`;
  }
}

export interface GroupBucket<Row = unknown> {
  key: string;
  /** The value of the bucket's first row. */
  value: unknown;
  representativeRow: Row;
  firstRowIndex: number;
  /** Indices into the rows given, in their order. */
  rowIndices: number[];
}

/**
 * The rows (in display order) cut into buckets by their grouping key: buckets with a value sorted
 * ascending by it (equal ones keep the order of first appearance), the empty bucket last.
 */
export function bucketRowsByColumn<Row>(
  rows: readonly Row[],
  column: ColumnDef<Row>,
  cellValue: (row: Row, column: ColumnDef<Row>, index: number) => unknown = getCellValue,
): GroupBucket<Row>[] {
  const byKey = new Map<string, GroupBucket<Row>>();
  const order: GroupBucket<Row>[] = [];
  rows.forEach((row, index) => {
    const value = cellValue(row, column, index);
    const key = stableGroupKey(value);
    let bucket = byKey.get(key);
    if (!bucket) {
      bucket = { key, value, representativeRow: row, firstRowIndex: index, rowIndices: [] };
      byKey.set(key, bucket);
      order.push(bucket);
    }
    bucket.rowIndices.push(index);
  });
  const valued = order.filter((b) => b.key !== GROUP_KEY_EMPTY);
  valued.sort((a, b) => compareCellValues(a.value, b.value) || a.firstRowIndex - b.firstRowIndex);
  const empty = byKey.get(GROUP_KEY_EMPTY);
  return empty ? [...valued, empty] : valued;
}

export type GroupViewItem<Row = unknown> =
  | { type: 'group'; key: string; group: GroupBucket<Row> }
  | { type: 'row'; key: string; rowIndex: number; stripe: number; group: GroupBucket<Row> };

/** Each bucket's header followed by its rows; `stripe` counts data rows across all groups. */
export function flattenGroupView<Row>(groups: readonly GroupBucket<Row>[]): GroupViewItem<Row>[] {
  const out: GroupViewItem<Row>[] = [];
  let stripe = 0;
  for (const group of groups) {
    out.push({ type: 'group', key: `g:${group.key}`, group });
    for (const rowIndex of group.rowIndices) {
      out.push({ type: 'row', key: `r:${rowIndex}`, rowIndex, stripe, group });
      stripe += 1;
    }
  }
  return out;
}

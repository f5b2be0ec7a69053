// The reactive state of a data table: the rows in display order, the resolved columns, the sort, the
// selected row ids and the column widths the user set. Options are read live (pass getters).
import { untrack } from 'svelte';
import {
  applyRowSelection,
  clampColumnWidth,
  getCellValue,
  nextSort,
  resolveColumnWidth,
  sortOrder,
  type ColumnDef,
  type SelectModifiers,
  type SortState,
} from './data-table.logic';

export interface TableOptions<Row> {
  readonly data: readonly Row[];
  readonly columns: readonly ColumnDef<Row>[];
  readonly getRowId?: (row: Row, index: number) => string;
  readonly onSortChange?: (sort: SortState | null) => void;
  readonly onSelectionChange?: (selected: Set<string>) => void;
}

export type ResolvedColumn<Row> = ColumnDef<Row> & { width: number };

export interface TableState<Row> {
  readonly rows: readonly Row[];
  readonly columns: ResolvedColumn<Row>[];
  readonly sort: SortState | null;
  readonly selectedIds: ReadonlySet<string>;
  readonly allSelected: boolean;
  readonly someSelected: boolean;
  toggleSort(columnId: string): void;
  selectRow(rowId: string, index: number, event?: SelectModifiers | null): void;
  selectAll(): void;
  deselectAll(): void;
  toggleSelectAll(): void;
  isSelected(id: string): boolean;
  resizeColumn(columnId: string, width: number): void;
  getRowId(row: Row, index: number): string;
  /** The id of the row at a display index. */
  rowIdAt(displayIndex: number): string;
  getCellValue(row: Row, column: ColumnDef<Row>, index: number): unknown;
}

const defaultRowId = (_row: unknown, index: number) => String(index);

export function createTable<Row>(options: TableOptions<Row>): TableState<Row> {
  let sort = $state.raw<SortState | null>(null);
  let selected = $state.raw<ReadonlySet<string>>(new Set());
  let widths = $state.raw<Record<string, number>>({});
  let anchor = -1;

  const rowId = (row: Row, index: number) => (options.getRowId ?? defaultRowId)(row, index);

  // One sorted copy, recomputed only when the data or the sort change.
  // Row ids are taken with the row's index in the data, so a row keeps its id (and its selection)
  // whatever the sort.
  const sorted = $derived.by(() => {
    const data = options.data;
    const s = sort;
    const order = untrack(() => sortOrder(data, options.columns, s));
    return { rows: order ? order.map((i) => data[i]) : data, dataIndex: order };
  });
  const rows = $derived(sorted.rows);
  const rowIds = $derived(rows.map((row, i) => rowId(row, sorted.dataIndex ? sorted.dataIndex[i] : i)));
  const columns = $derived(options.columns.map((c) => ({ ...c, width: resolveColumnWidth(c, widths) })));
  const allSelected = $derived(rowIds.length > 0 && rowIds.every((id) => selected.has(id)));
  const someSelected = $derived(selected.size > 0 && !allSelected);

  function setSelected(next: Set<string>) {
    selected = next;
    options.onSelectionChange?.(new Set(next));
  }

  return {
    get rows() {
      return rows;
    },
    get columns() {
      return columns;
    },
    get sort() {
      return sort;
    },
    get selectedIds() {
      return selected;
    },
    get allSelected() {
      return allSelected;
    },
    get someSelected() {
      return someSelected;
    },
    toggleSort(columnId) {
      const column = options.columns.find((c) => c.id === columnId);
      if (!column?.sortable) return;
      sort = nextSort(sort, columnId);
      options.onSortChange?.(sort);
    },
    selectRow(id, index, event) {
      const next = applyRowSelection(selected, rowIds, anchor, id, index, event);
      anchor = index;
      setSelected(next);
    },
    selectAll() {
      setSelected(new Set(rowIds));
    },
    deselectAll() {
      setSelected(new Set());
    },
    toggleSelectAll() {
      setSelected(allSelected ? new Set() : new Set(rowIds));
    },
    isSelected(id) {
      return selected.has(id);
    },
    resizeColumn(columnId, width) {
      const column = options.columns.find((c) => c.id === columnId);
      if (!column) return;
      widths = { ...widths, [columnId]: clampColumnWidth(column, width) };
    },
    getRowId: rowId,
    rowIdAt: (i) => rowIds[i],
    getCellValue: (row, column, index) => getCellValue(row, column, index),
  };
}

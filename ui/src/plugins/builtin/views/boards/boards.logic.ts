// The Boards view's rules, with no DOM: the columns and rows a pane's files make, what a drop writes,
// and the placement a new page gets from a column, a cell or the pane's filter (the property that gives
// the columns is chosen in board-columns.logic). The view draws what these answer; every write goes
// through the workspace manager.
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { FileGroupData, GroupDirection } from '$features/explorer/views/manager/group.logic';
import type { FilterNode, FilterTree } from '$features/explorer/views/manager/filter.logic';
import { propertyDisplayName, type BoardOption, type BoardProperty } from '$features/explorer/views/manager/board-columns.logic';

export const BOARDS_PLUGIN_ID = 'korvel.view.boards';

/** The grouping property types that give a board fixed rows a card can be dropped into. */
export const BOARD_ROW_PROPERTY_TYPES: readonly string[] = ['status', 'select', 'boolean', 'rating'];

export const NO_VALUE_COLUMN_KEY = '__novalue__';
export const NO_VALUE_ROW_ID = '__none__';

/** A property value as the workspace commands exchange it; null = clear. */
export type BoardValue = Record<string, unknown>;

export interface BoardMutation {
  propertyId: string;
  value: BoardValue | null;
}

/** Reads a file's stored value of a property (undefined or null: no value). */
export type BoardValueReader = (file: FileEntry, propertyId: string) => BoardValue | null | undefined;

export interface BoardColumnDefinition {
  /** The option id; null for the no-value column. */
  id: string | null;
  /** The option id; "__novalue__" for the no-value column. */
  key: string;
  title: string;
  color: unknown;
  icon: string | null;
  noValue: boolean;
  files: FileEntry[];
}

export interface BoardGroupRowProjection {
  group: FileGroupData;
  /** What a drop into the row writes to the grouping property (null = clear); undefined: no drop. */
  target: BoardValue | null | undefined;
  cells: Map<string, FileEntry[]>;
}

export const isMultiValued = (p: Pick<BoardProperty, 'type'>): boolean => p.type === 'tags' || p.type === 'multi-select';

export const boardColumnKey = (optionId: string | null | undefined): string => optionId ?? NO_VALUE_COLUMN_KEY;

/** A property's options in their order (by sort order where they carry one, else as listed). */
export function propertyOptions(p: BoardProperty): BoardOption[] {
  const list = Array.isArray(p.config?.options) ? p.config!.options!.filter((o) => o && typeof o.id === 'string') : [];
  return list
    .map((o, i) => ({ o, i }))
    .sort((a, b) => {
      const x = typeof a.o.sortOrder === 'number' ? a.o.sortOrder : a.i;
      const y = typeof b.o.sortOrder === 'number' ? b.o.sortOrder : b.i;
      return x - y || a.i - b.i;
    })
    .map(({ o }) => o);
}

/** Only files take part in a board: no folders, no "..". */
export function boardFiles(files: readonly FileEntry[]): FileEntry[] {
  return files.filter((f) => f.name !== '..' && !f.is_dir);
}

/** The option ids a value selects (a selection list, or the option id kept as text). */
export function selectedOptionIds(value: BoardValue | null | undefined): string[] {
  if (!value || typeof value !== 'object') return [];
  if (Array.isArray(value.selectedOptions)) return value.selectedOptions.filter((v): v is string => typeof v === 'string' && v !== '');
  if (typeof value.valueText === 'string' && value.valueText !== '') return [value.valueText];
  return [];
}

/** The column keys a file goes into. */
export function fileColumnKeys(property: BoardProperty, value: BoardValue | null | undefined, columnIds: ReadonlySet<string>): string[] {
  const ids = selectedOptionIds(value);
  if (isMultiValued(property)) {
    const keys = [...new Set(ids.filter((id) => columnIds.has(id)))];
    return keys.length > 0 ? keys : [NO_VALUE_COLUMN_KEY];
  }
  const first = ids[0];
  return first !== undefined && columnIds.has(first) ? [first] : [NO_VALUE_COLUMN_KEY];
}

/** The files of each column key, in the given order (the pane's sort order). */
export function bucketBoardFilesByColumn(
  property: BoardProperty,
  columnIds: ReadonlySet<string>,
  files: readonly FileEntry[],
  read: BoardValueReader,
): Map<string, FileEntry[]> {
  const out = new Map<string, FileEntry[]>();
  for (const id of columnIds) out.set(id, []);
  out.set(NO_VALUE_COLUMN_KEY, []);
  for (const file of boardFiles(files)) {
    for (const key of fileColumnKeys(property, read(file, property.id), columnIds)) out.get(key)!.push(file);
  }
  return out;
}

/** One column per option, in option order, then the no-value column. */
export function buildBoardColumns(property: BoardProperty, files: readonly FileEntry[], read: BoardValueReader): BoardColumnDefinition[] {
  const options = propertyOptions(property);
  const ids = new Set(options.map((o) => o.id));
  const buckets = bucketBoardFilesByColumn(property, ids, files, read);
  const columns: BoardColumnDefinition[] = options.map((o) => ({
    id: o.id,
    key: o.id,
    title: o.value,
    color: o.color ?? null,
    icon: o.icon ?? null,
    noValue: false,
    files: buckets.get(o.id) ?? [],
  }));
  columns.push({
    id: null,
    key: NO_VALUE_COLUMN_KEY,
    title: `No ${propertyDisplayName(property)}`,
    color: null,
    icon: null,
    noValue: true,
    files: buckets.get(NO_VALUE_COLUMN_KEY) ?? [],
  });
  return columns;
}

// --- rows --------------------------------------------------------------------------------------------

export const isCompatibleRowProperty = (row: BoardProperty | undefined | null, column: BoardProperty): row is BoardProperty =>
  !!row && row.id !== column.id && BOARD_ROW_PROPERTY_TYPES.includes(row.type);

const collator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: true });

interface FixedRow {
  group: FileGroupData;
  target: BoardValue | null;
}

function fixedRows(row: BoardProperty, direction: GroupDirection): FixedRow[] {
  let rows: FixedRow[] = [];
  if (row.type === 'status' || row.type === 'select') {
    const options = (Array.isArray(row.config?.options) ? [...row.config!.options!] : []).filter((o) => o && typeof o.id === 'string');
    options.sort((a, b) => (a.sortOrder ?? 0) - (b.sortOrder ?? 0) || collator.compare(a.value, b.value));
    rows = options.map((o) => ({
      group: {
        id: o.id,
        label: o.value,
        files: [],
        presentation: 'option-chip',
        ...(o.color ? { color: o.color as string } : {}),
        ...(o.icon ? { icon: o.icon } : {}),
        ...(typeof o.sortOrder === 'number' ? { sortOrder: o.sortOrder } : {}),
      },
      target: { valueText: o.id },
    }));
  } else if (row.type === 'boolean') {
    rows = [
      { group: { id: '__true__', label: 'Checked', files: [], presentation: 'plain' }, target: { valueBoolean: true } },
      { group: { id: '__false__', label: 'Unchecked', files: [], presentation: 'plain' }, target: { valueBoolean: false } },
    ];
  } else if (row.type === 'rating') {
    rows = [5, 4, 3, 2, 1].map((n) => ({
      group: { id: `rating_${n}`, label: '★'.repeat(n), files: [], presentation: 'plain' },
      target: { valueNumber: n },
    }));
  }
  if (direction === 'desc') rows.reverse();
  rows.push({ group: { id: NO_VALUE_ROW_ID, label: `No ${propertyDisplayName(row)}`, files: [], presentation: 'plain' }, target: null });
  return rows;
}

/** The fixed row a file belongs to. */
export function fileRowId(row: BoardProperty, value: BoardValue | null | undefined, optionIds: ReadonlySet<string>): string {
  if (row.type === 'status' || row.type === 'select') {
    const id = selectedOptionIds(value)[0];
    return id !== undefined && optionIds.has(id) ? id : NO_VALUE_ROW_ID;
  }
  if (row.type === 'boolean') {
    const b = value?.valueBoolean;
    return b === true ? '__true__' : b === false ? '__false__' : NO_VALUE_ROW_ID;
  }
  if (row.type === 'rating') {
    const n = value?.valueNumber;
    return typeof n === 'number' && Number.isInteger(n) && n >= 1 && n <= 5 ? `rating_${n}` : NO_VALUE_ROW_ID;
  }
  return NO_VALUE_ROW_ID;
}

export interface BoardRowsResult {
  /** Fixed rows a card can be dropped into (a compatible grouping property other than the column one). */
  compatible: boolean;
  rows: BoardGroupRowProjection[];
}

/**
 * The rows of a grouped board. `groupService` cuts files into the pane's own groups, used for every
 * grouping that is not a compatible property (those rows take no drops).
 */
export function buildBoardGroupRows(
  column: BoardProperty,
  grouping: { property: BoardProperty | undefined | null; direction: GroupDirection },
  files: readonly FileEntry[],
  read: BoardValueReader,
  groupService: (files: readonly FileEntry[]) => readonly FileGroupData[],
): BoardRowsResult {
  const only = boardFiles(files);
  const columnIds = new Set(propertyOptions(column).map((o) => o.id));
  const cellsOf = (list: readonly FileEntry[]) => bucketBoardFilesByColumn(column, columnIds, list, read);
  const row = grouping.property;
  if (isCompatibleRowProperty(row, column)) {
    const fixed = fixedRows(row, grouping.direction);
    const optionIds = new Set(fixed.map((r) => r.group.id));
    const byId = new Map(fixed.map((r) => [r.group.id, r]));
    for (const file of only) byId.get(fileRowId(row, read(file, row.id), optionIds))!.group.files.push(file);
    return { compatible: true, rows: fixed.map((r) => ({ group: r.group, target: r.target, cells: cellsOf(r.group.files) })) };
  }
  const groups = groupService(only);
  return {
    compatible: false,
    rows: groups.map((g) => {
      const own = boardFiles(g.files);
      return { group: { ...g, files: own }, target: undefined, cells: cellsOf(own) };
    }),
  };
}

// --- writes ------------------------------------------------------------------------------------------

export type BoardColumnWrite = { kind: 'none' } | { kind: 'clear' } | { kind: 'set'; value: BoardValue };

/** What a card dropped from one column into another writes (no grouping). */
export function boardColumnDropWrite(
  property: BoardProperty,
  fromKey: string,
  toKey: string,
  current: BoardValue | null | undefined,
): BoardColumnWrite {
  if (fromKey === toKey) return { kind: 'none' };
  if (toKey === NO_VALUE_COLUMN_KEY) return { kind: 'clear' };
  if (isMultiValued(property)) {
    const ids = selectedOptionIds(current);
    return ids.includes(toKey) ? { kind: 'none' } : { kind: 'set', value: { selectedOptions: [...ids, toKey] } };
  }
  return { kind: 'set', value: { valueText: toKey } };
}

/** "Remove from this column" of a Multi-select or Tags board: the selection without that option. */
export function removeFromColumnValue(current: BoardValue | null | undefined, optionId: string): BoardValue {
  return { selectedOptions: selectedOptionIds(current).filter((id) => id !== optionId) };
}

/** The column property's value in a cell drop or a cell's new page. */
function columnValueFor(property: BoardProperty, columnKey: string, current: BoardValue | null | undefined): BoardValue | null {
  if (columnKey === NO_VALUE_COLUMN_KEY) return null;
  if (isMultiValued(property)) {
    const ids = selectedOptionIds(current);
    return { selectedOptions: ids.includes(columnKey) ? ids : [...ids, columnKey] };
  }
  return { valueText: columnKey };
}

/** The two writes of a card dropped into a cell of a compatibly grouped board, committed together. */
export function boardCellDropMutations(
  column: BoardProperty,
  columnKey: string,
  current: BoardValue | null | undefined,
  row: BoardProperty,
  rowTarget: BoardValue | null,
): BoardMutation[] {
  return [
    { propertyId: column.id, value: columnValueFor(column, columnKey, current) },
    { propertyId: row.id, value: rowTarget },
  ];
}

/** The column property's placement of a page created from a column's "+" or "New page". */
export function boardColumnCreationMutation(property: BoardProperty, columnKey: string): BoardMutation {
  if (columnKey === NO_VALUE_COLUMN_KEY) return { propertyId: property.id, value: null };
  return { propertyId: property.id, value: isMultiValued(property) ? { selectedOptions: [columnKey] } : { valueText: columnKey } };
}

// --- placement inferred from the filter --------------------------------------------------------------

const hasOptionList = (v: BoardValue | null): v is { selectedOptions: string[] } => !!v && Array.isArray(v.selectedOptions);
const same = (a: BoardValue | null, b: BoardValue | null) => JSON.stringify(a) === JSON.stringify(b);

function conditionMutation(
  node: Extract<FilterNode, { type: 'condition' }>,
  properties: ReadonlyMap<string, BoardProperty>,
): BoardValue | null | undefined {
  const id = node.property.startsWith('prop_') ? node.property.slice(5) : node.property;
  const p = properties.get(id);
  if (!p || p.type === 'rollup' || p.type === 'formula') return undefined;
  const { operator, value } = node;
  if (operator === 'is_empty') return null;
  switch (p.type) {
    case 'text':
    case 'url':
      return operator === 'equals' && typeof value === 'string' ? { valueText: value } : undefined;
    case 'select':
    case 'status':
      return operator === 'is' && typeof value === 'string' ? { valueText: value } : undefined;
    case 'multi-select':
    case 'tags':
      return operator === 'contains' && typeof value === 'string' ? { selectedOptions: [value] } : undefined;
    case 'number':
    case 'time':
    case 'rating':
      return operator === 'eq' && typeof value === 'number' && Number.isFinite(value) ? { valueNumber: value } : undefined;
    case 'date':
    case 'calendar':
      return operator === 'is' && typeof value === 'number' && Number.isFinite(value) ? { valueDate: value } : undefined;
    case 'boolean':
      return operator === 'is' && typeof value === 'boolean' ? { valueBoolean: value } : undefined;
    default:
      return undefined;
  }
}

type Pinned = Map<string, BoardValue | null>;

function inferNode(node: FilterNode, properties: ReadonlyMap<string, BoardProperty>): Pinned {
  if (node.type === 'condition') {
    const v = conditionMutation(node, properties);
    const id = node.property.startsWith('prop_') ? node.property.slice(5) : node.property;
    return v === undefined ? new Map() : new Map([[id, v]]);
  }
  return inferGroup(node.logic, node.children, properties);
}

function inferGroup(logic: 'and' | 'or', children: readonly FilterNode[], properties: ReadonlyMap<string, BoardProperty>): Pinned {
  const results = children.map((c) => inferNode(c, properties));
  const out: Pinned = new Map();
  if (logic === 'and') {
    const removed = new Set<string>();
    for (const r of results) {
      for (const [id, v] of r) {
        if (removed.has(id)) continue;
        if (!out.has(id)) {
          out.set(id, v);
          continue;
        }
        const prev = out.get(id)!;
        const p = properties.get(id);
        if (p && isMultiValued(p) && hasOptionList(prev) && hasOptionList(v)) {
          out.set(id, { selectedOptions: [...new Set([...prev.selectedOptions, ...v.selectedOptions])] });
        } else if (!same(prev, v)) {
          out.delete(id);
          removed.add(id);
        }
      }
    }
    return out;
  }
  if (results.length === 0) return out;
  const [first, ...rest] = results;
  for (const [id, v] of first) {
    if (!rest.every((r) => r.has(id))) continue;
    const p = properties.get(id);
    const all = [v, ...rest.map((r) => r.get(id)!)];
    if (p && isMultiValued(p) && all.every(hasOptionList)) {
      const common = (v as { selectedOptions: string[] }).selectedOptions.filter((o) =>
        all.every((x) => (x as { selectedOptions: string[] }).selectedOptions.includes(o)),
      );
      if (common.length > 0) out.set(id, { selectedOptions: [...new Set(common)] });
    } else if (all.every((x) => same(x, v))) {
      out.set(id, v);
    }
  }
  return out;
}

/** The values the pane's filter pins, so that a new page matches it. The tree is not changed. */
export function inferBoardCreationFilterMutations(
  tree: FilterTree | null | undefined,
  properties: readonly BoardProperty[],
): BoardMutation[] {
  if (!tree || !Array.isArray(tree.children)) return [];
  const copy = JSON.parse(JSON.stringify(tree)) as FilterTree;
  const byId = new Map(properties.map((p) => [p.id, p]));
  return [...inferGroup(copy.logic === 'or' ? 'or' : 'and', copy.children, byId)].map(([propertyId, value]) => ({ propertyId, value }));
}

/** Explicit placements win over inferred ones, except option lists of Multi-select and Tags, which are joined. */
export function mergeBoardCreationMutations(
  explicit: readonly BoardMutation[],
  inferred: readonly BoardMutation[],
  properties: readonly BoardProperty[],
): BoardMutation[] {
  const byId = new Map(properties.map((p) => [p.id, p]));
  const out: BoardMutation[] = explicit.map((m) => ({ ...m }));
  for (const m of inferred) {
    const i = out.findIndex((e) => e.propertyId === m.propertyId);
    if (i < 0) {
      out.push({ ...m });
      continue;
    }
    const p = byId.get(m.propertyId);
    const e = out[i].value;
    if (p && isMultiValued(p) && hasOptionList(e) && hasOptionList(m.value)) {
      out[i] = { propertyId: m.propertyId, value: { selectedOptions: [...new Set([...e.selectedOptions, ...m.value.selectedOptions])] } };
    }
  }
  return out;
}

// --- drag ids and colours ------------------------------------------------------------------------

export const boardColumnListId = (paneId: string, key: string): string => `board:${paneId}:${key}`;
export const boardCellListId = (paneId: string, rowId: string, key: string): string => `board:${paneId}:row:${rowId}:column:${key}`;
export const boardCardVisualId = (paneId: string, rowId: string, key: string, path: string): string =>
  `board-card:${paneId}:${rowId}:${key}:${path}`;

export const BOARD_COLUMN_NEUTRAL_ACCENT = 'var(--option-gray)';
export const BOARD_COLUMN_SHELL_MIX_PERCENT = 8;
export const BOARD_COLUMN_DRAG_ACCENT_MIX_PERCENT = 8;

/** A column's accent: its option colour as CSS, else the neutral gray option token. */
export function boardColumnAccent(color: unknown, css: (c: unknown) => string | undefined): string {
  return (color ? css(color) : undefined) ?? BOARD_COLUMN_NEUTRAL_ACCENT;
}

export function boardColumnShellBackground(accent: string, dragOver: boolean): string {
  const tint = `color-mix(in srgb, ${accent} ${BOARD_COLUMN_SHELL_MIX_PERCENT}%, var(--surface-sunken))`;
  return dragOver ? `color-mix(in srgb, var(--accent-primary) ${BOARD_COLUMN_DRAG_ACCENT_MIX_PERCENT}%, ${tint})` : tint;
}

// --- view options ------------------------------------------------------------------------------------

export type BoardCardPreview = 'thumbnail' | 'note' | 'none';
export type BoardThumbnailOrientation = 'landscape' | 'square' | 'portrait';

export interface BoardsOptions {
  cardPreview: BoardCardPreview;
  thumbnailOrientation: BoardThumbnailOrientation;
  compactProperties: boolean;
  showColoredBoardColumnBackgrounds: boolean;
}

/** The effective options; an unknown preview reads as "thumbnail", an unknown orientation as "square". */
export function readBoardsOptions(get: (key: string) => unknown): BoardsOptions {
  const preview = get('cardPreview');
  const orientation = get('thumbnailOrientation');
  const bool = (v: unknown, d: boolean) => (typeof v === 'boolean' ? v : d);
  return {
    cardPreview:
      preview === undefined || preview === null
        ? 'none'
        : preview === 'note' || preview === 'none' || preview === 'thumbnail'
          ? preview
          : 'thumbnail',
    thumbnailOrientation: orientation === 'landscape' || orientation === 'portrait' || orientation === 'square' ? orientation : 'square',
    compactProperties: bool(get('compactProperties'), true),
    showColoredBoardColumnBackgrounds: bool(get('showColoredBoardColumnBackgrounds'), true),
  };
}

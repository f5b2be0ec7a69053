// Column calculations of the Details calculation row: which calculations a column offers, the one
// value (sample) an entry gives for a column, and how samples aggregate into the text the row shows.
import type { MenuItem } from 'ostrelan-ui';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { isBuiltinColumnId, type ColumnDefinition } from '../columns/column-definitions';
import { displayName, entryFormat, entryKind, formatDate, formatFileSize } from '../details/details-format';

export const CALCULATION_KINDS = [
  'none',
  'count',
  'count-unique',
  'count-files',
  'count-folders',
  'percent-empty',
  'percent-not-empty',
  'sum',
  'average',
  'min',
  'max',
  'earliest',
  'latest',
  'range-days',
  'checked',
  'unchecked',
  'percent-checked',
] as const;
export type CalculationKind = (typeof CALCULATION_KINDS)[number];

export const CALCULATION_LABELS: Record<string, string> = {
  none: 'None',
  count: 'Count',
  'count-unique': 'Count unique',
  'count-files': 'Count Files',
  'count-folders': 'Count Folders',
  'count-unique-files': 'Count Unique Files',
  'count-unique-folders': 'Count Unique Folders',
  'percent-empty': 'Percent empty',
  'percent-not-empty': 'Percent not empty',
  sum: 'Sum',
  average: 'Average',
  min: 'Min',
  max: 'Max',
  earliest: 'Earliest',
  latest: 'Latest',
  'range-days': 'Range (Days)',
  checked: 'Checked',
  unchecked: 'Unchecked',
  'percent-checked': 'Percent checked',
};

/** The column facts the calculations look at. */
export type CalculationColumn = Pick<ColumnDefinition, 'id' | 'render' | 'propertyType' | 'propertyId' | 'metadataFieldType'> & {
  metadataProviderId?: string;
  /** For formulas and rollups: the kind of value they give. */
  outputKind?: string;
};

const isNumeric = (c: CalculationColumn) => c.id === 'size' || c.render === 'number' || c.propertyType === 'time';
const isRating = (c: CalculationColumn) => c.render === 'rating' || c.propertyType === 'rating';
const isDate = (c: CalculationColumn) =>
  c.id === 'modified' || c.id === 'created' || c.render === 'date' || c.propertyType === 'date' || c.propertyType === 'calendar';
const isBoolean = (c: CalculationColumn) => c.render === 'boolean' || c.propertyType === 'boolean';

export function allowedColumnCalculations(column: CalculationColumn): CalculationKind[] {
  const out: CalculationKind[] = column.id === 'name' ? ['count', 'count-files', 'count-folders'] : ['count', 'count-unique'];
  if (!isBuiltinColumnId(column.id)) out.push('percent-empty', 'percent-not-empty');
  if (isNumeric(column)) out.push('sum', 'average', 'min', 'max');
  else if (isRating(column)) out.push('average', 'min', 'max');
  if (isDate(column)) out.push('earliest', 'latest', 'range-days');
  if (isBoolean(column)) out.push('checked', 'unchecked', 'percent-checked');
  return out;
}

export function normalizeColumnCalculationKind(column: CalculationColumn, kind: string | null | undefined): CalculationKind {
  if (!kind || kind === 'none') return 'none';
  return (allowedColumnCalculations(column) as string[]).includes(kind) ? (kind as CalculationKind) : 'none';
}

// --- samples --------------------------------------------------------------------------------------

export type CalculationSample =
  | { kind: 'excluded' }
  | { kind: 'empty' }
  | { kind: 'loading' }
  | { kind: 'text'; value: string }
  | { kind: 'number'; value: number }
  | { kind: 'boolean'; value: boolean };

export const EXCLUDED: CalculationSample = Object.freeze({ kind: 'excluded' });
export const EMPTY: CalculationSample = Object.freeze({ kind: 'empty' });
export const LOADING: CalculationSample = Object.freeze({ kind: 'loading' });
const text = (v: unknown): CalculationSample => {
  const s = v === null || v === undefined ? '' : String(v);
  return s.trim() === '' ? EMPTY : { kind: 'text', value: s };
};
const num = (v: unknown): CalculationSample => (typeof v === 'number' && Number.isFinite(v) ? { kind: 'number', value: v } : EMPTY);

/** A workspace cell as the calculations read it. */
export interface CalculationCell {
  value: unknown;
  /** Formula cells: "loading" while computing, "error" when failed, "ready" otherwise. */
  status?: 'loading' | 'error' | 'ready' | 'pending';
}

/** The metadata cell view of Part "details" (read-only state of a metadata cell). */
export type MetadataCellView =
  | { kind: 'none' }
  | { kind: 'blank' }
  | { kind: 'loading' }
  | { kind: 'boolean'; value: boolean }
  | { kind: 'number'; value?: number }
  | { kind: 'html'; html: string; text: string }
  | { kind: 'text'; text: string };

/** What a sample may need of the pane beyond the entry: workspace cells and metadata. */
export interface CalculationPane {
  isWorkspace?(): boolean;
  propertyCell?(file: FileEntry, propertyId: string): CalculationCell | undefined;
  metadataCell?(file: FileEntry, column: CalculationColumn): MetadataCellView;
  showExtensions?: boolean;
}

function sortedIds(v: unknown): CalculationSample {
  if (!Array.isArray(v)) return EMPTY;
  const ids = v
    .map((x) => (x && typeof x === 'object' ? ((x as Record<string, unknown>).id ?? (x as Record<string, unknown>).memberId) : x))
    .filter((x) => x !== null && x !== undefined && String(x) !== '')
    .map(String)
    .sort();
  return ids.length === 0 ? EMPTY : { kind: 'text', value: ids.join('\u0000') };
}

function dateMs(v: unknown, calendar: boolean): number | null {
  let raw: unknown = v;
  if (raw && typeof raw === 'object' && 'start' in (raw as object)) raw = (raw as { start: unknown }).start;
  if (typeof raw === 'number') return Number.isFinite(raw) ? raw : null;
  if (typeof raw !== 'string' || raw.trim() === '') return null;
  // A calendar date without time of day is the local date of that day.
  const m = calendar ? /^(\d{4})-(\d{2})-(\d{2})$/.exec(raw.trim()) : null;
  if (m) return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime();
  const t = Date.parse(raw);
  return Number.isFinite(t) ? t : null;
}

function propertySample(file: FileEntry, column: CalculationColumn, pane: CalculationPane): CalculationSample {
  if (!pane.isWorkspace?.() || !column.propertyId) return EMPTY;
  const cell = pane.propertyCell?.(file, column.propertyId);
  const type = column.propertyType ?? 'text';
  if (type === 'formula') {
    if (cell?.status === 'loading' || cell?.status === 'pending') return LOADING;
    if (cell?.status === 'error') return EXCLUDED;
  }
  if (!cell) return EMPTY;
  const v = cell.value;
  switch (type) {
    case 'number':
    case 'rating':
    case 'time':
      return num(v);
    case 'boolean':
      return { kind: 'boolean', value: v === true };
    case 'date':
    case 'calendar': {
      const ms = dateMs(v, type === 'calendar');
      return ms === null ? EMPTY : { kind: 'number', value: ms };
    }
    case 'multi-select':
    case 'tags':
    case 'relation':
      return sortedIds(v);
    case 'rollup': {
      if (v === null || v === undefined || (typeof v === 'object' && (v as { available?: boolean }).available === false)) return EMPTY;
      const inner = typeof v === 'object' && v !== null && 'value' in v ? (v as { value: unknown }).value : v;
      if (column.outputKind === 'date') {
        const ms = dateMs(inner, false);
        return ms === null ? EMPTY : { kind: 'number', value: ms };
      }
      return num(inner);
    }
    case 'formula': {
      const kind = column.outputKind || (typeof v === 'number' ? 'number' : typeof v === 'boolean' ? 'boolean' : 'text');
      if (kind === 'number') return num(v);
      if (kind === 'date' || kind === 'date-range') {
        const ms = dateMs(v, false);
        return ms === null ? EMPTY : { kind: 'number', value: ms };
      }
      if (kind === 'boolean') return v === null || v === undefined ? EMPTY : { kind: 'boolean', value: v === true };
      return text(v);
    }
    default:
      return text(v);
  }
}

function metadataSample(file: FileEntry, column: CalculationColumn, pane: CalculationPane): CalculationSample {
  const view = pane.metadataCell?.(file, column) ?? { kind: 'none' };
  switch (view.kind) {
    case 'loading':
      return LOADING;
    case 'boolean':
      return { kind: 'boolean', value: view.value };
    case 'number':
      return num(view.value);
    case 'html':
      return text(view.text);
    case 'text':
      return text(view.text);
    default:
      return EMPTY;
  }
}

export function extractCalculationSample(file: FileEntry, column: CalculationColumn, pane: CalculationPane = {}): CalculationSample {
  if (column.propertyId || column.id.startsWith('prop_')) return propertySample(file, column, pane);
  if (column.id.startsWith('meta:')) return metadataSample(file, column, pane);
  switch (column.id) {
    case 'size':
      return file.is_dir || file.name === '..' ? EMPTY : num(file.size ?? 0);
    case 'modified':
    case 'created': {
      if (file.is_dir) return EMPTY;
      const t = column.id === 'modified' ? (file.modified ?? file.created) : file.created;
      return num(t ?? undefined);
    }
    case 'name':
      return text(displayName(file, pane.showExtensions !== false));
    case 'type':
      return text(entryKind(file));
    case 'fileType':
      return text(entryFormat(file));
    default:
      return EMPTY;
  }
}

// --- aggregating ----------------------------------------------------------------------------------

/**
 * A sample as the engine stores it: a plain value, so 100,000 stored samples are no 100,000 objects
 * for the collector to trace. null is empty; the two marks stand for excluded and loading.
 */
export const EXCLUDED_MARK: unique symbol = Symbol('excluded');
export const LOADING_MARK: unique symbol = Symbol('loading');
export type StoredSample = null | string | number | boolean | typeof EXCLUDED_MARK | typeof LOADING_MARK;

export function storeSample(s: CalculationSample): StoredSample {
  switch (s.kind) {
    case 'excluded':
      return EXCLUDED_MARK;
    case 'loading':
      return LOADING_MARK;
    case 'empty':
      return null;
    default:
      return s.value;
  }
}

/**
 * Running totals of one column's samples, updated per added and removed sample, so a change of one
 * entry never walks the whole column again (only losing the current extreme does).
 */
export class SampleTotals {
  excluded = 0;
  empty = 0;
  loading = 0;
  filled = 0;
  numbers = 0;
  sum = 0;
  trues = 0;
  falses = 0;
  /** Distinct values with their counts ("count unique"); a text, a number and a boolean never collide. */
  readonly unique = new Map<string | number | boolean, number>();
  #min = Infinity;
  #max = -Infinity;
  #extremesStale = false;
  readonly #keepUnique: boolean;

  constructor(keepUnique: boolean) {
    this.#keepUnique = keepUnique;
  }

  add(s: StoredSample): void {
    this.#count(s, 1);
    if (typeof s === 'number') {
      if (s < this.#min) this.#min = s;
      if (s > this.#max) this.#max = s;
    }
  }

  remove(s: StoredSample): void {
    this.#count(s, -1);
    if (typeof s === 'number' && (s <= this.#min || s >= this.#max)) this.#extremesStale = true;
  }

  #count(s: StoredSample, d: 1 | -1): void {
    if (s === null) {
      this.empty += d;
      return;
    }
    if (s === EXCLUDED_MARK) {
      this.excluded += d;
      return;
    }
    if (s === LOADING_MARK) {
      this.loading += d;
      return;
    }
    this.filled += d;
    if (typeof s === 'number') {
      this.numbers += d;
      this.sum += d * s;
    } else if (typeof s === 'boolean') {
      if (s) this.trues += d;
      else this.falses += d;
    }
    if (this.#keepUnique) {
      const n = (this.unique.get(s) ?? 0) + d;
      if (n <= 0) this.unique.delete(s);
      else this.unique.set(s, n);
    }
  }

  /** Smallest and largest number; `all` gives every sample again when an extreme was removed. */
  extremes(all: () => Iterable<StoredSample>): { min: number; max: number } | null {
    if (this.numbers === 0) return null;
    if (this.#extremesStale) {
      this.#min = Infinity;
      this.#max = -Infinity;
      for (const s of all()) {
        if (typeof s !== 'number') continue;
        if (s < this.#min) this.#min = s;
        if (s > this.#max) this.#max = s;
      }
      this.#extremesStale = false;
    }
    return { min: this.#min, max: this.#max };
  }
}

const percent = (part: number, whole: number) => `${Math.round((part / whole) * 100)}%`;

function formatTimeValue(seconds: number): string {
  const sign = seconds < 0 ? '-' : '';
  let s = Math.round(Math.abs(seconds));
  const h = Math.floor(s / 3600);
  s -= h * 3600;
  const m = Math.floor(s / 60);
  s -= m * 60;
  const pad = (n: number) => String(n).padStart(2, '0');
  return h > 0 ? `${sign}${h}:${pad(m)}:${pad(s)}` : `${sign}${m}:${pad(s)}`;
}

function formatNumber(kind: CalculationKind, value: number, column: CalculationColumn): string {
  if (column.id === 'size') return formatFileSize(Math.round(value));
  if (column.propertyType === 'time') return formatTimeValue(value);
  if (kind === 'average') return String(Math.round(value * 10) / 10);
  if (Number.isInteger(value)) return String(value);
  return String(Math.round(value * 100) / 100);
}

const localDay = (ms: number) => {
  const d = new Date(ms);
  return Date.UTC(d.getFullYear(), d.getMonth(), d.getDate()) / 86400000;
};

export interface PopulationCounts {
  files: number;
  folders: number;
}

/** Counts of files and folders of a population, ".." left out. */
export function countPopulation(files: Iterable<FileEntry>): PopulationCounts {
  let f = 0;
  let d = 0;
  for (const e of files) {
    if (e.name === '..') continue;
    if (e.is_dir) d++;
    else f++;
  }
  return { files: f, folders: d };
}

/** The display of a kind over running totals; "" means there is no result. */
export function displayFromTotals(
  kind: CalculationKind,
  t: SampleTotals,
  column: CalculationColumn,
  population: PopulationCounts,
  all: () => Iterable<StoredSample>,
): string {
  switch (kind) {
    case 'none':
      return '';
    case 'count':
      return String(t.filled);
    case 'count-unique':
      return String(t.unique.size);
    case 'count-files':
      return String(population.files);
    case 'count-folders':
      return String(population.folders);
    case 'percent-empty':
    case 'percent-not-empty': {
      const whole = t.empty + t.filled + t.loading;
      if (whole === 0) return '';
      return percent(kind === 'percent-empty' ? t.empty : whole - t.empty, whole);
    }
    case 'sum':
      return t.numbers === 0 ? '' : formatNumber(kind, t.sum, column);
    case 'average':
      return t.numbers === 0 ? '' : formatNumber(kind, t.sum / t.numbers, column);
    case 'min':
    case 'max': {
      const x = t.extremes(all);
      return x ? formatNumber(kind, kind === 'min' ? x.min : x.max, column) : '';
    }
    case 'earliest':
    case 'latest': {
      const x = t.extremes(all);
      return x ? formatDate(kind === 'earliest' ? x.min : x.max, true) : '';
    }
    case 'range-days': {
      if (t.numbers < 2) return '';
      const x = t.extremes(all)!;
      return String(Math.round(localDay(x.max) - localDay(x.min)));
    }
    case 'checked':
      return String(t.trues);
    case 'unchecked':
      return String(t.falses);
    case 'percent-checked': {
      const whole = t.trues + t.falses;
      return whole === 0 ? '' : percent(t.trues, whole);
    }
  }
}

export function aggregateCalculationSamples(
  kind: CalculationKind,
  samples: readonly CalculationSample[],
  column: CalculationColumn,
  population: PopulationCounts = { files: 0, folders: 0 },
): string {
  const t = new SampleTotals(kind === 'count-unique');
  const stored = samples.map(storeSample);
  for (const s of stored) t.add(s);
  return displayFromTotals(kind, t, column, population, () => stored);
}

/** One-shot form: the display of a column's calculation over a list of entries. */
export function computeColumnCalculation(
  column: CalculationColumn,
  kind: string,
  files: readonly FileEntry[],
  pane: CalculationPane = {},
): string {
  const k = normalizeColumnCalculationKind(column, kind);
  if (k === 'none') return '';
  const samples = files.map((f) => extractCalculationSample(f, column, pane));
  return aggregateCalculationSamples(k, samples, column, countPopulation(files));
}

// --- the row's menu -------------------------------------------------------------------------------

const CATEGORIES: [string, CalculationKind[]][] = [
  ['Count', ['count', 'count-unique', 'count-files', 'count-folders']],
  ['Percent', ['percent-empty', 'percent-not-empty', 'percent-checked']],
  ['Number', ['sum', 'average', 'min', 'max']],
  ['Date', ['earliest', 'latest', 'range-days']],
  ['Boolean', ['checked', 'unchecked']],
];

/** "None", then one submenu per category with the column's allowed kinds of it. */
export function buildColumnCalculationMenuItems(
  column: CalculationColumn,
  current: string,
  choose: (kind: CalculationKind) => void,
): MenuItem[] {
  const allowed = allowedColumnCalculations(column);
  const items: MenuItem[] = [
    { id: 'calc-none', label: CALCULATION_LABELS.none, selected: current === 'none', action: () => choose('none') },
  ];
  for (const [label, kinds] of CATEGORIES) {
    const inCategory = kinds.filter((k) => allowed.includes(k));
    if (inCategory.length === 0) continue;
    items.push({
      type: 'submenu',
      id: `calc-${label.toLowerCase()}`,
      label,
      items: inCategory.map((k) => ({ id: `calc-${k}`, label: CALCULATION_LABELS[k], selected: current === k, action: () => choose(k) })),
    });
  }
  return items;
}

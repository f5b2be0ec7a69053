// Rules of the data table's built-in cell editors, without the DOM: values in and out, number text,
// option pills, drop-down placement, option filtering, date display and which addresses may open.

export type CellType = 'text' | 'number' | 'boolean' | 'rating' | 'select' | 'status' | 'multi-select' | 'date' | 'url' | 'relation';

export const CELL_TYPES: readonly CellType[] = [
  'text',
  'number',
  'boolean',
  'rating',
  'select',
  'status',
  'multi-select',
  'date',
  'url',
  'relation',
];

export interface CellOption {
  id: string;
  label: string;
  /** "#" and six hex digits. */
  color?: string;
}

export interface RelationItem {
  id: string;
  label: string;
  icon?: string;
}

export interface CellConfig {
  placeholder?: string;
  options?: CellOption[];
  onCreate?: (label: string, color: string) => Promise<CellOption | null | undefined>;
  onUpdate?: (id: string, label: string, color: string) => Promise<boolean>;
  onDelete?: (id: string) => Promise<boolean>;
  maxRating?: number;
  includeTime?: boolean;
  dateRange?: boolean;
  onSearch?: (query: string) => Promise<RelationItem[]>;
  /** Formats a number for display; its text otherwise. */
  format?: (value: number) => string;
}

/** What a date cell reports. */
export interface DateCellValue {
  value: number | null;
  valueEnd: number | null;
  includeTime: boolean;
}

/** The colours offered for new and edited options; an option without one is drawn in the last. */
export const OPTION_COLORS = ['#ef4444', '#f97316', '#eab308', '#22c55e', '#06b6d4', '#3b82f6', '#8b5cf6', '#ec4899', '#737373'] as const;
export const DEFAULT_OPTION_COLOR = '#737373';

export function randomOptionColor(random: () => number = Math.random): string {
  return OPTION_COLORS[Math.min(OPTION_COLORS.length - 1, Math.floor(random() * OPTION_COLORS.length))];
}

const HEX6 = /^#([0-9a-f]{6})$/i;

/**
 * Text colour on an option pill: black on light colours (0.299 R + 0.587 G + 0.114 B above 150), else
 * white; white for a colour that is not six hex digits; null (the primary text colour) without one.
 */
export function pillTextColor(color: string | null | undefined): '#000000' | '#ffffff' | null {
  if (color === undefined || color === null || color === '') return null;
  const m = HEX6.exec(color);
  if (!m) return '#ffffff';
  const n = parseInt(m[1], 16);
  const luma = 0.299 * ((n >> 16) & 255) + 0.587 * ((n >> 8) & 255) + 0.114 * (n & 255);
  return luma > 150 ? '#000000' : '#ffffff';
}

// ---- text and number ----

/** What a number input takes: empty, a lone minus, or digits with at most one decimal point. */
export function acceptsNumberText(text: string): boolean {
  return /^-?\d*\.?\d*$/.test(text);
}

/** The number a committed text stands for: nothing for empty or unreadable text. */
export function parseNumberText(text: string): number | null {
  const t = text.trim();
  if (t === '' || t === '-' || t === '.' || t === '-.') return null;
  const n = Number(t);
  return Number.isFinite(n) ? n : null;
}

export function numberDisplay(value: unknown, format?: (value: number) => string): string | null {
  if (typeof value !== 'number' || !Number.isFinite(value)) return null;
  return format ? format(value) : String(value);
}

/** A cell value as text: nothing as empty. */
export function cellText(value: unknown): string {
  if (value === null || value === undefined) return '';
  if (typeof value === 'object') {
    try {
      return JSON.stringify(value);
    } catch {
      return String(value);
    }
  }
  return String(value);
}

// ---- drop-downs ----

export interface Box {
  left: number;
  top: number;
  bottom: number;
  width: number;
}

/**
 * Where a cell's drop-down goes: below the trigger (4 px gap), or above it when it would pass the
 * window's bottom less 8 px; at least `minWidth` wide; its left edge kept 8 px inside the window.
 */
export function dropdownPlacement(
  trigger: Box,
  window: { width: number; height: number },
  panelHeight: number,
  minWidth: number,
): { left: number; top: number; width: number } {
  const width = Math.max(trigger.width, minWidth);
  let top = trigger.bottom + 4;
  if (top + panelHeight > window.height - 8) top = trigger.top - panelHeight - 4;
  const left = Math.max(8, Math.min(trigger.left, window.width - width - 8));
  return { left, top, width };
}

export function filterCellOptions(options: readonly CellOption[], query: string): CellOption[] {
  if (query.trim() === '') return [...options];
  const q = query.toLowerCase();
  return options.filter((o) => o.label.toLowerCase().includes(q));
}

/** The create row is offered for a non-blank query that names no option (ignoring case). */
export function offersCreate(options: readonly CellOption[], query: string, canCreate: boolean): boolean {
  const q = query.trim();
  if (!canCreate || q === '') return false;
  const lower = query.toLowerCase();
  return !options.some((o) => o.label.toLowerCase() === lower);
}

/** The chosen options of a multi-select in the order of the value; ids without an option skipped. */
export function chosenOptions(options: readonly CellOption[], ids: readonly string[]): CellOption[] {
  const byId = new Map(options.map((o) => [o.id, o]));
  const out: CellOption[] = [];
  for (const id of ids) {
    const o = byId.get(id);
    if (o) out.push(o);
  }
  return out;
}

export function toIdList(value: unknown): string[] {
  return Array.isArray(value) ? value.filter((v): v is string => typeof v === 'string') : [];
}

export function toggleId(ids: readonly string[], id: string): string[] {
  return ids.includes(id) ? ids.filter((x) => x !== id) : [...ids, id];
}

// ---- dates ----

const pad2 = (n: number) => String(n).padStart(2, '0');

/** 2026/03/07, with " 9:05 PM" when the time is included. */
export function formatCellDate(ms: number, includeTime: boolean): string {
  const d = new Date(ms);
  const date = `${d.getFullYear()}/${pad2(d.getMonth() + 1)}/${pad2(d.getDate())}`;
  if (!includeTime) return date;
  const h = d.getHours();
  return `${date} ${h % 12 === 0 ? 12 : h % 12}:${pad2(d.getMinutes())} ${h < 12 ? 'AM' : 'PM'}`;
}

/** The date cell's display: start, " → " and the end when there is one; null without a start. */
export function dateCellDisplay(value: number | null, valueEnd: number | null, includeTime: boolean): string | null {
  if (value === null || !Number.isFinite(value)) return null;
  const start = formatCellDate(value, includeTime);
  return valueEnd !== null && Number.isFinite(valueEnd) ? `${start} → ${formatCellDate(valueEnd, includeTime)}` : start;
}

/** What the table hands a date cell: a start in milliseconds, or the cell's own report. */
export function readDateCellValue(raw: unknown, includeTime: boolean): DateCellValue {
  if (typeof raw === 'number' && Number.isFinite(raw)) return { value: raw, valueEnd: null, includeTime };
  if (raw && typeof raw === 'object' && 'value' in raw) {
    const r = raw as Partial<DateCellValue>;
    const num = (v: unknown) => (typeof v === 'number' && Number.isFinite(v) ? v : null);
    return {
      value: num(r.value),
      valueEnd: num(r.valueEnd),
      includeTime: typeof r.includeTime === 'boolean' ? r.includeTime : includeTime,
    };
  }
  return { value: null, valueEnd: null, includeTime };
}

// ---- addresses ----

const OPENABLE = new Set(['http:', 'https:', 'mailto:']);

/**
 * The address a URL cell may open: only http, https and mailto. Text without a scheme is taken as a
 * web address ("example.org" → "https://example.org"); anything else gives null.
 */
export function openableUrl(text: string): string | null {
  const t = text.trim();
  if (t === '' || /\s/.test(t)) return null;
  const candidate = /^[a-z][a-z0-9+.-]*:/i.test(t) ? t : /^[^/?#@]+\.[^/?#@]+/.test(t) ? `https://${t}` : null;
  if (!candidate) return null;
  let url: URL;
  try {
    url = new URL(candidate);
  } catch {
    return null;
  }
  if (!OPENABLE.has(url.protocol)) return null;
  if (url.protocol !== 'mailto:' && !url.hostname) return null;
  return url.href;
}

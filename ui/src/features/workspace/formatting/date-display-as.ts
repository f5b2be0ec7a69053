// "Display as" formats of date values: their descriptions, the order in which a view override, a
// property's own choice and a file metadata default win, the formatting itself and the menu that picks
// a format.
import type { MenuItem } from 'ostrelan-ui';
import { DATE_DISPLAY_AS_IDS, isDateDisplayAsId, type DateDisplayAsId } from '$app_core/config/date-display-as-ids';

export const DATE_DISPLAY_AS_LABELS: Record<DateDisplayAsId, string> = {
  'date-full': 'Full date',
  'date-long': 'Long date',
  'date-medium': 'Medium date',
  'date-short': 'Short date',
  'date-mdy': 'Month/Day/Year',
  'date-dmy': 'Day/Month/Year',
  'date-ymd': 'Year/Month/Day',
  'date-iso': 'ISO date',
  relative: 'Relative',
  'datetime-iso': 'ISO date & time',
};

/** Formats that never get the time of day appended. */
const WITHOUT_TIME = new Set<DateDisplayAsId>(['date-iso', 'relative', 'datetime-iso']);

/** The format used when nothing valid is configured. */
export function hostDefaultDateDisplayAs(includeTime: boolean): DateDisplayAsId {
  return includeTime ? 'date-medium' : 'date-short';
}

export interface EffectiveDisplayAsInput {
  overrideId?: string | null;
  propertyDefaultId?: string | null;
  fileMetadataDefaultId?: string | null;
  includeTime: boolean;
}

/** The first valid id of the view's override, the property's own choice and the file metadata default; else the default. */
export function resolveEffectiveDisplayAs(input: EffectiveDisplayAsInput): DateDisplayAsId {
  for (const id of [input.overrideId, input.propertyDefaultId, input.fileMetadataDefaultId]) {
    if (isDateDisplayAsId(id)) return id;
  }
  return hostDefaultDateDisplayAs(input.includeTime);
}

/** As `resolveEffectiveDisplayAs` without a view override (the Page, the preview, the inspector). */
export function resolveDefaultDateDisplayAs(
  propertyDefaultId: string | null | undefined,
  includeTime: boolean,
  fileMetadataDefaultId?: string | null,
): DateDisplayAsId {
  return resolveEffectiveDisplayAs({ propertyDefaultId, fileMetadataDefaultId, includeTime });
}

// Formatters are built per call: the default locale and time zone can change while the page runs
// (and differ between test runs), and a cached formatter would keep the old ones.
const fmt = (options: Intl.DateTimeFormatOptions) => new Intl.DateTimeFormat(undefined, options);

const FORMAT_OPTIONS: Partial<Record<DateDisplayAsId, Intl.DateTimeFormatOptions>> = {
  'date-full': { year: 'numeric', month: 'long', day: 'numeric' },
  'date-long': { weekday: 'long', year: 'numeric', month: 'long', day: 'numeric' },
  'date-medium': { year: 'numeric', month: 'short', day: 'numeric' },
  'date-short': {},
};

const pad2 = (n: number) => String(n).padStart(2, '0');

function isoYear(y: number): string {
  if (y >= 0 && y <= 9999) return String(y).padStart(4, '0');
  return (y < 0 ? '-' : '+') + String(Math.abs(y)).padStart(6, '0');
}

const MINUTE = 60_000;
const HOUR = 60 * MINUTE;
const DAY = 24 * HOUR;

function formatRelative(ms: number, nowMs: number): string {
  const d = ms - nowMs;
  const abs = Math.abs(d);
  let value: number;
  let unit: Intl.RelativeTimeFormatUnit;
  if (abs < MINUTE) [value, unit] = [d / 1000, 'second'];
  else if (abs < HOUR) [value, unit] = [d / MINUTE, 'minute'];
  else if (abs < DAY) [value, unit] = [d / HOUR, 'hour'];
  else if (abs < 30 * DAY) [value, unit] = [d / DAY, 'day'];
  else if (abs < 365 * DAY) [value, unit] = [d / (30 * DAY), 'month'];
  else [value, unit] = [d / (365 * DAY), 'year'];
  // Math.round takes halves toward positive infinity: -1.5 gives -1, 1.5 gives 2. `+ 0` turns -0 into 0.
  return new Intl.RelativeTimeFormat(undefined, { numeric: 'auto' }).format(Math.round(value) + 0, unit);
}

function formatDateOnly(date: Date, id: DateDisplayAsId, nowMs: number): string {
  const y = date.getFullYear();
  const m = date.getMonth() + 1;
  const d = date.getDate();
  switch (id) {
    case 'date-mdy':
      return `${m}/${d}/${y}`;
    case 'date-dmy':
      return `${d}/${m}/${y}`;
    case 'date-ymd':
      return `${y}/${m}/${d}`;
    case 'date-iso':
      return `${isoYear(y)}-${pad2(m)}-${pad2(d)}`;
    case 'datetime-iso':
      return date.toISOString();
    case 'relative':
      return formatRelative(date.getTime(), nowMs);
    default:
      return fmt(FORMAT_OPTIONS[id]!).format(date);
  }
}

const timeOfDay = (date: Date) => fmt({ hour: '2-digit', minute: '2-digit' }).format(date);

export interface FormatDateOptions {
  includeTime?: boolean;
  nowMs?: number;
}

/** A stored date (ms since the epoch) as text in a format; empty text for a missing, non-finite or impossible date. */
export function formatDateRawValue(
  ms: number | null | undefined,
  formatId: string | null | undefined,
  options: FormatDateOptions = {},
): string {
  if (ms === null || ms === undefined || typeof ms !== 'number' || !Number.isFinite(ms)) return '';
  const includeTime = options.includeTime === true;
  const id = isDateDisplayAsId(formatId) ? formatId : hostDefaultDateDisplayAs(includeTime);
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return '';
  try {
    const text = formatDateOnly(date, id, options.nowMs ?? Date.now());
    return includeTime && !WITHOUT_TIME.has(id) ? `${text}, ${timeOfDay(date)}` : text;
  } catch {
    return '';
  }
}

/** The fixed form of date editors and filters: the locale's default date, with the time when asked. */
export function formatDateEditorValue(ms: number | null | undefined, includeTime: boolean): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return '';
  const date = new Date(ms);
  if (Number.isNaN(date.getTime())) return '';
  try {
    const text = fmt({}).format(date);
    return includeTime ? `${text}, ${timeOfDay(date)}` : text;
  } catch {
    return '';
  }
}

export interface DateDisplayAsOption {
  id: DateDisplayAsId;
  /** The current time (or `nowMs`) shown in this format. */
  label: string;
  description: string;
}

export function listDateDisplayAsOptions(options: { includeTime?: boolean; nowMs?: number } = {}): DateDisplayAsOption[] {
  const now = options.nowMs ?? Date.now();
  return DATE_DISPLAY_AS_IDS.map((id) => ({
    id,
    label: formatDateRawValue(now, id, { includeTime: options.includeTime === true, nowMs: now }),
    description: DATE_DISPLAY_AS_LABELS[id],
  }));
}

export interface DateDisplayAsMenuOptions {
  onSelect: (id: DateDisplayAsId) => void | Promise<void>;
  /** With it, a "Default" item clears the stored format. */
  onClear?: () => void | Promise<void>;
  selectedId?: string | null;
  includeTime?: boolean;
  nowMs?: number;
}

/** One item per format, labelled with the current time in that format; optionally "Default" first. */
export function buildDateDisplayAsMenuItems(
  config: { displayAs?: string | null } | null | undefined,
  options: DateDisplayAsMenuOptions,
): MenuItem[] {
  const includeTime = options.includeTime === true;
  const stored = options.selectedId !== undefined ? options.selectedId : config?.displayAs;
  const explicit = isDateDisplayAsId(stored) ? stored : null;
  const selected = explicit ?? (options.onClear ? null : hostDefaultDateDisplayAs(includeTime));
  const items: MenuItem[] = [];
  if (options.onClear) {
    const onClear = options.onClear;
    items.push({ id: 'display-as-default', label: 'Default', selected: explicit === null, action: () => onClear() });
    items.push({ type: 'separator' });
  }
  for (const option of listDateDisplayAsOptions({ includeTime, nowMs: options.nowMs })) {
    items.push({
      id: `display-as-${option.id}`,
      label: option.label,
      description: option.description,
      selected: option.id === selected,
      action: () => options.onSelect(option.id),
    });
  }
  return items;
}

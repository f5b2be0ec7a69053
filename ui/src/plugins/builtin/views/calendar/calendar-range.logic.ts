// The days a calendar scope shows, paging its anchor, and its range label. Every day is a day key:
// the local midnight of the day in milliseconds. Weeks start on Monday.
export type CalendarScope = 'year' | 'month' | 'week' | '3day' | 'day';

export const CALENDAR_SCOPES: readonly CalendarScope[] = ['year', 'month', 'week', '3day', 'day'];

export const CALENDAR_WEEKDAY_LABELS: readonly string[] = ['Mon', 'Tue', 'Wed', 'Thu', 'Fri', 'Sat', 'Sun'];

export function isCalendarScope(value: unknown): value is CalendarScope {
  return typeof value === 'string' && (CALENDAR_SCOPES as readonly string[]).includes(value);
}

/** Local midnight of the day of an instant (NaN for a time outside the Date range). */
export function startOfLocalDayMs(ms: number): number {
  const d = new Date(ms);
  if (Number.isNaN(d.getTime())) return Number.NaN;
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/** The day key `days` days after a day key (calendar days, so DST changes do not shift it). */
export function addLocalDays(dayKey: number, days: number): number {
  const d = new Date(dayKey);
  d.setDate(d.getDate() + days);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/** The Monday on or before the day of `ms`. */
export function startOfWeek(ms: number): number {
  const day = startOfLocalDayMs(ms);
  const weekday = (new Date(day).getDay() + 6) % 7; // Monday 0 … Sunday 6
  return addLocalDays(day, -weekday);
}

function firstOfMonth(year: number, month: number): number {
  const d = new Date(2000, 0, 1);
  d.setFullYear(year, month, 1);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/** One cell of the month grid. */
export interface CalendarMonthCell {
  dayKey: number;
  dayNumber: number;
  inMonth: boolean;
}

/** 42 cells (six weeks) from the Monday on or before the 1st of the anchor's month. */
export function getMonthGridCells(anchor: number): CalendarMonthCell[] {
  const a = new Date(anchor);
  const first = firstOfMonth(a.getFullYear(), a.getMonth());
  const month = new Date(first).getMonth();
  let key = startOfWeek(first);
  const cells: CalendarMonthCell[] = [];
  for (let i = 0; i < 42; i++) {
    const d = new Date(key);
    cells.push({ dayKey: key, dayNumber: d.getDate(), inMonth: d.getMonth() === month });
    key = addLocalDays(key, 1);
  }
  return cells;
}

/** The seven days of the anchor's week, Monday first. */
export function getWeekDayKeys(anchor: number): number[] {
  const monday = startOfWeek(anchor);
  return Array.from({ length: 7 }, (_, i) => addLocalDays(monday, i));
}

/** The day before the anchor, the anchor and the day after. */
export function getThreeDayKeys(anchor: number): number[] {
  const day = startOfLocalDayMs(anchor);
  return [addLocalDays(day, -1), day, addLocalDays(day, 1)];
}

/** The 1st of each month of the anchor's year. */
export function getYearMonthStarts(anchor: number): number[] {
  const year = new Date(anchor).getFullYear();
  return Array.from({ length: 12 }, (_, m) => firstOfMonth(year, m));
}

/** Every day of the anchor's year. */
export function getYearDayKeys(anchor: number): number[] {
  const year = new Date(anchor).getFullYear();
  const out: number[] = [];
  for (let key = firstOfMonth(year, 0), end = firstOfMonth(year + 1, 0); key < end; key = addLocalDays(key, 1)) out.push(key);
  return out;
}

/** The days a scope displays, in order (what its grid buckets). */
export function calendarScopeDayKeys(scope: CalendarScope, anchor: number): number[] {
  switch (scope) {
    case 'year':
      return getYearDayKeys(anchor);
    case 'week':
      return getWeekDayKeys(anchor);
    case '3day':
      return getThreeDayKeys(anchor);
    case 'day':
      return [startOfLocalDayMs(anchor)];
    default:
      return getMonthGridCells(anchor).map((c) => c.dayKey);
  }
}

/** The anchor one page forward (+1) or back (-1); months count from the 1st, so the 31st never skips one. */
export function paginateCalendarAnchor(anchor: number, scope: CalendarScope, direction: 1 | -1): number {
  const a = new Date(startOfLocalDayMs(anchor));
  switch (scope) {
    case 'year':
      return clampDay(a.getFullYear() + direction, a.getMonth(), a.getDate());
    case 'week':
      return addLocalDays(a.getTime(), 7 * direction);
    case '3day':
      return addLocalDays(a.getTime(), 3 * direction);
    case 'day':
      return addLocalDays(a.getTime(), direction);
    default:
      return firstOfMonth(a.getFullYear(), a.getMonth() + direction);
  }
}

/** A day of a month, the month's last day when it has fewer days (29 February in a common year gives the 28th). */
function clampDay(year: number, month: number, day: number): number {
  const last = new Date(addLocalDays(firstOfMonth(year, month + 1), -1)).getDate();
  const d = new Date(firstOfMonth(year, month));
  d.setDate(Math.min(day, last));
  return d.getTime();
}

export function isToday(dayKey: number, now: number = Date.now()): boolean {
  return startOfLocalDayMs(now) === dayKey;
}

function fmt(ms: number, options: Intl.DateTimeFormatOptions, locale?: string): string {
  return new Intl.DateTimeFormat(locale, options).format(new Date(ms));
}

function yearText(ms: number): string {
  return String(new Date(ms).getFullYear());
}

/** The label at the centre of the navigation bar. */
export function formatCalendarRangeLabel(scope: CalendarScope, anchor: number, locale?: string): string {
  switch (scope) {
    case 'year':
      return yearText(anchor);
    case 'week':
    case '3day': {
      const days = scope === 'week' ? getWeekDayKeys(anchor) : getThreeDayKeys(anchor);
      const first = days[0];
      const last = days[days.length - 1];
      return `${fmt(first, { month: 'short' }, locale)} ${new Date(first).getDate()} – ${new Date(last).getDate()}, ${yearText(last)}`;
    }
    case 'day':
      return `${fmt(anchor, { month: 'long' }, locale)} ${new Date(anchor).getDate()}, ${yearText(anchor)}`;
    default:
      return `${fmt(anchor, { month: 'long' }, locale)} ${yearText(anchor)}`;
  }
}

/** The header label of a day column in a scope. */
export function formatCalendarDayLabel(scope: CalendarScope, dayKey: number, locale?: string): string {
  const d = new Date(dayKey);
  switch (scope) {
    case 'week':
      return `${CALENDAR_WEEKDAY_LABELS[(d.getDay() + 6) % 7]} ${d.getDate()}`;
    case '3day':
      return fmt(dayKey, { weekday: 'short', month: 'short', day: 'numeric' }, locale);
    case 'day':
      return fmt(dayKey, { weekday: 'long', month: 'long', day: 'numeric' }, locale);
    default:
      return String(d.getDate());
  }
}

/** The short month name and the count text of a year grid button. */
export function formatYearMonthCount(count: number): string {
  if (count <= 0) return '-';
  return count === 1 ? '1 file' : `${count} files`;
}

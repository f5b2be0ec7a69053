// Calendar and time logic of the date and time pickers (local time).

export type WeekStart = 0 | 1;

export interface CalendarDay {
  date: Date;
  inMonth: boolean;
}

const DAY_HEADINGS = ['Su', 'Mo', 'Tu', 'We', 'Th', 'Fr', 'Sa'];
export const MONTH_NAMES = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function weekdayHeadings(weekStartsOn: WeekStart): string[] {
  return weekStartsOn === 1 ? [...DAY_HEADINGS.slice(1), DAY_HEADINGS[0]] : [...DAY_HEADINGS];
}

/** Always 42 days: the tail of the previous month, the month, then the next month. */
export function calendarDays(year: number, month: number, weekStartsOn: WeekStart): CalendarDay[] {
  const first = new Date(year, month, 1);
  const leading = (first.getDay() - weekStartsOn + 7) % 7;
  const out: CalendarDay[] = [];
  for (let i = 0; i < 42; i++) {
    const date = new Date(year, month, 1 - leading + i);
    out.push({ date, inMonth: date.getMonth() === ((month % 12) + 12) % 12 });
  }
  return out;
}

export const dayKey = (d: Date) => d.getFullYear() * 10000 + d.getMonth() * 100 + d.getDate();
export const sameDay = (a: Date | null | undefined, b: Date | null | undefined) => !!a && !!b && dayKey(a) === dayKey(b);

/** Limits are inclusive by calendar day. */
export function isDayDisabled(day: Date, opts: { disabled?: boolean; minDate?: Date | null; maxDate?: Date | null }): boolean {
  if (opts.disabled) return true;
  if (opts.minDate && dayKey(day) < dayKey(opts.minDate)) return true;
  if (opts.maxDate && dayKey(day) > dayKey(opts.maxDate)) return true;
  return false;
}

export function atTime(day: Date, time: { hour: number; minute: number } | null): Date {
  return new Date(day.getFullYear(), day.getMonth(), day.getDate(), time?.hour ?? 0, time?.minute ?? 0);
}

export type DateChangeKind = 'START_DATE_CHANGE' | 'END_DATE_CHANGE' | 'INCLUDE_TIME_CHANGE' | 'INCLUDE_END_DATE_CHANGE' | 'CLEAR';

export interface DatePickerValue {
  startDate: Date | null;
  endDate: Date | null;
  includeTime: boolean;
  includeEndDate: boolean;
}

export interface DayChoice {
  value: DatePickerValue;
  awaitingEnd: boolean;
  kind: DateChangeKind;
}

/** A click on a day (not a disabled one): range mode takes two clicks, in either order. */
export function chooseDay(
  value: DatePickerValue,
  day: Date,
  awaitingEnd: boolean,
  startTime: { hour: number; minute: number },
  endTime: { hour: number; minute: number },
): DayChoice {
  const st = value.includeTime ? startTime : null;
  if (!value.includeEndDate) return { value: { ...value, startDate: atTime(day, st) }, awaitingEnd: false, kind: 'START_DATE_CHANGE' };
  if (!awaitingEnd || !value.startDate) {
    return { value: { ...value, startDate: atTime(day, st), endDate: null }, awaitingEnd: true, kind: 'START_DATE_CHANGE' };
  }
  const [a, b] = dayKey(day) < dayKey(value.startDate) ? [day, value.startDate] : [value.startDate, day];
  return {
    value: { ...value, startDate: atTime(a, st), endDate: atTime(b, value.includeTime ? endTime : null) },
    awaitingEnd: false,
    kind: 'END_DATE_CHANGE',
  };
}

export function formatDateSlash(d: Date): string {
  const p = (n: number) => String(n).padStart(2, '0');
  return `${d.getFullYear()}/${p(d.getMonth() + 1)}/${p(d.getDate())}`;
}

export function yearPageStart(year: number): number {
  return Math.floor(year / 12) * 12;
}

// Time picker entry: each function takes the field's text and the current values and gives the new
// values, or nothing when the text is not a whole number.

const wholeNumber = (text: string): number | undefined => (/^\s*-?\d+\s*$/.test(text) ? Number(text) : undefined);

export function clockHourDisplay(hour: number): number {
  return hour % 12 === 0 ? 12 : hour % 12;
}

/** A 12-hour clock hour typed in: below 1 → 12, above 12 → 1; the half of the day is kept. */
export function commitClockHour(text: string, hour: number): number | undefined {
  let n = wholeNumber(text);
  if (n === undefined) return undefined;
  if (n < 1) n = 12;
  else if (n > 12) n = 1;
  const pm = hour >= 12;
  return n === 12 ? (pm ? 12 : 0) : pm ? n + 12 : n;
}

/** Minutes and seconds wrap to the other end: below 0 → 59, above 59 → 0. */
export function commitMinuteSecond(text: string): number | undefined {
  const n = wholeNumber(text);
  if (n === undefined) return undefined;
  return n < 0 ? 59 : n > 59 ? 0 : n;
}

export function commitDurationHour(text: string): number | undefined {
  const n = wholeNumber(text);
  if (n === undefined) return undefined;
  return Math.max(0, n);
}

export function switchMeridiem(hour: number, to: 'AM' | 'PM'): number {
  if (to === 'PM' && hour < 12) return hour + 12;
  if (to === 'AM' && hour >= 12) return hour - 12;
  return hour;
}

export const pad2 = (n: number) => String(n).padStart(2, '0');

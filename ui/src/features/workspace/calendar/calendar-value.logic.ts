// Calendar values: a Calendar endpoint without a time is a civil date, stored as the UTC midnight of the
// day it names (a multiple of 86,400,000 ms), so it stays the same named day in every time zone; with a
// time it is an ordinary instant. Editors, filters, grouping, calculations and the calendar view work on
// local values and convert at their edge with the two endpoint functions below.

export const DAY_MS = 86_400_000;

/** Local midnight of a calendar day (years below 100 are kept as given, not moved to the 1900s). */
function localMidnight(year: number, month: number, day: number): number {
  const d = new Date(2000, 0, 1, 0, 0, 0, 0);
  d.setFullYear(year, month, day);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/** UTC midnight of a calendar day. */
function utcMidnight(year: number, month: number, day: number): number {
  const d = new Date(0);
  d.setUTCFullYear(year, month, day);
  d.setUTCHours(0, 0, 0, 0);
  return d.getTime();
}

/** UTC midnight of the local calendar date (local year, month, day) of an instant. */
export function localDateMsToUtcCivilMs(localMs: number): number {
  const d = new Date(localMs);
  if (Number.isNaN(d.getTime())) return Number.NaN;
  return utcMidnight(d.getFullYear(), d.getMonth(), d.getDate());
}

/** Local midnight of the UTC calendar date of a civil date. */
export function utcCivilMsToLocalDateMs(civilMs: number): number {
  const d = new Date(civilMs);
  if (Number.isNaN(d.getTime())) return Number.NaN;
  return localMidnight(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate());
}

type Endpoint = number | null | undefined;

function present(ms: Endpoint): ms is number {
  return typeof ms === 'number' && Number.isFinite(ms);
}

/** An edited (local) endpoint in stored form: unchanged when absent or timed, else its civil date. */
export function calendarEditorEndpointToStoredMs<T extends Endpoint>(editorMs: T, includeTime: boolean | null | undefined): T {
  if (!present(editorMs) || includeTime === true) return editorMs;
  return localDateMsToUtcCivilMs(editorMs) as T;
}

/** A stored endpoint as a local value: unchanged when absent or timed, else local midnight of its day. */
export function calendarStoredEndpointToLocalMs<T extends Endpoint>(storedMs: T, includeTime: boolean | null | undefined): T {
  if (!present(storedMs) || includeTime === true) return storedMs;
  return utcCivilMsToLocalDateMs(storedMs) as T;
}

/** The date fields of a Calendar cell. */
export interface CalendarDateFields {
  valueDate?: number | null;
  valueDateEnd?: number | null;
  valueDateIncludeTime?: boolean | null;
}

/** A stored Calendar value with both endpoints as local values (for editors and the calendar view). */
export function calendarStoredValueToLocal<T extends CalendarDateFields>(value: T): T {
  const includeTime = value.valueDateIncludeTime === true;
  const out = { ...value };
  if (present(value.valueDate)) out.valueDate = calendarStoredEndpointToLocalMs(value.valueDate, includeTime);
  if (present(value.valueDateEnd)) out.valueDateEnd = calendarStoredEndpointToLocalMs(value.valueDateEnd, includeTime);
  return out;
}

/** An edited Calendar value with both endpoints in stored form. */
export function calendarEditorValueToStored<T extends CalendarDateFields>(value: T): T {
  const includeTime = value.valueDateIncludeTime === true;
  const out = { ...value };
  if (present(value.valueDate)) out.valueDate = calendarEditorEndpointToStoredMs(value.valueDate, includeTime);
  if (present(value.valueDateEnd)) out.valueDateEnd = calendarEditorEndpointToStoredMs(value.valueDateEnd, includeTime);
  return out;
}

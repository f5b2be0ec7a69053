// Date entry of the cell editors. The picker works on local dates; a Calendar value without a time is
// stored as the UTC midnight of its civil day, so it converts at this edge (a Date value is a plain
// instant and passes unchanged).
import type { DatePickerValue } from 'ostrelan-ui/pickers';
import { calendarEditorEndpointToStoredMs, calendarStoredEndpointToLocalMs } from '../../../calendar/calendar-value.logic';
import type { DateDisplayAsId } from '$app_core/config/date-display-as-ids';
import { formatDateRawValue, resolveDefaultDateDisplayAs } from '../../../formatting/date-display-as';

export interface StoredDateRange {
  start: number | null;
  end: number | null;
  includeTime: boolean;
}

const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

/** A stored endpoint as the picker shows it. */
export function storedToEditorMs(ms: number | null | undefined, includeTime: boolean, civilDate: boolean): number | null {
  if (!finite(ms)) return null;
  return civilDate ? calendarStoredEndpointToLocalMs(ms, includeTime) : ms;
}

/** A picked endpoint in stored form. */
export function editorToStoredMs(ms: number | null | undefined, includeTime: boolean, civilDate: boolean): number | null {
  if (!finite(ms)) return null;
  return civilDate ? calendarEditorEndpointToStoredMs(ms, includeTime) : ms;
}

/** The picker's value for a stored range (include-end-date is on when a stored end exists). */
export function pickerValueFromStored(range: Partial<StoredDateRange>, civilDate: boolean): DatePickerValue {
  const includeTime = range.includeTime === true;
  const start = storedToEditorMs(range.start, includeTime, civilDate);
  const end = storedToEditorMs(range.end, includeTime, civilDate);
  return {
    startDate: start === null ? null : new Date(start),
    endDate: end === null ? null : new Date(end),
    includeTime,
    includeEndDate: end !== null,
  };
}

/**
 * The picker's value while "End date" is on and no end day is picked yet (the stored value has none):
 * also on an empty cell, whose first picked day is then the start and the second the end.
 */
export function withPendingEnd(value: DatePickerValue, endPending: boolean): DatePickerValue {
  return endPending && !value.includeEndDate ? { ...value, includeEndDate: true, endDate: null } : value;
}

/** What a picker change reports: the start and (with an end date) the end in stored form, and the time flag. */
export function storedFromPickerValue(value: DatePickerValue, civilDate: boolean): StoredDateRange {
  const includeTime = value.includeTime === true;
  const start = editorToStoredMs(value.startDate?.getTime(), includeTime, civilDate);
  const end = value.includeEndDate ? editorToStoredMs(value.endDate?.getTime(), includeTime, civilDate) : null;
  return { start, end, includeTime };
}

/** The cell value a writer stores for a range: {valueDate, valueDateEnd, valueDateIncludeTime: true} with absent fields left out. */
export function dateCellValue(range: StoredDateRange): Record<string, unknown> {
  const out: Record<string, unknown> = {};
  if (range.start !== null) out.valueDate = range.start;
  if (range.start !== null && range.end !== null) out.valueDateEnd = range.end;
  if (range.start !== null && range.includeTime) out.valueDateIncludeTime = true;
  return out;
}

/** The stored range of a cell value. */
export function storedRangeOf(value: Record<string, unknown> | null | undefined): StoredDateRange {
  return {
    start: finite(value?.valueDate) ? value.valueDate : null,
    end: finite(value?.valueDateEnd) ? value.valueDateEnd : null,
    includeTime: value?.valueDateIncludeTime === true,
  };
}

/**
 * The display text: the start formatted, then " → " and the end when one exists; empty without a start.
 * A civil Calendar day is formatted as that named day in the local zone.
 */
export function dateRangeDisplayText(
  range: StoredDateRange,
  displayAs: DateDisplayAsId | string,
  civilDate: boolean,
  nowMs?: number,
): string {
  if (range.start === null) return '';
  const shown = (ms: number) =>
    formatDateRawValue(storedToEditorMs(ms, range.includeTime, civilDate), displayAs, { includeTime: range.includeTime, nowMs });
  const first = shown(range.start);
  if (first === '' || range.end === null) return first;
  const last = shown(range.end);
  return last === '' ? first : `${first} → ${last}`;
}

/** The main editor's format: the property's `displayAs` with the include-time flag through the default rule. */
export function mainDateDisplayAs(displayAs: string | null | undefined, includeTime: boolean): DateDisplayAsId {
  return resolveDefaultDateDisplayAs(displayAs ?? null, includeTime);
}

// The calendar's time grid: which items of the pane go in the grid, in the bands above and below it or
// nowhere, and where on the grid they sit. Every time is local wall-clock time: an hour of the grid is
// an hour on the clock, so on the days the clock changes the grid still runs from the start hour to the
// end hour and instants are built from their day, hour and minute, never by adding milliseconds.
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { WorkspaceValueWriter } from '$features/workspace/model/workspace-repository';
import {
  BUILTIN_CALENDAR_DATE_CREATED,
  BUILTIN_CALENDAR_DATE_MODIFIED,
  isCalendarEntry,
  resolveCalendarFileDateMs,
  resolveCalendarFileEndDateMs,
  type CalendarSourcePane,
} from '../calendar-date.logic';
import { addLocalDays, getThreeDayKeys, startOfLocalDayMs } from '../calendar-range.logic';
import type { CalendarDayCutoff } from '../calendar-settings';
import {
  CALENDAR_BAND_MAX_HEIGHT_PX,
  CALENDAR_BAND_PADDING_PX,
  CALENDAR_BAND_ROW_PX,
  CALENDAR_DRAG_SNAP_MINUTES,
  CALENDAR_PIXELS_PER_HOUR,
  CALENDAR_TIMED_CHIP_STACK_OFFSET_PX,
} from './calendar-settings';

/** What the grid and the rescheduling use of the pane: its properties, cells and the manager's writes. */
export interface CalendarGridPane extends CalendarSourcePane {
  readonly workspace: CalendarSourcePane['workspace'] &
    WorkspaceValueWriter & {
      clearPropertyValue(filePath: string, propertyId: string): Promise<boolean>;
    };
}

/** The date fields of a cell as the grid reads them. */
export interface CalendarDateValue {
  valueDate?: number | null;
  valueDateEnd?: number | null;
  valueDateIncludeTime?: boolean | null;
}

// ---- local days ----------------------------------------------------------------------------------

export { addLocalDays, startOfLocalDayMs };

/** The instant of a wall-clock time on a day (minutes may exceed 59; they count from the day's 00:00). */
export function localWallTimeMs(dayKey: number, minutes: number): number {
  const d = new Date(dayKey);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate(), 0, minutes).getTime();
}

/** Calendar days from one local day to another (negative when `to` is earlier). */
export function localDaysBetween(fromMs: number, toMs: number): number {
  const a = new Date(fromMs);
  const b = new Date(toMs);
  return Math.round(
    (Date.UTC(b.getFullYear(), b.getMonth(), b.getDate()) - Date.UTC(a.getFullYear(), a.getMonth(), a.getDate())) / 86_400_000,
  );
}

/** Minutes since the local day's 00:00 on the clock (seconds count as a fraction). */
export function minutesOfLocalDay(ms: number): number {
  const d = new Date(ms);
  return d.getHours() * 60 + d.getMinutes() + d.getSeconds() / 60 + d.getMilliseconds() / 60_000;
}

/** The days a time-grid scope shows: the day before the anchor, the anchor and the day after; or the anchor. */
export function calendarTimedGridDayKeys(anchor: number, scope: '3day' | 'day' | string): number[] {
  return scope === '3day' ? getThreeDayKeys(anchor) : [startOfLocalDayMs(anchor)];
}

// ---- snapping and geometry -----------------------------------------------------------------------

const LAST_SLOT_MINUTES = 24 * 60 - CALENDAR_DRAG_SNAP_MINUTES;

/** Minutes rounded to the nearest multiple of 15, kept within 0 .. 23:45. */
export function snapMinutes(minutes: number): number {
  if (!Number.isFinite(minutes)) return 0;
  const snapped = Math.round(minutes / CALENDAR_DRAG_SNAP_MINUTES) * CALENDAR_DRAG_SNAP_MINUTES;
  return Math.min(Math.max(snapped, 0), LAST_SLOT_MINUTES);
}

/** An instant moved to the nearest 15 minutes of its local day (never off that day). */
export function snapTimestampMs(ms: number): number {
  return localWallTimeMs(startOfLocalDayMs(ms), snapMinutes(minutesOfLocalDay(ms)));
}

/** Offset from the grid's top of a time of day. */
export function minutesToGridTopPx(minutes: number, cutoff: CalendarDayCutoff): number {
  return (Math.max(0, minutes - cutoff.startHour * 60) / 60) * CALENDAR_PIXELS_PER_HOUR;
}

/** The instant a drop at offset y from the top of a day's grid means. */
export function timestampFromGridY(dayKey: number, y: number, cutoff: CalendarDayCutoff): number {
  const minutes = snapMinutes((y / CALENDAR_PIXELS_PER_HOUR) * 60);
  const wall = Math.min(cutoff.startHour * 60 + minutes, LAST_SLOT_MINUTES);
  return snapTimestampMs(localWallTimeMs(startOfLocalDayMs(dayKey), wall));
}

/** The hours the axis labels: the start hour to the end hour. */
export function calendarAxisHours(cutoff: CalendarDayCutoff): number[] {
  const hours: number[] = [];
  for (let h = cutoff.startHour; h <= cutoff.endHour; h++) hours.push(h);
  return hours;
}

export function calendarGridHeightPx(cutoff: CalendarDayCutoff): number {
  return (cutoff.endHour - cutoff.startHour + 1) * CALENDAR_PIXELS_PER_HOUR;
}

/** The start hour's instant on a day. */
export function calendarCutoffStartMs(dayKey: number, cutoff: CalendarDayCutoff): number {
  return localWallTimeMs(startOfLocalDayMs(dayKey), cutoff.startHour * 60);
}

/** The end hour's instant on a day. */
export function calendarCutoffEndMs(dayKey: number, cutoff: CalendarDayCutoff): number {
  return localWallTimeMs(startOfLocalDayMs(dayKey), cutoff.endHour * 60);
}

/** Where the now line sits on a day's column, or null when it is not drawn there. */
export function nowLineTopPx(nowMs: number, dayKey: number, cutoff: CalendarDayCutoff): number | null {
  if (startOfLocalDayMs(nowMs) !== startOfLocalDayMs(dayKey)) return null;
  const m = minutesOfLocalDay(nowMs);
  if (m < cutoff.startHour * 60 || m > cutoff.endHour * 60) return null;
  return minutesToGridTopPx(m, cutoff);
}

/** Height of a band cell's content for n items. */
export function bandContentHeightPx(count: number): number {
  return Math.min(Math.max(0, count) * CALENDAR_BAND_ROW_PX + CALENDAR_BAND_PADDING_PX, CALENDAR_BAND_MAX_HEIGHT_PX);
}

/** The one height all cells of a band share: that of the fullest shown day. */
export function syncedBandHeightPx(countsPerDay: readonly number[]): number {
  return bandContentHeightPx(countsPerDay.reduce((a, b) => Math.max(a, b), 0));
}

/** Where the grid opens: 200 px above the now line when it is drawn, else at the start hour. */
export function initialTimedGridScrollTopPx(nowTopPx: number | null): number {
  return nowTopPx === null ? 0 : Math.max(0, nowTopPx - 200);
}

export interface TimedChipLayout {
  file: FileEntry;
  instant: number;
  topPx: number;
}

/** Chips of one day: grouped by their 15-minute slot, each slot drawn at its first item's exact time, 4 px apart. */
export function layoutTimedChips(
  files: readonly FileEntry[],
  placement: ReadonlyMap<string, number>,
  cutoff: CalendarDayCutoff,
): TimedChipLayout[] {
  const slots = new Map<number, { top: number; items: TimedChipLayout[] }>();
  for (const file of files) {
    const instant = placement.get(file.path);
    if (instant === undefined) continue;
    const key = snapTimestampMs(instant);
    let slot = slots.get(key);
    if (!slot) {
      slot = { top: minutesToGridTopPx(minutesOfLocalDay(instant), cutoff), items: [] };
      slots.set(key, slot);
    }
    slot.items.push({ file, instant, topPx: slot.top + slot.items.length * CALENDAR_TIMED_CHIP_STACK_OFFSET_PX });
  }
  return [...slots.values()].flatMap((s) => s.items);
}

// ---- labels --------------------------------------------------------------------------------------

/** A chip's time: numeric hour, two-digit minutes, in the locale's form. */
export function formatCalendarChipTime(ms: number, locale?: string): string {
  return new Intl.DateTimeFormat(locale, { hour: 'numeric', minute: '2-digit' }).format(new Date(ms));
}

/** An axis label: the hour in the locale's hour format. */
export function formatCalendarAxisHour(hour: number, locale?: string): string {
  return new Intl.DateTimeFormat(locale, { hour: 'numeric' }).format(new Date(2001, 0, 1, hour));
}

// ---- dates of an item ----------------------------------------------------------------------------

function isFileSystemSource(sourceId: string): boolean {
  return sourceId === BUILTIN_CALENDAR_DATE_MODIFIED || sourceId === BUILTIN_CALENDAR_DATE_CREATED;
}

/** The cell of an item for a property source (as stored). */
export function calendarSourceValue(pane: CalendarSourcePane, file: FileEntry, sourceId: string): CalendarDateValue | undefined {
  if (!pane.isWorkspace || isFileSystemSource(sourceId)) return undefined;
  return pane.workspace.getPropertyValue(file.path, sourceId) as CalendarDateValue | undefined;
}

/** File-system dates always have a time; a property's cell has one when it says so. */
export function resolveCalendarFileHasTime(file: FileEntry, sourceId: string, pane: CalendarSourcePane): boolean {
  if (isFileSystemSource(sourceId)) return true;
  return calendarSourceValue(pane, file, sourceId)?.valueDateIncludeTime === true;
}

// ---- bucketing -----------------------------------------------------------------------------------

export interface CalendarDayTimedBucket {
  earlyOffHours: FileEntry[];
  allDay: FileEntry[];
  timed: FileEntry[];
  lateOffHours: FileEntry[];
}

export interface CalendarTimedFileBuckets {
  days: Map<number, CalendarDayTimedBucket>;
  unscheduled: FileEntry[];
  /** Item path to the instant that places it on the grid. */
  placement: Map<string, number>;
}

export function emptyTimedBucket(): CalendarDayTimedBucket {
  return { earlyOffHours: [], allDay: [], timed: [], lateOffHours: [] };
}

/**
 * The pane's sorted items in the time grid's buckets, in the pane's order within each list. With
 * `dayKeys` (the shown days, ascending) only those days get buckets, so a range over centuries costs
 * nothing.
 */
export function bucketCalendarFilesTimed(
  files: readonly FileEntry[],
  sourceId: string,
  pane: CalendarSourcePane,
  cutoff: CalendarDayCutoff,
  dayKeys?: readonly number[],
): CalendarTimedFileBuckets {
  const shown = dayKeys && dayKeys.length > 0 ? new Set(dayKeys) : null;
  const window = shown ? { firstDay: dayKeys![0]!, lastDay: dayKeys![dayKeys!.length - 1]! } : null;
  const out: CalendarTimedFileBuckets = { days: new Map(), unscheduled: [], placement: new Map() };
  const bucket = (day: number): CalendarDayTimedBucket => {
    let b = out.days.get(day);
    if (!b) out.days.set(day, (b = emptyTimedBucket()));
    return b;
  };
  const inWindow = (day: number) => !shown || shown.has(day);
  const fillAllDay = (fromDay: number, toDay: number, file: FileEntry) => {
    let day = window && fromDay < window.firstDay ? window.firstDay : fromDay;
    const last = window && toDay > window.lastDay ? window.lastDay : toDay;
    // Without a window a range is walked day by day; bound it so a corrupt end cannot hang the view.
    for (let n = 0; day <= last && n < 40_000; n++, day = addLocalDays(day, 1)) if (inWindow(day)) bucket(day).allDay.push(file);
  };
  for (const file of files) {
    if (!isCalendarEntry(file)) continue;
    const start = resolveCalendarFileDateMs(file, sourceId, pane);
    if (start === null) {
      out.unscheduled.push(file);
      continue;
    }
    const end = Math.max(start, resolveCalendarFileEndDateMs(file, sourceId, pane) ?? start);
    const startDay = startOfLocalDayMs(start);
    const endDay = startOfLocalDayMs(end);
    if (!resolveCalendarFileHasTime(file, sourceId, pane)) {
      fillAllDay(startDay, endDay, file);
      continue;
    }
    if (inWindow(startDay)) {
      const m = minutesOfLocalDay(start);
      const b = bucket(startDay);
      if (m < cutoff.startHour * 60) b.earlyOffHours.push(file);
      else if (m > cutoff.endHour * 60) b.lateOffHours.push(file);
      else {
        b.timed.push(file);
        out.placement.set(file.path, start);
      }
    }
    if (endDay > startDay) fillAllDay(addLocalDays(startDay, 1), endDay, file);
  }
  return out;
}

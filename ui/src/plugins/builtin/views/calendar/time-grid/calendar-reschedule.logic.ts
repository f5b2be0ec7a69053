// Rescheduling by drag and drop: every calendar drop (day columns of the month and week grids, the time
// grid and its bands, the "No date" panel) becomes one write of the item's date property through the
// pane's workspace manager. A failed write is rolled back by the manager, so the item moves back.
import type { FileEntry } from '$app_core/directory-runtime/types';
import { DAY_MS, localDateMsToUtcCivilMs, utcCivilMsToLocalDateMs } from '$features/workspace/calendar/calendar-value.logic';
import { isEditableCalendarDateSource } from '../calendar-date.logic';
import type { CalendarDayCutoff } from '../calendar-settings';
import {
  addLocalDays,
  calendarSourceValue,
  localDaysBetween,
  localWallTimeMs,
  snapTimestampMs,
  startOfLocalDayMs,
  type CalendarDateValue,
  type CalendarGridPane,
} from './calendar-time-grid.logic';

export type CalendarDropTarget =
  | { kind: 'time-grid'; dayKey: number; instant: number }
  | { kind: 'all-day'; dayKey: number }
  | { kind: 'early-off-hours'; dayKey: number }
  | { kind: 'late-off-hours'; dayKey: number }
  | { kind: 'day'; dayKey: number }
  | { kind: 'unscheduled' };

/** The local time of day of an instant (seconds dropped) on another day. */
export function preserveTimeOfDayOnDay(instant: number, dayKey: number): number {
  const d = new Date(instant);
  return localWallTimeMs(startOfLocalDayMs(dayKey), d.getHours() * 60 + d.getMinutes());
}

function finite(v: unknown): v is number {
  return typeof v === 'number' && Number.isFinite(v);
}

/** The manager and property type of an editable source (a Date or Calendar property of the pane's workspace). */
function editableSource(
  pane: CalendarGridPane | null | undefined,
  sourceId: string,
): { manager: CalendarGridPane['workspace']; type: 'date' | 'calendar' } | null {
  if (!pane?.isWorkspace || !pane.workspace || !isEditableCalendarDateSource(sourceId, pane)) return null;
  const type = pane.workspace.properties.find((p) => p.id === sourceId)?.type;
  return type === 'date' || type === 'calendar' ? { manager: pane.workspace, type } : null;
}

/** A start a drop asks for: a local instant, and whether it carries a time. */
export interface CalendarRescheduleStart {
  localStart: number;
  includeTime: boolean;
}

/** What a target asks for, given the item's current value. */
export function rescheduleStartForTarget(
  target: Exclude<CalendarDropTarget, { kind: 'unscheduled' }>,
  current: CalendarDateValue | undefined,
  cutoff: CalendarDayCutoff,
): CalendarRescheduleStart {
  const day = startOfLocalDayMs(target.dayKey);
  switch (target.kind) {
    case 'time-grid':
      return { localStart: target.instant, includeTime: true };
    case 'all-day':
      return { localStart: day, includeTime: false };
    case 'early-off-hours':
      return { localStart: localWallTimeMs(day, cutoff.startHour * 60), includeTime: true };
    case 'late-off-hours':
      return { localStart: localWallTimeMs(day, cutoff.endHour * 60), includeTime: true };
    case 'day': {
      const timed = current?.valueDateIncludeTime === true;
      if (timed && finite(current?.valueDate)) return { localStart: preserveTimeOfDayOnDay(current.valueDate, day), includeTime: true };
      return { localStart: day, includeTime: timed };
    }
  }
}

/**
 * Calendar days a current range spans, from its start's day to its end's day: civil days for an
 * untimed Calendar value, local days otherwise.
 */
function spannedDays(current: CalendarDateValue, propertyType: 'date' | 'calendar'): number {
  const start = current.valueDate as number;
  const end = current.valueDateEnd as number;
  if (current.valueDateIncludeTime !== true && propertyType === 'calendar') {
    return Math.max(0, localDaysBetween(utcCivilMsToLocalDateMs(start), utcCivilMsToLocalDateMs(end)));
  }
  return Math.max(0, localDaysBetween(start, end));
}

/**
 * The value a rescheduled start writes. A timed result keeps the range's elapsed duration (measured on
 * the stored values); an untimed one keeps the number of days the range spans and ends on a day of its
 * own encoding (a civil date for a Calendar property, a local midnight for a Date property), never
 * before its start: adding a timed range's duration to a day would leave a time on its end.
 */
export function rescheduledValue(
  current: CalendarDateValue | undefined,
  start: CalendarRescheduleStart,
  propertyType: 'date' | 'calendar',
): { valueDate: number; valueDateEnd?: number; valueDateIncludeTime: boolean } {
  const local = start.includeTime ? snapTimestampMs(start.localStart) : startOfLocalDayMs(start.localStart);
  const civil = propertyType === 'calendar' && !start.includeTime;
  const stored = civil ? localDateMsToUtcCivilMs(local) : local;
  const out: { valueDate: number; valueDateEnd?: number; valueDateIncludeTime: boolean } = {
    valueDate: stored,
    valueDateIncludeTime: start.includeTime,
  };
  if (current && finite(current.valueDate) && finite(current.valueDateEnd)) {
    if (start.includeTime) out.valueDateEnd = stored + Math.max(0, current.valueDateEnd - current.valueDate);
    else {
      const days = spannedDays(current, propertyType);
      out.valueDateEnd = civil ? stored + days * DAY_MS : addLocalDays(stored, days);
    }
  }
  return out;
}

/** Clears the item's date property (a drop on the "No date" panel). */
export async function clearFileCalendarDate(pane: CalendarGridPane, file: FileEntry, sourceId: string): Promise<boolean> {
  const source = editableSource(pane, sourceId);
  if (!source) return false;
  return source.manager.clearPropertyValue(file.path, sourceId);
}

/** Applies a drop: one write (or clear) of the item's date property; false when nothing was written. */
export async function rescheduleFileToTarget(
  pane: CalendarGridPane,
  file: FileEntry,
  sourceId: string,
  target: CalendarDropTarget,
  cutoff: CalendarDayCutoff,
): Promise<boolean> {
  if (target.kind === 'unscheduled') return clearFileCalendarDate(pane, file, sourceId);
  const source = editableSource(pane, sourceId);
  if (!source) return false;
  const current = calendarSourceValue(pane, file, sourceId);
  const start = rescheduleStartForTarget(target, current, cutoff);
  const value = rescheduledValue(current, start, source.type);
  return source.manager.setPropertyValue(file.path, file.name, sourceId, value);
}

// The timed buckets of the 3-day and day scopes.
import type { FileEntry } from '$app_core/directory-runtime/types';
import { bucketCalendarFiles, type CalendarSourcePane } from '../calendar-date.logic';
import type { CalendarDayCutoff } from '../calendar-settings';

export interface CalendarDayTimedBucket {
  earlyOffHours: FileEntry[];
  allDay: FileEntry[];
  timed: FileEntry[];
  lateOffHours: FileEntry[];
}

export interface CalendarTimedFileBuckets {
  days: Map<number, CalendarDayTimedBucket>;
  unscheduled: FileEntry[];
  placement: Map<string, number>;
}

/** The shown days' items (all of them in the all-day list for now) and the unscheduled ones. */
export function bucketCalendarFilesTimed(
  files: readonly FileEntry[],
  sourceId: string,
  pane: CalendarSourcePane,
  _cutoff: CalendarDayCutoff,
  dayKeys: readonly number[],
): CalendarTimedFileBuckets {
  const plain = bucketCalendarFiles(files, sourceId, pane, dayKeys);
  const days = new Map<number, CalendarDayTimedBucket>();
  for (const [key, list] of plain.byDay) days.set(key, { earlyOffHours: [], allDay: list, timed: [], lateOffHours: [] });
  return { days, unscheduled: plain.unscheduled, placement: new Map() };
}

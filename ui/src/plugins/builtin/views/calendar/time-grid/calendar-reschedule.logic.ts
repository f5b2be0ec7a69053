// Where a calendar drop lands, and the write it makes. The day columns of the month and week grids
// drop with the target "day", the "No date" panel with "unscheduled", the time grid with the rest.
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { CalendarDayCutoff } from '../calendar-settings';

export type CalendarDropTarget =
  | { kind: 'time-grid'; dayKey: number; instant: number }
  | { kind: 'all-day' | 'early-off-hours' | 'late-off-hours' | 'day'; dayKey: number }
  | { kind: 'unscheduled' };

/** Writes the item's new date for a drop target through the pane's workspace manager; false when nothing was written. */
export async function rescheduleFileToTarget(_pane: unknown, _file: FileEntry, _sourceId: string, _target: CalendarDropTarget, _cutoff: CalendarDayCutoff): Promise<boolean> {
  return false;
}

// The scope menu's entries: label and icon of each scope.
import type { CalendarScope } from './calendar-range.logic';

export const CALENDAR_SCOPE_ENTRIES: readonly { scope: CalendarScope; label: string; icon: string }[] = [
  { scope: 'year', label: 'Year', icon: 'material-symbols:calendar-today-outline' },
  { scope: 'month', label: 'Month', icon: 'material-symbols:calendar-view-month-outline' },
  { scope: 'week', label: 'Week', icon: 'material-symbols:calendar-view-week-outline' },
  { scope: '3day', label: '3-Day', icon: 'material-symbols:view-column-outline' },
  { scope: 'day', label: 'Day', icon: 'material-symbols:calendar-view-day-outline' },
];

/** The scope button's label: the current scope's, "Month" when unknown. */
export function calendarScopeLabel(scope: unknown): string {
  return CALENDAR_SCOPE_ENTRIES.find((e) => e.scope === scope)?.label ?? 'Month';
}

/** The "No date" toggle's label. */
export function unscheduledToggleLabel(count: number): string {
  return count > 0 ? `No date (${count})` : 'No date';
}

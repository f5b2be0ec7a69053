// A pane for the calendar logic: files, properties and cells by path and property id.
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { CalendarCellLike, CalendarPropertyLike, CalendarSourcePane } from './calendar-date.logic';

export function entry(name: string, extra: Partial<FileEntry> = {}): FileEntry {
  return { name, path: `/w/${name}`, is_dir: false, is_file: true, size: 0, created: null, modified: null, ...extra };
}

export function fakePane(
  properties: CalendarPropertyLike[] = [],
  cells: Record<string, Record<string, CalendarCellLike>> = {},
  isWorkspace = true,
): CalendarSourcePane {
  return {
    isWorkspace,
    workspace: {
      properties,
      getPropertyValue: (path, id) => cells[path]?.[id],
    },
  };
}

export const CAL: CalendarPropertyLike = { id: 'calendar', type: 'calendar', name: 'calendar', displayName: 'Calendar' };
export const DUE: CalendarPropertyLike = { id: '5d0c1c1e-0000-4000-8000-000000000001', type: 'date', name: 'due', displayName: 'Due' };

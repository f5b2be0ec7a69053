// Which date places an item on the calendar (a file-system time or a workspace property), and the
// day buckets the year, month and week grids draw. Buckets are made only for the days a grid shows:
// a value whose range reaches far away (year 9999, a formula range, a foreign bundle) costs the days
// it covers inside the grid, never one entry per day up to its end.
import type { FileEntry } from '$app_core/directory-runtime/types';
import { calendarStoredEndpointToLocalMs } from '$features/workspace/calendar/calendar-value.logic';
import { formulaOutputKind } from '$features/workspace/manager/formula-consumers';
import { startOfLocalDayMs } from './calendar-range.logic';

export const BUILTIN_CALENDAR_DATE_MODIFIED = 'modified';
export const BUILTIN_CALENDAR_DATE_CREATED = 'created';

/** "modified", "created" or a property id. */
export type CalendarDateSourceId = string;

/** What the calendar reads of a property definition. */
export interface CalendarPropertyLike {
  id: string;
  type: string;
  name?: string;
  displayName?: string;
  config?: Record<string, unknown> | null;
}

/** What the calendar reads of a cell. */
export interface CalendarCellLike {
  valueDate?: unknown;
  valueDateEnd?: unknown;
  valueDateIncludeTime?: unknown;
}

/** What the calendar reads of a pane: whether it shows a Workspace Folder, its properties and cells. */
export interface CalendarSourcePane {
  readonly isWorkspace: boolean;
  readonly workspace: {
    readonly properties: readonly CalendarPropertyLike[];
    getPropertyValue(filePath: string, propertyId: string): CalendarCellLike | undefined;
  };
}

export interface CalendarDateSourceOption {
  id: CalendarDateSourceId;
  label: string;
}

const propertyId = (sourceId: string) => (sourceId.startsWith('prop_') ? sourceId.slice(5) : sourceId);

function propertiesOf(pane: CalendarSourcePane): readonly CalendarPropertyLike[] {
  return pane.isWorkspace ? (pane.workspace.properties ?? []) : [];
}

function labelOf(p: CalendarPropertyLike): string {
  return p.displayName || p.name || p.id;
}

function isDateFormula(p: CalendarPropertyLike): boolean {
  if (p.type !== 'formula') return false;
  const kind = formulaOutputKind(p);
  return kind === 'date' || kind === 'date-range';
}

/** The folder's Calendar property, else "modified". */
export function defaultCalendarDateSource(pane: CalendarSourcePane): CalendarDateSourceId {
  return propertiesOf(pane).find((p) => p.type === 'calendar')?.id ?? BUILTIN_CALENDAR_DATE_MODIFIED;
}

/** The Calendar property, "Modified", "Created", then every Date property and date Formula in schema order. */
export function listCalendarDateSourceOptions(pane: CalendarSourcePane): CalendarDateSourceOption[] {
  const props = propertiesOf(pane);
  const out: CalendarDateSourceOption[] = [];
  const calendar = props.find((p) => p.type === 'calendar');
  if (calendar) out.push({ id: calendar.id, label: labelOf(calendar) });
  out.push({ id: BUILTIN_CALENDAR_DATE_MODIFIED, label: 'Modified' }, { id: BUILTIN_CALENDAR_DATE_CREATED, label: 'Created' });
  for (const p of props) if (p.type === 'date' || isDateFormula(p)) out.push({ id: p.id, label: labelOf(p) });
  return out;
}

/** The source as the pane can use it: a property the folder no longer offers reads as the default. */
export function effectiveCalendarDateSource(pane: CalendarSourcePane, sourceId: string | null | undefined): CalendarDateSourceId {
  if (sourceId === BUILTIN_CALENDAR_DATE_MODIFIED || sourceId === BUILTIN_CALENDAR_DATE_CREATED) return sourceId;
  if (typeof sourceId === 'string' && sourceId !== '') {
    const id = propertyId(sourceId);
    if (listCalendarDateSourceOptions(pane).some((o) => o.id === id)) return id;
  }
  return defaultCalendarDateSource(pane);
}

function sourceProperty(pane: CalendarSourcePane, sourceId: string): CalendarPropertyLike | undefined {
  const id = propertyId(sourceId);
  return propertiesOf(pane).find((p) => p.id === id);
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

function cellEndpoint(pane: CalendarSourcePane, file: FileEntry, sourceId: string, field: 'valueDate' | 'valueDateEnd'): number | null {
  const property = sourceProperty(pane, sourceId);
  if (!property) return null;
  const cell = pane.workspace.getPropertyValue(file.path, property.id);
  const raw = cell?.[field];
  if (!finite(raw)) return null;
  const local = property.type === 'calendar' ? calendarStoredEndpointToLocalMs(raw, cell?.valueDateIncludeTime === true) : raw;
  return finite(local) ? local : null;
}

function fileSystemTime(file: FileEntry, sourceId: string): number | null {
  const t = sourceId === BUILTIN_CALENDAR_DATE_CREATED ? file.created : file.modified;
  return finite(t) ? t : null;
}

/** The item's start as a local instant, or null for no date. */
export function resolveCalendarFileDateMs(file: FileEntry, sourceId: CalendarDateSourceId, pane: CalendarSourcePane): number | null {
  if (sourceId === BUILTIN_CALENDAR_DATE_MODIFIED || sourceId === BUILTIN_CALENDAR_DATE_CREATED) return fileSystemTime(file, sourceId);
  return cellEndpoint(pane, file, sourceId, 'valueDate');
}

/** The item's end: the start for file-system dates; a property's end, else its start. */
export function resolveCalendarFileEndDateMs(file: FileEntry, sourceId: CalendarDateSourceId, pane: CalendarSourcePane): number | null {
  if (sourceId === BUILTIN_CALENDAR_DATE_MODIFIED || sourceId === BUILTIN_CALENDAR_DATE_CREATED) return fileSystemTime(file, sourceId);
  return cellEndpoint(pane, file, sourceId, 'valueDateEnd') ?? cellEndpoint(pane, file, sourceId, 'valueDate');
}

/** A Date or Calendar property of the pane's Workspace Folder: only then can items be dragged. */
export function isEditableCalendarDateSource(sourceId: CalendarDateSourceId, pane: CalendarSourcePane): boolean {
  const p = sourceProperty(pane, sourceId);
  return !!p && (p.type === 'date' || p.type === 'calendar');
}

/** Day key to items (only days the grid shows), and the items without a date. */
export interface CalendarFileBuckets {
  byDay: Map<number, FileEntry[]>;
  unscheduled: FileEntry[];
}

/** The entries the calendar places: files and folders, not the ".." row. */
export function isCalendarEntry(file: FileEntry): boolean {
  return (file.is_file || file.is_dir) && file.name !== '..';
}

/** First index whose key is at least `key` (keys ascending). */
function lowerBound(keys: readonly number[], key: number): number {
  let lo = 0;
  let hi = keys.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (keys[mid] < key) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

/**
 * The index range [first, last] of the shown days an item covers, or null when it covers none of them.
 * The item runs from its start's day to the day of the later of start and end, inclusive.
 */
export function coveredDayRange(dayKeys: readonly number[], start: number, end: number | null): [number, number] | null {
  if (dayKeys.length === 0) return null;
  const startDay = startOfLocalDayMs(start);
  if (!Number.isFinite(startDay)) return null;
  const endDayRaw = end !== null && end > start ? startOfLocalDayMs(end) : startDay;
  // An end past the Date range is as far as the grid goes.
  const endDay = Number.isFinite(endDayRaw) ? endDayRaw : dayKeys[dayKeys.length - 1];
  const first = lowerBound(dayKeys, startDay);
  const last = lowerBound(dayKeys, endDay + 1) - 1;
  return first <= last ? [first, last] : null;
}

/**
 * Buckets the pane's sorted list by day over the shown days `dayKeys` (ascending day keys). Within a
 * day the items keep the list's order. Items without a start are unscheduled; items dated wholly
 * outside the shown days land nowhere.
 */
export function bucketCalendarFiles(
  files: readonly FileEntry[],
  sourceId: CalendarDateSourceId,
  pane: CalendarSourcePane,
  dayKeys: readonly number[],
): CalendarFileBuckets {
  const byDay = new Map<number, FileEntry[]>();
  const unscheduled: FileEntry[] = [];
  for (const file of files) {
    if (!isCalendarEntry(file)) continue;
    const start = resolveCalendarFileDateMs(file, sourceId, pane);
    if (start === null) {
      unscheduled.push(file);
      continue;
    }
    const range = coveredDayRange(dayKeys, start, resolveCalendarFileEndDateMs(file, sourceId, pane));
    if (!range) continue;
    for (let i = range[0]; i <= range[1]; i++) {
      const key = dayKeys[i];
      const list = byDay.get(key);
      if (list) list.push(file);
      else byDay.set(key, [file]);
    }
  }
  return { byDay, unscheduled };
}

/**
 * The year grid's counts: for each month, the sum of its days' bucket sizes (an item spanning several
 * days of a month counts once per day). `dayKeys` are the year's days, `monthStarts` its twelve 1sts.
 * Counted with a difference array, so a long range costs two additions, not one per day.
 */
export function countCalendarFilesByMonth(
  files: readonly FileEntry[],
  sourceId: CalendarDateSourceId,
  pane: CalendarSourcePane,
  dayKeys: readonly number[],
  monthStarts: readonly number[],
): { counts: number[]; unscheduled: FileEntry[] } {
  const diff = new Float64Array(dayKeys.length + 1);
  const unscheduled: FileEntry[] = [];
  for (const file of files) {
    if (!isCalendarEntry(file)) continue;
    const start = resolveCalendarFileDateMs(file, sourceId, pane);
    if (start === null) {
      unscheduled.push(file);
      continue;
    }
    const range = coveredDayRange(dayKeys, start, resolveCalendarFileEndDateMs(file, sourceId, pane));
    if (!range) continue;
    diff[range[0]] += 1;
    diff[range[1] + 1] -= 1;
  }
  const counts = monthStarts.map(() => 0);
  let running = 0;
  let month = -1;
  for (let i = 0; i < dayKeys.length; i++) {
    running += diff[i];
    while (month + 1 < monthStarts.length && dayKeys[i] >= monthStarts[month + 1]) month++;
    if (month >= 0) counts[month] += running;
  }
  return { counts, unscheduled };
}

// The Property Browser's trees, drawn from the cached property browser snapshot: members of every
// workspace grouped by tag, by rating, or by calendar date, and the view preferences kept for it.
import { calendarStoredEndpointToLocalMs, DAY_MS } from '$features/workspace/calendar/calendar-value.logic';
import type {
  WorkspacePropertyProjectionFile,
  WorkspaceTagProjectionOption,
} from '$features/workspace/global-tags/workspace-tag-index.service.svelte';
import { fileIconFor } from '$features/explorer/views/details/file-icon';
import { getLeafName, normalizeForCompare } from '$shared/utils/path';

export const PROPERTY_BROWSER_ID = 'korvel.module.property-browser';
export const PROPERTY_BROWSER_PREFERENCES_KEY = 'preferences';

export const PROPERTY_BROWSER_ICON = 'ostrelan-mono:properties';
export const FOLDER_ICON = 'ostrelan-mono:folder';
export const TAG_ICON = 'ostrelan-mono:tag';
export const RATING_ICON = 'ostrelan-mono:star';
export const CALENDAR_ICON = 'ostrelan-mono:calendar-globe';
export const PAGE_ICON = 'ostrelan-mono:pen';

export type PropertyBrowserTab = 'tags' | 'ratings' | 'calendar';
export type CalendarGrouping = 'relative' | 'day' | 'month' | 'year';
export type PropertyBrowserExpansionKey = 'tags' | 'ratings' | `calendar:${CalendarGrouping}`;

export const PROPERTY_BROWSER_TABS: readonly PropertyBrowserTab[] = ['tags', 'ratings', 'calendar'];
export const CALENDAR_GROUPINGS: readonly CalendarGrouping[] = ['relative', 'day', 'month', 'year'];

export const TAB_LABELS: Record<PropertyBrowserTab, string> = { tags: 'Tags', ratings: 'Ratings', calendar: 'Calendar' };
export const TAB_ICONS: Record<PropertyBrowserTab, string> = { tags: TAG_ICON, ratings: RATING_ICON, calendar: CALENDAR_ICON };
export const GROUPING_LABELS: Record<CalendarGrouping, string> = { relative: 'Relative', day: 'Day', month: 'Month', year: 'Year' };
export const GROUPING_ICONS: Record<CalendarGrouping, string> = {
  relative: 'ostrelan-mono:calendar-week',
  day: 'ostrelan-mono:calendar-day',
  month: 'ostrelan-mono:view-calendar',
  year: 'ostrelan-mono:calendar-year',
};

export const EMPTY_STATES: Record<PropertyBrowserTab, { title: string; description: string }> = {
  tags: { title: 'No tags', description: 'Tag members in a Workspace Folder to see them here.' },
  ratings: { title: 'No rated items', description: 'Rate members in a Workspace Folder to see them here.' },
  calendar: { title: 'No scheduled items', description: 'Schedule members with a Calendar Property to see them here.' },
};

// --- preferences -----------------------------------------------------------------------------------

export interface PropertyBrowserPreferences {
  activeTab: PropertyBrowserTab;
  calendarGrouping: CalendarGrouping;
  expanded: Record<string, string[]>;
}

export function defaultPropertyBrowserPreferences(): PropertyBrowserPreferences {
  return { activeTab: 'tags', calendarGrouping: 'relative', expanded: {} };
}

const isRecord = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

/** The stored preferences, each field checked on its own; a missing or unknown value takes its default. */
export function readPropertyBrowserPreferences(stored: unknown): PropertyBrowserPreferences {
  const out = defaultPropertyBrowserPreferences();
  if (!isRecord(stored)) return out;
  if (PROPERTY_BROWSER_TABS.includes(stored.activeTab as PropertyBrowserTab)) out.activeTab = stored.activeTab as PropertyBrowserTab;
  if (CALENDAR_GROUPINGS.includes(stored.calendarGrouping as CalendarGrouping))
    out.calendarGrouping = stored.calendarGrouping as CalendarGrouping;
  if (isRecord(stored.expanded)) {
    for (const [key, ids] of Object.entries(stored.expanded)) {
      if (Array.isArray(ids)) out.expanded[key] = ids.filter((id): id is string => typeof id === 'string');
    }
  }
  return out;
}

export function expansionKeyFor(tab: PropertyBrowserTab, grouping: CalendarGrouping): PropertyBrowserExpansionKey {
  return tab === 'calendar' ? `calendar:${grouping}` : tab;
}

/** Every expansion key: the two plain tabs and one per calendar grouping. */
export const EXPANSION_KEYS: readonly PropertyBrowserExpansionKey[] = [
  'tags',
  'ratings',
  ...CALENDAR_GROUPINGS.map((g) => `calendar:${g}` as const),
];

/** The preferences with one group opened or closed under `key`. */
export function toggleExpanded(
  prefs: PropertyBrowserPreferences,
  key: PropertyBrowserExpansionKey,
  groupId: string,
  current: readonly string[],
): PropertyBrowserPreferences {
  const open = current.includes(groupId);
  const next = open ? current.filter((id) => id !== groupId) : [...current, groupId];
  return { ...prefs, expanded: { ...prefs.expanded, [key]: next } };
}

// --- tree nodes ------------------------------------------------------------------------------------

export type PropertyBrowserTreeData =
  | { kind: 'tag'; label: string; count: number; color?: unknown; icon: string }
  | { kind: 'rating'; rating: number; count: number }
  | { kind: 'calendar'; mode: CalendarGrouping; groupKey: string; count: number }
  | PropertyBrowserFileData;

export interface PropertyBrowserFileData {
  kind: 'file';
  filePath: string;
  fileId: string;
  workspaceId: string;
  workspaceRootPath: string;
  workspaceDisplayName: string;
  basename: string;
  isDir: boolean;
  available: boolean;
  calendarLabel?: string;
  effectiveDate?: number;
}

export interface PropertyBrowserTreeNode {
  id: string;
  label: string;
  icon: string;
  children: PropertyBrowserTreeNode[];
  data: PropertyBrowserTreeData;
}

// --- comparison ------------------------------------------------------------------------------------

let baseCollator: Intl.Collator | null = null;
let fullCollator: Intl.Collator | null = null;

/** The user's locale at base sensitivity (case and accents ignored), then its full ordering. */
export function compareNames(a: string, b: string): number {
  baseCollator ??= new Intl.Collator(undefined, { sensitivity: 'base' });
  fullCollator ??= new Intl.Collator(undefined);
  return baseCollator.compare(a, b) || fullCollator.compare(a, b);
}

const basenameOf = (path: string) => getLeafName(path) || path;

function compareMembers(a: WorkspacePropertyProjectionFile, b: WorkspacePropertyProjectionFile): number {
  return compareNames(basenameOf(a.path), basenameOf(b.path)) || compareNames(a.path, b.path);
}

function fileNode(
  groupId: string,
  file: WorkspacePropertyProjectionFile,
  extra: { calendarLabel?: string; effectiveDate?: number } = {},
): PropertyBrowserTreeNode {
  const basename = basenameOf(file.path);
  const data: PropertyBrowserFileData = {
    kind: 'file',
    filePath: file.path,
    fileId: file.fileId,
    workspaceId: file.workspaceId,
    workspaceRootPath: file.workspaceRootPath,
    workspaceDisplayName: file.workspaceDisplayName,
    basename,
    isDir: file.isDir,
    available: file.available,
  };
  if (extra.calendarLabel !== undefined) data.calendarLabel = extra.calendarLabel;
  if (extra.effectiveDate !== undefined) data.effectiveDate = extra.effectiveDate;
  return {
    id: `file:${groupId}::${file.workspaceId}:${file.fileId}`,
    label: basename,
    icon: file.isDir ? FOLDER_ICON : fileIconFor({ name: basename, is_dir: false }),
    children: [],
    data,
  };
}

// --- tags ------------------------------------------------------------------------------------------

export function buildTagsForest(
  files: readonly WorkspacePropertyProjectionFile[],
  options: readonly WorkspaceTagProjectionOption[],
): PropertyBrowserTreeNode[] {
  const groups = new Map<string, WorkspacePropertyProjectionFile[]>();
  for (const file of files) {
    for (const label of new Set(file.tags ?? [])) {
      let members = groups.get(label);
      if (!members) groups.set(label, (members = []));
      members.push(file);
    }
  }
  const byValue = new Map<string, WorkspaceTagProjectionOption>();
  for (const option of options) byValue.set(option.value, option);
  return [...groups.entries()]
    .sort(([a], [b]) => compareNames(a, b))
    .map(([label, members]) => {
      const id = `tag:${encodeURIComponent(label)}`;
      const option = byValue.get(label);
      const icon = typeof option?.icon === 'string' && option.icon.trim() !== '' ? option.icon : TAG_ICON;
      const data: PropertyBrowserTreeData = { kind: 'tag', label, count: members.length, icon };
      if (option?.color !== undefined) data.color = option.color;
      return { id, label, icon, data, children: [...members].sort(compareMembers).map((f) => fileNode(id, f)) };
    });
}

// --- ratings ---------------------------------------------------------------------------------------

export function buildRatingsForest(files: readonly WorkspacePropertyProjectionFile[]): PropertyBrowserTreeNode[] {
  const groups = new Map<number, WorkspacePropertyProjectionFile[]>();
  for (const file of files) {
    const r = file.rating;
    if (typeof r !== 'number' || !Number.isFinite(r) || r < 1) continue;
    const stars = Math.min(5, Math.max(1, Math.round(r)));
    let members = groups.get(stars);
    if (!members) groups.set(stars, (members = []));
    members.push(file);
  }
  const out: PropertyBrowserTreeNode[] = [];
  for (const stars of [5, 4, 3, 2, 1]) {
    const members = groups.get(stars);
    if (!members) continue;
    const id = `rating:${stars}`;
    out.push({
      id,
      label: '★'.repeat(stars),
      icon: RATING_ICON,
      data: { kind: 'rating', rating: stars, count: members.length },
      children: [...members].sort(compareMembers).map((f) => fileNode(id, f)),
    });
  }
  return out;
}

// --- calendar --------------------------------------------------------------------------------------

function localMidnightOf(ms: number): number {
  const d = new Date(ms);
  d.setHours(0, 0, 0, 0);
  return d.getTime();
}

/** Days between the local calendar dates of two instants, counted on the dates (DST-proof). */
function calendarDayDelta(fromMs: number, toMs: number): number {
  const a = new Date(fromMs);
  const b = new Date(toMs);
  return Math.round((Date.UTC(b.getFullYear(), b.getMonth(), b.getDate()) - Date.UTC(a.getFullYear(), a.getMonth(), a.getDate())) / DAY_MS);
}

type Calendar = WorkspacePropertyProjectionFile['calendar'];

/**
 * The date a calendar value files under relative to now: today when its range covers today (its
 * start when it begins today), its end when it is over, its start when it lies ahead.
 */
export function effectiveCalendarDate(calendar: Calendar | undefined, now: number): number | null {
  if (!calendar || typeof calendar.start !== 'number' || !Number.isFinite(calendar.start)) return null;
  const withTime = calendar.includeTime === true;
  const start = calendarStoredEndpointToLocalMs(calendar.start, withTime);
  const end =
    typeof calendar.end === 'number' && Number.isFinite(calendar.end) ? calendarStoredEndpointToLocalMs(calendar.end, withTime) : start;
  if (!Number.isFinite(start)) return null;
  const today = localMidnightOf(now);
  const startDay = localMidnightOf(start);
  const endDay = localMidnightOf(Math.max(start, end));
  if (startDay <= today && today <= endDay) return startDay === today ? start : today;
  if (endDay < today) return end;
  return start;
}

export interface CalendarGroupDescriptor {
  key: string;
  label: string;
  order: number;
}

const RELATIVE_GROUPS: Array<{ test: (d: number) => boolean; key: string; label: string }> = [
  { test: (d) => d < -30, key: 'earlier', label: 'Earlier' },
  { test: (d) => d < -7, key: 'last-30', label: 'Last 30 days' },
  { test: (d) => d < 0, key: 'last-7', label: 'Last 7 days' },
  { test: (d) => d === 0, key: 'today', label: 'Today' },
  { test: (d) => d <= 7, key: 'next-7', label: 'Next 7 days' },
  { test: (d) => d <= 30, key: 'next-30', label: 'Next 30 days' },
  { test: () => true, key: 'later', label: 'Later' },
];

const pad2 = (n: number) => String(n).padStart(2, '0');

export function calendarGroupFor(mode: CalendarGrouping, date: number, now: number): CalendarGroupDescriptor {
  const d = new Date(date);
  const year = d.getFullYear();
  const month = d.getMonth();
  switch (mode) {
    case 'relative': {
      const delta = calendarDayDelta(now, date);
      const order = RELATIVE_GROUPS.findIndex((g) => g.test(delta));
      return { key: RELATIVE_GROUPS[order].key, label: RELATIVE_GROUPS[order].label, order };
    }
    case 'year':
      return { key: String(year), label: String(year), order: year };
    case 'month':
      return {
        key: `${year}-${pad2(month + 1)}`,
        label: new Intl.DateTimeFormat(undefined, { month: 'long', year: 'numeric' }).format(d),
        order: year * 12 + month,
      };
    case 'day':
      return {
        key: `${year}-${pad2(month + 1)}-${pad2(d.getDate())}`,
        label: new Intl.DateTimeFormat(undefined, { weekday: 'short', month: 'short', day: 'numeric', year: 'numeric' }).format(d),
        order: Math.round(Date.UTC(year, month, d.getDate()) / DAY_MS),
      };
  }
}

/** "Mar 4, 2026" (with "3:05 PM" when the value has a time), and " – " and the end when one is stored. */
export function calendarValueLabel(calendar: NonNullable<Calendar>): string {
  const withTime = calendar.includeTime === true;
  const format = new Intl.DateTimeFormat(
    undefined,
    withTime
      ? { year: 'numeric', month: 'short', day: 'numeric', hour: 'numeric', minute: '2-digit' }
      : { year: 'numeric', month: 'short', day: 'numeric' },
  );
  const start = format.format(new Date(calendarStoredEndpointToLocalMs(calendar.start, withTime)));
  if (typeof calendar.end !== 'number' || !Number.isFinite(calendar.end)) return start;
  return `${start} – ${format.format(new Date(calendarStoredEndpointToLocalMs(calendar.end, withTime)))}`;
}

export function buildCalendarForest(
  files: readonly WorkspacePropertyProjectionFile[],
  mode: CalendarGrouping,
  now: number,
): PropertyBrowserTreeNode[] {
  const groups = new Map<
    string,
    { descriptor: CalendarGroupDescriptor; members: Array<{ file: WorkspacePropertyProjectionFile; date: number }> }
  >();
  for (const file of files) {
    const date = effectiveCalendarDate(file.calendar, now);
    if (date === null) continue;
    const descriptor = calendarGroupFor(mode, date, now);
    let group = groups.get(descriptor.key);
    if (!group) groups.set(descriptor.key, (group = { descriptor, members: [] }));
    group.members.push({ file, date });
  }
  return [...groups.values()]
    .sort((a, b) => a.descriptor.order - b.descriptor.order)
    .map(({ descriptor, members }) => {
      const id = `calendar:${mode}:${descriptor.key}`;
      const children = [...members]
        .sort((a, b) => a.date - b.date || compareMembers(a.file, b.file))
        .map(({ file, date }) => fileNode(id, file, { effectiveDate: date, calendarLabel: calendarValueLabel(file.calendar!) }));
      return {
        id,
        label: descriptor.label,
        icon: GROUPING_ICONS[mode],
        data: { kind: 'calendar', mode, groupKey: descriptor.key, count: members.length } as PropertyBrowserTreeData,
        children,
      };
    });
}

export function buildForest(
  tab: PropertyBrowserTab,
  grouping: CalendarGrouping,
  files: readonly WorkspacePropertyProjectionFile[],
  options: readonly WorkspaceTagProjectionOption[],
  now: number,
): PropertyBrowserTreeNode[] {
  if (tab === 'tags') return buildTagsForest(files, options);
  if (tab === 'ratings') return buildRatingsForest(files);
  return buildCalendarForest(files, grouping, now);
}

/** The forest an expansion key's stored ids belong to. */
export function forestForKey(
  key: PropertyBrowserExpansionKey,
  files: readonly WorkspacePropertyProjectionFile[],
  options: readonly WorkspaceTagProjectionOption[],
  now: number,
): PropertyBrowserTreeNode[] {
  if (key === 'tags' || key === 'ratings') return buildForest(key, 'relative', files, options, now);
  return buildCalendarForest(files, key.slice('calendar:'.length) as CalendarGrouping, now);
}

/** The ids that name a top-level group of `tree`, in their stored order. */
export function pruneExpandedIds(ids: readonly string[] | undefined, tree: readonly PropertyBrowserTreeNode[]): string[] {
  if (!ids) return [];
  const groups = new Set(tree.map((n) => n.id));
  return ids.filter((id) => groups.has(id));
}

/** The file nodes (under any group) whose path is the active file's. */
export function activeFileNodeIds(tree: readonly PropertyBrowserTreeNode[], activePath: string | null | undefined): Set<string> {
  const out = new Set<string>();
  if (!activePath) return out;
  const key = normalizeForCompare(activePath);
  for (const group of tree)
    for (const node of group.children) if (node.data.kind === 'file' && normalizeForCompare(node.data.filePath) === key) out.add(node.id);
  return out;
}

/** The delay to the next local midnight plus 20 ms, at least 1 ms. */
export function msUntilMidnightRefresh(now: number): number {
  const next = new Date(now);
  next.setHours(24, 0, 0, 0);
  return Math.max(1, next.getTime() + 20 - now);
}

// --- the active file --------------------------------------------------------------------------------

export interface ActiveTabLike {
  moduleInstance?: { type?: string; state?: unknown } | null;
}
export interface TargetPaneLike {
  view?: { selectedFile?: { path?: string } | null } | null;
  selectedPaths?: ReadonlySet<string> | readonly string[];
}

const PAGE_TAB_SHORT = 'page-tab';

/** A page tab's subject when one is the active centre tab, else the target pane's selected file. */
export function resolveActiveFilePath(activeTab: ActiveTabLike | null | undefined, pane: TargetPaneLike | null | undefined): string | null {
  const instance = activeTab?.moduleInstance;
  const type = typeof instance?.type === 'string' ? instance.type.replace(/^korvel\.module\./, '') : '';
  if (type === PAGE_TAB_SHORT) {
    const subject = (instance?.state as { subjectPath?: unknown } | null | undefined)?.subjectPath;
    return typeof subject === 'string' && subject !== '' ? subject : null;
  }
  const selected = pane?.view?.selectedFile?.path;
  if (typeof selected === 'string' && selected !== '') return selected;
  const first = pane?.selectedPaths ? [...pane.selectedPaths][0] : undefined;
  return typeof first === 'string' && first !== '' ? first : null;
}

// --- row texts --------------------------------------------------------------------------------------

export function fileRowAriaLabel(node: PropertyBrowserTreeNode): string {
  const data = node.data as PropertyBrowserFileData;
  return `${node.label}, ${data.workspaceDisplayName}${data.available ? '' : ', unavailable'}`;
}

/** The second line of a calendar row, or the trailing workspace name's tooltip. */
export function fileRowDetail(data: PropertyBrowserFileData): string {
  const parts = data.calendarLabel !== undefined ? [data.calendarLabel, data.workspaceDisplayName] : [data.workspaceDisplayName];
  if (!data.available) parts.push('Unavailable');
  return parts.join(' · ');
}

export function groupPanelId(node: PropertyBrowserTreeNode): string {
  return `property-browser-group-${encodeURIComponent(node.id)}`;
}

export function groupAriaLabel(node: PropertyBrowserTreeNode, open: boolean): string {
  return `${node.label}, ${open ? 'expanded' : 'collapsed'}`;
}

// The sections of a pane: the properties a listing can be grouped by, the bucket (or buckets) of each
// entry, and the order of the groups. Pure functions over entries already in sorted order.
import type { FileEntry } from '$app_core/directory-runtime/types';
import { compareText, entryExtension, entryKind, type WorkspacePropertyInfo, type WorkspaceValueSource } from './sort.logic';

export type GroupDirection = 'asc' | 'desc';
export type GroupPropertyType = 'text' | 'date' | 'select' | 'multi-select' | 'boolean' | 'rating';

export interface GroupProperty {
  id: string;
  type: GroupPropertyType;
  label: string;
  icon: string;
  options?: { id: string; value: string; color?: string }[];
}

export interface FileGroupData {
  id: string;
  label: string;
  files: FileEntry[];
  presentation: 'option-chip' | 'plain';
  color?: string;
  icon?: string;
  sortOrder?: number;
}

export const ALL_FILES_GROUP_ID = '__all__';
export const NO_VALUE_GROUP_ID = '__none__';

const BUILTIN_GROUP_PROPERTIES: readonly GroupProperty[] = [
  { id: 'extension', type: 'text', label: 'Extension', icon: 'material-symbols:text-fields' },
  { id: 'type', type: 'text', label: 'Kind', icon: 'material-symbols:category-outline' },
  { id: 'created', type: 'date', label: 'Created', icon: 'material-symbols:calendar-today-outline' },
  { id: 'modified', type: 'date', label: 'Modified', icon: 'material-symbols:schedule-outline' },
];

const TYPE_ICONS: Record<string, string> = {
  select: 'material-symbols:arrow-drop-down-circle-outline',
  status: 'material-symbols:radio-button-checked-outline',
  'multi-select': 'material-symbols:list',
  tags: 'material-symbols:sell-outline',
  date: 'material-symbols:calendar-today-outline',
  calendar: 'material-symbols:calendar-month-outline',
  boolean: 'material-symbols:check-box-outline',
  rating: 'material-symbols:star-outline',
  formula: 'material-symbols:function',
};

function groupTypeOf(prop: WorkspacePropertyInfo): GroupPropertyType | null {
  switch (prop.type) {
    case 'date':
    case 'calendar':
      return 'date';
    case 'select':
    case 'status':
      return 'select';
    case 'multi-select':
    case 'tags':
      return 'multi-select';
    case 'boolean':
      return 'boolean';
    case 'rating':
      return 'rating';
    case 'formula':
      switch (prop.outputKind) {
        case 'date':
        case 'date-range':
          return 'date';
        case 'boolean':
          return 'boolean';
        case 'text':
        case 'number':
          return 'text';
        default:
          return null;
      }
    default:
      return null;
  }
}

/** The group picker: the built-in fields, then (inside a Workspace Folder) the groupable properties. */
export function getAvailableGroupProperties(workspace?: WorkspaceValueSource | null): GroupProperty[] {
  const out = BUILTIN_GROUP_PROPERTIES.map((p) => ({ ...p }));
  for (const prop of workspace?.properties?.() ?? []) {
    const type = groupTypeOf(prop);
    if (!type) continue;
    out.push({
      id: prop.id,
      type,
      label: prop.name ?? prop.id,
      icon: prop.icon || TYPE_ICONS[prop.type] || 'material-symbols:label-outline',
      ...(prop.options ? { options: prop.options.map((o) => ({ id: o.id, value: o.value, color: o.color })) } : {}),
    });
  }
  return out;
}

// --- buckets -----------------------------------------------------------------------------------------

interface Bucket {
  id: string;
  label: string;
  presentation?: 'option-chip' | 'plain';
  color?: string;
  icon?: string;
  sortOrder?: number;
}

const DAY_MS = 86_400_000;

function localMidnight(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

/** The date bucket of a time in milliseconds (local calendar days back from `now`). */
export function dateBucket(time: number | null | undefined, now: number = Date.now()): Bucket {
  if (time === null || time === undefined || !Number.isFinite(time) || time === 0)
    return { id: NO_VALUE_GROUP_ID, label: 'No Date', sortOrder: 999 };
  const days = Math.round((localMidnight(now) - localMidnight(time)) / DAY_MS);
  if (days === 0) return { id: 'today', label: 'Today', sortOrder: 0 };
  if (days === 1) return { id: 'yesterday', label: 'Yesterday', sortOrder: 1 };
  if (days < 7) return { id: 'this_week', label: 'This Week', sortOrder: 2 };
  if (days < 30) return { id: 'this_month', label: 'This Month', sortOrder: 3 };
  if (days < 365) return { id: 'this_year', label: 'This Year', sortOrder: 4 };
  const year = new Date(time).getFullYear();
  const text = String(year).padStart(4, '0');
  return { id: `year_${text}`, label: text, sortOrder: 5 + (new Date(now).getFullYear() - year) };
}

function toTime(v: unknown): number | null {
  if (v === null || v === undefined) return null;
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (typeof v === 'object' && 'start' in (v as object)) return toTime((v as { start: unknown }).start);
  const text = String(v);
  // A calendar date without a time of day is stored as a UTC date: it names that local day.
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (m) return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime();
  const t = new Date(text).getTime();
  return Number.isFinite(t) ? t : null;
}

const MAX_SAFE = 2 ** 53;

function optionBucket(prop: WorkspacePropertyInfo, id: string): Bucket {
  const option = prop.options?.find((o) => o.id === id);
  return {
    id,
    label: option ? option.value : id,
    presentation: 'option-chip',
    ...(option?.color ? { color: option.color } : {}),
    ...(option?.icon ? { icon: option.icon } : {}),
    ...(typeof option?.sortOrder === 'number' ? { sortOrder: option.sortOrder } : {}),
  };
}

function isBlank(v: unknown): boolean {
  return v === null || v === undefined || (typeof v === 'string' && v.trim() === '');
}

function workspaceBuckets(file: FileEntry, propertyId: string, ws: WorkspaceValueSource, now: number): Bucket[] {
  const prop = ws.property(propertyId);
  if (!prop) return [{ id: NO_VALUE_GROUP_ID, label: 'No Value' }];
  const name = prop.name ?? prop.id;
  const none: Bucket = { id: NO_VALUE_GROUP_ID, label: `No ${name}` };
  const cell = ws.cell(file, propertyId);
  const value = cell?.value;
  switch (prop.type) {
    case 'select':
    case 'status':
      return isBlank(value) ? [none] : [optionBucket(prop, String(value))];
    case 'multi-select':
    case 'tags': {
      const ids = Array.isArray(value) ? value.map(String).filter((v) => v !== '') : [];
      return ids.length === 0 ? [none] : ids.map((id) => optionBucket(prop, id));
    }
    case 'date':
    case 'calendar':
      return [dateBucket(toTime(value), now)];
    case 'boolean':
      return [value === true ? { id: '__true__', label: 'Checked', sortOrder: 0 } : { id: '__false__', label: 'Unchecked', sortOrder: 1 }];
    case 'rating': {
      const n = typeof value === 'number' && Number.isFinite(value) ? Math.max(0, Math.min(5, Math.round(value))) : 0;
      return [
        n === 0
          ? { id: NO_VALUE_GROUP_ID, label: 'No Rating', sortOrder: 999 }
          : { id: `rating_${n}`, label: '★'.repeat(n), sortOrder: 6 - n },
      ];
    }
    case 'formula': {
      if (cell?.state === 'loading' || cell?.state === 'pending')
        return [{ id: '__formula_pending__', label: 'Updating…', sortOrder: MAX_SAFE - 2 }];
      if (cell?.state === 'error') return [{ id: '__formula_error__', label: 'Formula error', sortOrder: MAX_SAFE - 1 }];
      if (prop.outputKind === 'date' || prop.outputKind === 'date-range') return [dateBucket(toTime(value), now)];
      if (prop.outputKind === 'boolean') {
        if (value === null || value === undefined) return [none];
        return [value === true ? { id: '__true__', label: 'True', sortOrder: 0 } : { id: '__false__', label: 'False', sortOrder: 1 }];
      }
      if (isBlank(value)) return [none];
      const text = String(value);
      const bucket: Bucket = { id: `formula_${text}`, label: text };
      if (prop.outputKind === 'number' && typeof value === 'number') bucket.sortOrder = value;
      return [bucket];
    }
    default:
      return [{ id: NO_VALUE_GROUP_ID, label: 'No Value' }];
  }
}

function bucketsOf(file: FileEntry, groupBy: string, ws: WorkspaceValueSource | null | undefined, now: number): Bucket[] {
  switch (groupBy) {
    case 'extension': {
      if (file.is_dir) return [{ id: '__folder__', label: 'Folders' }];
      const ext = entryExtension(file);
      return [ext ? { id: ext, label: `.${ext}` } : { id: NO_VALUE_GROUP_ID, label: 'No Extension' }];
    }
    case 'type': {
      if (file.is_dir) return [{ id: 'folder', label: 'Folders' }];
      const kind = entryKind(file);
      return [{ id: kind.toLowerCase(), label: kind }];
    }
    case 'created':
      return [dateBucket(file.created, now)];
    case 'modified':
      return [dateBucket(file.modified, now)];
  }
  if (ws) return workspaceBuckets(file, groupBy, ws, now);
  return [{ id: NO_VALUE_GROUP_ID, label: 'No Value' }];
}

/** Group order: by rank where both have one, "__none__" last, else by label; the direction flips both. */
export function compareGroups(a: FileGroupData, b: FileGroupData, direction: GroupDirection): number {
  const factor = direction === 'desc' ? -1 : 1;
  if (a.sortOrder !== undefined && b.sortOrder !== undefined) return (a.sortOrder - b.sortOrder) * factor;
  const aNone = a.id === NO_VALUE_GROUP_ID;
  if (aNone !== (b.id === NO_VALUE_GROUP_ID)) return aNone ? 1 : -1;
  return compareText(a.label, b.label) * factor;
}

export interface GroupContext {
  workspace?: WorkspaceValueSource | null;
  now?: number;
}

/** Cuts a sorted list into groups; one "All Files" group when grouping is off. */
export function groupFiles(
  files: readonly FileEntry[],
  groupBy: string | null,
  direction: GroupDirection = 'asc',
  ctx: GroupContext = {},
): FileGroupData[] {
  if (!groupBy) return [{ id: ALL_FILES_GROUP_ID, label: 'All Files', files: [...files], presentation: 'plain' }];
  const now = ctx.now ?? Date.now();
  const byId = new Map<string, FileGroupData>();
  const groups: FileGroupData[] = [];
  let parent: FileEntry | null = null;
  for (const file of files) {
    if (file.name === '..') {
      parent = file;
      continue;
    }
    for (const b of bucketsOf(file, groupBy, ctx.workspace, now)) {
      let group = byId.get(b.id);
      if (!group) {
        group = { id: b.id, label: b.label, files: [], presentation: b.presentation ?? 'plain' };
        if (b.color !== undefined) group.color = b.color;
        if (b.icon !== undefined) group.icon = b.icon;
        if (b.sortOrder !== undefined) group.sortOrder = b.sortOrder;
        byId.set(b.id, group);
        groups.push(group);
      }
      group.files.push(file);
    }
  }
  groups.sort((a, b) => compareGroups(a, b, direction));
  if (parent && groups.length > 0) groups[0].files.unshift(parent);
  return groups;
}

// Cell formatters of the Details view, shared with the card captions and the calculations: file
// sizes, dates, displayed names, the size cell and the display value of any column.
import type { FileEntry } from '$app_core/directory-runtime/types';
import { getFileCategory, getFileInfo, kindOfCategory } from '$shared/file-types/mime';
import { relativePath } from '$shared/utils/path';
import type { ColumnDefinition } from '../columns/column-definitions';
import { formatDateRawValue } from '$features/workspace/formatting/date-display-as';
import { resolveExplorerDateDisplayAs } from '$features/workspace/formatting/explorer-date-display-as';

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** 0 → "0 B"; otherwise the largest unit (powers of 1024, up to TB) not above the size, one decimal, ".0" dropped. */
export function formatFileSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  let unit = 0;
  while (unit < UNITS.length - 1 && bytes >= 1024 ** (unit + 1)) unit++;
  const value = Math.round((bytes / 1024 ** unit) * 10) / 10;
  return `${String(value)} ${UNITS[unit]}`;
}

export interface SizeCellView {
  kind: 'directory' | 'size';
  number?: string;
  unit?: string;
  text: string;
}

export function getSizeCellView(entry: Pick<FileEntry, 'is_dir' | 'name' | 'size'>): SizeCellView {
  if (entry.is_dir || entry.name === '..') return { kind: 'directory', text: 'Directory' };
  const text = formatFileSize(entry.size ?? 0);
  const [number, unit] = text.split(' ');
  return { kind: 'size', number, unit, text };
}

const dateOnlyFormat = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'short', day: 'numeric' });
const timeFormat = new Intl.DateTimeFormat(undefined, { hour: '2-digit', minute: '2-digit', hourCycle: 'h23' });

/** A time in ms in the standard display format (local date, then 24-hour time); empty for a missing or non-finite time. */
export function formatDate(ms: number | null | undefined, includeTime = true): string {
  if (ms === null || ms === undefined || !Number.isFinite(ms)) return '';
  const d = new Date(ms);
  return includeTime ? `${dateOnlyFormat.format(d)} ${timeFormat.format(d)}` : dateOnlyFormat.format(d);
}

/** The name as shown: with Show File Extensions off a file loses its last extension (not a leading-dot name, not "..", not a folder). */
export function displayName(entry: Pick<FileEntry, 'name' | 'is_dir'>, showExtensions: boolean): string {
  const name = entry.name;
  if (showExtensions || entry.is_dir || name === '..') return name;
  const dot = name.lastIndexOf('.');
  if (dot <= 0) return name;
  return name.slice(0, dot);
}

/**
 * The name cell's text and tooltip: in search results the path below the search base (the name when
 * there is no base or the hit lies outside it) with the full path as tooltip; else the name.
 */
export function nameCellText(
  entry: Pick<FileEntry, 'name' | 'is_dir' | 'path'>,
  showExtensions: boolean,
  search: { active: boolean; basePath: string },
): { text: string; tooltip: string } {
  if (!search.active) return { text: displayName(entry, showExtensions), tooltip: entry.name };
  const relative = search.basePath ? relativePath(entry.path, search.basePath) : '';
  if (!relative) return { text: displayName(entry, showExtensions), tooltip: entry.path };
  const shown =
    showExtensions || entry.is_dir ? relative : relative.slice(0, relative.length - entry.name.length) + displayName(entry, false);
  return { text: shown, tooltip: entry.path };
}

/** The kind ("Folder", else the capitalised top-level category). */
export function entryKind(entry: Pick<FileEntry, 'name' | 'is_dir'>): string {
  return entry.is_dir ? 'Folder' : kindOfCategory(getFileCategory(entry.name));
}

/** The format ("Folder", else the lower-cased extension when its category is known, else the kind). */
export function entryFormat(entry: Pick<FileEntry, 'name' | 'is_dir'>): string {
  if (entry.is_dir) return 'Folder';
  const info = getFileInfo(entry.name);
  const dot = entry.name.lastIndexOf('.');
  const ext = dot >= 0 ? entry.name.slice(dot + 1).toLowerCase() : '';
  if (ext && info.category !== 'unknown') return ext;
  return kindOfCategory(info.category);
}

export interface CellDisplayOptions {
  showExtensions?: boolean;
  /** The pane's active saved view, whose per-column "Display as" choice wins for date columns. */
  view?: { displayAsOverrides?: Record<string, string> | null } | null;
}

/** A built-in date column's time in the column's effective format with the time of day, as every other date of the window. */
function dateCell(
  ms: number | null | undefined,
  column: Pick<ColumnDefinition, 'id'> & Partial<ColumnDefinition>,
  view: CellDisplayOptions['view'],
): string {
  return formatDateRawValue(ms, resolveExplorerDateDisplayAs(column, view, true), { includeTime: true });
}

/** The text a cell shows for built-in columns; property and metadata columns draw their own views. */
export function getCellDisplayValue(
  entry: FileEntry,
  column: Pick<ColumnDefinition, 'id'> & Partial<ColumnDefinition>,
  _value?: unknown,
  options: CellDisplayOptions = {},
): string {
  switch (column.id) {
    case 'name':
      return entry.name;
    case 'type':
      return entryKind(entry);
    case 'fileType':
      return entryFormat(entry);
    case 'size':
      return entry.is_dir ? 'Directory' : formatFileSize(entry.size ?? 0);
    case 'modified':
      return entry.is_dir ? '' : dateCell(entry.modified ?? entry.created ?? null, column, options.view);
    case 'created':
      return entry.is_dir ? '' : dateCell(entry.created ?? null, column, options.view);
    default:
      void options;
      return '';
  }
}

/** How much of a name the rename field selects: up to the last dot for files, everything otherwise. */
export function renameSelectionEnd(name: string, isDir: boolean): number {
  if (isDir) return name.length;
  const dot = name.lastIndexOf('.');
  return dot > 0 ? dot : name.length;
}

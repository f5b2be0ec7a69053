// The Columns view's pure rules: which folder is browsed, the columns from the filesystem root down
// to it, the entry each column highlights, when a click must drop the selection first, what a
// column lists and in which order, and the columns' widths and the row's scroll position.
import type { FileEntry } from '$app_core/directory-runtime/types';
import { isFilesystemRoot, normalizeForCompare, parentDir } from '$shared/utils/path';

/** What was browsed, and for which folder and navigation of the pane. */
export interface ColumnBrowseState {
  currentPath: string;
  revision: number;
  browsedPath: string;
}

export const COLUMN_MIN_WIDTH = 256;
export const COLUMN_MAX_WIDTH = 384;

const same = (a: string, b: string) => normalizeForCompare(a) === normalizeForCompare(b);

/**
 * The browsed folder: the pane's folder without a state, or when the state was made for another
 * folder or another navigation of the pane; else the state's browsed folder.
 */
export function resolveColumnBrowsePath(state: ColumnBrowseState | null, currentPath: string, revision: number): string {
  if (!state || state.revision !== revision || !same(state.currentPath, currentPath)) return currentPath;
  return state.browsedPath;
}

/** Browsing records the pane's folder and navigation with the browsed folder; the pane stays. */
export function browseColumnTo(path: string, currentPath: string, revision: number): ColumnBrowseState {
  return { currentPath, revision, browsedPath: path };
}

/** The columns: the ancestors of the browsed folder from the filesystem root down, then the folder. */
export function buildColumnPaths(browsePath: string): string[] {
  if (!browsePath) return [];
  const paths = [browsePath];
  let path = browsePath;
  while (!isFilesystemRoot(path)) {
    const parent = parentDir(path);
    if (!parent || same(parent, path)) break;
    paths.push(parent);
    path = parent;
  }
  return paths.reverse();
}

/** The folder an entry lies directly in, in compare form. */
const folderOf = (path: string) => normalizeForCompare(parentDir(path));

/**
 * The item a column highlights: in the browsed folder's column, the focused entry when it lies
 * directly in that folder; in an ancestor's column, its child on the way to the browsed folder.
 */
export function activePathForColumn(columnPaths: readonly string[], index: number, focusedPath: string | null): string | null {
  if (index < 0 || index >= columnPaths.length) return null;
  if (index < columnPaths.length - 1) return columnPaths[index + 1];
  if (!focusedPath) return null;
  return folderOf(focusedPath) === normalizeForCompare(columnPaths[index]) ? focusedPath : null;
}

/** True when a selected path does not lie directly in the column's folder. */
export function selectionFallsOutsideColumn(selectedPaths: Iterable<string>, columnPath: string): boolean {
  const folder = normalizeForCompare(columnPath);
  for (const p of selectedPaths) if (folderOf(p) !== folder) return true;
  return false;
}

/**
 * What a column lists: the folder's entries without ".." and without the entries the visibility
 * rules hide, folders first, then by name in locale collation.
 */
export function columnEntries(
  entries: readonly FileEntry[],
  isVisible: (entry: FileEntry) => boolean,
  compare: (a: string, b: string) => number = new Intl.Collator(undefined, { usage: 'sort', sensitivity: 'base' }).compare,
): FileEntry[] {
  return entries
    .filter((e) => e.name !== '..' && isVisible(e))
    .sort((a, b) => (a.is_dir === b.is_dir ? compare(a.name, b.name) : a.is_dir ? -1 : 1));
}

/** Every column shares the row's width while it can, between 256 and 384 px. */
export function columnWidth(rowWidth: number, count: number): number {
  if (!(count > 0) || !(rowWidth > 0)) return COLUMN_MIN_WIDTH;
  return Math.min(COLUMN_MAX_WIDTH, Math.max(COLUMN_MIN_WIDTH, Math.floor(rowWidth / count)));
}

/** The scroll offset that shows the row's right end. */
export function rowEndScrollOffset(count: number, width: number, rowWidth: number): number {
  return Math.max(0, count * width - Math.max(0, rowWidth));
}

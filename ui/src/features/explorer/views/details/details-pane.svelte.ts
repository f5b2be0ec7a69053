// What the Details view reads of and does to its pane: the entries in display order, the groups, the
// sort, the row density, the selection and the cell being edited. One place, so the view does not
// care which of the pane's managers holds each of them.
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { ExplorerPane } from '../../panes/explorer-pane.svelte';
import type { DetailsGroup } from './details-layout';
import type { SortCriterion } from './details-header';

export interface EditingCell {
  path: string;
  columnId: string;
  element: HTMLElement | null;
}

class LocalState {
  editing: EditingCell | null = $state.raw(null);
  anchor: string | null = null;
}

const local = new WeakMap<object, LocalState>();
function stateOf(pane: object): LocalState {
  let s = local.get(pane);
  if (!s) {
    s = new LocalState();
    local.set(pane, s);
  }
  return s;
}

export type DetailsPane = ExplorerPane;

export function displayOrderFiles(pane: DetailsPane): readonly FileEntry[] {
  return pane.sortedFiles;
}

export function groupedFiles(_pane: DetailsPane): readonly DetailsGroup[] | null {
  return null;
}

export function isGroupCollapsed(_pane: DetailsPane, _id: string): boolean {
  return false;
}

export function toggleGroupCollapsed(_pane: DetailsPane, _id: string): void {}

export function compactRows(_pane: DetailsPane): boolean {
  return false;
}

export function sortCriteria(_pane: DetailsPane): readonly SortCriterion[] {
  return [{ property: 'name', order: 'asc' }];
}

export function setSortCriteria(_pane: DetailsPane, _criteria: SortCriterion[]): void {}

export function isSelected(pane: DetailsPane, path: string): boolean {
  return pane.selectedPaths.has(path);
}

export function selectionCount(pane: DetailsPane): number {
  return pane.selectedPaths.size;
}

export function focusedPath(pane: DetailsPane): string | null {
  return pane.focusedPath;
}

export function selectSingle(pane: DetailsPane, entry: FileEntry): void {
  stateOf(pane).anchor = entry.path;
  pane.select([entry.path], entry.path);
}

export function focusEntry(pane: DetailsPane, entry: FileEntry): void {
  pane.select(pane.selectedPaths, entry.path);
}

export function clearSelection(pane: DetailsPane): void {
  stateOf(pane).anchor = null;
  pane.clearSelection();
}

/** A click on an entry: Shift ranges from the anchor, Ctrl/Cmd toggles, a plain click on the only selected entry deselects it. */
export function applyFileSelectionClick(pane: DetailsPane, files: readonly FileEntry[], entry: FileEntry, toggle: boolean, range: boolean): void {
  const s = stateOf(pane);
  const selected = [...pane.selectedPaths];
  if (range) {
    const anchor = s.anchor ?? entry.path;
    let a = files.findIndex((f) => f.path === anchor);
    let b = files.findIndex((f) => f.path === entry.path);
    if (a < 0 && b < 0) return selectSingle(pane, entry);
    if (a < 0) a = b;
    if (b < 0) b = a;
    const span = files.slice(Math.min(a, b), Math.max(a, b) + 1).map((f) => f.path);
    const next = toggle ? [...selected, ...span.filter((p) => !pane.selectedPaths.has(p))] : span;
    s.anchor = anchor;
    pane.select(next, entry.path);
    return;
  }
  if (toggle) {
    s.anchor = entry.path;
    if (pane.selectedPaths.has(entry.path)) {
      const next = selected.filter((p) => p !== entry.path);
      if (next.length === 0) s.anchor = null;
      pane.select(next, pane.focusedPath === entry.path ? null : pane.focusedPath);
    } else {
      pane.select([...selected, entry.path], entry.path);
    }
    return;
  }
  if (selected.length === 1 && selected[0] === entry.path) clearSelection(pane);
  else selectSingle(pane, entry);
}

export function editingCell(pane: DetailsPane): EditingCell | null {
  return stateOf(pane).editing;
}

export function startEdit(pane: DetailsPane, path: string, columnId: string, element: HTMLElement | null): void {
  stateOf(pane).editing = { path, columnId, element };
}

export function endEdit(pane: DetailsPane): void {
  stateOf(pane).editing = null;
}

export function replaceSelectedPath(pane: DetailsPane, oldPath: string, newPath: string): void {
  if (!pane.selectedPaths.has(oldPath)) return;
  const next = [...pane.selectedPaths].map((p) => (p === oldPath ? newPath : p));
  pane.select(next, pane.focusedPath === oldPath ? newPath : pane.focusedPath);
  const s = stateOf(pane);
  if (s.anchor === oldPath) s.anchor = newPath;
}

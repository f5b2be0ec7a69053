// What the Details view reads of and does to its pane: the entries in display order, the groups, the
// sort, the row density, the selection and the cell being edited, all held by the pane's view manager.
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { ExplorerPane } from '../../panes/explorer-pane.svelte';
import type { DetailsGroup } from './details-layout';
import type { SortCriterion } from './details-header';

export type DetailsPane = ExplorerPane;

export const displayOrderFiles = (pane: DetailsPane): readonly FileEntry[] => pane.view.displayOrderFiles;

export const groupedFiles = (pane: DetailsPane): readonly DetailsGroup[] | null => (pane.view.isGrouped ? pane.view.groupedFiles : null);

export const isGroupCollapsed = (pane: DetailsPane, id: string): boolean => pane.view.group.isCollapsed(id);

export const toggleGroupCollapsed = (pane: DetailsPane, id: string): void => pane.view.group.toggleCollapsed(id);

export const compactRows = (pane: DetailsPane): boolean => pane.view.compactRows;

export const sortCriteria = (pane: DetailsPane): readonly SortCriterion[] => pane.view.sort.criteria;

export function setSortCriteria(pane: DetailsPane, criteria: SortCriterion[]): void {
  pane.view.sort.criteria = criteria;
}

export const isSelected = (pane: DetailsPane, path: string): boolean => pane.view.isPathSelected(path);

export const selectionCount = (pane: DetailsPane): number => pane.view.selectedCount;

export const focusedPath = (pane: DetailsPane): string | null => pane.view.selectedFile?.path ?? null;

export const clearSelection = (pane: DetailsPane): void => pane.view.clearSelection();

export const editingCell = (pane: DetailsPane) => pane.view.editingCell;

export const startEdit = (pane: DetailsPane, path: string, columnId: string, element: HTMLElement | null): void =>
  pane.view.startEdit(path, columnId, element);

export const endEdit = (pane: DetailsPane): void => pane.view.endEdit();

export const replaceSelectedPath = (pane: DetailsPane, oldPath: string, newPath: string): void =>
  pane.view.replaceSelectedPath(oldPath, newPath);

/** What the view reads of the pane's Workspace Folder manager for its property cells and demand. */
export interface DetailsWorkspaceManager {
  readonly isInWorkspace: boolean;
  fileIdForPath(path: string): string | null | undefined;
  getPropertyValueState(filePath: string, propertyId: string): import('$features/workspace/details/property-cells').CellState;
  requestPresentationCells(visibleFileIds: string[], overscanFileIds: string[], propertyIds: string[]): unknown;
  readonly properties: readonly { id: string }[];
  requestSemanticCells(fileIds: string[], propertyIds: string[], ownerId: string): unknown;
  releaseSemanticDemand(ownerId: string): void;
}

/** The pane's workspace manager, when it has one. */
export const workspaceManager = (pane: DetailsPane): DetailsWorkspaceManager | null =>
  (pane as unknown as { workspace?: DetailsWorkspaceManager }).workspace ?? null;

// The stored column layout of an ordinary folder: {"columns": [...], "calculationRowVisible": bool}.
// The older stored form is a bare list of column entries.
import { normalizeForCompare } from '$shared/utils/path';

export interface DirectoryColumnLayoutBundle {
  columns: unknown[];
  calculationRowVisible?: boolean;
}

/** Parses stored text; text that is not JSON throws the parser's error. */
export function parseDirectoryColumnLayoutJson(text: string): DirectoryColumnLayoutBundle {
  const value: unknown = JSON.parse(text);
  if (Array.isArray(value)) return { columns: value, calculationRowVisible: false };
  if (typeof value === 'object' && value !== null && 'columns' in value) {
    const record = value as Record<string, unknown>;
    return {
      columns: Array.isArray(record.columns) ? record.columns : [],
      calculationRowVisible: record.calculationRowVisible === true,
    };
  }
  return { columns: [], calculationRowVisible: false };
}

export function serializeDirectoryColumnLayoutBundle(bundle: DirectoryColumnLayoutBundle): string {
  return JSON.stringify({ columns: bundle.columns, calculationRowVisible: bundle.calculationRowVisible ?? false });
}

export interface ColumnSyncPane {
  id: string;
  currentPath: string;
  activeSavedViewId: string | null | undefined;
  isBroadSearchOverlayActive: boolean;
}

export interface ColumnLayoutChangedPayload {
  browsedPath: string;
  savedViewsCount: number;
  activeSavedViewId: string | null | undefined;
  columnConfig: unknown[];
  calculationRowVisible: boolean;
  sourcePaneId: string;
}

/** Whether a pane takes a column layout announced by another pane. */
export function shouldSyncColumnLayoutToPane(pane: ColumnSyncPane, announcement: ColumnLayoutChangedPayload): boolean {
  if (pane.isBroadSearchOverlayActive) return false;
  if (pane.id === announcement.sourcePaneId) return false;
  if (!pane.currentPath || normalizeForCompare(pane.currentPath) !== normalizeForCompare(announcement.browsedPath)) return false;
  if (announcement.savedViewsCount > 0) return (pane.activeSavedViewId ?? null) === (announcement.activeSavedViewId ?? null);
  return true;
}

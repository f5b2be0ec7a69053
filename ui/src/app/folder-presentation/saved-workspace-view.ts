// A saved view as the workspace and profile stores keep it: its name and icon, and the view it restores
// (mode, sorting, filters, grouping, the calendar's and the columns' settings). The folder presentation
// index caches them; the explorer's saved-views service reads and writes them.

/** One saved view as the explorer reads and writes it (every other member is kept as it came). */
export interface SavedWorkspaceView {
  id: string;
  name: string;
  icon?: string | null;
  viewMode?: string;
  sortBy?: string | null;
  sortDirection?: string | null;
  sortCriteria?: { property: string; order: 'asc' | 'desc' }[];
  filterGroup?: unknown;
  groupByProperty?: string | null;
  groupDirection?: string | null;
  boardsColumnProperty?: string | null;
  calendarDateSource?: string | null;
  calendarScope?: string | null;
  calendarAnchorDate?: number | null;
  calendarUnscheduledPanelOpen?: boolean | null;
  collapsedGroups?: string[];
  filterScope?: string | null;
  showFiles?: boolean | null;
  columnConfig?: Record<string, unknown>[];
  calculationRowVisible?: boolean;
  itemSize?: number | null;
  compactRows?: boolean;
  viewOptionOverrides?: Record<string, Record<string, unknown>>;
  displayAsOverrides?: Record<string, string>;
  [key: string]: unknown;
}

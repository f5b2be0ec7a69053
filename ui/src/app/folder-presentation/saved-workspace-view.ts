// A saved view as the workspace and profile stores keep it: its name and icon, and the view it restores
// (mode, sorting, filters, grouping, the calendar's and the columns' settings). Fields it does not
// name are kept as they are.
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

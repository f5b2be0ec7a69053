// The saved views of ordinary folders, kept by the profile store through the folder commands
// (`get_scope_saved_views_cmd` and its siblings). A view is a free JSON record identified by its `id`;
// the list order is the display order.
import { invoke as frameworkInvoke } from '$framework';
import { normalizeFilterGroup } from '$app_core/config/readers';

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

type Invoke = <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** A loaded view: its filter in the current tree form (an older `conditions` list becomes `children`). */
export function normalizeSavedWorkspaceView(value: unknown): SavedWorkspaceView | null {
  if (!isRecord(value) || typeof value.id !== 'string' || value.id === '') return null;
  const view = { ...value, name: typeof value.name === 'string' ? value.name : '' } as SavedWorkspaceView;
  if (value.filterGroup !== undefined && value.filterGroup !== null) view.filterGroup = normalizeFilterGroup(value.filterGroup, { logic: 'and', children: [] });
  return view;
}

export class SavedViewsService {
  readonly #invoke: Invoke;

  constructor(invoke: Invoke = frameworkInvoke as Invoke) {
    this.#invoke = invoke;
  }

  init(): void {}
  destroy(): void {}
  ready(): Promise<void> {
    return Promise.resolve();
  }

  async listForScope(scopePath: string): Promise<SavedWorkspaceView[]> {
    const text = await this.#invoke<string | null>('get_scope_saved_views_cmd', { scopePath });
    if (typeof text !== 'string' || text === '') return [];
    const parsed: unknown = JSON.parse(text);
    if (!Array.isArray(parsed)) return [];
    return parsed.map(normalizeSavedWorkspaceView).filter((v): v is SavedWorkspaceView => v !== null);
  }

  /** Inserts or replaces the view by its id; answers the view as sent. */
  async saveView(scopePath: string, view: SavedWorkspaceView): Promise<SavedWorkspaceView> {
    await this.#invoke('upsert_scope_saved_view_cmd', { scopePath, viewJson: JSON.stringify(view) });
    return view;
  }

  async deleteView(scopePath: string, viewId: string): Promise<void> {
    await this.#invoke('delete_scope_saved_view_cmd', { scopePath, viewId });
  }

  /** Writes the stored views in the order of `viewIds`, which must name each of them once. */
  async reorderViews(scopePath: string, viewIds: readonly string[]): Promise<void> {
    const views = await this.listForScope(scopePath);
    if (viewIds.length !== new Set(views.map((v) => v.id)).size) throw new Error('Reorder must include every saved view id');
    const byId = new Map(views.map((v) => [v.id, v]));
    const ordered = viewIds.map((id) => {
      const view = byId.get(id);
      if (!view) throw new Error(`View with ID '${id}' not found`);
      return view;
    });
    await this.#invoke('set_scope_saved_views_cmd', { scopePath, viewsJson: JSON.stringify(ordered) });
  }
}

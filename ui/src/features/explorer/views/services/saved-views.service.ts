// The saved views of folders. The root folder of a Workspace Folder keeps them in the workspace's
// own presentation (`get_saved_views_cmd` and its siblings, answered from the folder presentation
// index's cache where it has them); every other folder in the profile store through the folder
// commands (`get_scope_saved_views_cmd` and its siblings). A view is a free JSON record identified by
// its `id`; the list order is the display order.
import { invoke as frameworkInvoke } from '$framework';
import { workspaceClient, type WorkspaceClient } from '$features/workspace/model/workspace-client';
import { normalizeFilterGroup } from '$app_core/config/readers';
import { remapMetadataDateColumnId } from '$app_core/config/metadata-display-as.logic';
import { folderPresentationIndex, type FolderPresentationIndex } from '$app_core/folder-presentation/folder-presentation-index';
import type { SavedWorkspaceView } from '$app_core/folder-presentation/saved-workspace-view';
import { isWorkspaceSavedViewsScope } from '$features/workspace/saved-views/saved-views-scope';

type Invoke = <T>(cmd: string, args: Record<string, unknown>) => Promise<T>;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

/** Every `property` inside a filter tree through the metadata date column remapping. */
function remapFilterProperties(node: unknown): unknown {
  if (Array.isArray(node)) return node.map(remapFilterProperties);
  if (!isRecord(node)) return node;
  const out: Record<string, unknown> = {};
  for (const [k, v] of Object.entries(node)) {
    out[k] =
      k === 'property' && typeof v === 'string' ? remapMetadataDateColumnId(v) : typeof v === 'object' ? remapFilterProperties(v) : v;
  }
  return out;
}

/**
 * A loaded view: its filter in the current tree form (an older `conditions` list becomes `children`),
 * and older metadata date column ids (in the filter, the columns, the sort and the display-as
 * overrides) mapped to their current ids. Other members are kept as they came.
 */
export function normalizeSavedWorkspaceView(value: unknown): SavedWorkspaceView | null {
  if (!isRecord(value) || typeof value.id !== 'string' || value.id === '') return null;
  const view = { ...value, name: typeof value.name === 'string' ? value.name : '' } as SavedWorkspaceView;
  if (value.filterGroup !== undefined && value.filterGroup !== null) {
    view.filterGroup = remapFilterProperties(normalizeFilterGroup(value.filterGroup, { logic: 'and', children: [] }));
  }
  if (Array.isArray(value.columnConfig)) {
    view.columnConfig = value.columnConfig.map((c) =>
      isRecord(c) && typeof c.id === 'string' ? { ...c, id: remapMetadataDateColumnId(c.id) } : c,
    ) as Record<string, unknown>[];
  }
  if (Array.isArray(value.sortCriteria)) {
    view.sortCriteria = value.sortCriteria.map((c) =>
      isRecord(c) && typeof c.property === 'string' ? { ...c, property: remapMetadataDateColumnId(c.property) } : c,
    ) as SavedWorkspaceView['sortCriteria'];
  }
  if (typeof value.sortBy === 'string') view.sortBy = remapMetadataDateColumnId(value.sortBy);
  if (isRecord(value.displayAsOverrides)) {
    const overrides: Record<string, string> = {};
    for (const [k, v] of Object.entries(value.displayAsOverrides)) overrides[remapMetadataDateColumnId(k)] = v as string;
    view.displayAsOverrides = overrides;
  }
  return view;
}

const normalizeList = (list: unknown): SavedWorkspaceView[] =>
  Array.isArray(list) ? list.map(normalizeSavedWorkspaceView).filter((v): v is SavedWorkspaceView => v !== null) : [];

export interface SavedViewsServiceOptions {
  invoke?: Invoke;
  index?: FolderPresentationIndex;
  /** The active view the session remembers for a pane and scope. */
  lastActive?: (paneId: string, scopePath: string) => string | null | undefined;
}

/**
 * Every operation takes the scope path and the root of the Workspace Folder the pane has loaded (or
 * nothing): the scope that is exactly that root uses the workspace's store, any other the profile's.
 */
export class SavedViewsService {
  readonly #invoke: Invoke;
  readonly #client: WorkspaceClient;
  readonly #index: FolderPresentationIndex;
  readonly #lastActive: SavedViewsServiceOptions['lastActive'];

  constructor(options: SavedViewsServiceOptions | Invoke = {}) {
    const o = typeof options === 'function' ? { invoke: options } : options;
    this.#invoke = o.invoke ?? (frameworkInvoke as Invoke);
    this.#client = workspaceClient({ invoke: this.#invoke });
    this.#index = o.index ?? folderPresentationIndex;
    this.#lastActive = o.lastActive;
    this.#index.normalizeView = normalizeSavedWorkspaceView;
  }

  init(): void {}
  destroy(): void {}
  ready(): Promise<void> {
    return Promise.resolve();
  }

  /** The views the folder presentation index holds for a Workspace Folder root scope; undefined when it has none. */
  cachedForScope(scopePath: string, workspaceRoot?: string | null): SavedWorkspaceView[] | undefined {
    if (!isWorkspaceSavedViewsScope(scopePath, workspaceRoot)) return undefined;
    const entry = this.#index.getByPath(scopePath);
    return entry ? entry.savedViews.map((v) => ({ ...v })) : undefined;
  }

  async listForScope(scopePath: string, workspaceRoot?: string | null): Promise<SavedWorkspaceView[]> {
    if (isWorkspaceSavedViewsScope(scopePath, workspaceRoot)) {
      const views = normalizeList(await this.#client.savedViews<unknown>(scopePath));
      this.#index.setSavedViews(scopePath, views);
      return views;
    }
    const text = await this.#invoke<string | null>('get_scope_saved_views_cmd', { scopePath });
    if (typeof text !== 'string' || text === '') return [];
    return normalizeList(JSON.parse(text));
  }

  /** Inserts or replaces the view by its id; answers the stored view (the workspace's answer, else the view as sent). */
  async saveView(scopePath: string, view: SavedWorkspaceView, workspaceRoot?: string | null): Promise<SavedWorkspaceView> {
    if (isWorkspaceSavedViewsScope(scopePath, workspaceRoot)) {
      const stored = await this.#client.saveView<unknown>(scopePath, view);
      const saved = normalizeSavedWorkspaceView(stored) ?? view;
      const cached = this.#index.getByPath(scopePath);
      if (cached) {
        const at = cached.savedViews.findIndex((v) => v.id === saved.id);
        const next = [...cached.savedViews];
        if (at >= 0) next[at] = saved;
        else next.push(saved);
        this.#index.setSavedViews(scopePath, next);
      }
      return saved;
    }
    await this.#invoke('upsert_scope_saved_view_cmd', { scopePath, viewJson: JSON.stringify(view) });
    return view;
  }

  async deleteView(scopePath: string, viewId: string, workspaceRoot?: string | null): Promise<void> {
    if (isWorkspaceSavedViewsScope(scopePath, workspaceRoot)) {
      await this.#client.deleteView(scopePath, viewId);
      const cached = this.#index.getByPath(scopePath);
      if (cached)
        this.#index.setSavedViews(
          scopePath,
          cached.savedViews.filter((v) => v.id !== viewId),
        );
      return;
    }
    await this.#invoke('delete_scope_saved_view_cmd', { scopePath, viewId });
  }

  /** Writes the stored views in the order of `viewIds`, which must name each of them once. */
  async reorderViews(scopePath: string, viewIds: readonly string[], workspaceRoot?: string | null): Promise<void> {
    if (isWorkspaceSavedViewsScope(scopePath, workspaceRoot)) {
      await this.#client.reorderViews(scopePath, [...viewIds]);
      const cached = this.#index.getByPath(scopePath);
      if (cached) {
        const byId = new Map(cached.savedViews.map((v) => [v.id, v]));
        const ordered = viewIds.map((id) => byId.get(id)).filter((v): v is SavedWorkspaceView => !!v);
        this.#index.setSavedViews(scopePath, ordered);
      }
      return;
    }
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

  /** The active view id the session remembers for the pane and scope, or null. */
  getLastActive(paneId: string, scopePath: string): string | null {
    const id = this.#lastActive?.(paneId, scopePath);
    return typeof id === 'string' && id !== '' ? id : null;
  }
}

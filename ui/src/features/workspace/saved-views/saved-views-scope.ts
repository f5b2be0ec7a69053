// Which store keeps the saved views of a folder: the Workspace Folder's own presentation when the
// folder is the root of a Workspace Folder, the profile store's per-folder presentation otherwise
// (sub-folders of a Workspace Folder included).

/** The scope of a browsed folder: the folder itself; an empty path has none. */
export function resolveSavedViewsScope(browsedPath: string | null | undefined): string | null {
  return browsedPath ? browsedPath : null;
}

/** True only when a root is given and the scope is exactly that root. */
export function isWorkspaceSavedViewsScope(scopePath: string | null | undefined, workspaceRoot: string | null | undefined): boolean {
  return !!workspaceRoot && !!scopePath && scopePath === workspaceRoot;
}

export function savedViewsCanonicalStoreKey(scopePath: string, workspaceRoot: string | null | undefined): string {
  return `${isWorkspaceSavedViewsScope(scopePath, workspaceRoot) ? 'workspace-schema:' : 'app-db:'}${scopePath}`;
}

export function shouldReloadSavedViewsDefinitions(
  previous: { scope: string | null; storeKey: string | null },
  next: { scope: string | null; storeKey: string | null },
): boolean {
  return previous.scope !== next.scope || previous.storeKey !== next.storeKey;
}

export interface SavedViewsRootInput {
  scope: string;
  browsedPath: string;
  /** The root of the Workspace Folder the pane has loaded, if any. */
  loadedWorkspacePath?: string | null;
  /** Whether the folder presentation index knows the path as a Workspace Folder root. */
  indexHas?: (path: string) => boolean;
  isWorkspace?: (path: string) => boolean;
  /** The root the navigation resolved for the path: undefined when it resolved none, null for "not a workspace". */
  navigationResolvedRoot?: string | null;
}

/** The Workspace Folder root whose store keeps the scope's views, or null for the profile store. */
export function resolveSavedViewsWorkspaceRoot(input: SavedViewsRootInput): string | null {
  const { scope } = input;
  if (input.loadedWorkspacePath && input.loadedWorkspacePath === scope) return scope;
  if (input.indexHas?.(scope)) return scope;
  if (scope !== input.browsedPath) return scope;
  if (input.navigationResolvedRoot !== undefined) return input.navigationResolvedRoot;
  return input.isWorkspace?.(scope) ? scope : null;
}

/** The pane's remembered id when it names a view, else the persisted one, else the first view. */
export function resolveActiveSavedViewId(
  views: ReadonlyArray<{ id: string }>,
  paneRememberedId: string | null | undefined,
  persistedId: string | null | undefined,
): string | null {
  const has = (id: string | null | undefined) => !!id && views.some((v) => v.id === id);
  if (has(paneRememberedId)) return paneRememberedId!;
  if (has(persistedId)) return persistedId!;
  return views[0]?.id ?? null;
}

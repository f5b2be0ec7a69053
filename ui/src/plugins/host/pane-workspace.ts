// The Workspace Folder an explorer pane shows, as plugins see it: read live from the pane's workspace
// manager (`pane.workspace`). A folder counts once its schema is loaded.
import { normalizePath } from '$shared/utils/path';

/** The part of a pane's workspace manager read here. */
export interface PaneWorkspaceLike {
  workspaceId?: string | null;
  /** The root of the Workspace Folder the pane is in. */
  workspacePath?: string | null;
  schema?: unknown;
}

export function paneWorkspaceFolder(pane: unknown): { id: string; rootPath: string; available: true } | null {
  const ws = (pane as { workspace?: PaneWorkspaceLike | null } | null | undefined)?.workspace;
  if (!ws || !ws.schema || typeof ws.workspaceId !== 'string' || !ws.workspaceId || typeof ws.workspacePath !== 'string' || !ws.workspacePath) return null;
  return Object.freeze({ id: ws.workspaceId, rootPath: normalizePath(ws.workspacePath), available: true as const });
}

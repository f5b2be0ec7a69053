// The window's side of the known-workspace menu: explorer tabs, the lifecycle service with its
// confirmations, and the identity editor saving through the active pane's workspace manager.
import { errorText } from '$framework/errors';
import { getModalManager } from 'ostrelan-ui';
import { getCore } from '$app_core/core/core.svelte';
import type { KnownWorkspaceEntry } from '$app_core/state/session-record';
import type { WorkspaceIdentityEditorHost } from '$features/workspace/identity/workspace-identity-editor.svelte';
import type { WorkspaceIdentityPatch } from '$features/workspace/identity/workspace-identity';
import { createWorkspaceLifecycleService, type WorkspaceLifecycleTarget } from '$features/workspace/model/workspace-lifecycle';
import { knownWorkspaceAtPath, type WorkspaceMenuActions } from './workspace-context-menu';

interface IdentityManager {
  updateWorkspaceIdentity(path: string, patch: WorkspaceIdentityPatch): Promise<boolean>;
}

function paneManager(): IdentityManager | null {
  const core = getCore();
  for (const pane of [core.activePane, core.inspectorExplorerPane]) {
    const ws = (pane as { workspace?: unknown } | null)?.workspace as IdentityManager | undefined;
    if (ws && typeof ws.updateWorkspaceIdentity === 'function') return ws;
  }
  return null;
}

/** The identity editor's host for one folder. */
export function windowWorkspaceIdentityHost(path: string): WorkspaceIdentityEditorHost {
  return {
    known: () => knownWorkspaceAtPath(getCore().state.knownCollections, path) ?? null,
    update: async (p, patch) => (await paneManager()?.updateWorkspaceIdentity(p, patch)) === true,
  };
}

function target(entry: KnownWorkspaceEntry): WorkspaceLifecycleTarget {
  return {
    workspaceId: entry.workspaceId ?? '',
    rootPath: entry.path,
    name: entry.name,
    storageMode: entry.storageMode ?? '',
    status: entry.status ?? 'active',
  };
}

async function reportFailure(err: unknown): Promise<void> {
  await getModalManager().alert({ title: 'Workspace Folder action failed', message: errorText(err) });
}

export function windowWorkspaceMenuActions(open: (path: string) => void): WorkspaceMenuActions {
  const lifecycle = () => createWorkspaceLifecycleService(getCore() as never);
  return {
    open,
    convertStorage: (entry) => void lifecycle().convertStorage(target(entry)).catch(reportFailure),
    removeWorkspace: (entry) => void lifecycle().remove(target(entry)).catch(reportFailure),
    identity: windowWorkspaceIdentityHost,
  };
}

// The workspace commands of the window: "Refresh Workspaces" searches the home folder for Workspace
// Folders and merges what it finds into the known workspaces through the pane's workspace manager.
import type { CommandProvider } from '$app_core/commands/types';
import { refreshWorkspacesUnderHome, showDiscoveryProgress, type WorkspaceDiscoveryHost } from '../identity/workspace-discovery';
import type { WorkspaceManager } from './workspace-manager.svelte';

export const REFRESH_WORKSPACES_COMMAND_ID = 'core.collection.refreshWorkspaces';

/** The pane the command runs with: its own, else the window's active one. */
export interface WorkspaceCommandsHost {
  paneManager(ctxPane: unknown): WorkspaceManager | null;
  showProgress?: WorkspaceDiscoveryHost['showProgress'];
  alert(options: { title: string; message: string }): Promise<void>;
  invoke?: WorkspaceDiscoveryHost['invoke'];
}

export function refreshWorkspaces(host: WorkspaceCommandsHost, ctxPane: unknown): Promise<boolean> {
  const manager = host.paneManager(ctxPane);
  return refreshWorkspacesUnderHome({
    hasPane: () => manager !== null,
    showProgress: host.showProgress ?? showDiscoveryProgress,
    mergeDiscoveredPaths: (paths) => manager!.mergeDiscoveredWorkspacePaths(paths),
    alert: (o) => host.alert(o),
    invoke: host.invoke,
  });
}

export function workspaceCommands(host: WorkspaceCommandsHost): CommandProvider {
  return {
    type: 'command',
    id: 'korvel.commands.workspace',
    name: 'Workspace Commands',
    commands: [
      {
        id: REFRESH_WORKSPACES_COMMAND_ID,
        label: 'Refresh Workspaces',
        description: 'Search the home folder for Workspace Folders',
        category: 'Workspaces',
        icon: 'mdi:folder-refresh-outline',
        contextKeys: ['always'],
        action: (ctx) => refreshWorkspaces(host, ctx.pane),
      },
    ],
  };
}

// The workspace commands of the window: "Refresh Workspaces" searches the home folder for Workspace
// Folders and merges what it finds into the known workspaces through the pane's workspace manager;
// "Open Page" opens the Page of the one selected item (in the file context menu, right after Open).
import type { Command, CommandProvider, FileEntry } from '$app_core/commands/types';
import {
  refreshWorkspacesUnderHome,
  showDiscoveryProgress,
  type WorkspaceDiscoveryHost,
} from '$features/workspace/identity/workspace-discovery';
import type { WorkspaceManager } from '$features/workspace/manager/workspace-manager.svelte';
import { OPEN_PAGE_COMMAND_ID, REFRESH_WORKSPACES_COMMAND_ID } from '$features/workspace/manager/workspace-command-ids';

export { OPEN_PAGE_COMMAND_ID, REFRESH_WORKSPACES_COMMAND_ID };

/** The pane the command runs with: its own, else the window's active one. */
export interface WorkspaceCommandsHost {
  paneManager(ctxPane: unknown): WorkspaceManager | null;
  showProgress?: WorkspaceDiscoveryHost['showProgress'];
  alert(options: { title: string; message: string }): Promise<void>;
  invoke?: WorkspaceDiscoveryHost['invoke'];
  /** Whether an entry has a Page (a file or a folder, never ".."), and opening it from a pane. */
  isPageTarget?(file: FileEntry): boolean;
  openPage?(pane: unknown, file: FileEntry): Promise<boolean>;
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
      ...(host.openPage && host.isPageTarget
        ? [openPageCommand(host as Required<Pick<WorkspaceCommandsHost, 'openPage' | 'isPageTarget'>>)]
        : []),
    ],
  };
}

function openPageCommand(host: Required<Pick<WorkspaceCommandsHost, 'openPage' | 'isPageTarget'>>): Command {
  const target = (ctx: { pane?: unknown; selectedFiles: FileEntry[] }) =>
    ctx.pane && ctx.selectedFiles.length === 1 && host.isPageTarget(ctx.selectedFiles[0]) ? ctx.selectedFiles[0] : null;
  return {
    id: OPEN_PAGE_COMMAND_ID,
    label: 'Open Page',
    description: 'Open the Page of the selected item',
    category: 'Workspaces',
    icon: 'mdi:text-box-outline',
    contextKeys: ['hasSingleSelection'],
    when: (ctx) => target(ctx) !== null,
    defaultPlacements: [{ area: 'contextMenu', order: 2, selectionMode: 'single' }],
    action: (ctx) => {
      const file = target(ctx);
      return file ? host.openPage(ctx.pane, file) : false;
    },
  };
}

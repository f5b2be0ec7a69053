// The workspace commands bound to this window: the command's pane, else the active explorer pane, and
// the window's alert dialog.
import { getModalManager } from 'ostrelan-ui';
import { core } from '$app_core/core/core.svelte';
import type { KorvelPlugin, PluginProvider } from '$plugins/host/types';
import { listenForKnownWorkspaceOpens } from '$features/settings/workspaces/open-in-main';
import { resolveCoreShell } from '$app_core/shell/shell';
import { isPageActionTarget, openPageForFile } from '$plugins/builtin/modules/page/page-actions';
import { workspaceCommands } from './workspace-commands';
import type { WorkspaceManager } from '$features/workspace/manager/workspace-manager.svelte';

function managerOf(pane: unknown): WorkspaceManager | null {
  const ws = (pane as { workspace?: unknown } | null | undefined)?.workspace;
  return ws && typeof (ws as WorkspaceManager).mergeDiscoveredWorkspacePaths === 'function' ? (ws as WorkspaceManager) : null;
}

export function workspaceCommandsPlugin(): KorvelPlugin {
  const provider = workspaceCommands({
    paneManager: (ctxPane) => managerOf(ctxPane) ?? managerOf(core.activePane),
    alert: (o) => getModalManager().alert(o),
    isPageTarget: (file) => isPageActionTarget(file),
    openPage: (pane, file) => openPageForFile(pane as Parameters<typeof openPageForFile>[0], file),
  });
  let stop: (() => void) | null = null;
  return {
    id: 'korvel.workspace-commands',
    name: 'Workspace Commands',
    version: '1.0.0',
    providers: [provider] as unknown as PluginProvider[],
    // The main window opens what the settings window's Known Workspaces dialog asks for.
    async onActivate() {
      if ((await resolveCoreShell()) !== 'main') return;
      const off = await listenForKnownWorkspaceOpens(
        (path, disposition) =>
          void core
            .openExternalLocation(path, { disposition })
            .catch((err: unknown) => console.error('Could not open the Workspace Folder', err)),
      );
      if (stop === null) stop = off;
      else off();
    },
    onDeactivate() {
      stop?.();
      stop = null;
    },
  };
}

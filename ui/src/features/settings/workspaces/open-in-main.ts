// Opening a Workspace Folder from the settings window: the main window shows it in an explorer tab.
import { emitTo, listen } from '$framework';
import { getCore } from '$app_core/core/core.svelte';
import { resolveCoreShell } from '$app_core/shell/shell';

export const OPEN_KNOWN_WORKSPACE_EVENT = 'korvel-open-known-workspace';
const MAIN_WINDOW_LABEL = 'main';

export interface OpenKnownWorkspacePayload {
  path: string;
  disposition: 'current' | 'new-tab';
}

export async function openKnownWorkspaceInMainWindow(path: string, disposition: 'current' | 'new-tab'): Promise<void> {
  if ((await resolveCoreShell()) === 'main') {
    await getCore().openExternalLocation(path, { disposition });
    return;
  }
  await emitTo(MAIN_WINDOW_LABEL, OPEN_KNOWN_WORKSPACE_EVENT, { path, disposition } satisfies OpenKnownWorkspacePayload);
}

/** The main window's side: opens the asked path (an absolute one) as asked. */
export function listenForKnownWorkspaceOpens(open: (path: string, disposition: 'current' | 'new-tab') => unknown): Promise<() => void> {
  return listen<OpenKnownWorkspacePayload>(OPEN_KNOWN_WORKSPACE_EVENT, (e) => {
    const p = e.payload;
    if (!p || typeof p.path !== 'string' || !p.path.startsWith('/')) return;
    open(p.path, p.disposition === 'new-tab' ? 'new-tab' : 'current');
  });
}

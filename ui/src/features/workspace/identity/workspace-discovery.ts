// "Refresh Workspaces": a search of the home folder for Workspace Folders, shown in a progress dialog,
// whose found paths the workspace manager merges into the known workspaces.
import { errorText } from '$framework/errors';
import { workspaceClient } from '../model/workspace-client';
import { getModalManager } from 'ostrelan-ui';
import DiscoverWorkspacesProgressModal from './DiscoverWorkspacesProgressModal.svelte';

export const WORKSPACE_DISCOVERY_PROGRESS_EVENT = 'korvel-colored:workspace-discovery-progress';

export interface WorkspaceDiscoveryProgressPayload {
  scanId: string;
  scannedDirs: number;
  foundWorkspaces: number;
  currentPath?: string | null;
}

/** What the search needs of the window; the workspace manager hands it in. */
export interface WorkspaceDiscoveryHost {
  hasPane(): boolean;
  /** Shows the progress dialog for the scan; the answer closes it. */
  showProgress(scanId: string): () => void;
  /** Registers the found paths as known workspaces and refreshes the summaries. */
  mergeDiscoveredPaths(paths: string[]): Promise<unknown>;
  alert(options: { title: string; message: string }): Promise<void>;
  invoke?<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  newScanId?(): string;
}

/** True when the search ran to its end and its paths were merged. */
export async function refreshWorkspacesUnderHome(host: WorkspaceDiscoveryHost): Promise<boolean> {
  if (!host.hasPane()) return false;
  const scanId = host.newScanId?.() ?? crypto.randomUUID();
  const client = workspaceClient(host.invoke ? { invoke: host.invoke } : undefined);
  const close = host.showProgress(scanId);
  let failure: string | null = null;
  try {
    const paths = await client.discoverUnderHome<string[]>(scanId);
    await host.mergeDiscoveredPaths(Array.isArray(paths) ? paths : []);
  } catch (err) {
    failure = errorText(err);
  } finally {
    close();
  }
  if (failure === null) return true;
  if (failure !== 'cancelled') await host.alert({ title: 'Refresh Workspaces Failed', message: failure });
  return false;
}

/** The window's progress dialog for a scan (no buttons but its own Cancel); the answer closes it. */
export function showDiscoveryProgress(scanId: string): () => void {
  const modals = getModalManager();
  void modals.open(DiscoverWorkspacesProgressModal, { scanId }, { closeOnBackdrop: false, closeOnEscape: false });
  const id = modals.stack.at(-1)?.id;
  return () => {
    const at = modals.stack.findIndex((m) => m.id === id);
    if (at < 0) return;
    const [entry] = modals.stack.splice(at, 1);
    entry.resolve(undefined);
  };
}

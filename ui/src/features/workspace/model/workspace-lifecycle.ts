// Changes a workspace's storage or registration from the settings and navigation panels, then
// refreshes the folder summaries so every list shows the new state.
import { getModalManager } from 'ostrelan-ui';
import { pickFolder } from '$features/settings/folder-picker';
import { workspaceClient, type WorkspaceClient } from './workspace-client';

export interface WorkspaceLifecycleTarget {
  workspaceId: string;
  rootPath: string;
  name: string;
  storageMode: string;
  status: string;
}

export interface ConfirmOptions {
  title: string;
  message: string;
  confirmLabel: string;
  cancelLabel: string;
  danger: boolean;
}

export interface WorkspaceLifecycleDeps {
  invoke?: <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;
  confirm: (o: ConfirmOptions) => Promise<boolean>;
  pickFolder: (title: string, startPath: string) => Promise<string | null>;
  homePath: () => string;
  refreshSummaries: () => Promise<unknown>;
}

export class WorkspaceLifecycleService {
  #client: WorkspaceClient;
  #deps: WorkspaceLifecycleDeps;

  constructor(deps: WorkspaceLifecycleDeps) {
    this.#deps = deps;
    this.#client = workspaceClient(deps.invoke ? { invoke: deps.invoke } : undefined);
  }

  /** A portable workspace moves its data to the home folder; a local one becomes portable. */
  async convertStorage(ws: WorkspaceLifecycleTarget): Promise<void> {
    await this.#client.convertStorage(ws.storageMode, ws.rootPath);
    await this.#deps.refreshSummaries();
  }

  /** Returns false when no folder was chosen. */
  async locateMissing(ws: WorkspaceLifecycleTarget): Promise<boolean> {
    const chosen = await this.#deps.pickFolder(`Locate ${ws.name}`, this.#deps.homePath());
    if (!chosen) return false;
    await this.#client.locateMissing(ws.workspaceId, chosen);
    await this.#deps.refreshSummaries();
    return true;
  }

  /** Returns false when the user cancelled. */
  async remove(ws: WorkspaceLifecycleTarget): Promise<boolean> {
    const forget = ws.storageMode === 'portable' && ws.status === 'missing';
    const ok = await this.#deps.confirm(
      forget
        ? {
            title: 'Forget missing folder?',
            message: `Korvel will forget ${ws.name}. Its unavailable portable .korvel data cannot be deleted.`,
            confirmLabel: 'Forget',
            cancelLabel: 'Cancel',
            danger: true,
          }
        : {
            title: 'Remove Korvel data?',
            message: `Korvel will move ${ws.name}'s Korvel data to the trash, including properties, values, notes, Page configuration, saved views, and identity. Ordinary folder contents will not be changed.`,
            confirmLabel: 'Move data to Trash',
            cancelLabel: 'Cancel',
            danger: true,
          },
    );
    if (!ok) return false;
    await (forget ? this.#client.forgetMissingPortable(ws.workspaceId) : this.#client.removeWorkspace(ws.workspaceId));
    await this.#deps.refreshSummaries();
    return true;
  }

  async setDeveloperHidden(ws: WorkspaceLifecycleTarget, hidden: boolean): Promise<void> {
    await this.#client.setDeveloperHidden(ws.workspaceId, hidden);
    await this.#deps.refreshSummaries();
  }
}

/** The window's lifecycle service: the modal manager's confirmation, the system folder picker opened
 *  at the home folder, and the Core's folder summaries. */
export function createWorkspaceLifecycleService(core: {
  readonly systemPaths: { home?: string };
  readonly state: { refreshWorkspaceFolderSummaries(): Promise<unknown> };
}): WorkspaceLifecycleService {
  return new WorkspaceLifecycleService({
    confirm: (o) => getModalManager().confirm(o),
    pickFolder,
    homePath: () => core.systemPaths.home ?? '/',
    refreshSummaries: () => core.state.refreshWorkspaceFolderSummaries(),
  });
}

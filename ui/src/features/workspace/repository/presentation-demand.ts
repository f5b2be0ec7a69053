// Owner-scoped presentation demand of single-file surfaces (an editor, a preview): while mounted, the
// element asks for exactly its file's listed cells; removed, it asks for nothing under the same owner.
import type { WorkspaceCellRef, WorkspaceCellDemand } from './workspace-repository';

let nextOwnerNumber = 1;

/** The prefix, a colon and a number that counts up from 1 for the whole interface. */
export function createWorkspacePresentationOwnerId(prefix: string): string {
  return `${prefix}:${nextOwnerNumber++}`;
}

/** What the demand needs of a pane's workspace manager. */
export interface PresentationDemandManager {
  readonly isWorkspaceFolder: boolean;
  fileIdForPath(path: string): string | undefined;
  replaceDemand(owner: string, cells: WorkspaceCellRef[], demand: WorkspaceCellDemand): unknown;
}

export interface PresentationDemandParams {
  manager: PresentationDemandManager | null | undefined;
  owner: string;
  filePath: string;
  propertyIds: readonly string[];
}

/** An action (`use:workspacePresentationDemand={…}`): demands the cells while the element is mounted. */
export function workspacePresentationDemand(_node: Element, params: PresentationDemandParams) {
  let current = params;
  let active: PresentationDemandParams | null = null;
  const apply = (p: PresentationDemandParams) => {
    const fileId = p.manager?.isWorkspaceFolder ? p.manager.fileIdForPath(p.filePath) : undefined;
    if (active && (active.manager !== p.manager || active.owner !== p.owner)) {
      active.manager?.replaceDemand(active.owner, [], 'presentation');
      active = null;
    }
    if (!p.manager || !fileId || p.propertyIds.length === 0) {
      if (active) active.manager?.replaceDemand(active.owner, [], 'presentation');
      active = null;
      return;
    }
    p.manager.replaceDemand(p.owner, p.propertyIds.map((propertyId) => ({ fileId, propertyId })), 'presentation');
    active = p;
  };
  apply(current);
  return {
    update(next: PresentationDemandParams) {
      current = next;
      apply(current);
    },
    destroy() {
      if (active) active.manager?.replaceDemand(active.owner, [], 'presentation');
      active = null;
    },
  };
}

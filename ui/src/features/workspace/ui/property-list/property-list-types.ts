// What the property list uses of a workspace manager.
import type { PropertyDef } from '$features/workspace/manager/workspace-manager.svelte';
import type {
  WorkspaceCellDemand,
  WorkspaceCellRef,
  WorkspaceValueCellState,
  WorkspaceValueWriter,
} from '$features/workspace/model/workspace-repository';

export interface PropertyListManager extends WorkspaceValueWriter {
  readonly isInWorkspace: boolean;
  readonly isWorkspaceFolder: boolean;
  readonly workspaceId: string | null;
  readonly workspacePath: string | null;
  readonly properties: readonly PropertyDef[];
  readonly lastPropertyMutationError: string | null;
  fileIdForPath(path: string): string | undefined;
  getPropertyValueStateByFileId(fileId: string, propertyId: string): WorkspaceValueCellState;
  replaceDemand(owner: string, cells: WorkspaceCellRef[], demand: WorkspaceCellDemand): unknown;
  setFileRelations(filePath: string, filename: string, propertyId: string, targets: readonly unknown[]): Promise<boolean>;
  reorderProperties(propertyIds: readonly string[]): Promise<boolean>;
  updateProperty(
    propertyId: string,
    patch: { displayName?: string; icon?: string | null; config?: Record<string, unknown> | null },
  ): Promise<boolean>;
  createProperty(displayName: string, propertyType: string, config?: Record<string, unknown> | null): Promise<PropertyDef | null>;
}

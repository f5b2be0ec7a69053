// What the configuration editors use of a pane's workspace manager: its current property definitions
// and the schema operations every committed change goes through.
import type { PropertyDef, WorkspaceManager } from '../../manager/workspace-manager.svelte';

export type ConfigEditorManager = Pick<
  WorkspaceManager,
  | 'host'
  | 'properties'
  | 'getProperty'
  | 'workspacePath'
  | 'workspaceId'
  | 'schema'
  | 'addPropertyOption'
  | 'updatePropertyOption'
  | 'deletePropertyOption'
  | 'reorderPropertyOptions'
  | 'updateProperty'
  | 'convertRelationToTwoWay'
  | 'changeTwoWayRelation'
>;

export type { PropertyDef };

/** The manager's current definition of a property (the editors never keep their own copy). */
export function currentProperty(manager: Pick<ConfigEditorManager, 'properties'>, id: string): PropertyDef | undefined {
  return manager.properties.find((p) => p.id === id);
}

// The configuration editors the schema editor pane shows for Relation and Rollup properties, and the
// number display format (also below a number Rollup).
import type { Component } from 'svelte';
import type { PropertyDef } from '$features/workspace/manager/workspace-manager.svelte';
import { NumberDisplayAsConfig, RelationConfigurationEditor, RollupConfigurationEditor } from '$features/workspace/ui/config-editors';

/** What the pane and its editors use of the pane's workspace manager. */
export interface SchemaEditorWorkspace {
  readonly properties: readonly PropertyDef[];
  readonly lastPropertyMutationError: string | null;
  updateProperty(
    propertyId: string,
    patch: { displayName?: string; icon?: string | null; config?: Record<string, unknown> | null },
  ): Promise<boolean>;
  createProperty(displayName: string, propertyType: string, config?: Record<string, unknown> | null): Promise<unknown | null>;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Body = Component<any>;

export interface SchemaEditorBodies {
  relation: Body | null;
  rollup: Body | null;
  numberFormat: Body | null;
  forType(type: string, config: Record<string, unknown>): Body | null;
}

export const schemaEditorBodies: SchemaEditorBodies = {
  relation: RelationConfigurationEditor,
  rollup: RollupConfigurationEditor,
  numberFormat: NumberDisplayAsConfig,
  forType(type) {
    if (type === 'relation') return this.relation;
    if (type === 'rollup') return this.rollup;
    return null;
  },
};

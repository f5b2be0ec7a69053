// The configuration editors the schema editor pane shows per property type: options for the option
// types, the Relation and Rollup editors, and the number display format (also below a number Rollup).
import type { Component } from 'svelte';
import type { PropertyDef } from '$features/workspace/manager/workspace-manager.svelte';

/** What the pane and its editors use of the pane's workspace manager. */
export interface SchemaEditorWorkspace {
  readonly properties: readonly PropertyDef[];
  readonly lastPropertyMutationError: string | null;
  updateProperty(propertyId: string, patch: { displayName?: string; icon?: string | null; config?: Record<string, unknown> | null }): Promise<boolean>;
  createProperty(displayName: string, propertyType: string, config?: Record<string, unknown> | null): Promise<unknown | null>;
}

// eslint-disable-next-line @typescript-eslint/no-explicit-any
type Body = Component<any>;

export interface SchemaEditorBodies {
  options: Body | null;
  relation: Body | null;
  rollup: Body | null;
  numberFormat: Body | null;
  forType(type: string, config: Record<string, unknown>): Body | null;
}

export const schemaEditorBodies: SchemaEditorBodies = {
  options: null,
  relation: null,
  rollup: null,
  numberFormat: null,
  forType(type) {
    if (type === 'select' || type === 'multi-select' || type === 'tags' || type === 'status') return this.options;
    if (type === 'relation') return this.relation;
    if (type === 'rollup') return this.rollup;
    return null;
  },
};

// Deleting a property: refused while Rollups or Formulas still read it, a choice of sides for a
// two-way Relation, and a plain confirmation for everything else. Every change goes through the
// pane's workspace manager; only the paired property's name is read directly.
import { getModalManager } from 'ostrelan-ui';
import type { Component } from 'svelte';
import { readWorkspaceSchema } from '../../model/workspace-repository';
import { collectFormulaDependents } from '$features/workspace/formula/retype/formula-dependents';
import type { FormulaPropertyDef } from '$features/workspace/formula/formula-records';
import { twoWayDeleteModal } from './two-way-delete-modal';

export interface DeletablePropertyConfig {
  relationDirection?: string | null;
  targetCollection?: string | null;
  relationCounterpartPropertyId?: string | null;
  rollupRelationPropertyId?: string | null;
  rollupSourcePropertyId?: string | null;
  [key: string]: unknown;
}

export interface DeletableProperty {
  id: string;
  type: string;
  name?: string | null;
  displayName?: string | null;
  config?: DeletablePropertyConfig | null;
}

/** What the flow needs of a pane's workspace manager. */
export interface DeletePropertyManager {
  readonly properties: readonly DeletableProperty[];
  getProperty?(id: string): DeletableProperty | undefined;
  deleteProperty(propertyId: string): Promise<boolean>;
  changeTwoWayRelation(propertyId: string, keep: 'this' | 'counterpart' | 'none'): Promise<boolean>;
}

/** The dialogs the flow shows; the window's modal manager fits. */
export interface DeletePropertyModals {
  confirm(options: { title: string; message?: string; confirmLabel?: string; cancelLabel?: string; danger?: boolean }): Promise<boolean>;
  alert(options: { title: string; message?: string; confirmLabel?: string }): Promise<void>;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  open<T = unknown>(
    component: Component<any>,
    props?: Record<string, unknown>,
    options?: { closeOnBackdrop?: boolean; closeOnEscape?: boolean },
  ): Promise<T | undefined>;
}

export type TwoWayDeleteChoice = 'counterpart' | 'none';

/** How the paired property's name is read: the target folder's schema. */
export type WorkspaceSchemaReader = (
  path: string,
) => Promise<{ properties?: readonly { id: string; displayName?: string | null; name?: string | null }[] } | null | undefined>;

const readSchema: WorkspaceSchemaReader = (path) => readWorkspaceSchema(path);

export const PAIRED_PROPERTY_FALLBACK_NAME = 'paired Property';

export function propertyDisplayName(property: { displayName?: string | null; name?: string | null; id: string }): string {
  return property.displayName || property.name || property.id;
}

/**
 * The properties that would break if `propertyId` went away: every Rollup that goes through it or
 * reads it, then every Formula that reads the property or one of those Rollups, directly or through
 * other Formulas. The answer keeps the manager's property order.
 */
export function collectPropertyDeletionDependents<P extends DeletableProperty>(properties: readonly P[], propertyId: string): P[] {
  const rollups = properties.filter(
    (p) =>
      p.id !== propertyId &&
      p.type === 'rollup' &&
      (p.config?.rollupRelationPropertyId === propertyId || p.config?.rollupSourcePropertyId === propertyId),
  );
  const dependents = new Set(rollups.map((p) => p.id));
  const formulas = properties as unknown as readonly FormulaPropertyDef[];
  for (const root of [propertyId, ...rollups.map((p) => p.id)]) {
    for (const id of collectFormulaDependents(formulas, root)) if (id !== propertyId) dependents.add(id);
  }
  return properties.filter((p) => dependents.has(p.id));
}

/** The display name of the paired property of a two-way Relation, or "paired Property" when it cannot be read. */
export async function pairedPropertyName(property: DeletableProperty, read: WorkspaceSchemaReader = readSchema): Promise<string> {
  const target = property.config?.targetCollection;
  const pairedId = property.config?.relationCounterpartPropertyId;
  if (!target || !pairedId) return PAIRED_PROPERTY_FALLBACK_NAME;
  try {
    const schema = await read(target);
    const paired = schema?.properties?.find((p) => p.id === pairedId);
    const name = paired ? paired.displayName || paired.name : null;
    return name || PAIRED_PROPERTY_FALLBACK_NAME;
  } catch {
    return PAIRED_PROPERTY_FALLBACK_NAME;
  }
}

export interface DeletePropertyFlowOptions {
  modals?: DeletePropertyModals;
  readSchema?: WorkspaceSchemaReader;
}

/**
 * Deletes `property` after asking the user; true when something was deleted or dissolved. Nothing
 * is deleted while other properties depend on it, when a dialog is dismissed, or when the manager's
 * command fails (the manager keeps its error).
 */
export async function openDeletePropertyFlow(
  manager: DeletePropertyManager,
  property: DeletableProperty,
  options: DeletePropertyFlowOptions = {},
): Promise<boolean> {
  const modals = options.modals ?? (getModalManager() as unknown as DeletePropertyModals);
  const current = manager.getProperty?.(property.id) ?? manager.properties.find((p) => p.id === property.id) ?? property;

  const dependents = collectPropertyDeletionDependents(manager.properties, current.id);
  if (dependents.length > 0) {
    await modals.alert({
      title: 'Property is in use',
      message: `Delete or reassign these dependent Properties first: ${dependents.map(propertyDisplayName).join(', ')}.`,
      confirmLabel: 'OK',
    });
    return false;
  }

  if (current.type === 'relation' && current.config?.relationDirection === 'two-way') {
    const pairedName = await pairedPropertyName(current, options.readSchema);
    const choice = await modals.open<TwoWayDeleteChoice>(twoWayDeleteModal(), { name: propertyDisplayName(current), pairedName });
    if (choice !== 'counterpart' && choice !== 'none') return false;
    return manager.changeTwoWayRelation(current.id, choice);
  }

  const confirmed = await modals.confirm({
    title: 'Delete Property',
    message: 'Delete this property? All values will be removed.',
    confirmLabel: 'Delete',
    danger: true,
  });
  if (!confirmed) return false;
  return manager.deleteProperty(current.id);
}

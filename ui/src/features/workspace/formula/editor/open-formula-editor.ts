// Opens the formula editor dialog for a pane: a new Formula property, or the formula of an existing
// one. The dialog's persist callback stores the submission through the pane's workspace manager.
import { getModalManager } from 'ostrelan-ui';
import type { PropertyDef } from '$features/workspace/manager/workspace-manager.svelte';
import type { FormulaPropertyDef } from '../formula-records';
import type { FormulaEditorPersist, FormulaEditorSubmission, FormulaRetypePlanner } from './formula-editor.controller.svelte';

/** What the opener needs of a pane's workspace manager. */
export interface FormulaEditorWorkspace {
  readonly properties: readonly FormulaPropertyDef[];
  readonly lastPropertyMutationError: string | null;
  readonly host?: {
    planFormulaRetype?(
      properties: readonly unknown[],
      propertyId: string,
      config: Record<string, unknown>,
    ): ReturnType<FormulaRetypePlanner>;
    formulaRetypeReady?(): Promise<void>;
  };
  createProperty(displayName: string, propertyType: string, config?: Record<string, unknown> | null): Promise<unknown | null>;
  updateProperty(propertyId: string, patch: { config?: Record<string, unknown> | null }): Promise<boolean>;
}

export interface FormulaEditorPane {
  readonly workspace: FormulaEditorWorkspace;
}

/** The persist callback of an opener: creation for a new property, the property update otherwise. */
export function formulaEditorPersist(workspace: FormulaEditorWorkspace, property?: FormulaPropertyDef): FormulaEditorPersist {
  return async (submission: FormulaEditorSubmission) => {
    if (!property) {
      const created = await workspace.createProperty(submission.displayName || 'Formula', 'formula', submission.config);
      if (!created) throw new Error(workspace.lastPropertyMutationError || 'Could not create the Formula property.');
      return;
    }
    const current = workspace.properties.find((p) => p.id === property.id) ?? property;
    const config = { ...((current.config as Record<string, unknown> | null | undefined) ?? {}), ...submission.config };
    const ok = await workspace.updateProperty(property.id, { config });
    if (!ok) throw new Error(workspace.lastPropertyMutationError || 'Could not update the Formula property.');
  };
}

/**
 * Shows the dialog (closing by backdrop and Escape disabled) and resolves with the submission after a
 * successful save, or undefined on Cancel. The dialog, with its code editor and node graph, is loaded
 * the first time it opens, so that neither weighs on the window's start.
 */
export async function openFormulaEditor(
  pane: FormulaEditorPane,
  property?: FormulaPropertyDef | PropertyDef,
): Promise<FormulaEditorSubmission | undefined> {
  const workspace = pane.workspace;
  const planner = workspace.host?.planFormulaRetype;
  const planRetype: FormulaRetypePlanner | undefined = planner
    ? (props, id, config) => planner.call(workspace.host, props, id, config)
    : undefined;
  const [{ default: FormulaEditorModal }] = await Promise.all([
    import('./FormulaEditorModal.svelte'),
    planner ? workspace.host?.formulaRetypeReady?.() : undefined,
  ]);
  return getModalManager().open<FormulaEditorSubmission>(
    FormulaEditorModal,
    { workspace, property, planRetype, onpersist: formulaEditorPersist(workspace, property as FormulaPropertyDef | undefined) },
    { closeOnBackdrop: false, closeOnEscape: false },
  );
}

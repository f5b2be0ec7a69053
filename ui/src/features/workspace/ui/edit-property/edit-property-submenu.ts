// The "Edit Property" submenu of the explorer's file context menu: one row per property of the
// pane's Workspace Folder, in schema order, acting on the selected items the folder knows.
import type { MenuItem } from 'ostrelan-ui';
import { SystemIcons } from 'ostrelan-ui/icons';
import { resolvePropertyIcon } from '$features/workspace/ui/field-menu/property-icons';
import type { PropertyDef } from '$features/workspace/manager/workspace-manager.svelte';
import type { FormulaEditorWorkspace } from '$features/workspace/formula/editor/open-formula-editor';
import { eligibleEditPropertyTargets, propertyLabel } from './edit-property.logic';
import {
  editPropertyFlow,
  type EditPropertyAnchor,
  type EditPropertyFlow,
  type EditPropertyManager,
  type EditPropertyTarget,
} from './edit-property-flow.svelte';

export const EDIT_PROPERTY_SUBMENU_ID = 'core.workspace.editProperty';

export interface EditPropertySubmenuPane {
  readonly workspace: EditPropertyManager & { readonly isInWorkspace: boolean };
}

export interface EditPropertySubmenuEntry {
  path: string;
  name: string;
  is_dir?: boolean;
  is_file?: boolean;
}

const bySortOrder = (a: PropertyDef, b: PropertyDef) => (a.sortOrder ?? 0) - (b.sortOrder ?? 0);

/** The submenu, or null when the pane is outside a Workspace Folder, it has no property, or no item can take a value. */
export function buildEditPropertySubmenu(
  pane: EditPropertySubmenuPane | null | undefined,
  selected: readonly EditPropertySubmenuEntry[],
  anchor: EditPropertyAnchor,
  flow: EditPropertyFlow = editPropertyFlow,
): MenuItem | null {
  const manager = pane?.workspace;
  if (!pane || !manager?.isInWorkspace) return null;
  const properties = [...manager.properties].sort(bySortOrder);
  if (properties.length === 0) return null;
  const targets = eligibleEditPropertyTargets(selected, manager) as EditPropertyTarget[];
  if (targets.length === 0) return null;
  return {
    type: 'submenu',
    id: EDIT_PROPERTY_SUBMENU_ID,
    label: 'Edit Property',
    icon: SystemIcons.editBox,
    items: properties.map((property) => ({
      id: `${EDIT_PROPERTY_SUBMENU_ID}.${property.id}`,
      label: propertyLabel(property),
      icon: resolvePropertyIcon(property),
      action: () => {
        if (property.type === 'formula') void flow.openFormulaEditor(manager as unknown as FormulaEditorWorkspace, property);
        else if (property.type === 'rollup') flow.openRollupEditor(manager, property, anchor);
        else flow.openValueEditor(pane, property, targets, anchor);
      },
    })),
  };
}

// The option catalogue callbacks the select editors hand to the option list: create, update, delete
// and (except for Status, whose options keep their order) reorder, through the workspace manager.
import { getCore } from '$app_core/core/core.svelte';
import type { PropertyOption } from '../../../global-tags/global-properties';

export interface OptionCatalogManager {
  addPropertyOption(
    propertyId: string,
    value: string,
    color?: unknown,
    optionId?: string,
    icon?: string | null,
  ): Promise<PropertyOption | null>;
  updatePropertyOption(optionId: string, value: string, color?: unknown, icon?: string | null): Promise<boolean>;
  deletePropertyOption(optionId: string): Promise<boolean>;
  reorderPropertyOptions(propertyId: string, optionIds: readonly string[]): Promise<boolean>;
}

export interface OptionCatalogCallbacks {
  oncreate?: (text: string, color: unknown, icon: string | null) => Promise<PropertyOption | null>;
  onupdate?: (optionId: string, text: string, color: unknown, icon?: string | null) => Promise<boolean>;
  ondelete?: (optionId: string) => Promise<boolean>;
  onreorder?: (optionIds: string[]) => Promise<boolean>;
}

/** The active pane's workspace manager (the main editors' default). */
export function activePaneManager(): OptionCatalogManager | null {
  try {
    return ((getCore().activePane as { workspace?: OptionCatalogManager } | null)?.workspace ?? null) as OptionCatalogManager | null;
  } catch {
    return null;
  }
}

/** The callbacks for one property; none without a manager or a property id. */
export function optionCatalogCallbacks(
  manager: OptionCatalogManager | null | undefined,
  propertyId: string | null | undefined,
  options: { reorder: boolean },
): OptionCatalogCallbacks {
  if (!manager || !propertyId) return {};
  const out: OptionCatalogCallbacks = {
    oncreate: (text, color, icon) => manager.addPropertyOption(propertyId, text, color, undefined, icon),
    onupdate: (optionId, text, color, icon) => manager.updatePropertyOption(optionId, text, color, icon),
    ondelete: (optionId) => manager.deletePropertyOption(optionId),
  };
  if (options.reorder) out.onreorder = (ids) => manager.reorderPropertyOptions(propertyId, ids);
  return out;
}

/** Whether a property type's options may be reordered from the cell editors. */
export const optionTypeReorders = (type: string): boolean => type !== 'status';

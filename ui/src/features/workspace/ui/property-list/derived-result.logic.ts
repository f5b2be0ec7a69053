// Which clicks on a Rollup or Formula result open its configuration, and how it is opened.
import { editPropertyFlow } from '$features/workspace/ui/edit-property/edit-property-flow.svelte';

const INTERACTIVE = 'a, button, input, select, textarea, [role="button"]';

/** True when the click lands in a nested control (a link, a button, a field) inside the result. */
export function clickIsOnNestedControl(target: EventTarget | null, container: Element): boolean {
  const el = target instanceof Element ? target : null;
  if (!el) return false;
  const hit = el.closest(INTERACTIVE);
  return !!hit && hit !== container && container.contains(hit);
}

export interface DerivedResultProperty {
  id: string;
  type: string;
  displayName?: string | null;
  name?: string | null;
}

export function derivedActionTitle(property: DerivedResultProperty): string {
  return property.type === 'formula' ? 'Edit Formula' : 'Configure Rollup';
}

export function derivedActionLabel(property: DerivedResultProperty): string {
  const name = property.displayName || property.name || property.id;
  return property.type === 'formula' ? `Edit ${name} formula` : `Configure ${name} rollup`;
}

export interface DerivedResultWorkspace {
  readonly properties: readonly unknown[];
}

/** The pane the control sits in, if any. */
export interface ConfigurePropertyPane {
  panels?: { openConfigurePropertyView?(propertyId: string): void };
}

export interface DerivedResultOpeners {
  formula(workspace: DerivedResultWorkspace, property: DerivedResultProperty, anchor: HTMLElement): void;
  rollup(
    workspace: DerivedResultWorkspace,
    property: DerivedResultProperty,
    anchor: HTMLElement,
    pane?: ConfigurePropertyPane | null,
  ): void;
}

/** How the control opens a result's configuration: the Edit Property flow's editors. */
export const derivedResultOpeners: DerivedResultOpeners = {
  formula(workspace, property) {
    void editPropertyFlow.openFormulaEditor(workspace as never, property as never);
  },
  rollup(workspace, property, anchor) {
    const rect = anchor.getBoundingClientRect();
    editPropertyFlow.openRollupEditor(workspace, property as never, { x: rect.left, y: rect.bottom });
  },
};

// The "Add Property" menu of a pane: the property types in their menu order and sections, the reason
// a type cannot be added now, and the creation, which first makes the pane's folder a Workspace
// Folder when it is not inside one.
import type { MenuItem } from 'ostrelan-ui';
import { isPathInside } from '$features/navigator/navigator.logic';
import { notifyError } from '$app_core/shell/notify';
import { PROPERTY_TYPE_ICONS } from '$features/explorer/views/columns/column-definitions';
import { openFormulaEditor, type FormulaEditorPane } from '$features/workspace/formula/editor/open-formula-editor';

export type AddPropertyGroup = 'global' | 'basic' | 'advanced';

export interface AddPropertyTypeDefinition {
  type: string;
  label: string;
  group: AddPropertyGroup;
  description: string;
  icon: string;
}

const row = (type: string, label: string, group: AddPropertyGroup, description: string): AddPropertyTypeDefinition => ({
  type,
  label,
  group,
  description,
  icon: PROPERTY_TYPE_ICONS[type],
});

export const ADD_PROPERTY_TYPE_DEFINITIONS: readonly AddPropertyTypeDefinition[] = [
  row('text', 'Text', 'basic', 'Single line text'),
  row('select', 'Select', 'basic', 'Single choice from options'),
  row('multi-select', 'Multi-select', 'basic', 'Multiple choices with colors'),
  row('tags', 'Tags', 'global', 'Shared tags with optional icons'),
  row('status', 'Status', 'basic', 'Workflow status indicator'),
  row('rating', 'Rating', 'global', '1-5 star rating'),
  row('url', 'URL', 'basic', 'Clickable link'),
  row('date', 'Date', 'basic', 'Date with optional time/range'),
  row('calendar', 'Calendar', 'global', 'Shared calendar date for this workspace'),
  row('time', 'Time', 'basic', 'Elapsed time with a stopwatch'),
  row('number', 'Number', 'basic', 'Numeric value'),
  row('boolean', 'Checkbox', 'basic', 'Yes/No toggle'),
  row('relation', 'Relation', 'advanced', 'Link to files in a Workspace Folder'),
  row('rollup', 'Rollup', 'advanced', 'Summarize values through a Relation'),
  row('formula', 'Formula', 'advanced', 'Calculate a live value from other properties'),
];

export const ADD_PROPERTY_MENU_TYPE_ORDER = [
  'tags',
  'rating',
  'calendar',
  'text',
  'select',
  'multi-select',
  'status',
  'url',
  'date',
  'time',
  'number',
  'boolean',
  'relation',
  'formula',
  'rollup',
] as const;

/**
 * Types whose creation needs a configuration dialog (the relation target, the rollup source, the
 * formula) that the window does not have yet; the menu leaves them out rather than show dead entries.
 */
export const TYPES_NEEDING_A_DIALOG: ReadonlySet<string> = new Set(['relation', 'rollup']);

interface PropertyLike {
  id: string;
  type: string;
  displayName?: string;
}

/** What the menu needs of a pane's workspace manager. */
export interface AddPropertyManager {
  readonly isInWorkspace: boolean;
  readonly propertyDefsKnown: boolean;
  readonly workspacePath: string | null | undefined;
  readonly properties: readonly PropertyLike[];
  createProperty(displayName: string, type: string, config?: Record<string, unknown> | null): Promise<PropertyLike | null>;
  createTagsPropertyFromGlobalTags?(displayName?: string): Promise<PropertyLike | null>;
  ensureWorkspaceForAction<T>(pane: unknown, target: { type: 'directory' | 'file'; path: string }, actionLabel: string, continuation: () => Promise<T> | T): Promise<T>;
}

export interface AddPropertyPane {
  readonly workspace: AddPropertyManager;
  readonly navigation: { readonly currentPath: string };
}

/** The first reason that keeps a type from being added now, or null. */
export function addPropertyDisabledReason(manager: AddPropertyManager, type: string): string | null {
  const props = manager.properties;
  const has = (t: string) => props.some((p) => p.type === t);
  if (manager.isInWorkspace && !manager.propertyDefsKnown && (type === 'tags' || type === 'rating' || type === 'calendar'))
    return 'Workspace Folder properties are still loading.';
  if (type === 'tags' && (has('tags') || props.some((p) => p.id === 'tags'))) return 'This workspace folder already has a tags property.';
  if (type === 'rating' && (has('rating') || props.some((p) => p.id === 'rating'))) return 'This workspace folder already has a rating property.';
  if (type === 'calendar' && has('calendar')) return 'This workspace folder already has a calendar property.';
  if (type === 'rollup' && !has('relation')) return 'Add a Relation first.';
  return null;
}

/** A menu description: the type's own, with " - " and the reason when it is disabled. */
export function addPropertyDescriptionForMenu(definition: AddPropertyTypeDefinition, manager: AddPropertyManager): string {
  const reason = addPropertyDisabledReason(manager, definition.type);
  return reason ? `${definition.description} - ${reason}` : definition.description;
}

const definitionOf = (type: string) => ADD_PROPERTY_TYPE_DEFINITIONS.find((d) => d.type === type);

/** Creates a property of `type` in the manager's Workspace Folder; null when it cannot be added or failed. */
export async function createPropertyFromType(manager: AddPropertyManager, type: string): Promise<PropertyLike | null> {
  const definition = definitionOf(type);
  if (!definition || TYPES_NEEDING_A_DIALOG.has(type) || type === 'formula') return null;
  if (addPropertyDisabledReason(manager, type)) return null;
  if (type === 'tags') {
    const created = manager.createTagsPropertyFromGlobalTags ? await manager.createTagsPropertyFromGlobalTags('Tags') : await manager.createProperty('Tags', 'tags');
    return created ?? manager.properties.find((p) => p.type === 'tags') ?? null;
  }
  return manager.createProperty(definition.label, type);
}

/**
 * Creates a property in the pane's folder: directly when the pane is inside a Workspace Folder that
 * holds its folder, else after making that folder a Workspace Folder. A folder that cannot be made
 * one is reported and nothing is created.
 */
export async function createPropertyForPaneFromType(pane: AddPropertyPane, type: string): Promise<PropertyLike | null> {
  const target = pane.navigation.currentPath.trim();
  if (!target) return null;
  const manager = pane.workspace;
  const root = manager.workspacePath;
  const create = type === 'formula' ? () => createFormulaPropertyWithEditor(pane) : () => createPropertyFromType(manager, type);
  if (manager.isInWorkspace && root && isPathInside(target, root)) return create();
  try {
    return await manager.ensureWorkspaceForAction(pane, { type: 'directory', path: target }, 'Add Property', create);
  } catch (error) {
    const message = error instanceof Error ? error.message : typeof error === 'string' ? error : 'Could not create a Workspace Folder for Add Property';
    notifyError(message);
    return null;
  }
}

/** A Formula property is written in the formula editor first; null when the editor is cancelled. */
async function createFormulaPropertyWithEditor(pane: AddPropertyPane): Promise<PropertyLike | null> {
  const manager = pane.workspace;
  const before = new Set(manager.properties.map((p) => p.id));
  const saved = await openFormulaEditor(pane as unknown as FormulaEditorPane);
  if (!saved) return null;
  return manager.properties.find((p) => !before.has(p.id) && p.type === 'formula') ?? null;
}

const SECTIONS: { group: AddPropertyGroup; label: string }[] = [
  { group: 'global', label: 'Global Properties' },
  { group: 'basic', label: 'Basic Properties' },
  { group: 'advanced', label: 'Advanced Properties' },
];

/**
 * The menu items: the sections "Global Properties", "Basic Properties" and "Advanced Properties" in
 * that order, each with its types in menu order (URL last among the basic ones); a disabled type
 * shows why in its description.
 */
export function buildAddPropertyMenuItemsForPane(pane: AddPropertyPane, onCreated?: (property: PropertyLike) => void): MenuItem[] {
  const manager = pane.workspace;
  const items: MenuItem[] = [];
  for (const section of SECTIONS) {
    let defs = ADD_PROPERTY_MENU_TYPE_ORDER.map((t) => definitionOf(t)!).filter((d) => d.group === section.group && !TYPES_NEEDING_A_DIALOG.has(d.type));
    if (section.group === 'basic') defs = [...defs.filter((d) => d.type !== 'url'), ...defs.filter((d) => d.type === 'url')];
    if (defs.length === 0) continue;
    if (items.length > 0) items.push({ type: 'separator' });
    items.push({ type: 'label', label: section.label });
    if (section.group === 'global') items.push({ type: 'label', label: 'Global properties are shared across all Workspaces.' });
    for (const d of defs) {
      const disabled = addPropertyDisabledReason(manager, d.type) !== null;
      items.push({
        id: `add-property-${d.type}`,
        label: d.label,
        icon: d.icon,
        description: addPropertyDescriptionForMenu(d, manager),
        disabled,
        action: async () => {
          const created = await createPropertyForPaneFromType(pane, d.type);
          if (created) onCreated?.(created);
        },
      });
    }
  }
  return items;
}

/** The pane of a command context when it can add properties (it has a workspace manager and a folder). */
function commandPane(ctx: { pane?: unknown }): AddPropertyPane | null {
  const pane = ctx.pane as Partial<AddPropertyPane> | undefined;
  return pane?.workspace && pane.navigation?.currentPath ? (pane as AddPropertyPane) : null;
}

interface AddPropertyCommandContext {
  pane?: unknown;
}

/** A command of the "Add Property" submenu: one child per type, disabled while the type has a reason. */
export interface AddPropertyCommand {
  id: string;
  label: string;
  icon?: string;
  category?: string;
  menuGroup?: string;
  description?: string;
  contextKeys?: ['always'];
  disabled?: (ctx: AddPropertyCommandContext) => boolean;
  presentation?: (ctx: AddPropertyCommandContext) => { description?: string };
  action: (ctx: AddPropertyCommandContext) => unknown;
  children?: AddPropertyCommand[];
}

/** "Add Property" ("core.workspace.addProperty"), with "core.workspace.addProperty.<type>" per type. */
export function addPropertyCommand(): AddPropertyCommand {
  const children = ADD_PROPERTY_MENU_TYPE_ORDER.filter((t) => !TYPES_NEEDING_A_DIALOG.has(t)).map((type): AddPropertyCommand => {
    const d = definitionOf(type)!;
    return {
      id: `core.workspace.addProperty.${type}`,
      label: d.label,
      icon: d.icon,
      category: 'Collection',
      menuGroup: d.group,
      description: d.description,
      contextKeys: ['always'],
      disabled: (ctx) => {
        const pane = commandPane(ctx);
        return !pane || addPropertyDisabledReason(pane.workspace, type) !== null;
      },
      presentation: (ctx) => {
        const pane = commandPane(ctx);
        return pane ? { description: addPropertyDescriptionForMenu(d, pane.workspace) } : {};
      },
      action: (ctx) => {
        const pane = commandPane(ctx);
        return pane ? createPropertyForPaneFromType(pane, type) : null;
      },
    };
  });
  return {
    id: 'core.workspace.addProperty',
    label: 'Add Property',
    icon: 'mdi:plus',
    category: 'Collection',
    menuGroup: 'workspace',
    contextKeys: ['always'],
    action: () => {},
    children,
  };
}

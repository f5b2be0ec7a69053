// The "Add Property" menu of a pane: the property types in their menu order and sections, the reason
// a type cannot be added now, and the creation, which first makes the pane's folder a Workspace
// Folder when it is not inside one.
import { createRawSnippet, mount, unmount, type Component } from 'svelte';
import { getModalManager, type MenuCustomRenderArgs, type MenuItem } from 'ostrelan-ui';
import { isPathInside } from '$features/navigator/navigator.logic';
import { notifyError } from '$app_core/shell/notify';
import { peekCore } from '$app_core/core/core.svelte';
import { getLeafName } from '$shared/utils/path';
import { PROPERTY_TYPE_ICONS } from '$features/explorer/views/columns/column-definitions';
import { openFormulaEditor, type FormulaEditorPane } from '$features/workspace/formula/editor/open-formula-editor';
import AddPropertyMenu from '$features/workspace/ui/property-list/AddPropertyMenu.svelte';
import CalendarPropertySetup from '$features/workspace/calendar/CalendarPropertySetup.svelte';
import { RelationTargetSelector, RollupConfigurationSelector, folderDisplayName } from '$features/workspace/ui/config-editors';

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

/** The global property types: a Workspace Folder holds at most one of each. */
export function isGlobalPropertyType(type: string): boolean {
  return type === 'tags' || type === 'rating' || type === 'calendar';
}

export interface PropertyLike {
  id: string;
  type: string;
  displayName?: string;
  name?: string;
  icon?: string | null;
  config?: Record<string, unknown> | null;
}

/** The Create Relation Property modal's answer. */
export interface RelationCreation {
  displayName: string;
  targetWorkspacePath: string;
  targetWorkspaceId?: string;
  direction: 'one-way' | 'two-way';
  counterpartDisplayName?: string;
}

/** What the menu needs of a pane's workspace manager. */
export interface AddPropertyManager {
  readonly isInWorkspace: boolean;
  readonly propertyDefsKnown: boolean;
  readonly workspacePath: string | null | undefined;
  readonly workspaceId?: string | null;
  readonly schema?: { name?: string | null } | null;
  readonly properties: readonly PropertyLike[];
  readonly lastPropertyMutationError?: string | null;
  createProperty(displayName: string, type: string, config?: Record<string, unknown> | null): Promise<PropertyLike | null>;
  createTagsPropertyFromGlobalTags?(displayName?: string): Promise<PropertyLike | null>;
  createRelationProperty?(creation: RelationCreation): Promise<PropertyLike | null>;
  copyDatePropertyValuesToCalendar?(sourcePropertyId: string, calendarPropertyId: string): Promise<number>;
  ensureWorkspaceForAction<T>(
    pane: unknown,
    target: { type: 'directory' | 'file'; path: string },
    actionLabel: string,
    continuation: () => Promise<T> | T,
  ): Promise<T>;
}

export interface AddPropertyPane {
  readonly workspace: AddPropertyManager;
  readonly navigation: { readonly currentPath: string };
}

/** The dialogs the creation flows show (the window's modal manager). */
export interface AddPropertyModals {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  open<T = unknown>(
    component: Component<any>,
    props?: Record<string, unknown>,
    options?: { closeOnBackdrop?: boolean; closeOnEscape?: boolean },
  ): Promise<T | undefined>;
}

/**
 * The dialogs of the types that are configured before they exist. A type whose dialog is absent is
 * left out of the menu rather than shown as an entry that cannot work.
 */
export interface CreationDialogs {
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  relation: Component<any> | null;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  rollup: Component<any> | null;
  // eslint-disable-next-line @typescript-eslint/no-explicit-any
  calendar: Component<any> | null;
  formula: ((manager: AddPropertyManager) => Promise<{ config?: Record<string, unknown>; displayName?: string } | undefined>) | null;
}

export const creationDialogs: CreationDialogs = {
  relation: RelationTargetSelector,
  rollup: RollupConfigurationSelector,
  calendar: CalendarPropertySetup,
  formula: (manager) => openFormulaEditor({ workspace: manager } as unknown as FormulaEditorPane),
};

function definitionOf(type: string): AddPropertyTypeDefinition | undefined {
  return ADD_PROPERTY_TYPE_DEFINITIONS.find((d) => d.type === type);
}

/** Whether the window can create this type now (its dialog exists). */
export function addPropertyTypeAvailable(type: string, dialogs: CreationDialogs = creationDialogs): boolean {
  if (type === 'relation') return dialogs.relation !== null;
  if (type === 'rollup') return dialogs.rollup !== null;
  if (type === 'formula') return dialogs.formula !== null;
  return definitionOf(type) !== undefined;
}

/** The first reason that keeps a type from being added now, or null. */
export function addPropertyDisabledReason(manager: AddPropertyManager, type: string): string | null {
  const props = manager.properties;
  const has = (t: string) => props.some((p) => p.type === t);
  if (manager.isInWorkspace && !manager.propertyDefsKnown && isGlobalPropertyType(type))
    return 'Workspace Folder properties are still loading.';
  if (type === 'tags' && (has('tags') || props.some((p) => p.id === 'tags'))) return 'This workspace folder already has a tags property.';
  if (type === 'rating' && (has('rating') || props.some((p) => p.id === 'rating')))
    return 'This workspace folder already has a rating property.';
  if (type === 'calendar' && has('calendar')) return 'This workspace folder already has a calendar property.';
  if (type === 'rollup' && !has('relation')) return 'Add a Relation first.';
  return null;
}

/** A menu description: the type's own, with " - " and the reason when it is disabled. */
export function addPropertyDescriptionForMenu(definition: AddPropertyTypeDefinition, manager: AddPropertyManager): string {
  const reason = addPropertyDisabledReason(manager, definition.type);
  return reason ? `${definition.description} - ${reason}` : definition.description;
}

/** The help tooltip of an option: its description with each " - " on a line of its own. */
export function addPropertyTooltipText(description: string): string {
  return description.split(' - ').join('\n');
}

export interface RelationTargetOption {
  path: string;
  name: string;
  workspaceId?: string;
}

interface KnownFolder {
  path: string;
  name?: string;
  workspaceId?: string | null;
}

function knownFolders(): readonly KnownFolder[] {
  try {
    return (peekCore()?.state as { knownCollections?: readonly KnownFolder[] } | undefined)?.knownCollections ?? [];
  } catch {
    return [];
  }
}

/**
 * The folders a new Relation can point at, keyed by path: this Workspace Folder first as "Current
 * Workspace Folder", then the known Workspace Folders, a later entry for a path replacing an earlier
 * one in its first place.
 */
export function relationTargetOptions(
  manager: Pick<AddPropertyManager, 'workspacePath' | 'workspaceId'>,
  known: readonly KnownFolder[] = knownFolders(),
): RelationTargetOption[] {
  const byPath = new Map<string, RelationTargetOption>();
  if (manager.workspacePath) {
    byPath.set(manager.workspacePath, {
      path: manager.workspacePath,
      name: 'Current Workspace Folder',
      ...(manager.workspaceId ? { workspaceId: manager.workspaceId } : {}),
    });
  }
  for (const entry of known) {
    if (!entry?.path) continue;
    byPath.set(entry.path, {
      path: entry.path,
      name: entry.name || getLeafName(entry.path) || entry.path,
      ...(entry.workspaceId ? { workspaceId: entry.workspaceId } : {}),
    });
  }
  return [...byPath.values()];
}

function modalsOrWindow(modals?: AddPropertyModals): AddPropertyModals {
  return modals ?? (getModalManager() as unknown as AddPropertyModals);
}

/**
 * Creates a property of `type` in the manager's Workspace Folder, through its dialog when the type
 * has one; null while the type cannot be added, when the dialog is dismissed or the creation failed
 * (the manager reports the failure).
 */
export async function createPropertyFromType(
  manager: AddPropertyManager,
  type: string,
  modals?: AddPropertyModals,
  dialogs: CreationDialogs = creationDialogs,
): Promise<PropertyLike | null> {
  const definition = definitionOf(type);
  if (!definition || !addPropertyTypeAvailable(type, dialogs)) return null;
  if (addPropertyDisabledReason(manager, type)) return null;
  switch (type) {
    case 'relation': {
      const currentPath = manager.workspacePath ?? '';
      const creation = await modalsOrWindow(modals).open<RelationCreation>(dialogs.relation!, {
        manager,
        targets: relationTargetOptions(manager),
        currentPath,
        currentName: folderDisplayName(manager.schema?.name, currentPath),
        currentWorkspaceId: manager.workspaceId ?? undefined,
      });
      if (!creation || !manager.createRelationProperty) return null;
      return manager.createRelationProperty(creation);
    }
    case 'rollup': {
      const answer = await modalsOrWindow(modals).open<{ displayName: string; config: Record<string, unknown> }>(dialogs.rollup!, {
        manager,
      });
      if (!answer) return null;
      return manager.createProperty(answer.displayName, 'rollup', answer.config);
    }
    case 'formula': {
      const before = new Set(manager.properties.map((p) => p.id));
      const submission = await dialogs.formula!(manager);
      if (!submission?.config?.formula) return null;
      return manager.properties.find((p) => !before.has(p.id) && p.type === 'formula') ?? null;
    }
    case 'tags': {
      const created = manager.createTagsPropertyFromGlobalTags
        ? await manager.createTagsPropertyFromGlobalTags('Tags')
        : await manager.createProperty('Tags', 'tags');
      return created ?? manager.properties.find((p) => p.type === 'tags') ?? null;
    }
    case 'calendar': {
      const dates = manager.properties.filter((p) => p.type === 'date');
      let sourcePropertyId: string | undefined;
      if (dates.length > 0 && dialogs.calendar) {
        const answer = await modalsOrWindow(modals).open<{ sourcePropertyId?: string }>(dialogs.calendar, { dateProperties: dates });
        if (!answer) return null;
        sourcePropertyId = answer.sourcePropertyId || undefined;
      }
      const created = await manager.createProperty('Calendar', 'calendar');
      if (created && sourcePropertyId) await manager.copyDatePropertyValuesToCalendar?.(sourcePropertyId, created.id);
      return created;
    }
    default:
      return manager.createProperty(definition.label, type);
  }
}

/**
 * Creates a property in the pane's folder: directly when the pane is inside a Workspace Folder that
 * holds its folder, else after making that folder a Workspace Folder. A folder that cannot be made
 * one is reported and nothing is created.
 */
export async function createPropertyForPaneFromType(
  pane: AddPropertyPane,
  type: string,
  modals?: AddPropertyModals,
  dialogs: CreationDialogs = creationDialogs,
): Promise<PropertyLike | null> {
  const target = pane.navigation.currentPath.trim();
  if (!target) return null;
  const manager = pane.workspace;
  const root = manager.workspacePath;
  const create = () => createPropertyFromType(manager, type, modals, dialogs);
  if (manager.isInWorkspace && root && isPathInside(target, root)) return create();
  try {
    return await manager.ensureWorkspaceForAction(pane, { type: 'directory', path: target }, 'Add Property', create);
  } catch (error) {
    const message = error instanceof Error ? error.message : typeof error === 'string' ? error : '';
    notifyError(message || 'Could not create a Workspace Folder for Add Property');
    return null;
  }
}

/** One entry of the menu. */
export interface AddPropertyMenuOption {
  type: string;
  group: AddPropertyGroup;
  icon: string;
  label: string;
  description: string;
  disabled: boolean;
  action: () => void;
}

/** The options in menu order (the types whose dialog exists); `onSelect` runs for a chosen type. */
export function buildAddPropertyMenuOptions(
  manager: AddPropertyManager,
  onSelect: (type: string) => void,
  dialogs: CreationDialogs = creationDialogs,
): AddPropertyMenuOption[] {
  const ordered = new Set<string>(ADD_PROPERTY_MENU_TYPE_ORDER);
  if (ordered.size !== ADD_PROPERTY_TYPE_DEFINITIONS.length || ADD_PROPERTY_TYPE_DEFINITIONS.some((d) => !ordered.has(d.type))) {
    throw new Error('Add Property menu order must include every property type.');
  }
  return ADD_PROPERTY_MENU_TYPE_ORDER.filter((t) => addPropertyTypeAvailable(t, dialogs)).map((type) => {
    const d = definitionOf(type)!;
    return {
      type,
      group: d.group,
      icon: d.icon,
      label: d.label,
      description: addPropertyDescriptionForMenu(d, manager),
      disabled: addPropertyDisabledReason(manager, type) !== null,
      action: () => onSelect(type),
    };
  });
}

export interface AddPropertyMenuSection {
  group: AddPropertyGroup;
  heading: string;
  line?: string;
  options: AddPropertyMenuOption[];
}

const SECTIONS: { group: AddPropertyGroup; heading: string; line?: string }[] = [
  { group: 'global', heading: 'Global Properties', line: 'Global properties are shared across all Workspaces.' },
  { group: 'basic', heading: 'Basic Properties' },
  { group: 'advanced', heading: 'Advanced Properties' },
];

/** The menu's sections in order, empty ones left out; URL is shown last among the basic types. */
export function addPropertyMenuSections(options: readonly AddPropertyMenuOption[]): AddPropertyMenuSection[] {
  const sections: AddPropertyMenuSection[] = [];
  for (const s of SECTIONS) {
    let own = options.filter((o) => o.group === s.group);
    if (s.group === 'basic') own = [...own.filter((o) => o.type !== 'url'), ...own.filter((o) => o.type === 'url')];
    if (own.length > 0) sections.push({ ...s, options: own });
  }
  return sections;
}

export interface OptionRect {
  left: number;
  top: number;
  width: number;
  height: number;
}

/**
 * The option an arrow key moves to: among the enabled ones (null rects are skipped) whose centre lies
 * more than 1 px in the key's direction, the one with the least distance along the axis plus twice
 * the distance across it; -1 when there is none.
 */
export function arrowTargetIndex(
  rects: readonly (OptionRect | null)[],
  from: number,
  key: 'ArrowUp' | 'ArrowDown' | 'ArrowLeft' | 'ArrowRight',
): number {
  const origin = rects[from];
  if (!origin) return -1;
  const cx = origin.left + origin.width / 2;
  const cy = origin.top + origin.height / 2;
  let best = -1;
  let bestScore = Infinity;
  rects.forEach((r, i) => {
    if (!r || i === from) return;
    const dx = r.left + r.width / 2 - cx;
    const dy = r.top + r.height / 2 - cy;
    const [along, across] =
      key === 'ArrowRight'
        ? [dx, Math.abs(dy)]
        : key === 'ArrowLeft'
          ? [-dx, Math.abs(dy)]
          : key === 'ArrowDown'
            ? [dy, Math.abs(dx)]
            : [-dy, Math.abs(dx)];
    if (along <= 1) return;
    const score = along + 2 * across;
    if (score < bestScore) {
      bestScore = score;
      best = i;
    }
  });
  return best;
}

function menuItemsFor(
  manager: AddPropertyManager,
  create: (type: string) => Promise<PropertyLike | null>,
  onCreated?: (property: PropertyLike) => void,
): MenuItem[] {
  const render = createRawSnippet<[MenuCustomRenderArgs]>((args) => ({
    render: () => '<div class="kor-add-property-host"></div>',
    setup(node: Element) {
      const options = buildAddPropertyMenuOptions(manager, (type) => {
        void create(type).then((created) => {
          if (created) onCreated?.(created);
        });
      });
      const menu = mount(AddPropertyMenu, {
        target: node,
        props: { sections: addPropertyMenuSections(options), onclose: () => args().closePanel() },
      });
      return () => void unmount(menu);
    },
  }));
  return [{ type: 'custom', id: 'add-property-options', ariaLabel: 'Property types', render }];
}

/** The Add Property menu of a manager: one custom item that draws the sections of types. */
export function buildAddPropertyMenuItems(
  manager: AddPropertyManager,
  modals?: AddPropertyModals,
  onCreated?: (property: PropertyLike) => void,
): MenuItem[] {
  return menuItemsFor(manager, (type) => createPropertyFromType(manager, type, modals), onCreated);
}

/** The Add Property menu of a pane: a folder that is not yet a Workspace Folder becomes one first. */
export function buildAddPropertyMenuItemsForPane(
  pane: AddPropertyPane,
  modals?: AddPropertyModals,
  onCreated?: (property: PropertyLike) => void,
): MenuItem[] {
  return menuItemsFor(pane.workspace, (type) => createPropertyForPaneFromType(pane, type, modals), onCreated);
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
  const children = ADD_PROPERTY_MENU_TYPE_ORDER.filter((t) => addPropertyTypeAvailable(t)).map((type): AddPropertyCommand => {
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

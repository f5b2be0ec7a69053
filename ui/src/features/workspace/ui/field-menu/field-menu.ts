// The field menu: the menu of one field wherever it is shown (a Details column header, a property
// row's label, the metadata block). A workspace property offers its identity (name and icon), its
// configuration (options, relation, rollup or formula), its display format and its deletion; a
// metadata date field offers its "Display as" choices. Hosts add their own items in the middle.
import { createRawSnippet, mount, unmount, type Component } from 'svelte';
import type { MenuCustomRenderArgs, MenuItem } from 'ostrelan-ui';
import { SystemIcons } from 'ostrelan-ui/icons';
import { isDateDisplayAsId } from '$app_core/config/date-display-as-ids';
import { buildDateDisplayAsMenuItems } from '$features/workspace/formatting/date-display-as';
import { buildNumberDisplayAsMenuItems } from '$features/workspace/formatting/number-display-as';
import { readFileMetadataDisplayAsDefaults, writeFileMetadataDisplayAs } from '$features/metadata/metadata-display-as-config';
import type { PropertyDef } from '$features/workspace/manager/workspace-manager.svelte';
import type { FormulaEditorWorkspace } from '$features/workspace/formula/editor/open-formula-editor';
import { formulaOutputKind } from '$features/workspace/manager/formula-consumers';
import { editPropertyFlow } from '$features/workspace/ui/edit-property/edit-property-flow.svelte';
import {
  customNumberDisplayAsSubmenu,
  FieldMenuRelationEditor,
  FieldMenuRollupEditor,
  PropertyOptionsEditor,
  type ConfigEditorManager,
} from '$features/workspace/ui/config-editors';
import { openDeletePropertyFlow, type DeletePropertyManager } from '$features/workspace/ui/property-list/delete-property';
import PropertyIdentityEditor from './PropertyIdentityEditor.svelte';
import type { PropertyIdentityManager } from './property-identity-editor.svelte';

export type FieldMenuActionKind =
  'identity' | 'configure-options' | 'configure-relation' | 'configure-rollup' | 'edit-formula' | 'display-as-number' | 'display-as-date';

export type FieldMenuTarget =
  | { kind: 'property'; property: PropertyDef }
  | { kind: 'metadata'; id: string; fieldType: string }
  | { kind: string; [key: string]: unknown };

/** What the field menu uses of a pane's workspace manager. */
export interface FieldMenuManager extends PropertyIdentityManager {
  readonly properties: readonly PropertyDef[];
  readonly lastPropertyMutationError?: string | null;
  updateProperty(
    propertyId: string,
    patch: { displayName?: string; icon?: string | null; config?: Record<string, unknown> | null },
  ): Promise<boolean>;
  createProperty?(displayName: string, propertyType: string, config?: Record<string, unknown> | null): Promise<unknown | null>;
}

export interface FieldMenuOptions {
  target: FieldMenuTarget | null | undefined;
  /** Needed for property targets. */
  manager?: FieldMenuManager | null;
  /** Closes the hosting menu before an action that opens something else. */
  onClose?: () => void;
  omitActions?: readonly FieldMenuActionKind[];
}

/** A component mounted into a menu row: the component and its props. */
interface MountedRow {
  component: Component<never>;
  props: Record<string, unknown>;
}

type ConfigRow = (manager: FieldMenuManager, property: PropertyDef, args: MenuCustomRenderArgs) => MountedRow;

const optionsEditorRow: ConfigRow = (manager, property, args) => ({
  component: PropertyOptionsEditor as Component<never>,
  props: { property, manager, menuContext: args, autoFocus: false },
});
const relationEditorRow: ConfigRow = (manager, property) => ({
  component: FieldMenuRelationEditor as Component<never>,
  props: { propertyId: property.id, manager },
});
const rollupEditorRow: ConfigRow = (manager, property) => ({
  component: FieldMenuRollupEditor as Component<never>,
  props: { propertyId: property.id, manager },
});

const isMetadataTarget = (t: FieldMenuTarget): t is { kind: 'metadata'; id: string; fieldType: string } =>
  t.kind === 'metadata' && typeof t.id === 'string' && t.id !== '';

const isPropertyTarget = (t: FieldMenuTarget): t is { kind: 'property'; property: PropertyDef } =>
  t.kind === 'property' && !!t.property && typeof (t.property as PropertyDef).id === 'string';

const rollupOutputType = (p: PropertyDef) => (p.config as { rollupOutputType?: unknown } | null | undefined)?.rollupOutputType;

export function resolveFieldMenuActionKinds(target: FieldMenuTarget | null | undefined): FieldMenuActionKind[] {
  if (!target) return [];
  if (isMetadataTarget(target)) return target.fieldType === 'date' ? ['display-as-date'] : [];
  if (!isPropertyTarget(target)) return [];
  const p = target.property;
  const kinds: FieldMenuActionKind[] = ['identity'];
  switch (p.type) {
    case 'select':
    case 'multi-select':
    case 'tags':
    case 'status':
      kinds.push('configure-options');
      break;
    case 'relation':
      kinds.push('configure-relation');
      break;
    case 'rollup':
      kinds.push('configure-rollup');
      break;
    case 'formula':
      kinds.push('edit-formula');
      break;
  }
  const output = p.type === 'rollup' ? rollupOutputType(p) : p.type === 'formula' ? formulaOutputKind(p) : undefined;
  if (p.type === 'number' || (p.type === 'rollup' && output === 'number') || (p.type === 'formula' && output === 'number'))
    kinds.push('display-as-number');
  else if (
    p.type === 'date' ||
    p.type === 'calendar' ||
    (p.type === 'rollup' && output === 'date') ||
    (p.type === 'formula' && (output === 'date' || output === 'date-range'))
  )
    kinds.push('display-as-date');
  return kinds;
}

// ---- composition ---------------------------------------------------------------------------------

const isSeparator = (item: MenuItem) => item.type === 'separator';

/** Drops leading, doubled and trailing separators. */
export function normalizeFieldMenuItems(items: readonly MenuItem[]): MenuItem[] {
  const out: MenuItem[] = [];
  for (const item of items) {
    if (isSeparator(item) && (out.length === 0 || isSeparator(out[out.length - 1]))) continue;
    out.push(item);
  }
  while (out.length > 0 && isSeparator(out[out.length - 1])) out.pop();
  return out;
}

/** The field menu's own items, the host's surface items and the footer, one separator between non-empty sections. */
export function composeFieldMenuItems(primary: readonly MenuItem[], surface: readonly MenuItem[], footer: readonly MenuItem[]): MenuItem[] {
  const joined: MenuItem[] = [];
  for (const section of [primary, surface, footer].map(normalizeFieldMenuItems)) {
    if (section.length === 0) continue;
    if (joined.length > 0) joined.push({ type: 'separator' });
    joined.push(...section);
  }
  return normalizeFieldMenuItems(joined);
}

// ---- items ---------------------------------------------------------------------------------------

function mountedRow(className: string, make: (args: MenuCustomRenderArgs) => MountedRow) {
  return createRawSnippet((args: () => MenuCustomRenderArgs) => ({
    render: () => `<div class="${className}"></div>`,
    setup(node: Element) {
      const row = make(args());
      const instance = mount(row.component, { target: node, props: row.props as never });
      return () => void unmount(instance);
    },
  }));
}

function metadataDateDisplayAsItems(fieldId: string): MenuItem[] {
  const stored = readFileMetadataDisplayAsDefaults()[fieldId];
  const save = (choice: string | null) =>
    writeFileMetadataDisplayAs(fieldId, choice).catch((err: unknown) => console.error('Could not save the date format', err));
  return [
    {
      type: 'submenu',
      id: 'display-as-metadata',
      label: 'Display as',
      icon: 'ostrelan-mono:calendar',
      items: buildDateDisplayAsMenuItems(null, {
        selectedId: isDateDisplayAsId(stored) ? stored : null,
        includeTime: true,
        onSelect: (id) => void save(id),
        onClear: () => void save(null),
      }),
    },
  ];
}

/** The manager's definition at the moment of the action, else the one the menu was built with. */
function currentDefinition(manager: FieldMenuManager, built: PropertyDef): PropertyDef {
  return manager.properties.find((p) => p.id === built.id) ?? built;
}

function configOf(p: PropertyDef): Record<string, unknown> {
  return { ...((p.config as Record<string, unknown> | null | undefined) ?? {}) };
}

function writeDisplayAs(manager: FieldMenuManager, built: PropertyDef, displayAs: string | null): Promise<boolean> {
  const config = configOf(currentDefinition(manager, built));
  if (displayAs === null) delete config.displayAs;
  else config.displayAs = displayAs;
  return manager.updateProperty(built.id, { config }).catch(() => false);
}

function editorSubmenu(
  id: string,
  label: string,
  editorId: string,
  ariaLabel: string,
  icon: string,
  make: ConfigRow,
  manager: FieldMenuManager,
  property: PropertyDef,
): MenuItem[] {
  const render = mountedRow(`kor-field-menu__editor kor-field-menu__editor--${editorId}`, (args) =>
    make(manager, currentDefinition(manager, property), args),
  );
  return [{ type: 'submenu', id, label, icon, items: [{ type: 'custom', id: editorId, ariaLabel, render: render as never }] }];
}

function propertySections(
  options: FieldMenuOptions,
  property: PropertyDef,
  kinds: readonly FieldMenuActionKind[],
): { primary: MenuItem[]; footer: MenuItem[] } {
  const manager = options.manager;
  if (!manager) return { primary: [], footer: [] };
  const primary: MenuItem[] = [];
  for (const kind of kinds) {
    switch (kind) {
      case 'identity':
        primary.push({
          type: 'custom',
          id: 'property-identity',
          ariaLabel: 'Property identity',
          render: mountedRow('kor-field-menu__identity', () => ({
            component: PropertyIdentityEditor as Component<never>,
            props: { manager, property },
          })) as never,
        });
        break;
      case 'configure-options':
        primary.push(
          ...editorSubmenu(
            'configure-property',
            'Configure property',
            'configure-property-editor',
            'Property options',
            SystemIcons.fileCog,
            optionsEditorRow,
            manager,
            property,
          ),
        );
        break;
      case 'configure-relation':
        primary.push(
          ...editorSubmenu(
            'configure-relation',
            'Configure property',
            'configure-relation-editor',
            'Relation configuration',
            SystemIcons.fileCog,
            relationEditorRow,
            manager,
            property,
          ),
        );
        break;
      case 'configure-rollup':
        primary.push(
          ...editorSubmenu(
            'configure-rollup',
            'Configure rollup',
            'configure-rollup-editor',
            'Rollup configuration',
            SystemIcons.fileCog,
            rollupEditorRow,
            manager,
            property,
          ),
        );
        break;
      case 'edit-formula':
        primary.push({
          id: 'edit-formula',
          label: 'Edit formula',
          icon: 'ostrelan-mono:formula',
          action: () => {
            options.onClose?.();
            void editPropertyFlow.openFormulaEditor(manager as unknown as FormulaEditorWorkspace, currentDefinition(manager, property));
          },
        });
        break;
      case 'display-as-number': {
        const items = buildNumberDisplayAsMenuItems(configOf(currentDefinition(manager, property)), {
          onSelect: (id) => void writeDisplayAs(manager, property, id),
          customItem: customNumberDisplayAsSubmenu(manager as unknown as ConfigEditorManager, property.id),
        });
        primary.push({ type: 'submenu', id: 'display-as-property', label: 'Display as', icon: 'ostrelan-mono:number', items });
        break;
      }
      case 'display-as-date':
        primary.push({
          type: 'submenu',
          id: 'display-as-property',
          label: 'Display as',
          icon: 'ostrelan-mono:calendar',
          items: buildDateDisplayAsMenuItems(configOf(currentDefinition(manager, property)) as { displayAs?: string | null }, {
            includeTime: false,
            onSelect: (id) => void writeDisplayAs(manager, property, id),
          }),
        });
        break;
    }
  }
  const footer: MenuItem[] = [
    {
      id: 'delete-property',
      label: 'Delete property',
      icon: SystemIcons.delete,
      danger: true,
      action: () => {
        options.onClose?.();
        void openDeletePropertyFlow(manager as unknown as DeletePropertyManager, currentDefinition(manager, property) as never).catch(
          (err: unknown) => console.error('Could not delete the property', err),
        );
      },
    },
  ];
  return { primary, footer };
}

function sections(options: FieldMenuOptions): { primary: MenuItem[]; footer: MenuItem[] } {
  const { target } = options;
  const kinds = resolveFieldMenuActionKinds(target).filter((k) => !options.omitActions?.includes(k));
  if (!target) return { primary: [], footer: [] };
  if (isMetadataTarget(target))
    return { primary: kinds.includes('display-as-date') ? metadataDateDisplayAsItems(target.id) : [], footer: [] };
  if (isPropertyTarget(target)) return propertySections(options, target.property, kinds);
  return { primary: [], footer: [] };
}

export function buildFieldMenuItems(options: FieldMenuOptions): MenuItem[] {
  const { primary, footer } = sections(options);
  return composeFieldMenuItems(primary, [], footer);
}

/** The field menu with the host's own items between its items and its footer. */
export function buildComposedFieldMenuItems(options: FieldMenuOptions, surfaceItems: readonly MenuItem[]): MenuItem[] {
  const { primary, footer } = sections(options);
  return composeFieldMenuItems(primary, surfaceItems, footer);
}

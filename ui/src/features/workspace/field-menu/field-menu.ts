// The field menu: the menu of one field wherever it is shown (a column header, a property row, the
// metadata block). Metadata date fields offer their "Display as" choices; property targets are
// answered by the property editors when they join this menu.
import type { MenuItem } from 'ostrelan-ui';
import { buildDateDisplayAsMenuItems, isDateDisplayAsId } from '$features/workspace/display/date-display-as';
import { readFileMetadataDisplayAsDefaults, writeFileMetadataDisplayAs } from '$features/metadata/metadata-display-as-config';

export type FieldMenuActionKind =
  | 'identity'
  | 'configure-options'
  | 'configure-relation'
  | 'configure-rollup'
  | 'edit-formula'
  | 'display-as-number'
  | 'display-as-date';

export type FieldMenuTarget =
  | { kind: 'metadata'; id: string; fieldType: string }
  | { kind: string; [key: string]: unknown };

export interface FieldMenuOptions {
  target: FieldMenuTarget | null | undefined;
  onClose?: () => void;
  omitActions?: readonly FieldMenuActionKind[];
}

const isMetadataTarget = (t: FieldMenuTarget): t is { kind: 'metadata'; id: string; fieldType: string } =>
  t.kind === 'metadata' && typeof t.id === 'string' && t.id !== '';

export function resolveFieldMenuActionKinds(target: FieldMenuTarget | null | undefined): FieldMenuActionKind[] {
  if (!target) return [];
  if (isMetadataTarget(target)) return target.fieldType === 'date' ? ['display-as-date'] : [];
  return [];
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

export function buildFieldMenuItems(options: FieldMenuOptions): MenuItem[] {
  const { target } = options;
  const kinds = resolveFieldMenuActionKinds(target).filter((k) => !options.omitActions?.includes(k));
  if (!target || kinds.length === 0) return [];
  if (isMetadataTarget(target) && kinds.includes('display-as-date')) return metadataDateDisplayAsItems(target.id);
  return [];
}

// What a column is: the built-in facts of an entry, a Workspace Folder property ("prop_<id>") or a
// field of a metadata provider ("meta:<provider>:<field key>"), with label, widths, sort key, render
// kind and icon.
import type { MetadataProvider, MetadataSchemaField } from '$plugins/host/types';

export type ColumnRender = 'text' | 'size' | 'date' | 'number' | 'rating' | 'tags' | 'status' | 'select' | 'url' | 'boolean' | 'relation';

export interface ColumnDefinition {
  id: string;
  label: string;
  minWidth: number;
  defaultWidth: number;
  sortable: boolean;
  sortKey: string;
  render: ColumnRender;
  icon?: string;
  requiresCollection?: boolean;
  propertyId?: string;
  propertyType?: string;
  propertyConfig?: Record<string, unknown>;
  metadataProviderId?: string;
  metadataProviderName?: string;
  metadataFieldKey?: string;
  metadataFieldType?: MetadataSchemaField['type'];
  metadataFieldFormat?: string;
  metadataFieldRawKey?: string;
}

/** A property of the Workspace Folder the pane is in, as the columns see it. */
export interface WorkspacePropertyInfo {
  id: string;
  name: string;
  type: string;
  icon?: string;
  /** For formulas and rollups: the kind of value they give ("number", "date", "date-range", "boolean", "list", …). */
  outputKind?: string;
  config?: Record<string, unknown>;
}

export const PROPERTY_COLUMN_PREFIX = 'prop_';
export const METADATA_COLUMN_PREFIX = 'meta:';
export const BUILTIN_COLUMN_IDS = ['name', 'type', 'fileType', 'size', 'modified', 'created'] as const;
export type BuiltinColumnId = (typeof BUILTIN_COLUMN_IDS)[number];

export const BUILTIN_COLUMN_ICONS: Record<BuiltinColumnId, string> = {
  name: 'ostrelan-mono:name',
  type: 'ostrelan-mono:kind',
  fileType: 'ostrelan-mono:file-configure',
  size: 'ostrelan-mono:binary',
  modified: 'ostrelan-mono:calendar-pencil',
  created: 'ostrelan-mono:calendar-plus',
};

export const PROPERTY_TYPE_ICONS: Record<string, string> = {
  text: 'carbon:text-short-paragraph',
  select: 'ostrelan-mono:circle-chevron-down',
  'multi-select': 'ostrelan-mono:multi-select',
  tags: 'ostrelan-mono:tag',
  status: 'ostrelan-mono:status',
  rating: 'ostrelan-mono:star',
  url: 'ostrelan-mono:link',
  date: 'ostrelan-mono:calendar',
  calendar: 'ostrelan-mono:calendar-globe',
  time: 'ostrelan-mono:clock',
  number: 'ostrelan-mono:number',
  boolean: 'ostrelan-mono:checkbox',
  relation: 'ostrelan-mono:relation',
  rollup: 'ostrelan-mono:search',
  formula: 'ostrelan-mono:formula',
};
const OTHER_PROPERTY_ICON = 'ostrelan-mono:chevron-right';

const builtin = (id: BuiltinColumnId, label: string, minWidth: number, defaultWidth: number, render: ColumnRender): ColumnDefinition => ({
  id,
  label,
  minWidth,
  defaultWidth,
  sortable: true,
  sortKey: id,
  render,
  icon: BUILTIN_COLUMN_ICONS[id],
});

export const BUILTIN_COLUMNS: readonly ColumnDefinition[] = [
  builtin('name', 'Name', 120, 280, 'text'),
  builtin('type', 'Kind', 60, 100, 'text'),
  builtin('fileType', 'Format', 80, 120, 'text'),
  builtin('size', 'Size', 60, 80, 'size'),
  builtin('modified', 'Modified', 100, 140, 'date'),
  builtin('created', 'Created', 100, 140, 'date'),
];

const BUILTIN_BY_ID = new Map(BUILTIN_COLUMNS.map((d) => [d.id, d]));

export function builtinColumn(id: string): ColumnDefinition | undefined {
  return BUILTIN_BY_ID.get(id);
}

export const isBuiltinColumnId = (id: string): id is BuiltinColumnId => BUILTIN_BY_ID.has(id);

/** The property id of a "prop_" column, or null when nothing follows the prefix or the prefix is missing. */
export function parsePropertyColumnId(id: string): string | null {
  if (!id.startsWith(PROPERTY_COLUMN_PREFIX)) return null;
  const rest = id.slice(PROPERTY_COLUMN_PREFIX.length);
  return rest === '' ? null : rest;
}

/** Provider id and field key of a "meta:" column; the key may itself hold colons. */
export function parseMetadataColumnId(id: string): { providerId: string; fieldKey: string } | null {
  if (!id.startsWith(METADATA_COLUMN_PREFIX)) return null;
  const rest = id.slice(METADATA_COLUMN_PREFIX.length);
  const colon = rest.indexOf(':');
  if (colon <= 0 || colon === rest.length - 1) return null;
  return { providerId: rest.slice(0, colon), fieldKey: rest.slice(colon + 1) };
}

export const metadataColumnId = (providerId: string, fieldKey: string) => `${METADATA_COLUMN_PREFIX}${providerId}:${fieldKey}`;
export const propertyColumnId = (propertyId: string) => `${PROPERTY_COLUMN_PREFIX}${propertyId}`;

const PROPERTY_WIDTH: Record<string, number> = {
  text: 120,
  rating: 100,
  boolean: 70,
  number: 80,
  time: 120,
  select: 100,
  status: 100,
  'multi-select': 150,
  tags: 150,
  date: 120,
  calendar: 120,
  url: 150,
  relation: 220,
  rollup: 150,
  formula: 150,
};

function propertyRender(p: WorkspacePropertyInfo): ColumnRender {
  const out = p.outputKind;
  switch (p.type) {
    case 'text':
      return 'text';
    case 'rating':
      return 'rating';
    case 'boolean':
      return 'boolean';
    case 'number':
    case 'time':
      return 'number';
    case 'select':
      return 'select';
    case 'status':
      return 'status';
    case 'multi-select':
    case 'tags':
      return 'tags';
    case 'date':
    case 'calendar':
      return 'date';
    case 'url':
      return 'url';
    case 'relation':
      return 'relation';
    case 'rollup':
      return out === 'number' ? 'number' : out === 'date' ? 'date' : 'text';
    case 'formula':
      if (out === 'number') return 'number';
      if (out === 'date' || out === 'date-range') return 'date';
      if (out === 'boolean') return 'boolean';
      return 'text';
    default:
      return 'text';
  }
}

export function propertyColumnDefinition(p: WorkspacePropertyInfo): ColumnDefinition {
  const listOutput = (p.type === 'rollup' || p.type === 'formula') && p.outputKind === 'list';
  return {
    id: propertyColumnId(p.id),
    label: p.name,
    minWidth: 28,
    defaultWidth: PROPERTY_WIDTH[p.type] ?? 120,
    sortable: !listOutput,
    sortKey: p.id,
    render: propertyRender(p),
    icon: p.icon || PROPERTY_TYPE_ICONS[p.type] || OTHER_PROPERTY_ICON,
    requiresCollection: true,
    propertyId: p.id,
    propertyType: p.type,
    propertyConfig: p.config,
  };
}

export function metadataColumnDefinition(provider: Pick<MetadataProvider, 'id' | 'name'>, field: MetadataSchemaField): ColumnDefinition {
  const html = field.format === 'html';
  const render: ColumnRender = html
    ? 'text'
    : field.type === 'number'
      ? 'number'
      : field.type === 'date'
        ? 'date'
        : field.type === 'boolean'
          ? 'boolean'
          : 'text';
  const width = field.type === 'boolean' ? 70 : field.type === 'number' ? 80 : 120;
  const id = metadataColumnId(provider.id, field.key);
  return {
    id,
    label: field.label,
    minWidth: 50,
    defaultWidth: width,
    sortable: true,
    sortKey: id,
    render,
    icon: field.icon,
    metadataProviderId: provider.id,
    metadataProviderName: provider.name,
    metadataFieldKey: field.key,
    metadataFieldType: field.type,
    metadataFieldFormat: field.format,
    metadataFieldRawKey: field.rawKey,
  };
}

/** The icon a column shows: its own, else its property type's, else the built-in one; none for metadata without one. */
export function columnIcon(def: ColumnDefinition): string | undefined {
  if (def.icon) return def.icon;
  if (def.propertyType) return PROPERTY_TYPE_ICONS[def.propertyType] ?? OTHER_PROPERTY_ICON;
  if (isBuiltinColumnId(def.id)) return BUILTIN_COLUMN_ICONS[def.id];
  return undefined;
}

/** Whether a column holds dates (for the "Display as" submenu). */
export function isDateColumn(def: ColumnDefinition): boolean {
  return def.render === 'date' || def.propertyType === 'date' || def.propertyType === 'calendar' || def.metadataFieldType === 'date';
}

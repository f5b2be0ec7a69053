// What the arrangement editors (sort row, filter row, value input) decide without drawing: the field
// choices, the update a field change sends, the value a control shows and what it sends back.
import type { SortCriterion } from '../views/manager/sort.logic';
import { getDefaultOperator, type FilterConditionNode, type FilterPropertyDef, type SizeUnit } from '../views/manager/filter.logic';

/** One sort criterion list is the default when it is exactly "name" ascending. */
export function isDefaultSortConfiguration(criteria: readonly SortCriterion[]): boolean {
  return criteria.length === 1 && criteria[0].property === 'name' && criteria[0].order === 'asc';
}

export interface FieldChoice {
  value: string;
  label: string;
  icon?: string;
}

/** "meta:exif:focal_length" → "Focal Length (Metadata)"; a malformed id → "Unknown (Metadata)". */
export function metadataFallbackLabel(id: string): string {
  const rest = id.slice('meta:'.length);
  const i = rest.indexOf(':');
  if (i <= 0 || i === rest.length - 1) return 'Unknown (Metadata)';
  const key = rest.slice(i + 1);
  const words = key.replace(/[-_]+/g, ' ');
  const titled = words.replace(/(^|\s)(\S)/g, (_m, space: string, ch: string) => space + ch.toUpperCase());
  return `${titled} (Metadata)`;
}

export const BUILTIN_SORT_FIELDS: readonly FieldChoice[] = [
  { value: 'name', label: 'Name' },
  { value: 'extension', label: 'Extension' },
  { value: 'size', label: 'Size' },
  { value: 'created', label: 'Created' },
  { value: 'modified', label: 'Modified' },
  { value: 'type', label: 'Kind' },
];

export interface SortFieldSources {
  workspaceProperties?: readonly { id: string; name?: string }[];
  metadataColumns?: readonly { id: string; label: string }[];
  iconFor?(id: string): string | undefined;
}

/** The sort row's field picker; a metadata field no longer among them is added with a readable label. */
export function sortFieldChoices(src: SortFieldSources, current: string): FieldChoice[] {
  const out: FieldChoice[] = BUILTIN_SORT_FIELDS.map((f) => ({ ...f, icon: src.iconFor?.(f.value) }));
  for (const p of src.workspaceProperties ?? []) out.push({ value: p.id, label: p.name ?? p.id, icon: src.iconFor?.(p.id) });
  for (const c of src.metadataColumns ?? [])
    if (c.id.startsWith('meta:')) out.push({ value: c.id, label: c.label, icon: src.iconFor?.(c.id) });
  if (!out.some((c) => c.value === current) && current.startsWith('meta:'))
    out.push({ value: current, label: metadataFallbackLabel(current), icon: src.iconFor?.(current) });
  return out;
}

const ADD_SORT_ORDER = ['name', 'size', 'created', 'modified', 'extension', 'type'];

/** What "Add sort" appends: the first field not used yet ("name" when all are, which adding refuses). */
export function nextSortProperty(criteria: readonly SortCriterion[], workspacePropertyIds: readonly string[] = []): string {
  const used = new Set(criteria.map((c) => c.property));
  return [...ADD_SORT_ORDER, ...workspacePropertyIds].find((p) => !used.has(p)) ?? 'name';
}

export type ConditionPatch = Partial<Omit<FilterConditionNode, 'type' | 'id'>>;

/** The one update a filter row sends when its field changes. */
export function fieldChangePatch(property: string, type: string): ConditionPatch {
  const patch: ConditionPatch = {
    property,
    operator: getDefaultOperator(type),
    value: undefined,
    sizeUnit: property === 'size' ? 'MB' : undefined,
  };
  if (type === 'boolean') patch.value = true;
  if (type === 'rating') patch.value = 1;
  return patch;
}

/** The type of a field for the operator picker: a field not among the entries counts as text. */
export function fieldType(defs: readonly FilterPropertyDef[], property: string): string {
  return defs.find((d) => d.id === property)?.type ?? 'text';
}

export interface ValueOption {
  id: string;
  value: string;
  sortOrder: number;
}

/** The value options of a field: the workspace property's when it has any, else the entry's own. */
export function valueOptionsFor(
  def: FilterPropertyDef | undefined,
  workspaceOptions: readonly { id: string; value: string; sortOrder?: number }[] | undefined,
): ValueOption[] {
  if (workspaceOptions && workspaceOptions.length > 0)
    return workspaceOptions.map((o, i) => ({ id: o.id, value: o.value, sortOrder: o.sortOrder ?? i }));
  return (def?.options ?? []).map((o, i) => ({ id: o.id, value: o.value, sortOrder: i }));
}

/** The operators that take no value. */
export function operatorTakesValue(operator: string): boolean {
  return operator !== 'is_empty' && operator !== 'is_not_empty';
}

export type ValueControl =
  'none' | 'text' | 'number' | 'date' | 'dynamic-enum' | 'option-picker' | 'tag-picker' | 'boolean' | 'rating' | 'plain-picker';

/** The control a value input draws for a type and operator. */
export function valueControlFor(type: string, operator: string, hasOptions: boolean): ValueControl {
  if (!operatorTakesValue(operator)) return 'none';
  switch (type) {
    case 'text':
    case 'array':
      return 'text';
    case 'number':
      return 'number';
    case 'date':
      return 'date';
    case 'dynamic-enum':
      return 'dynamic-enum';
    case 'select':
    case 'status':
      return hasOptions ? 'option-picker' : 'plain-picker';
    case 'tags':
    case 'multi-select':
      return hasOptions ? 'tag-picker' : 'text';
    case 'boolean':
      return 'boolean';
    case 'rating':
      return 'rating';
    default:
      return 'text';
  }
}

/** The text a text box shows: a text, or a number as text; else empty. */
export function shownText(value: unknown): string {
  if (typeof value === 'string') return value;
  if (typeof value === 'number' && Number.isFinite(value)) return String(value);
  return '';
}

export function shownNumber(value: unknown): number {
  return typeof value === 'number' && Number.isFinite(value) ? value : 0;
}

export function shownDate(value: unknown): Date | null {
  return typeof value === 'number' && value > 0 ? new Date(value) : null;
}

export function shownRating(value: unknown): number {
  return typeof value === 'number' && value > 0 ? value : 1;
}

/** The value a text box sends: an empty text sends no value. */
export function textToValue(text: string): string | undefined {
  return text === '' ? undefined : text;
}

export const SIZE_UNIT_CHOICES: readonly SizeUnit[] = ['B', 'KB', 'MB', 'GB'];

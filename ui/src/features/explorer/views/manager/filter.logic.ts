// The filter tree of a pane and how it judges an entry: the node shapes, the operators of each field
// type, the normalisation of stored trees (older flat lists, retired operators), the value a condition
// reads from an entry, the operators themselves, the fields the picker offers and the value choices of
// enumerated fields. Pure functions over plain data; the filter service holds the state.
//
// Every operator is a plain comparison (equality, substring, prefix, suffix, order): no pattern
// language is compiled from user text, so evaluation stays linear in the length of the names.
import type { FileEntry } from '$app_core/directory-runtime/types';
import { isMediaFile } from '$shared/file-types/mime';
import { uuidv4 } from '$shared/utils/uuid';
import {
  compareText,
  entryExtension,
  entryKind,
  parseMetadataFieldId,
  type MetadataValueSource,
  type WorkspacePropertyInfo,
  type WorkspaceValueSource,
} from './sort.logic';

export type FilterLogic = 'and' | 'or';
export type SizeUnit = 'B' | 'KB' | 'MB' | 'GB';
export type FilterValue = string | number | boolean | string[];

export interface FilterConditionNode {
  type: 'condition';
  id: string;
  property: string;
  operator: string;
  value?: FilterValue;
  sizeUnit?: SizeUnit;
}

export interface FilterSubGroupNode {
  type: 'group';
  id: string;
  logic: FilterLogic;
  children: FilterNode[];
}

export type FilterNode = FilterConditionNode | FilterSubGroupNode;

/** The root of a tree: no id. */
export interface FilterTree {
  logic: FilterLogic;
  children: FilterNode[];
}

export type FilterPropertyType =
  'text' | 'number' | 'rating' | 'date' | 'select' | 'status' | 'dynamic-enum' | 'boolean' | 'multi-select' | 'tags' | 'array';

/** One entry of the field picker. */
export interface FilterPropertyDef {
  id: string;
  type: FilterPropertyType | string;
  label: string;
  icon?: string;
  options?: { id: string; value: string }[];
}

export interface FilterOperatorDef {
  value: string;
  label: string;
}

const op = (value: string, label: string): FilterOperatorDef => ({ value, label });
const EMPTY_OPS = [op('is_empty', 'is empty'), op('is_not_empty', 'is not empty')];
const TEXT_OPS = [
  op('contains', 'contains'),
  op('not_contains', 'does not contain'),
  op('equals', 'is'),
  op('not_equals', 'is not'),
  op('starts_with', 'starts with'),
  op('ends_with', 'ends with'),
  ...EMPTY_OPS,
];
const NUMBER_OPS = [op('eq', '='), op('neq', '≠'), op('lt', '<'), op('gt', '>'), op('lte', '≤'), op('gte', '≥'), ...EMPTY_OPS];
const DATE_OPS = [
  op('is', 'is'),
  op('is_not', 'is not'),
  op('is_before', 'is before'),
  op('is_after', 'is after'),
  op('is_on_or_before', 'is on or before'),
  op('is_on_or_after', 'is on or after'),
  ...EMPTY_OPS,
];
const CHOICE_OPS = [op('is', 'is'), op('is_not', 'is not'), ...EMPTY_OPS];
const LIST_OPS = [op('contains', 'contains'), op('not_contains', 'does not contain'), ...EMPTY_OPS];

export const FILTER_OPERATORS_BY_TYPE: Readonly<Record<string, readonly FilterOperatorDef[]>> = Object.freeze({
  text: TEXT_OPS,
  number: NUMBER_OPS,
  rating: NUMBER_OPS,
  date: DATE_OPS,
  select: CHOICE_OPS,
  status: CHOICE_OPS,
  'dynamic-enum': CHOICE_OPS,
  boolean: CHOICE_OPS,
  'multi-select': LIST_OPS,
  tags: LIST_OPS,
  array: LIST_OPS,
});

/** The operators of a type, in menu order; a type without its own list uses the text list. */
export function getOperatorsForType(type: string): readonly FilterOperatorDef[] {
  return FILTER_OPERATORS_BY_TYPE[type] ?? TEXT_OPS;
}

export function getDefaultOperator(type: string): string {
  return getOperatorsForType(type)[0].value;
}

export const SIZE_UNITS: readonly SizeUnit[] = ['B', 'KB', 'MB', 'GB'];
const SIZE_FACTORS: Record<SizeUnit, number> = { B: 1, KB: 1024, MB: 1024 ** 2, GB: 1024 ** 3 };

export function emptyFilterTree(): FilterTree {
  return { logic: 'and', children: [] };
}

// --- normalising -------------------------------------------------------------------------------------

function isRecord(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

function readLogic(v: unknown): FilterLogic {
  return v === 'or' ? 'or' : 'and';
}

function isFilterValue(v: unknown): v is FilterValue {
  if (typeof v === 'string' || typeof v === 'boolean') return true;
  if (typeof v === 'number') return Number.isFinite(v);
  return Array.isArray(v) && v.every((x) => typeof x === 'string');
}

function normalizeChildren(o: Record<string, unknown>): FilterNode[] {
  const raw = Array.isArray(o.children) ? o.children : Array.isArray(o.conditions) ? o.conditions : [];
  const out: FilterNode[] = [];
  for (const n of raw) {
    const node = normalizeNode(n);
    if (node) out.push(node);
  }
  return out;
}

function normalizeNode(n: unknown): FilterNode | null {
  if (!isRecord(n)) return null;
  if (n.type === 'group') {
    return {
      type: 'group',
      id: typeof n.id === 'string' && n.id !== '' ? n.id : uuidv4(),
      logic: readLogic(n.logic),
      children: normalizeChildren(n),
    };
  }
  if (n.type !== 'condition' && typeof n.property !== 'string') return null;
  if (typeof n.property !== 'string' || n.property === '') return null;
  const c: FilterConditionNode = {
    type: 'condition',
    id: typeof n.id === 'string' && n.id !== '' ? n.id : uuidv4(),
    property: n.property,
    operator: typeof n.operator === 'string' && n.operator !== '' ? n.operator : 'contains',
  };
  if (isFilterValue(n.value)) c.value = Array.isArray(n.value) ? [...n.value] : n.value;
  if (typeof n.sizeUnit === 'string' && (SIZE_UNITS as readonly string[]).includes(n.sizeUnit)) c.sizeUnit = n.sizeUnit as SizeUnit;
  if (c.operator === 'is_true') {
    c.operator = 'is';
    c.value = true;
  } else if (c.operator === 'is_false') {
    c.operator = 'is_not';
    c.value = true;
  }
  return c;
}

/** A stored tree (saved view, snapshot, configured default) in its current form; anything else is the empty tree. */
export function normalizeFilterTree(raw: unknown): FilterTree {
  if (!isRecord(raw)) return emptyFilterTree();
  return { logic: readLogic(raw.logic), children: normalizeChildren(raw) };
}

/** A condition given in parts (the editor's, a caller's) in its stored form. */
export function normalizeCondition(raw: Partial<FilterConditionNode> & { property: string }): FilterConditionNode | null {
  const n = normalizeNode({ ...raw, type: 'condition' });
  return n && n.type === 'condition' ? n : null;
}

// --- walking -----------------------------------------------------------------------------------------

/** Every condition of the tree, depth first, in order. */
export function collectConditions(group: { children: readonly FilterNode[] }, out: FilterConditionNode[] = []): FilterConditionNode[] {
  for (const child of group.children) {
    if (child.type === 'group') collectConditions(child, out);
    else out.push(child);
  }
  return out;
}

/** The group with that id (null for the root) and the path to it; undefined when absent. */
export function findGroup(tree: FilterTree, groupId: string | null | undefined): FilterTree | FilterSubGroupNode | undefined {
  if (groupId === null || groupId === undefined) return tree;
  const walk = (g: { children: FilterNode[] }): FilterSubGroupNode | undefined => {
    for (const c of g.children) {
      if (c.type !== 'group') continue;
      if (c.id === groupId) return c;
      const inner = walk(c);
      if (inner) return inner;
    }
    return undefined;
  };
  return walk(tree);
}

/** A deep copy with every sub-group's children mapped by `fn` (bottom-up). */
export function mapGroups(tree: FilterTree, fn: (children: FilterNode[], groupId: string | null) => FilterNode[]): FilterTree {
  const rec = (children: FilterNode[], id: string | null): FilterNode[] => {
    const mapped = children.map((c) => (c.type === 'group' ? { ...c, children: rec(c.children, c.id) } : { ...c }));
    return fn(mapped, id);
  };
  return { logic: tree.logic, children: rec(tree.children, null) };
}

/** Removes every sub-group that holds nothing, at any depth (a group emptied by that goes too). */
export function pruneEmptyGroups(tree: FilterTree): FilterTree {
  return mapGroups(tree, (children) => children.filter((c) => c.type !== 'group' || c.children.length > 0));
}

// --- values ------------------------------------------------------------------------------------------

/** A condition fails outright (a formula whose value is still being computed). */
const FAIL = Symbol('fail');
type Read = unknown | typeof FAIL;

export interface FilterEvalContext {
  metadata?: MetadataValueSource | null;
  /** Present only inside a Workspace Folder. */
  workspace?: WorkspaceValueSource | null;
}

const isAbsent = (v: unknown) => v === undefined || v === null;

/** A date-only text ("2024-05-01") is that local day; other texts as the engine reads them. */
function parseDate(v: unknown): number | undefined {
  if (typeof v === 'number') return Number.isFinite(v) ? v : undefined;
  if (v instanceof Date) return Number.isFinite(v.getTime()) ? v.getTime() : undefined;
  if (isRecord(v) && 'start' in v) return parseDate(v.start);
  if (typeof v !== 'string' || v.trim() === '') return undefined;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(v.trim());
  if (m) return new Date(Number(m[1]), Number(m[2]) - 1, Number(m[3])).getTime();
  const t = new Date(v).getTime();
  return Number.isFinite(t) ? t : undefined;
}

function readMetadata(file: FileEntry, property: string, meta: MetadataValueSource | null | undefined): Read {
  const id = parseMetadataFieldId(property);
  if (!meta || !id) return undefined;
  const v = meta.value(file, id.providerId, id.key);
  if (isAbsent(v)) return undefined;
  switch (meta.fieldType(id.providerId, id.key)) {
    case 'number': {
      const n = typeof v === 'number' ? v : Number(v);
      return Number.isFinite(n) ? n : undefined;
    }
    case 'boolean':
      return v === true;
    case 'date':
      return typeof v === 'number' ? v : parseDate(v);
    case 'array':
      return Array.isArray(v) ? v.map((x) => String(x)) : [String(v)];
    default:
      return String(v);
  }
}

function readWorkspace(file: FileEntry, prop: WorkspacePropertyInfo, ws: WorkspaceValueSource): Read {
  const cell = ws.cell(file, prop.id);
  if (prop.type === 'formula' && cell && cell.state !== undefined && cell.state !== 'ready') return FAIL;
  if (!cell) return undefined;
  const v = cell.value;
  switch (prop.type) {
    case 'number':
    case 'time':
    case 'rating':
      return isAbsent(v) ? undefined : Number.isFinite(Number(v)) ? Number(v) : undefined;
    case 'date':
    case 'calendar':
      return parseDate(v);
    case 'rollup':
      if (prop.outputKind === 'date') return parseDate(v);
      return isAbsent(v) || !Number.isFinite(Number(v)) ? undefined : Number(v);
    case 'formula':
      if (isAbsent(v)) return undefined;
      switch (prop.outputKind) {
        case 'number':
          return Number.isFinite(Number(v)) ? Number(v) : undefined;
        case 'date':
        case 'date-range':
          return parseDate(v);
        case 'boolean':
          return v === true;
        default:
          return String(v);
      }
    case 'boolean':
      return v === true;
    case 'multi-select':
    case 'tags':
      return Array.isArray(v) ? v.map((x) => String(x)) : [];
    default:
      return isAbsent(v) ? undefined : String(v);
  }
}

/** The value a condition on `property` reads from an entry (undefined: absent). */
export function readFilterValue(file: FileEntry, property: string, ctx: FilterEvalContext = {}): Read {
  switch (property) {
    case 'name':
      return file.name;
    case 'extension':
      return entryExtension(file);
    case 'type':
      return entryKind(file);
    case 'size':
      return file.size ?? undefined;
    case 'created':
      return file.created ?? undefined;
    case 'modified':
      return file.modified ?? undefined;
  }
  if (property.startsWith('meta:')) return readMetadata(file, property, ctx.metadata);
  const ws = ctx.workspace;
  const prop = ws?.property(property);
  if (!ws || !prop) return undefined;
  return readWorkspace(file, prop, ws);
}

// --- operators ---------------------------------------------------------------------------------------

function startOfLocalDay(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getFullYear(), d.getMonth(), d.getDate()).getTime();
}

const DATE_OPERATORS = new Set(['is', 'is_not', 'is_before', 'is_after', 'is_on_or_before', 'is_on_or_after']);

// An entry without a value fails a condition that asks for something and passes one that rules a value out.
const POSITIVE_OPERATORS = new Set([
  'is',
  'equals',
  'contains',
  'starts_with',
  'ends_with',
  'eq',
  'lt',
  'gt',
  'lte',
  'gte',
  'is_before',
  'is_after',
  'is_on_or_before',
  'is_on_or_after',
]);
const NEGATIVE_OPERATORS = new Set(['is_not', 'not_equals', 'not_contains', 'neq']);

/** A condition value that asks for something: not absent, not the empty text, not an empty list. */
const hasConditionValue = (c: unknown) => !isAbsent(c) && c !== '' && !(Array.isArray(c) && c.length === 0);

/** One operator on an entry's value `v` and the condition's value `c`. */
export function applyFilterOperator(operator: string, v: unknown, c: unknown): boolean {
  if (operator === 'is_empty' || operator === 'is_not_empty') {
    const empty = isAbsent(v) || (typeof v === 'string' && v.trim() === '') || (Array.isArray(v) && v.length === 0);
    if (operator === 'is_empty') return empty;
    return !empty;
  }
  if (operator === 'is_true') return v === true;
  if (operator === 'is_false') return v === false || isAbsent(v);
  if ((operator === 'is' || operator === 'is_not') && typeof c === 'boolean') {
    if (operator === 'is') return c ? v === true : v === false;
    return c ? v !== true : v !== false;
  }
  if (isAbsent(v) && hasConditionValue(c)) {
    if (POSITIVE_OPERATORS.has(operator)) return false;
    if (NEGATIVE_OPERATORS.has(operator)) return true;
  }
  if (typeof v === 'string' && typeof c === 'string') {
    const a = v.toLowerCase();
    const b = c.toLowerCase();
    switch (operator) {
      case 'contains':
        return a.includes(b);
      case 'not_contains':
        return !a.includes(b);
      case 'equals':
      case 'is':
        return a === b;
      case 'not_equals':
      case 'is_not':
        return a !== b;
      case 'starts_with':
        return a.startsWith(b);
      case 'ends_with':
        return a.endsWith(b);
    }
  }
  if (typeof v === 'number' && typeof c === 'number') {
    switch (operator) {
      case 'eq':
        return v === c;
      case 'neq':
        return v !== c;
      case 'lt':
        return v < c;
      case 'gt':
        return v > c;
      case 'lte':
        return v <= c;
      case 'gte':
        return v >= c;
    }
    if (DATE_OPERATORS.has(operator)) {
      const a = startOfLocalDay(v);
      const b = startOfLocalDay(c);
      switch (operator) {
        case 'is':
          return a === b;
        case 'is_not':
          return a !== b;
        case 'is_before':
          return a < b;
        case 'is_after':
          return a > b;
        case 'is_on_or_before':
          return a <= b;
        case 'is_on_or_after':
          return a >= b;
      }
    }
  }
  if (Array.isArray(v) && typeof c === 'string') {
    const b = c.toLowerCase();
    const has = v.some((x) => String(x).toLowerCase() === b);
    if (operator === 'contains') return has;
    if (operator === 'not_contains') return !has;
  }
  // A condition without a value, or an operator that does not fit the value's type, lets everything pass.
  return true;
}

/** The condition's value in the terms of the entry's value (sizes in bytes). */
function conditionValue(cond: FilterConditionNode): unknown {
  if (cond.property === 'size' && typeof cond.value === 'number') return cond.value * SIZE_FACTORS[cond.sizeUnit ?? 'MB'];
  return cond.value;
}

export function conditionAccepts(cond: FilterConditionNode, file: FileEntry, ctx: FilterEvalContext = {}): boolean {
  const v = readFilterValue(file, cond.property, ctx);
  if (v === FAIL) return false;
  return applyFilterOperator(cond.operator, v, conditionValue(cond));
}

/** A group without children accepts everything; else "and" needs every child, "or" one. */
export function groupAccepts(
  group: { logic: FilterLogic; children: readonly FilterNode[] },
  file: FileEntry,
  ctx: FilterEvalContext = {},
): boolean {
  if (group.children.length === 0) return true;
  const test = (n: FilterNode) => (n.type === 'group' ? groupAccepts(n, file, ctx) : conditionAccepts(n, file, ctx));
  return group.logic === 'or' ? group.children.some(test) : group.children.every(test);
}

/** Images, videos and audio: what the flatten scope shows. */
export function isMediaEntry(file: Pick<FileEntry, 'name' | 'is_dir'>): boolean {
  return !file.is_dir && isMediaFile(file.name);
}

// --- the field picker --------------------------------------------------------------------------------

export const BUILTIN_FILTER_PROPERTIES: readonly FilterPropertyDef[] = Object.freeze([
  { id: 'name', type: 'text', label: 'Name' },
  { id: 'extension', type: 'dynamic-enum', label: 'Extension' },
  { id: 'type', type: 'dynamic-enum', label: 'Kind' },
  { id: 'size', type: 'number', label: 'Size' },
  { id: 'created', type: 'date', label: 'Created' },
  { id: 'modified', type: 'date', label: 'Modified' },
]);

function metadataFilterType(fieldType: string | undefined): FilterPropertyType {
  switch (fieldType) {
    case 'number':
    case 'date':
    case 'boolean':
    case 'array':
    case 'dynamic-enum':
      return fieldType;
    default:
      return 'text';
  }
}

/** The filter type of a workspace property, or null for what cannot be filtered. */
export function workspaceFilterType(p: WorkspacePropertyInfo): FilterPropertyType | null {
  switch (p.type) {
    case 'relation':
      return null;
    case 'number':
    case 'time':
      return 'number';
    case 'date':
    case 'calendar':
      return 'date';
    case 'select':
    case 'status':
    case 'multi-select':
    case 'tags':
    case 'boolean':
    case 'rating':
      return p.type;
    case 'url':
      return 'text';
    case 'rollup':
      if (p.outputKind === 'list') return null;
      return p.outputKind === 'date' ? 'date' : 'number';
    case 'formula': {
      const kind = p.outputKind ?? 'unknown';
      if (kind === 'list' || kind === 'unknown' || kind === '') return null;
      if (kind === 'number') return 'number';
      if (kind === 'date' || kind === 'date-range') return 'date';
      if (kind === 'boolean') return 'boolean';
      return 'text';
    }
    default:
      return 'text';
  }
}

/** A metadata column of the pane, as the picker needs it. */
export interface FilterMetadataColumn {
  id: string;
  label: string;
  icon?: string;
  providerId: string;
  providerName?: string;
  fieldKey: string;
}

/** A registered metadata provider with its schema. */
export interface FilterMetadataProvider {
  id: string;
  name?: string;
  schema?: { fields: { key: string; label?: string; type?: string; icon?: string }[] };
}

export interface FilterPropertySources {
  /** The metadata columns currently defined for the pane. */
  metadataColumns?: readonly FilterMetadataColumn[];
  /** The registered metadata providers (their schemas tell whether a column's field still exists). */
  providers?: readonly FilterMetadataProvider[];
  /** The folder's properties, inside a Workspace Folder. */
  workspaceProperties?: readonly WorkspacePropertyInfo[];
  /** Icons of the picker entries by field id. */
  iconFor?(id: string): string | undefined;
}

/** The field picker entries, in picker order, with unique labels. */
export function buildFilterProperties(src: FilterPropertySources, allMetadata = false): FilterPropertyDef[] {
  type Entry = FilterPropertyDef & { suffix: string };
  const out: Entry[] = BUILTIN_FILTER_PROPERTIES.map((p) => ({ ...p, icon: src.iconFor?.(p.id), suffix: p.id }));
  const providers = new Map((src.providers ?? []).map((p) => [p.id, p]));
  const seen = new Set(out.map((e) => e.id));
  for (const col of src.metadataColumns ?? []) {
    const provider = providers.get(col.providerId);
    const field = provider?.schema?.fields.find((f) => f.key === col.fieldKey);
    if (!field || seen.has(col.id)) continue;
    seen.add(col.id);
    out.push({
      id: col.id,
      type: metadataFilterType(field.type),
      label: col.label,
      icon: col.icon ?? field.icon,
      suffix: provider?.name || col.providerId,
    });
  }
  if (allMetadata) {
    for (const provider of src.providers ?? []) {
      for (const field of provider.schema?.fields ?? []) {
        const id = `meta:${provider.id}:${field.key}`;
        if (seen.has(id)) continue;
        seen.add(id);
        out.push({
          id,
          type: metadataFilterType(field.type),
          label: field.label || field.key,
          icon: field.icon,
          suffix: provider.name || provider.id,
        });
      }
    }
  }
  for (const p of src.workspaceProperties ?? []) {
    const type = workspaceFilterType(p);
    if (!type || seen.has(p.id)) continue;
    seen.add(p.id);
    const options = p.options?.map((o) => ({ id: o.id, value: o.value }));
    out.push({ id: p.id, type, label: p.name ?? p.id, icon: p.icon ?? src.iconFor?.(p.id), suffix: p.id, ...(options ? { options } : {}) });
  }
  const counts = new Map<string, number>();
  for (const e of out) counts.set(e.label, (counts.get(e.label) ?? 0) + 1);
  const labels = out.map((e) => ((counts.get(e.label) ?? 0) > 1 ? `${e.label} (${e.suffix})` : e.label));
  const taken = new Map<string, number>();
  for (const l of labels) taken.set(l, (taken.get(l) ?? 0) + 1);
  return out.map(({ suffix: _suffix, ...e }, i) => {
    let label = labels[i];
    if ((taken.get(label) ?? 0) > 1 && !label.endsWith(`(${e.id})`)) label = `${e.label} (${e.id})`;
    return { ...e, label };
  });
}

// --- enumerated values -------------------------------------------------------------------------------

export interface FilterValueChoice {
  value: string;
  label: string;
}

const byCodeUnits = (a: string, b: string) => (a < b ? -1 : a > b ? 1 : 0);

/** What the value choices of a metadata dynamic-enum field read. */
export interface DynamicOptionSources {
  metadata?: MetadataValueSource | null;
  /** The provider's own value list, when it offers one. */
  providerValues?(providerId: string, fieldKey: string): { value: string; label?: string }[] | null | undefined;
}

/** The value choices of a dynamic-enum field over a listing. */
export function dynamicFilterOptions(files: readonly FileEntry[], property: string, src: DynamicOptionSources = {}): FilterValueChoice[] {
  const listed = files.filter((f) => f.name !== '..');
  if (property === 'extension') {
    const set = new Set<string>();
    for (const f of listed) {
      if (f.is_dir) continue;
      const ext = entryExtension(f);
      if (ext) set.add(ext);
    }
    return [...set].sort(byCodeUnits).map((value) => ({ value, label: value }));
  }
  if (property === 'type') {
    const set = new Set(listed.map((f) => entryKind(f)));
    return [...set].sort(byCodeUnits).map((value) => ({ value, label: value }));
  }
  const id = parseMetadataFieldId(property);
  if (!id || src.metadata?.fieldType(id.providerId, id.key) !== 'dynamic-enum') return [];
  const own = src.providerValues?.(id.providerId, id.key);
  if (own && own.length > 0) return own.map((o) => ({ value: o.value, label: o.label ?? o.value }));
  const set = new Set<string>();
  for (const f of listed) {
    if (f.is_dir) continue;
    const v = src.metadata.value(f, id.providerId, id.key);
    for (const x of Array.isArray(v) ? v : [v]) {
      if (isAbsent(x)) continue;
      const text = String(x);
      if (text.trim() !== '') set.add(text);
    }
  }
  return [...set].sort(compareText).map((value) => ({ value, label: value }));
}

// The order of a pane's entries: multi-level criteria over the field ids the views share ("name",
// "size", "created", "modified", "type", "extension", "fileType", "meta:{provider}:{key}" and the
// workspace property ids), folders first when the setting says so, ".." before everything, and the
// names as the tie-break. Pure functions: the services and the benchmark use the same comparator.
import type { FileEntry } from '$app_core/directory-runtime/types';
import type { SortCriterion, SortOrder } from '$app_core/config/config-document';
import { getFileKind, MIME_MAP } from '$shared/file-types/mime';

export type { SortCriterion, SortOrder };

export const DEFAULT_SORT_CRITERION: Readonly<SortCriterion> = Object.freeze({ property: 'name', order: 'asc' });

export function defaultSortCriteria(): SortCriterion[] {
  return [{ ...DEFAULT_SORT_CRITERION }];
}

/**
 * Names are compared by the user's locale at its default strength (base letters, then accents, then
 * case). Runs of digits are compared as text, so "file10" sorts before "file2"; flip this switch to
 * order them by their numeric value instead.
 */
export const NAME_COLLATION_NUMERIC = false;

const collator = new Intl.Collator(undefined, { usage: 'sort', numeric: NAME_COLLATION_NUMERIC });

// Printable ASCII compares by a table of the collator's own primary weights: the first differing
// primary weight decides, and equal primaries with different characters are a case pair (lower case
// first). Anything else, or a locale whose rules the table does not reproduce, goes to the collator.
const PRIMARY = new Uint8Array(128);
let asciiTableValid = false;

function buildPrimaryTable(): void {
  const base = new Intl.Collator(undefined, { usage: 'sort', sensitivity: 'base', numeric: NAME_COLLATION_NUMERIC });
  const chars: string[] = [];
  for (let c = 0x20; c < 0x7f; c++) chars.push(String.fromCharCode(c));
  chars.sort(base.compare);
  let rank = 1;
  for (let i = 0; i < chars.length; i++) {
    if (i > 0 && base.compare(chars[i - 1], chars[i]) !== 0) rank++;
    PRIMARY[chars[i].charCodeAt(0)] = rank;
  }
}

function compareAscii(a: string, b: string): number {
  const n = a.length < b.length ? a.length : b.length;
  let tertiary = 0;
  for (let i = 0; i < n; i++) {
    const x = a.charCodeAt(i);
    const y = b.charCodeAt(i);
    if (x === y) continue;
    if (x < 0x20 || x > 0x7e || y < 0x20 || y > 0x7e) return collator.compare(a, b);
    const p = PRIMARY[x] - PRIMARY[y];
    if (p !== 0) return p < 0 ? -1 : 1;
    if (tertiary === 0) tertiary = x > y ? -1 : 1;
  }
  if (a.length !== b.length) {
    const longer = a.length > b.length ? a : b;
    for (let i = n; i < longer.length; i++) {
      const x = longer.charCodeAt(i);
      if (x < 0x20 || x > 0x7e) return collator.compare(a, b);
    }
    return a.length < b.length ? -1 : 1;
  }
  return tertiary;
}

/** Checks the table against the collator on every one- and two-letter text (contractions, case rules). */
function verifyPrimaryTable(): boolean {
  const alphabet: string[] = [];
  for (let c = 0x20; c < 0x7f; c++) alphabet.push(String.fromCharCode(c));
  const letters = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_.'.split('');
  const probe = [...alphabet];
  for (const x of letters) for (const y of letters) probe.push(x + y);
  const byCollator = [...probe].sort(collator.compare);
  const byTable = [...probe].sort(compareAscii);
  for (let i = 0; i < probe.length; i++) {
    if (byCollator[i] !== byTable[i]) return false;
    if (i > 0 && Math.sign(collator.compare(byCollator[i - 1], byCollator[i])) !== Math.sign(compareAscii(byCollator[i - 1], byCollator[i]))) return false;
  }
  return true;
}

let tableChecked = false;

/** Builds and checks the table once, on first use. */
function useAsciiTable(): boolean {
  if (!tableChecked) {
    tableChecked = true;
    if (!NAME_COLLATION_NUMERIC) {
      buildPrimaryTable();
      asciiTableValid = verifyPrimaryTable();
    }
  }
  return asciiTableValid;
}

/** Locale collation of two texts (names and the other texts sorting compares). */
export function compareText(a: string, b: string): number {
  return useAsciiTable() ? compareAscii(a, b) : collator.compare(a, b);
}

/** The primary weights of seven characters from `from` as one exact number; NaN outside printable ASCII. */
function primaryPrefix(name: string, from: number): number {
  let key = 0;
  for (let i = from; i < from + 7; i++) {
    let w = 0;
    if (i < name.length) {
      const x = name.charCodeAt(i);
      if (x < 0x20 || x > 0x7e) return NaN;
      w = PRIMARY[x];
    }
    key = key * 128 + w;
  }
  return key;
}

// --- the values one criterion reads ------------------------------------------------------------------

/** The lower-cased text after the last dot; empty for a folder, a name without a dot or ending in one. */
export function entryExtension(file: Pick<FileEntry, 'name' | 'is_dir'>): string {
  if (file.is_dir) return '';
  const i = file.name.lastIndexOf('.');
  if (i < 0 || i === file.name.length - 1) return '';
  return file.name.slice(i + 1).toLowerCase();
}

/** "Folder" for a folder, else the capitalised top-level category of the extension. */
export function entryKind(file: Pick<FileEntry, 'name' | 'is_dir'>): string {
  return file.is_dir ? 'Folder' : getFileKind(file.name);
}

/** "Folder", the lower-cased extension when it has a known category, else the kind. */
export function entryFileType(file: Pick<FileEntry, 'name' | 'is_dir'>): string {
  if (file.is_dir) return 'Folder';
  const ext = entryExtension(file);
  if (ext && MIME_MAP.has(`.${ext}`)) return ext;
  return getFileKind(file.name);
}

// --- metadata and workspace values -------------------------------------------------------------------

export type MetadataFieldType = 'string' | 'number' | 'date' | 'boolean' | 'array' | 'dynamic-enum' | string;

/** What sorting, filtering and grouping read of the pane's metadata cache and the metadata registry. */
export interface MetadataValueSource {
  /** The schema type of a provider's field, or undefined when the registry does not know it. */
  fieldType(providerId: string, key: string): MetadataFieldType | undefined;
  /** The cached logical value of one file (nothing is extracted for sorting). */
  value(file: FileEntry, providerId: string, key: string): unknown;
}

/** A workspace property as the comparator and the buckets need it. */
export interface WorkspacePropertyInfo {
  id: string;
  type: string;
  name?: string;
  icon?: string;
  /** The output kind of a formula or rollup ("text", "number", "date", "date-range", "boolean", "list"…). */
  outputKind?: string;
  options?: { id: string; value: string; color?: string; icon?: string; sortOrder?: number }[];
}

/** One cell of a workspace property; `state` is the loading state of a formula ("loading", "pending", "error"). */
export interface WorkspaceCell {
  value: unknown;
  state?: string;
}

export interface WorkspaceValueSource {
  property(id: string): WorkspacePropertyInfo | undefined;
  /** The cell of the file for the property (by member id where the pane maps the path, else by path). */
  cell(file: FileEntry, propertyId: string): WorkspaceCell | undefined;
  /** Every property of the folder's schema, in schema order. */
  properties?(): readonly WorkspacePropertyInfo[];
}

const isAbsent = (v: unknown) => v === undefined || v === null;

function dateValue(v: unknown): number | null {
  if (isAbsent(v)) return null;
  if (typeof v === 'number') return Number.isFinite(v) ? v : null;
  if (v instanceof Date) return Number.isFinite(v.getTime()) ? v.getTime() : null;
  if (typeof v === 'object' && v !== null && 'start' in v) return dateValue((v as { start: unknown }).start);
  const t = new Date(String(v)).getTime();
  return Number.isFinite(t) ? t : null;
}

function numberValue(v: unknown): number | null {
  if (isAbsent(v)) return null;
  const n = typeof v === 'number' ? v : Number(v);
  return Number.isFinite(n) ? n : null;
}

/** An absent value loses to a present one (last ascending); two absent values tie. */
function absentLast<T>(a: T | null, b: T | null, present: (a: T, b: T) => number): number {
  if (a === null) return b === null ? 0 : 1;
  if (b === null) return -1;
  return present(a, b);
}

const diff = (a: number, b: number) => (a < b ? -1 : a > b ? 1 : 0);

/** Two metadata values by the field's type, ascending. */
export function compareMetadataValues(type: MetadataFieldType, a: unknown, b: unknown): number {
  switch (type) {
    case 'number':
      return absentLast(numberValue(a), numberValue(b), diff);
    case 'boolean':
      return absentLast(isAbsent(a) ? null : a === true ? 1 : 0, isAbsent(b) ? null : b === true ? 1 : 0, diff);
    case 'date':
      return absentLast(dateValue(a), dateValue(b), diff);
    case 'array':
      return absentLast(isAbsent(a) ? null : Array.isArray(a) ? a.length : 0, isAbsent(b) ? null : Array.isArray(b) ? b.length : 0, diff);
    default:
      return absentLast(isAbsent(a) ? null : String(a), isAbsent(b) ? null : String(b), compareText);
  }
}

const COUNTED_AS_NUMBER = new Set(['rating', 'number', 'time', 'date', 'calendar', 'multi-select', 'tags', 'boolean', 'rollup']);

function workspaceNumber(prop: WorkspacePropertyInfo, v: unknown): number {
  if (isAbsent(v)) return 0;
  switch (prop.type) {
    case 'boolean':
      return v === true ? 1 : 0;
    case 'date':
    case 'calendar':
      return dateValue(v) ?? 0;
    case 'rollup':
      return prop.outputKind === 'date' ? (dateValue(v) ?? 0) : (numberValue(v) ?? 0);
    case 'multi-select':
    case 'tags':
      return Array.isArray(v) ? v.length : 0;
    default:
      return numberValue(v) ?? 0;
  }
}

function optionOrder(prop: WorkspacePropertyInfo, v: unknown): number | undefined {
  if (isAbsent(v)) return undefined;
  const option = prop.options?.find((o) => o.id === String(v));
  return option && typeof option.sortOrder === 'number' ? option.sortOrder : undefined;
}

/** Two workspace cells of one property, ascending, by the property's type. */
export function compareWorkspaceCells(prop: WorkspacePropertyInfo, a: WorkspaceCell | undefined, b: WorkspaceCell | undefined): number {
  if (prop.type === 'formula') {
    if (!a || !b) return !a ? (!b ? 0 : 1) : -1;
    switch (prop.outputKind) {
      case 'boolean':
        return absentLast(isAbsent(a.value) ? null : a.value === true ? 1 : 0, isAbsent(b.value) ? null : b.value === true ? 1 : 0, diff);
      case 'number':
        return absentLast(numberValue(a.value), numberValue(b.value), diff);
      case 'date':
      case 'date-range':
        return absentLast(dateValue(a.value), dateValue(b.value), diff);
      default:
        return absentLast(isAbsent(a.value) ? null : String(a.value), isAbsent(b.value) ? null : String(b.value), compareText);
    }
  }
  if (COUNTED_AS_NUMBER.has(prop.type)) return diff(workspaceNumber(prop, a?.value), workspaceNumber(prop, b?.value));
  if (!a || !b) return !a ? (!b ? 0 : 1) : -1;
  if (prop.type === 'select' || prop.type === 'status') {
    const oa = optionOrder(prop, a.value);
    const ob = optionOrder(prop, b.value);
    if (oa !== undefined && ob !== undefined) return diff(oa, ob);
  }
  return compareText(isAbsent(a.value) ? '' : String(a.value), isAbsent(b.value) ? '' : String(b.value));
}

// --- the comparator ----------------------------------------------------------------------------------

export interface SortContext {
  foldersFirst?: boolean;
  metadata?: MetadataValueSource | null;
  /** Present only inside a Workspace Folder. */
  workspace?: WorkspaceValueSource | null;
}

type Compare = (a: FileEntry, b: FileEntry) => number;

/** Splits "meta:{provider}:{key}" (the key may hold further colons); null when a part is empty. */
export function parseMetadataFieldId(id: string): { providerId: string; key: string } | null {
  if (!id.startsWith('meta:')) return null;
  const rest = id.slice(5);
  const i = rest.indexOf(':');
  if (i <= 0 || i === rest.length - 1) return null;
  return { providerId: rest.slice(0, i), key: rest.slice(i + 1) };
}

const tie: Compare = () => 0;

function criterionCompare(property: string, ctx: SortContext): Compare {
  switch (property) {
    case 'name':
      return (a, b) => compareText(a.name, b.name);
    case 'size':
      return (a, b) => diff(a.size ?? 0, b.size ?? 0);
    case 'created':
      return (a, b) => diff(a.created ?? 0, b.created ?? 0);
    case 'modified':
      return (a, b) => diff(a.modified ?? 0, b.modified ?? 0);
    case 'type':
      return (a, b) => compareText(entryKind(a), entryKind(b));
    case 'extension':
      return (a, b) => compareText(entryExtension(a), entryExtension(b));
    case 'fileType':
      return (a, b) => compareText(entryFileType(a), entryFileType(b));
  }
  if (property.startsWith('meta:')) {
    const meta = ctx.metadata;
    const id = parseMetadataFieldId(property);
    if (!meta || !id) return tie;
    const type = meta.fieldType(id.providerId, id.key);
    if (type === undefined) return tie;
    return (a, b) => compareMetadataValues(type, meta.value(a, id.providerId, id.key), meta.value(b, id.providerId, id.key));
  }
  const ws = ctx.workspace;
  const prop = ws?.property(property);
  if (!ws || !prop) return tie;
  return (a, b) => compareWorkspaceCells(prop, ws.cell(a, property), ws.cell(b, property));
}

/** The comparator of a criteria list (".." first, folders first when on, criteria, then names). */
export function createComparator(criteria: readonly SortCriterion[], ctx: SortContext = {}): Compare {
  const foldersFirst = ctx.foldersFirst !== false;
  const steps = criteria.map((c) => ({ compare: criterionCompare(c.property, ctx), sign: c.order === 'desc' ? -1 : 1 }));
  const byNameOnly = criteria.length > 0 && criteria[0].property === 'name';
  return (a, b) => {
    const aUp = a.name === '..';
    if (aUp !== (b.name === '..')) return aUp ? -1 : 1;
    if (foldersFirst && a.is_dir !== b.is_dir) return a.is_dir ? -1 : 1;
    for (const step of steps) {
      const r = step.compare(a, b);
      if (r !== 0) return r * step.sign;
    }
    return byNameOnly ? 0 : compareText(a.name, b.name);
  };
}

type IndexCompare = (i: number, j: number) => number;

function sortGroup(group: FileEntry[], criteria: readonly SortCriterion[], ctx: SortContext): FileEntry[] {
  const n = group.length;
  if (n < 2) return group;
  let compare: IndexCompare;
  const first = criteria[0];
  if (first && first.property === 'name' && useAsciiTable()) {
    // Names first: two numeric prefixes of the primary weights settle most pairs without a text compare.
    const sign = first.order === 'desc' ? -1 : 1;
    const rest = criteria.length > 1 ? createComparator(criteria.slice(1), { ...ctx, foldersFirst: false }) : null;
    const k1 = new Float64Array(n);
    const k2 = new Float64Array(n);
    for (let i = 0; i < n; i++) {
      const name = group[i].name;
      k1[i] = primaryPrefix(name, 0);
      k2[i] = k1[i] === k1[i] ? primaryPrefix(name, 7) : NaN;
    }
    compare = (i, j) => {
      const a = k1[i];
      const b = k1[j];
      if (a !== b && a === a && b === b) return a < b ? -sign : sign;
      if (a === b) {
        const a2 = k2[i];
        const b2 = k2[j];
        if (a2 !== b2 && a2 === a2 && b2 === b2) return a2 < b2 ? -sign : sign;
      }
      const r = compareAscii(group[i].name, group[j].name);
      if (r !== 0) return r * sign;
      if (rest) {
        const q = rest(group[i], group[j]);
        if (q !== 0) return q;
      }
      return i - j;
    };
  } else {
    const full = createComparator(criteria, { ...ctx, foldersFirst: false });
    compare = (i, j) => full(group[i], group[j]) || i - j;
  }
  const order = new Array<number>(n);
  for (let i = 0; i < n; i++) order[i] = i;
  order.sort(compare);
  const out = new Array<FileEntry>(n);
  for (let i = 0; i < n; i++) out[i] = group[order[i]];
  return out;
}

/**
 * Sorts a list (stable). Only folders and files take part; with Folders First the two sets are sorted
 * apart and the folders come first; ".." leads in every case.
 */
export function sortFiles(files: readonly FileEntry[], criteria: readonly SortCriterion[], ctx: SortContext = {}): FileEntry[] {
  const foldersFirst = ctx.foldersFirst !== false;
  const up: FileEntry[] = [];
  const folders: FileEntry[] = [];
  const plain: FileEntry[] = [];
  for (const f of files) {
    if (!f.is_dir && !f.is_file) continue;
    if (f.name === '..') up.push(f);
    else if (f.is_dir && foldersFirst) folders.push(f);
    else plain.push(f);
  }
  const out = up;
  for (const f of sortGroup(folders, criteria, ctx)) out.push(f);
  for (const f of sortGroup(plain, criteria, ctx)) out.push(f);
  return out;
}

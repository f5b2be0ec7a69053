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
let PRIMARY_RANKS = 0;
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
  PRIMARY_RANKS = rank;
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

/**
 * Checks the table against the collator on every one- and two-letter text (contractions, case rules):
 * in the table's order, each text and the next compare alike by both. The collator being an order,
 * that makes the two orders one (equal texts by the one are equal by the other), without sorting by
 * the collator itself.
 */
function verifyPrimaryTable(): boolean {
  const letters = 'abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789 -_.'.split('');
  const probe: string[] = [];
  for (let c = 0x20; c < 0x7f; c++) probe.push(String.fromCharCode(c));
  for (const x of letters) for (const y of letters) probe.push(x + y);
  probe.sort(compareAscii);
  for (let i = 1; i < probe.length; i++) {
    if (Math.sign(collator.compare(probe[i - 1], probe[i])) !== Math.sign(compareAscii(probe[i - 1], probe[i]))) return false;
  }
  return true;
}

let tableChecked = false;

/**
 * Builds and checks the table once, on first use. Lists of fewer than `SMALL_GROUP` entries do not ask
 * for it: until it is checked they, and `compareText`, compare by the collator, which the table only
 * stands in for (so the order is the same either way).
 */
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
  return asciiTableValid ? compareAscii(a, b) : collator.compare(a, b);
}

/** Below this many entries a sort does not build the table (a home folder's first sort, say). */
const SMALL_GROUP = 64;

/** Builds and checks the table now (when the window has time), ahead of the first large sort. */
export function prepareTextOrder(): void {
  useAsciiTable();
}

function isPrintableAscii(name: string): boolean {
  for (let i = 0; i < name.length; i++) {
    const x = name.charCodeAt(i);
    if (x < 0x20 || x > 0x7e) return false;
  }
  return true;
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
  /** The cell as stored (dates with their end and time flag, a Formula's or Rollup's result), for display. */
  stored?: Record<string, unknown> | null;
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

/** One criterion's values for every entry of a group, read once before sorting. */
type CriterionKeys = { num: Float64Array; sign: number } | { cmp: (a: FileEntry, b: FileEntry) => number; sign: number };

/** Texts become their rank among the distinct values, so the sort compares numbers. */
function rankedText(group: readonly FileEntry[], value: (f: FileEntry) => string): Float64Array {
  const values = group.map(value);
  const distinct = [...new Set(values)].sort(compareText);
  const rank = new Map<string, number>();
  for (let i = 0; i < distinct.length; i++) {
    // Texts the collation holds equal share a rank.
    rank.set(distinct[i], i > 0 && compareText(distinct[i - 1], distinct[i]) === 0 ? rank.get(distinct[i - 1])! : i);
  }
  const out = new Float64Array(group.length);
  for (let i = 0; i < values.length; i++) out[i] = rank.get(values[i])!;
  return out;
}

function criterionKeys(group: readonly FileEntry[], c: SortCriterion, ctx: SortContext): CriterionKeys {
  const sign = c.order === 'desc' ? -1 : 1;
  const numbers = (value: (f: FileEntry) => number) => {
    const num = new Float64Array(group.length);
    for (let i = 0; i < group.length; i++) num[i] = value(group[i]);
    return { num, sign };
  };
  switch (c.property) {
    case 'size':
      return numbers((f) => f.size ?? 0);
    case 'created':
      return numbers((f) => f.created ?? 0);
    case 'modified':
      return numbers((f) => f.modified ?? 0);
    case 'type':
      return { num: rankedText(group, entryKind), sign };
    case 'extension':
      return { num: rankedText(group, entryExtension), sign };
    case 'fileType':
      return { num: rankedText(group, entryFileType), sign };
    default:
      return { cmp: criterionCompare(c.property, ctx), sign };
  }
}

/** The comparator of a group by index: the criteria's keys, the names, then the input order. */
function indexComparator(group: readonly FileEntry[], criteria: readonly SortCriterion[], keys: readonly CriterionKeys[]): IndexCompare {
  const nameTie = !criteria.some((c) => c.property === 'name');
  const names = nameTie ? group.map((f) => f.name) : [];
  const tie = (i: number, j: number) => {
    if (nameTie) {
      const r = compareText(names[i], names[j]);
      if (r !== 0) return r;
    }
    return i - j;
  };
  const only = keys.length === 1 ? keys[0] : null;
  if (only && 'num' in only) {
    const num = only.num;
    const sign = only.sign;
    return (i, j) => {
      const a = num[i];
      const b = num[j];
      if (a < b) return -sign;
      if (a > b) return sign;
      return tie(i, j);
    };
  }
  const nums = keys.map((k) => ('num' in k ? k.num : null));
  const cmps = keys.map((k) => ('cmp' in k ? k.cmp : null));
  const signs = keys.map((k) => k.sign);
  return (i, j) => {
    for (let k = 0; k < nums.length; k++) {
      const num = nums[k];
      let r: number;
      if (num !== null) {
        const a = num[i];
        const b = num[j];
        r = a < b ? -1 : a > b ? 1 : 0;
      } else r = cmps[k]!(group[i], group[j]);
      if (r !== 0) return r * signs[k];
    }
    return tie(i, j);
  };
}

// --- the fast road for names ------------------------------------------------------------------------

/**
 * A name as the primary weights see it: printable ASCII stays; letters with accents (canonical
 * decompositions into an ASCII letter and combining marks) become the letter, when the collator holds
 * them equal to it at the primary level. Anything else gives null and goes to the collator.
 */
let unfoldable: RegExp | null = null;

function buildFoldCheck(): RegExp {
  const base = new Intl.Collator(undefined, { usage: 'sort', sensitivity: 'base', numeric: NAME_COLLATION_NUMERIC });
  let bad = '';
  for (let c = 0xc0; c <= 0x24f; c++) {
    const ch = String.fromCharCode(c);
    const folded = ch.normalize('NFD').replace(COMBINING_MARKS, '');
    if (folded.length !== 1 || !isPrintableAscii(folded)) continue;
    // Equal to its letter, and ordered like it against the neighbouring letters (a tailoring that
    // makes it a letter of its own fails here).
    if (
      base.compare(ch, folded) !== 0 ||
      base.compare(ch + 'b', folded + 'a') <= 0 ||
      base.compare(ch + 'a', folded + 'b') >= 0 ||
      base.compare(ch, 'z') >= 0 === base.compare(folded, 'z') < 0
    )
      bad += ch;
  }
  return bad ? new RegExp(`[${bad}]`) : /(?!)/;
}

const COMBINING_MARKS = /[\u0300-\u036f]/g;

function primaryForm(name: string): string | null {
  if (isPrintableAscii(name)) return name;
  unfoldable ??= buildFoldCheck();
  if (unfoldable.test(name)) return null;
  const folded = name.normalize('NFD').replace(COMBINING_MARKS, '');
  return isPrintableAscii(folded) ? folded : null;
}

const CHUNK = 5;
/** Five characters of seven bits and a position of 17 bits stay an exact number. */
const INDEX_SPACE = 2 ** 17;

/** The primary weights of five characters from `depth` as one number (0 past the end). */
function chunkKey(text: string, depth: number): number {
  let key = 0;
  for (let i = depth; i < depth + CHUNK; i++) key = key * 128 + (i < text.length ? PRIMARY[text.charCodeAt(i)] : 0);
  return key;
}

function insertionSort(order: Int32Array, lo: number, hi: number, full: IndexCompare): void {
  for (let a = lo + 1; a < hi; a++) {
    const v = order[a];
    let b = a - 1;
    while (b >= lo && full(order[b], v) > 0) {
      order[b + 1] = order[b];
      b--;
    }
    order[b + 1] = v;
  }
}

function comparatorSort(order: Int32Array, lo: number, hi: number, full: IndexCompare): void {
  if (hi - lo <= 24) insertionSort(order, lo, hi, full);
  else order.set(Array.from(order.subarray(lo, hi)).sort(full), lo);
}

/**
 * Orders `order[lo..hi)` by the primary weights of `forms`, seven characters at a time: each chunk is
 * one number, ranked and packed with the position so the engine's numeric sort does the work; runs
 * equal in a chunk go one chunk deeper, runs equal to the end (case or accents apart) and small runs
 * are finished by the full comparator.
 */
/** Primary weights from `depth` on (the names agree before it); equal to the end: the full comparator. */
function comparePrimaryFrom(a: string, b: string, depth: number): number {
  const n = a.length < b.length ? a.length : b.length;
  for (let i = depth; i < n; i++) {
    const d = PRIMARY[a.charCodeAt(i)] - PRIMARY[b.charCodeAt(i)];
    if (d !== 0) return d;
  }
  return a.length - b.length;
}

function insertionByPrimary(
  forms: readonly string[],
  order: Int32Array,
  lo: number,
  hi: number,
  depth: number,
  descending: boolean,
  full: IndexCompare,
): void {
  for (let a = lo + 1; a < hi; a++) {
    const v = order[a];
    const fv = forms[v];
    let b = a - 1;
    for (; b >= lo; b--) {
      const u = order[b];
      let r = comparePrimaryFrom(forms[u], fv, depth);
      if (descending) r = -r;
      if (r === 0) r = full(u, v);
      if (r <= 0) break;
      order[b + 1] = u;
    }
    order[b + 1] = v;
  }
}

function chunkSort(
  forms: readonly string[],
  order: Int32Array,
  lo: number,
  hi: number,
  depth: number,
  descending: boolean,
  full: IndexCompare,
): void {
  const m = hi - lo;
  if (m <= 24) {
    insertionByPrimary(forms, order, lo, hi, depth, descending, full);
    return;
  }
  // Descending: the largest key first, but equal keys keep their positions' order.
  const top = 128 ** CHUNK;
  const packed = new Float64Array(m);
  for (let t = 0; t < m; t++) {
    const key = chunkKey(forms[order[lo + t]], depth);
    packed[t] = (descending ? top - 1 - key : key) * INDEX_SPACE + t;
  }
  packed.sort();
  const segment = order.slice(lo, hi);
  let runStart = 0;
  let runKey = -1;
  for (let q = 0; q <= m; q++) {
    const key = q < m ? Math.floor(packed[q] / INDEX_SPACE) : -2;
    if (q < m) order[lo + q] = segment[packed[q] - key * INDEX_SPACE];
    if (key === runKey) continue;
    if (q - runStart > 1) {
      if (forms[order[lo + runStart]].length < depth + CHUNK) comparatorSort(order, lo + runStart, lo + q, full);
      else chunkSort(forms, order, lo + runStart, lo + q, depth + CHUNK, descending, full);
    }
    runStart = q;
    runKey = key;
  }
}

/** Merges `extra` (sorted) into `main` (sorted), finding each insertion point by binary search. */
function mergeSorted(main: Int32Array, extra: readonly number[], full: IndexCompare): Int32Array {
  const out = new Int32Array(main.length + extra.length);
  let i = 0;
  let k = 0;
  for (const x of extra) {
    let a = i;
    let b = main.length;
    while (a < b) {
      const mid = (a + b) >>> 1;
      if (full(main[mid], x) < 0) a = mid + 1;
      else b = mid;
    }
    while (i < a) out[k++] = main[i++];
    out[k++] = x;
  }
  while (i < main.length) out[k++] = main[i++];
  return out;
}

/**
 * Sorts a group level by level: a criterion with numbers (sizes, times, ranks of texts) by the
 * engine's numeric sort of rank and position, names by their primary weights (`chunkSort`), other
 * criteria by the comparator; each run of equal values goes on to the next level. Equal entries keep
 * their input order throughout, and the full comparator settles whatever a level cannot.
 */
class GroupSorter {
  #forms: (string | null)[] | null = null;

  constructor(
    private readonly group: readonly FileEntry[],
    private readonly order: Int32Array,
    private readonly levels: readonly ({ num: Float64Array; sign: number } | { name: true; descending: boolean } | { other: true })[],
    private readonly full: IndexCompare,
  ) {}

  sort(lo: number, hi: number, level: number): void {
    if (hi - lo < 2) return;
    if (hi - lo <= 24) {
      insertionSort(this.order, lo, hi, this.full);
      return;
    }
    const step = this.levels[level];
    if (!step) return;
    if ('num' in step) this.#byNumber(lo, hi, level, step.num, step.sign);
    else if ('name' in step) this.#byName(lo, hi, step.descending);
    else comparatorSort(this.order, lo, hi, this.full);
  }

  #byNumber(lo: number, hi: number, level: number, num: Float64Array, sign: number): void {
    const order = this.order;
    const m = hi - lo;
    const values = new Float64Array(m);
    for (let t = 0; t < m; t++) values[t] = sign * num[order[lo + t]];
    const sorted = values.slice().sort();
    const packed = new Float64Array(m);
    for (let t = 0; t < m; t++) {
      const v = values[t];
      let a = 0;
      let b = m;
      while (a < b) {
        const mid = (a + b) >>> 1;
        if (sorted[mid] < v) a = mid + 1;
        else b = mid;
      }
      packed[t] = a * INDEX_SPACE + t;
    }
    packed.sort();
    const segment = order.slice(lo, hi);
    let runStart = 0;
    let runRank = -1;
    for (let q = 0; q <= m; q++) {
      const rank = q < m ? Math.floor(packed[q] / INDEX_SPACE) : -2;
      if (q < m) order[lo + q] = segment[packed[q] - rank * INDEX_SPACE];
      if (rank === runRank) continue;
      if (q - runStart > 1) this.sort(lo + runStart, lo + q, level + 1);
      runStart = q;
      runRank = rank;
    }
  }

  #byName(lo: number, hi: number, descending: boolean): void {
    const order = this.order;
    if (!this.#forms) this.#forms = this.group.map((f) => primaryForm(f.name));
    const forms = this.#forms;
    const plain: number[] = [];
    const other: number[] = [];
    for (let k = lo; k < hi; k++) (forms[order[k]] === null ? other : plain).push(order[k]);
    const main = Int32Array.from(plain);
    chunkSort(forms as string[], main, 0, main.length, 0, descending, this.full);
    order.set(other.length > 0 ? mergeSorted(main, other.sort(this.full), this.full) : main, lo);
  }
}

function sortGroup(group: FileEntry[], criteria: readonly SortCriterion[], ctx: SortContext): FileEntry[] {
  const n = group.length;
  if (n < 2) return group;
  if (n >= SMALL_GROUP) useAsciiTable();
  const keys = criteria.map((c) => criterionKeys(group, c, ctx));
  const full = indexComparator(group, criteria, keys);
  let order: ArrayLike<number>;
  if (n < INDEX_SPACE && asciiTableValid) {
    const levels = criteria.map((c, k) => {
      if (c.property === 'name') return { name: true as const, descending: c.order === 'desc' };
      const key = keys[k];
      return 'num' in key ? key : { other: true as const };
    });
    if (!criteria.some((c) => c.property === 'name')) levels.push({ name: true, descending: false });
    const idx = new Int32Array(n);
    for (let i = 0; i < n; i++) idx[i] = i;
    new GroupSorter(group, idx, levels, full).sort(0, n, 0);
    order = idx;
  } else {
    const idx = new Array<number>(n);
    for (let i = 0; i < n; i++) idx[i] = i;
    order = idx.sort(full);
  }
  const out = new Array<FileEntry>(n);
  for (let i = 0; i < n; i++) out[i] = group[order[i]];
  return out;
}

/** The parts a list sorts in: ".." entries, the folders (with Folders First) and the rest; others drop out. */
function splitForSort(files: readonly FileEntry[], ctx: SortContext): { up: FileEntry[]; folders: FileEntry[]; plain: FileEntry[] } {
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
  return { up, folders, plain };
}

/**
 * Sorts a list (stable). Only folders and files take part; with Folders First the two sets are sorted
 * apart and the folders come first; ".." leads in every case.
 */
export function sortFiles(files: readonly FileEntry[], criteria: readonly SortCriterion[], ctx: SortContext = {}): FileEntry[] {
  const { up, folders, plain } = splitForSort(files, ctx);
  const out = up;
  for (const f of sortGroup(folders, criteria, ctx)) out.push(f);
  for (const f of sortGroup(plain, criteria, ctx)) out.push(f);
  return out;
}

// --- the first entries at once, the rest when read ---------------------------------------------------

/** The `count` first entries of a group in its sorted order: the group's own comparator picks them. */
function headOfGroup(group: FileEntry[], criteria: readonly SortCriterion[], ctx: SortContext, count: number): FileEntry[] {
  if (count <= 0) return [];
  if (count >= group.length) return sortGroup(group, criteria, ctx);
  if (group.length >= SMALL_GROUP) useAsciiTable();
  const keys = criteria.map((c) => criterionKeys(group, c, ctx));
  const full = indexComparator(group, criteria, keys);
  // By name first: the names alone decide against the largest kept unless they are equal.
  const byName = criteria[0]?.property === 'name' ? (criteria[0].order === 'desc' ? -1 : 1) : 0;
  // A heap of the `count` smallest seen so far, the largest of them on top.
  const heap = new Int32Array(count);
  let size = 0;
  for (let i = 0; i < group.length; i++) {
    if (size === count && byName !== 0) {
      const r = compareText(group[i].name, group[heap[0]].name) * byName;
      if (r > 0) continue;
    }
    let at: number;
    if (size < count) {
      at = size++;
      while (at > 0) {
        const parent = (at - 1) >> 1;
        if (full(heap[parent], i) >= 0) break;
        heap[at] = heap[parent];
        at = parent;
      }
      heap[at] = i;
      continue;
    }
    if (full(i, heap[0]) >= 0) continue;
    at = 0;
    for (;;) {
      let child = 2 * at + 1;
      if (child >= size) break;
      if (child + 1 < size && full(heap[child + 1], heap[child]) > 0) child++;
      if (full(heap[child], i) <= 0) break;
      heap[at] = heap[child];
      at = child;
    }
    heap[at] = i;
  }
  return Array.from(heap)
    .sort(full)
    .map((i) => group[i]);
}

const settlers = new WeakMap<object, () => void>();

/** The criteria read from the entries alone. */
const ENTRY_FIELDS = new Set(['name', 'size', 'created', 'modified', 'type', 'extension', 'fileType']);

/**
 * `sortFiles(files, criteria, ctx)` behind `lead` (entries that go first as they are), with only its
 * first `headCount` entries put in order now when every criterion reads the entries alone. Its length and those entries read at once; any other
 * read (an index past them, a method, iteration, its keys) sorts the rest first, and so does
 * `settleSortedList`. A list the head covers comes back sorted, as a plain array.
 */
export function sortFilesLazily(
  files: readonly FileEntry[],
  criteria: readonly SortCriterion[],
  ctx: SortContext,
  headCount: number,
  lead: readonly FileEntry[] = [],
): readonly FileEntry[] {
  const { up, folders, plain } = splitForSort(files, ctx);
  const total = lead.length + up.length + folders.length + plain.length;
  const list: FileEntry[] = [...lead, ...up];
  const fixed = list.length;
  // Metadata and workspace values may change before a later sort reads them: those lists sort now.
  if (total <= headCount || !criteria.every((c) => ENTRY_FIELDS.has(c.property))) {
    for (const f of sortGroup(folders, criteria, ctx)) list.push(f);
    for (const f of sortGroup(plain, criteria, ctx)) list.push(f);
    return list;
  }
  let sortedFolders: FileEntry[] | null = null;
  const room = headCount - fixed;
  if (room > 0 && folders.length <= room) {
    sortedFolders = sortGroup(folders, criteria, ctx);
    for (const f of sortedFolders) list.push(f);
    for (const f of headOfGroup(plain, criteria, ctx, room - folders.length)) list.push(f);
  } else for (const f of headOfGroup(folders, criteria, ctx, room)) list.push(f);
  const head = list.length;

  let settled = false;
  const settle = () => {
    if (settled) return;
    settled = true;
    list.length = fixed;
    for (const f of sortedFolders ?? sortGroup(folders, criteria, ctx)) list.push(f);
    for (const f of sortGroup(plain, criteria, ctx)) list.push(f);
    folders.length = 0;
    plain.length = 0;
    sortedFolders = null;
  };
  // Array methods run on the list itself, not through the traps.
  const bound = new Map<PropertyKey, unknown>();
  const own = (key: PropertyKey) => {
    const value = Reflect.get(list, key);
    if (typeof value !== 'function' || (Array.prototype as unknown as Record<PropertyKey, unknown>)[key as string] !== value) return value;
    let b = bound.get(key);
    if (b === undefined) bound.set(key, (b = (value as (...a: unknown[]) => unknown).bind(list)));
    return b;
  };
  const proxy = new Proxy(list, {
    get(_, key) {
      if (!settled) {
        if (key === 'length') return total;
        if (typeof key === 'string') {
          const c = key.charCodeAt(0);
          if (c >= 48 && c <= 57) {
            const i = Number(key);
            if (String(i) === key) {
              if (i < head) return list[i];
              if (i >= total) return undefined;
            }
          }
        }
        settle();
      }
      return own(key);
    },
    has(_, key) {
      settle();
      return Reflect.has(list, key);
    },
    ownKeys() {
      settle();
      return Reflect.ownKeys(list);
    },
    getOwnPropertyDescriptor(_, key) {
      settle();
      return Reflect.getOwnPropertyDescriptor(list, key);
    },
    defineProperty(_, key, descriptor) {
      settle();
      return Reflect.defineProperty(list, key, descriptor);
    },
    set(_, key, value) {
      settle();
      return Reflect.set(list, key, value);
    },
    deleteProperty(_, key) {
      settle();
      return Reflect.deleteProperty(list, key);
    },
  });
  settlers.set(proxy, settle);
  return proxy;
}

/** Sorts the rest of a list from `sortFilesLazily` now (nothing for any other list). */
export function settleSortedList(list: readonly FileEntry[]): void {
  settlers.get(list)?.();
}

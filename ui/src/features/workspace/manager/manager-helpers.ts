// Pure rules of the workspace manager: the default schema, the page configuration's normal form, the
// property-arrange test of a pane, de-duplication of writes, and the known-workspace merge.
import type { WorkspacePropertyDef, PropertyValue } from '../model/workspace-repository';

export interface WorkspaceSchema {
  version?: number;
  workspaceId?: string;
  name?: string | null;
  icon?: string | null;
  iconColor?: unknown;
  defaultView?: unknown;
  savedViews?: SavedViewLike[];
  page?: WorkspacePageConfig | null;
  [key: string]: unknown;
}

export interface SavedViewLike {
  id: string;
  [key: string]: unknown;
}

export type PagePropertyVisibility = 'always' | 'not-empty' | 'hidden';
const VISIBILITIES = new Set<string>(['always', 'not-empty', 'hidden']);

export interface WorkspacePageConfig {
  propertyOrder: string[];
  propertyVisibility: Record<string, PagePropertyVisibility>;
  compactProperties: boolean;
  fullWidth: boolean;
}

export function defaultWorkspaceSchema(): WorkspaceSchema {
  return { version: 7, properties: [], defaultView: { sortBy: 'filename', sortDirection: 'asc' }, savedViews: [] };
}

/** Every property exactly once (configured order first), only deviations from "not-empty" kept. */
export function normalizeWorkspacePageConfig(properties: readonly { id: string }[], config: unknown): WorkspacePageConfig {
  const c = (config && typeof config === 'object' ? config : {}) as Record<string, unknown>;
  const ids = properties.map((p) => p.id);
  const known = new Set(ids);
  const order: string[] = [];
  const seen = new Set<string>();
  for (const id of Array.isArray(c.propertyOrder) ? c.propertyOrder : []) {
    if (typeof id === 'string' && known.has(id) && !seen.has(id)) {
      seen.add(id);
      order.push(id);
    }
  }
  for (const id of ids)
    if (!seen.has(id)) {
      seen.add(id);
      order.push(id);
    }
  const visibility: Record<string, PagePropertyVisibility> = {};
  const raw = c.propertyVisibility && typeof c.propertyVisibility === 'object' ? (c.propertyVisibility as Record<string, unknown>) : {};
  for (const [id, v] of Object.entries(raw)) {
    if (known.has(id) && typeof v === 'string' && VISIBILITIES.has(v) && v !== 'not-empty') visibility[id] = v as PagePropertyVisibility;
  }
  return {
    propertyOrder: order,
    propertyVisibility: visibility,
    compactProperties: c.compactProperties === true,
    fullWidth: c.fullWidth === true,
  };
}

const FILE_SYSTEM_KEYS = new Set(['name', 'size', 'created', 'modified', 'type', 'extension', 'filename']);

/** A sort, filter, group, boards or calendar key that names a workspace property. */
export function isPropertyKey(key: unknown): key is string {
  return typeof key === 'string' && key !== '' && !FILE_SYSTEM_KEYS.has(key) && !key.startsWith('meta:');
}

/** What the arrange test reads of a pane's view. */
export interface ArrangeView {
  sort?: { criteria?: ReadonlyArray<{ property?: string; key?: string; field?: string }> };
  filter?: { conditions?: ReadonlyArray<{ property?: string }>; filterGroup?: unknown };
  group?: { groupBy?: string | null };
  boardsColumnProperty?: string | null;
  calendarDateSource?: string | null;
  viewMode?: string;
}

export function sortKeyOf(c: { property?: string; key?: string; field?: string }): string | undefined {
  return c.property ?? c.key ?? c.field;
}

/** Every condition's property in a filter tree (groups with `children`, legacy `conditions`). */
export function filterConditionProperties(view: ArrangeView): string[] {
  const out: string[] = [];
  const walk = (node: unknown) => {
    if (!node || typeof node !== 'object') return;
    const n = node as { property?: unknown; children?: unknown; conditions?: unknown };
    if (typeof n.property === 'string') out.push(n.property);
    for (const list of [n.children, n.conditions]) if (Array.isArray(list)) for (const child of list) walk(child);
  };
  walk(view.filter?.filterGroup);
  for (const c of view.filter?.conditions ?? []) if (typeof c.property === 'string') out.push(c.property);
  return [...new Set(out)];
}

export function paneDemandsPropertyArrange(pane: { view?: ArrangeView } | null | undefined): boolean {
  const view = pane?.view;
  if (!view) return false;
  if ((view.sort?.criteria ?? []).some((c) => isPropertyKey(sortKeyOf(c)))) return true;
  if (filterConditionProperties(view).some(isPropertyKey)) return true;
  return isPropertyKey(view.group?.groupBy) || isPropertyKey(view.boardsColumnProperty) || isPropertyKey(view.calendarDateSource);
}

/** Later mutations of a property replace earlier ones, keeping the earlier position. */
export function dedupeMutations<M extends { propertyId: string }>(mutations: readonly M[]): M[] {
  const at = new Map<string, number>();
  const out: M[] = [];
  for (const m of mutations) {
    const i = at.get(m.propertyId);
    if (i === undefined) {
      at.set(m.propertyId, out.length);
      out.push(m);
    } else out[i] = m;
  }
  return out;
}

export interface RelationTargetLike {
  workspacePath?: string;
  targetWorkspaceId?: string;
  fileId?: string;
  filePath?: string;
  [key: string]: unknown;
}

/** A target's identity: its workspace (id, else path) and its member id (else its path). */
export function relationTargetIdentity(t: RelationTargetLike): string {
  const ws = t.targetWorkspaceId || t.workspacePath || '';
  return `${ws}\u0000${t.fileId || t.filePath || ''}`;
}

export function dedupeRelationTargets<T extends RelationTargetLike>(targets: readonly T[]): T[] {
  const seen = new Set<string>();
  return targets.filter((t) => {
    const k = relationTargetIdentity(t);
    if (seen.has(k)) return false;
    seen.add(k);
    return true;
  });
}

export const isTagsProperty = (p: Pick<WorkspacePropertyDef, 'id' | 'type'> | undefined): boolean =>
  !!p && (p.id === 'tags' || p.type === 'tags');

export interface KnownEntry {
  path: string;
  name: string;
  lastOpened: number;
  workspaceId?: string;
  icon?: string | null;
  iconColor?: unknown;
  [key: string]: unknown;
}

/**
 * The list with `entry` registered: the first entry with the same id (when known) or path is replaced
 * in place (its id kept when the new one is unknown), other matches are removed; else appended.
 */
export function mergeKnownEntry(list: readonly KnownEntry[], entry: KnownEntry, samePath: (a: string, b: string) => boolean): KnownEntry[] {
  const matches = (e: KnownEntry) => (!!entry.workspaceId && e.workspaceId === entry.workspaceId) || samePath(e.path, entry.path);
  const first = list.findIndex(matches);
  if (first < 0) return [...list, entry];
  const old = list[first];
  const next: KnownEntry = { ...entry };
  if (!next.workspaceId && old.workspaceId) next.workspaceId = old.workspaceId;
  return list.flatMap((e, i) => (i === first ? [next] : matches(e) ? [] : [e]));
}

/** The trimmed message of a failure, else the fallback. */
export function failureMessage(err: unknown, fallback: string): string {
  if (typeof err === 'string' && err.trim()) return err.trim();
  const m = (err as { message?: unknown } | null)?.message;
  if (typeof m === 'string' && m.trim()) return m.trim();
  return fallback;
}

export function hasValue(v: PropertyValue | null | undefined): v is PropertyValue {
  return v !== null && v !== undefined;
}

export const PROP_COLUMN_PREFIX = 'prop_';

export function isPlainPath(p: unknown): p is string {
  return typeof p === 'string' && p.trim() !== '';
}

/** Strips a "prop_" column prefix from a view key. */
export function propertyIdOfKey(key: string | undefined | null): string | undefined {
  if (!key) return undefined;
  return key.startsWith(PROP_COLUMN_PREFIX) ? key.slice(PROP_COLUMN_PREFIX.length) : key;
}

export function uuid(): string {
  if (typeof crypto !== 'undefined' && typeof crypto.randomUUID === 'function') return crypto.randomUUID();
  const b = Array.from({ length: 16 }, () => Math.floor(Math.random() * 256));
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = b.map((x) => x.toString(16).padStart(2, '0')).join('');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

/** Payloads on the bus must hold only plain, defined data. */
export function plain<T>(value: T): T {
  return value === undefined ? (null as T) : (JSON.parse(JSON.stringify(value)) as T);
}

// The column layout as plain data: one configuration per column (visibility, width, order, frozen
// prefix, wrapping, calculation), the factory layouts per view mode, and the pure operations the
// column service applies to it (normalise, move, freeze, restore-merge, property and metadata sync).
import type { DirectoryMetadataProfile } from '$plugins/host/metadata-registry';
import type { MetadataProvider, MetadataSchemaField } from '$plugins/host/types';
import {
  BUILTIN_COLUMNS,
  builtinColumn,
  isBuiltinColumnId,
  metadataColumnDefinition,
  metadataColumnId,
  METADATA_COLUMN_PREFIX,
  parseMetadataColumnId,
  parsePropertyColumnId,
  propertyColumnDefinition,
  PROPERTY_COLUMN_PREFIX,
  type ColumnDefinition,
  type WorkspacePropertyInfo,
} from './column-definitions';

export type VisibilitySource = 'user' | 'auto' | 'default';

export interface DetailsViewColumnConfig {
  id: string;
  visible: boolean;
  width: number;
  order: number;
  frozen: boolean;
  source?: 'metadata';
  visibilitySource?: VisibilitySource;
  calculation: string;
  wrap?: boolean;
}

export interface ColumnState extends ColumnDefinition {
  visible: boolean;
  width: number;
  order: number;
  frozen: boolean;
  visibilitySource?: VisibilitySource;
  calculation: string;
  wrap: boolean;
}

export interface ColumnLayoutBundle {
  columns: DetailsViewColumnConfig[];
  calculationRowVisible: boolean;
}

export const MIN_METADATA_MENU_MATCHES = 3;
export const AUTO_VISIBLE_MIN_RATIO = 0.5;
export const MAX_AUTO_VISIBLE_FIELDS = 6;
const VALUE_SAMPLING_MIN_RATIO = 0.9;

export const THUMBNAIL_FAMILY = new Set(['thumbnails', 'masonry', 'gallery']);
export const isThumbnailFamily = (mode: string) => THUMBNAIL_FAMILY.has(mode);

export const EMPTY_METADATA_PROFILE: DirectoryMetadataProfile = { path: '', fileCount: 0, sampledCount: 0, providers: [] };

export const isEmptyProfile = (p: DirectoryMetadataProfile) =>
  p.path === '' && p.fileCount === 0 && p.sampledCount === 0 && p.providers.length === 0;

const FACTORY: Array<[string, number, number]> = [
  ['name', 280, 0],
  ['type', 100, 1],
  ['modified', 140, 2],
  ['size', 80, 3],
  ['fileType', 120, 4],
  ['created', 140, 5],
];
const DETAILS_VISIBLE = new Set(['name', 'type', 'modified', 'size']);

/** The factory layout of a view mode: Details for every mode outside the thumbnail family. */
export function factoryFileColumnConfigForViewMode(mode: string): DetailsViewColumnConfig[] {
  const thumbs = isThumbnailFamily(mode);
  return FACTORY.map(([id, width, order]) => ({
    id,
    visible: thumbs ? id === 'name' : DETAILS_VISIBLE.has(id),
    width,
    order,
    frozen: false,
    calculation: 'none',
  }));
}

const finite = (v: unknown): v is number => typeof v === 'number' && Number.isFinite(v);

/** Reads stored column entries; entries without a text id are dropped, missing fields take defaults. */
export function readColumnConfigs(list: readonly unknown[]): DetailsViewColumnConfig[] {
  const out: DetailsViewColumnConfig[] = [];
  list.forEach((raw, index) => {
    if (!raw || typeof raw !== 'object') return;
    const r = raw as Record<string, unknown>;
    if (typeof r.id !== 'string' || r.id === '') return;
    const fallbackWidth = builtinColumn(r.id)?.defaultWidth ?? 120;
    const c: DetailsViewColumnConfig = {
      id: r.id,
      visible: r.visible !== false,
      width: finite(r.width) && r.width > 0 ? r.width : fallbackWidth,
      order: finite(r.order) ? r.order : index,
      frozen: r.frozen === true,
      calculation: typeof r.calculation === 'string' && r.calculation !== '' ? r.calculation : 'none',
    };
    if (r.source === 'metadata') c.source = 'metadata';
    if (r.visibilitySource === 'user' || r.visibilitySource === 'auto' || r.visibilitySource === 'default')
      c.visibilitySource = r.visibilitySource;
    if (typeof r.wrap === 'boolean') c.wrap = r.wrap;
    out.push(c);
  });
  return out;
}

/** The form written into saved views and sent with the layout-change event. */
export function columnConfigToPersisted(c: DetailsViewColumnConfig): Record<string, unknown> {
  const out: Record<string, unknown> = { id: c.id, visible: c.visible, width: c.width, order: c.order, frozen: c.frozen ?? false };
  if (c.source) out.source = c.source;
  if (c.visibilitySource) out.visibilitySource = c.visibilitySource;
  out.calculation = c.calculation ?? 'none';
  if (typeof c.wrap === 'boolean') out.wrap = c.wrap;
  return out;
}

export const isColumnWrapped = (c: Pick<DetailsViewColumnConfig, 'id' | 'wrap'>) =>
  typeof c.wrap === 'boolean' ? c.wrap : c.id.startsWith(PROPERTY_COLUMN_PREFIX);

function byOrder(list: readonly DetailsViewColumnConfig[]): DetailsViewColumnConfig[] {
  return list
    .map((c, i) => [c, i] as const)
    .sort((a, b) => a[0].order - b[0].order || a[1] - b[1])
    .map(([c]) => c);
}

/** Algorithm of every structural change: name present, orders 0…n−1, name visible outside thumbnails, frozen prefix. */
export function normalizeColumns(
  list: readonly DetailsViewColumnConfig[],
  mode: string,
  frozenBoundary?: number,
): DetailsViewColumnConfig[] {
  let work = list.map((c) => ({ ...c }));
  if (!work.some((c) => c.id === 'name')) {
    const name = factoryFileColumnConfigForViewMode('details')[0];
    work.push({ ...name, order: Math.max(-1, ...work.map((c) => c.order)) + 1 });
  }
  work = byOrder(work).map((c, i) => ({ ...c, order: i }));
  const thumbs = isThumbnailFamily(mode);
  for (const c of work) {
    if (c.visible === undefined) c.visible = true;
    if (c.id === 'name' && !thumbs) c.visible = true;
  }
  const boundary = frozenBoundary ?? Math.max(-1, ...work.filter((c) => c.frozen).map((c) => c.order));
  for (const c of work) c.frozen = c.order <= boundary;
  return work;
}

/** Moves a column to `newOrder` (clamped); the frozen prefix keeps its length. */
export function moveColumn(
  list: readonly DetailsViewColumnConfig[],
  id: string,
  newOrder: number,
  mode: string,
): DetailsViewColumnConfig[] {
  const sorted = normalizeColumns(list, mode);
  const from = sorted.findIndex((c) => c.id === id);
  if (from < 0) return sorted;
  const to = Math.max(0, Math.min(sorted.length - 1, Math.trunc(newOrder)));
  const frozenCount = sorted.filter((c) => c.frozen).length;
  const [moved] = sorted.splice(from, 1);
  sorted.splice(to, 0, moved);
  return normalizeColumns(
    sorted.map((c, i) => ({ ...c, order: i })),
    mode,
    frozenCount - 1,
  );
}

/** Moves a column among the visible ones: it takes the order of the visible column now at `toIndex`. */
export function moveVisibleColumn(
  list: readonly DetailsViewColumnConfig[],
  visibleIds: readonly string[],
  id: string,
  toIndex: number,
  mode: string,
): DetailsViewColumnConfig[] {
  if (visibleIds.length < 2 || !visibleIds.includes(id)) return list.slice();
  const index = Math.max(0, Math.min(visibleIds.length - 1, Math.trunc(toIndex)));
  const target = list.find((c) => c.id === visibleIds[index]);
  if (!target) return list.slice();
  return moveColumn(list, id, target.order, mode);
}

/** Freezing column k freezes 0…k and unfreezes the rest; unfreezing k unfreezes k and everything after it. */
export function setColumnFrozen(
  list: readonly DetailsViewColumnConfig[],
  id: string,
  frozen: boolean,
  mode: string,
): DetailsViewColumnConfig[] {
  const sorted = normalizeColumns(list, mode);
  const target = sorted.find((c) => c.id === id);
  if (!target || !target.visible) return sorted;
  const k = target.order;
  return sorted.map((c) => ({ ...c, frozen: frozen ? c.order <= k : c.order < k && c.frozen }));
}

const KEPT_PREFIXES = [PROPERTY_COLUMN_PREFIX, METADATA_COLUMN_PREFIX];

/** Older metadata ids for the two times map to the built-in columns. */
function remapLegacyId(id: string): string {
  if (!id.startsWith(METADATA_COLUMN_PREFIX)) return id;
  const last = id.slice(id.lastIndexOf(':') + 1);
  if (last === 'createdFormatted') return 'created';
  if (last === 'modifiedFormatted') return 'modified';
  return id;
}

/** A stored list merged with the defaults: known kinds kept, missing built-ins appended hidden at the end. */
export function mergeWithDefaults(list: readonly DetailsViewColumnConfig[], mode: string): DetailsViewColumnConfig[] {
  const seen = new Set<string>();
  const kept: DetailsViewColumnConfig[] = [];
  for (const c of list) {
    const id = remapLegacyId(c.id);
    if (!(isBuiltinColumnId(id) || KEPT_PREFIXES.some((p) => id.startsWith(p)))) continue;
    if (seen.has(id)) continue;
    seen.add(id);
    kept.push({ ...c, id });
  }
  let next = Math.max(-1, ...kept.map((c) => c.order)) + 1;
  for (const f of factoryFileColumnConfigForViewMode('details')) {
    if (seen.has(f.id)) continue;
    kept.push({ ...f, visible: false, frozen: false, order: next++ });
  }
  return normalizeColumns(kept, mode);
}

/** Columns merged with their definitions, in order; optionally only the visible ones. */
export function mergeColumnStates(
  list: readonly DetailsViewColumnConfig[],
  definitions: ReadonlyMap<string, ColumnDefinition>,
  inWorkspace: boolean,
  visibleOnly = false,
): ColumnState[] {
  const out: ColumnState[] = [];
  for (const c of byOrder(list)) {
    const def = definitions.get(c.id);
    if (!def) continue;
    if (def.requiresCollection && !inWorkspace) continue;
    if (visibleOnly && !c.visible) continue;
    out.push({
      ...def,
      visible: c.visible,
      width: c.width,
      order: c.order,
      frozen: c.frozen,
      visibilitySource: c.visibilitySource,
      calculation: c.calculation ?? 'none',
      wrap: isColumnWrapped(c),
    });
  }
  return out;
}

export const gridTemplateColumns = (visible: readonly { width: number }[]) => visible.map((c) => `${c.width}px`).join(' ');

// --- workspace properties ----------------------------------------------------------------------------

/** New properties get a hidden column at the end; columns of deleted properties go. */
export function syncPropertyColumnList(
  list: readonly DetailsViewColumnConfig[],
  properties: readonly WorkspacePropertyInfo[],
  seen: Set<string>,
  mode: string,
): { list: DetailsViewColumnConfig[]; changed: boolean } {
  const ids = new Set(properties.map((p) => p.id));
  let changed = false;
  let work = list.filter((c) => {
    const pid = parsePropertyColumnId(c.id);
    if (c.id.startsWith(PROPERTY_COLUMN_PREFIX) && (pid === null || !ids.has(pid))) {
      changed = true;
      return false;
    }
    return true;
  });
  const present = new Set(work.map((c) => c.id));
  let next = Math.max(-1, ...work.map((c) => c.order)) + 1;
  for (const p of properties) {
    const def = propertyColumnDefinition(p);
    if (present.has(def.id)) continue;
    work.push({ id: def.id, visible: false, width: def.defaultWidth, order: next++, frozen: false, calculation: 'none' });
    seen.add(p.id);
    changed = true;
  }
  if (changed) work = normalizeColumns(work, mode);
  return { list: work, changed };
}

// --- metadata columns --------------------------------------------------------------------------------

export type ProviderLookup = (id: string) => MetadataProvider | undefined;

/** The metadata definitions a profile offers: providers with ≥ 3 matched files and fields still in the live schema. */
export function metadataDefinitionsForProfile(profile: DirectoryMetadataProfile, lookup: ProviderLookup): ColumnDefinition[] {
  const out: ColumnDefinition[] = [];
  for (const entry of profile.providers) {
    if (entry.matchedFiles < MIN_METADATA_MENU_MATCHES) continue;
    const provider = lookup(entry.providerId);
    const live = provider?.schema?.fields ?? [];
    if (!provider || live.length === 0) continue;
    for (const f of entry.fields) {
      const field = live.find((l) => l.key === f.key);
      if (field) out.push(metadataColumnDefinition(provider, field));
    }
  }
  return out;
}

/** Before any profile has arrived, every stored metadata column keeps a definition from the live schema. */
export function storedMetadataDefinitions(list: readonly DetailsViewColumnConfig[], lookup: ProviderLookup): ColumnDefinition[] {
  const out: ColumnDefinition[] = [];
  for (const c of list) {
    const parsed = parseMetadataColumnId(c.id);
    if (!parsed) continue;
    const provider = lookup(parsed.providerId);
    const field = provider?.schema?.fields?.find((f) => f.key === parsed.fieldKey);
    if (provider && field) out.push(metadataColumnDefinition(provider, field));
  }
  return out;
}

function menuFields(provider: MetadataProvider): MetadataSchemaField[] {
  const fields = provider.schema?.fields ?? [];
  const list = provider.columnPolicy?.columnWhitelist;
  if (!list) return [...fields];
  return list.map((k) => fields.find((f) => f.key === k)).filter((f): f is MetadataSchemaField => !!f);
}

/** The fields shown automatically: the leading provider's default fields (≤ 6), or none when two tie. */
export function autoVisibleMetadataIds(profile: DirectoryMetadataProfile, lookup: ProviderLookup): Set<string> {
  type Candidate = { provider: MetadataProvider; ratio: number };
  const candidates: Candidate[] = [];
  for (const entry of profile.providers) {
    const provider = lookup(entry.providerId);
    if (!provider || !(provider.schema?.fields?.length ?? 0)) continue;
    const policy = provider.columnPolicy ?? {};
    const auto = policy.autoVisible ?? 'when-dominant';
    if (auto === 'never') continue;
    if (auto !== 'when-any' && entry.matchedFiles < MIN_METADATA_MENU_MATCHES) continue;
    let eligible: boolean;
    if (policy.requiresValueSampling) {
      const sampled = entry.valueSampledFiles;
      const matched = entry.valueMatchedFiles ?? 0;
      if (sampled === undefined) eligible = false;
      else if (auto === 'when-any') eligible = matched >= 1;
      else eligible = sampled >= 1 && matched / sampled >= VALUE_SAMPLING_MIN_RATIO;
    } else if (auto === 'when-any') {
      eligible = entry.matchedFiles >= 1;
    } else {
      eligible = entry.matchedFiles >= MIN_METADATA_MENU_MATCHES && entry.ratio >= AUTO_VISIBLE_MIN_RATIO;
    }
    if (eligible) candidates.push({ provider, ratio: entry.ratio });
  }
  if (candidates.length === 0) return new Set();
  const prio = (p: MetadataProvider) => p.priority ?? 0;
  candidates.sort((a, b) => b.ratio - a.ratio || prio(b.provider) - prio(a.provider));
  if (candidates.length > 1 && candidates[0].ratio === candidates[1].ratio && prio(candidates[0].provider) === prio(candidates[1].provider))
    return new Set();
  const winner = candidates[0].provider;
  const offered = menuFields(winner);
  const offeredKeys = new Set(offered.map((f) => f.key));
  const defaults = (winner.columnPolicy?.defaultVisibleFields ?? []).filter((k) => offeredKeys.has(k));
  const keys = (defaults.length > 0 ? defaults : offered.map((f) => f.key)).slice(0, MAX_AUTO_VISIBLE_FIELDS);
  return new Set(keys.map((k) => metadataColumnId(winner.id, k)));
}

/** Adds hidden columns for newly available metadata fields and applies automatic visibility. */
export function syncMetadataColumnList(
  list: readonly DetailsViewColumnConfig[],
  profile: DirectoryMetadataProfile,
  lookup: ProviderLookup,
  options: { mode: string; hasSavedViews: boolean; forceAutomatic?: boolean },
): { list: DetailsViewColumnConfig[]; changed: boolean } {
  let work = list.map((c) => ({ ...c }));
  let changed = false;
  const present = new Set(work.map((c) => c.id));
  let next = Math.max(-1, ...work.map((c) => c.order)) + 1;
  for (const def of metadataDefinitionsForProfile(profile, lookup)) {
    if (present.has(def.id)) continue;
    present.add(def.id);
    work.push({
      id: def.id,
      visible: false,
      width: def.defaultWidth,
      order: next++,
      frozen: false,
      source: 'metadata',
      visibilitySource: 'default',
      calculation: 'none',
    });
    changed = true;
  }
  if (changed) work = normalizeColumns(work, options.mode);
  const automatic = (options.forceAutomatic || !options.hasSavedViews) && !isEmptyProfile(profile);
  if (automatic) {
    const winners = autoVisibleMetadataIds(profile, lookup);
    for (const c of work) {
      if (!c.id.startsWith(METADATA_COLUMN_PREFIX) || c.visibilitySource === 'user') continue;
      const show = winners.has(c.id);
      if (show !== c.visible) changed = true;
      if (show) {
        c.visible = true;
        c.visibilitySource = 'auto';
        c.source = 'metadata';
      } else {
        c.visible = false;
        if (c.visibilitySource === 'auto') c.visibilitySource = 'default';
      }
    }
  }
  return { list: work, changed };
}

export const BUILTIN_DEFINITIONS = BUILTIN_COLUMNS;

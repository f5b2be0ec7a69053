// The metadata providers of the window: which metadata a file has, and the column estimate of a folder.
import { invoke } from '$framework';
import { loadMetadataSanitizer } from './metadata-sanitizer';
import { fileFacts } from './file-types';
import { isJsonSafe, isPlainObject } from './json-safe';
import type { MetadataProvider, MetadataSchemaField, PluginFileEntry } from './types';

export const METADATA_CACHE_LIMIT = 5000;
export const REFINE_BUDGET = 24;

// An extraction answers once the HTML fields' sanitiser is in, so a field that shows markup never
// meets it missing (a failed load leaves such fields to their text).
const sanitizerIn = () => loadMetadataSanitizer().catch(() => {});

interface Registered {
  provider: MetadataProvider;
  pluginId: string;
  databaseSchema?: unknown;
  pluginApi?: unknown;
  order: number;
}

export type MetadataApiFactory = (r: { pluginId: string; databaseSchema?: unknown; pluginApi?: unknown; targetPath?: string }) => unknown;

const prio = (p: MetadataProvider) => p.priority ?? 0;
const hasSelectors = (p: MetadataProvider) => !!(p.extensions?.length || p.mimeTypes?.length || p.categories?.length);

/** The column-eligible fields of a provider, in whitelist order. */
export function schemaFieldsForColumnMenu(provider: MetadataProvider): MetadataSchemaField[] {
  const fields = provider.schema?.fields ?? [];
  const list = provider.columnPolicy?.columnWhitelist;
  if (!list) return [...fields];
  return list.map((k) => fields.find((f) => f.key === k)).filter((f): f is MetadataSchemaField => !!f);
}

function validate(provider: MetadataProvider, pluginId: string): void {
  const enforce = !pluginId.startsWith('korvel.');
  const prefix = `${pluginId}:`;
  const fields = provider.schema?.fields ?? [];
  const keys = new Set<string>();
  for (const f of fields) {
    if (!f.key?.trim() || keys.has(f.key))
      throw new Error(`Metadata provider "${provider.id}" has a missing or duplicate schema key "${f.key ?? ''}"`);
    keys.add(f.key);
  }
  for (const f of fields) {
    if (f.format !== undefined && f.format !== 'html')
      throw new Error(`Metadata field "${f.key}" uses unsupported display format "${f.format}"`);
    if (enforce && !f.key.startsWith(prefix)) throw new Error(`Metadata field "${f.key}" must use plugin prefix "${prefix}"`);
    if (f.format === 'html') {
      if (!f.rawKey?.trim() || f.rawKey === f.key)
        throw new Error(`Metadata field "${f.key}" with format "html" requires a distinct rawKey`);
      if (enforce && !f.rawKey.startsWith(prefix)) throw new Error(`Metadata raw key "${f.rawKey}" must use plugin prefix "${prefix}"`);
    } else if (f.rawKey !== undefined) {
      throw new Error(`Metadata field "${f.key}" can declare rawKey only with format "html"`);
    }
    if (f.rawKey !== undefined && keys.has(f.rawKey)) throw new Error(`Metadata raw key "${f.rawKey}" must not be a separate schema field`);
  }
  const eligible = new Set(schemaFieldsForColumnMenu(provider).map((f) => f.key));
  for (const k of provider.columnPolicy?.defaultVisibleFields ?? [])
    if (!eligible.has(k)) throw new Error(`Metadata provider "${provider.id}" default field "${k}" is not column-eligible`);
}

const useful = (v: unknown) =>
  v !== null && v !== undefined && !(typeof v === 'string' && v.trim() === '') && !(Array.isArray(v) && v.length === 0);

export interface DirectoryMetadataProfile {
  path: string;
  fileCount: number;
  sampledCount: number;
  providers: Array<{
    providerId: string;
    matchedFiles: number;
    ratio: number;
    fields: MetadataSchemaField[];
    dominant: boolean;
    valueSampledFiles?: number;
    valueMatchedFiles?: number;
  }>;
}

export class MetadataRegistry {
  #providers: Registered[] = [];
  #extracted = new Map<string, Record<string, unknown>>();
  #raw = new Map<string, Record<string, unknown>>();
  #inflight = new Map<string, Promise<{ raw: Record<string, unknown>; extracted: Record<string, unknown> }>>();
  #rawInflight = new Map<string, Promise<Record<string, unknown>>>();
  /** Builds the metadata interface a provider receives (the plugin host sets it). */
  apiFactory: MetadataApiFactory = () => ({});
  /** Whether the "metadata" or "details" performance scopes are on. */
  traceMetrics: () => boolean = () => false;

  /**
   * `order` is the owning plugin's place in the plugin manager's registration order: providers are
   * kept in that order (equal priorities meet a file in it) however the plugins' activations
   * interleave; without one a provider goes last.
   */
  register(
    provider: MetadataProvider,
    pluginId?: string,
    databaseSchema?: unknown,
    pluginApi?: unknown,
    order = Number.MAX_SAFE_INTEGER,
  ): void {
    if (this.#providers.some((r) => r.provider.id === provider.id))
      throw new Error(`Metadata provider id collision: "${provider.id}" is already registered`);
    const owner = pluginId ?? provider.id;
    validate(provider, pluginId ? owner : 'korvel.');
    const at = this.#providers.findIndex((r) => r.order > order);
    const entry = { provider, pluginId: owner, databaseSchema, pluginApi, order };
    if (at < 0) this.#providers.push(entry);
    else this.#providers.splice(at, 0, entry);
  }

  unregister(id: string): boolean {
    const n = this.#providers.length;
    this.#providers = this.#providers.filter((r) => r.provider.id !== id);
    return n !== this.#providers.length;
  }

  getProvider(id: string): MetadataProvider | undefined {
    return this.#providers.find((r) => r.provider.id === id)?.provider;
  }

  getAllProviders(): MetadataProvider[] {
    return this.#providers.map((r) => r.provider).sort((a, b) => prio(b) - prio(a));
  }

  getProvidersForFile(file: PluginFileEntry): MetadataProvider[] {
    const facts = fileFacts(file);
    const kept = this.#providers
      .map((r) => r.provider)
      .filter((p) => {
        if (!hasSelectors(p)) return p.canHandle ? safe(() => p.canHandle!(file)) : true;
        const selected =
          (facts.extension !== '' && selectsExtension(p, facts.extension)) ||
          (facts.mime !== '' && selectsMime(p, facts.mime)) ||
          (p.categories ?? []).includes(facts.category);
        return selected && (!p.canHandle || safe(() => p.canHandle!(file)));
      });
    return kept.sort((a, b) => prio(b) - prio(a));
  }

  getColumnProvidersForFile(file: PluginFileEntry): MetadataProvider[] {
    return this.getProvidersForFile(file).filter(isColumnProvider);
  }

  getDirectoryMetadataProfile(
    files: PluginFileEntry[],
    options: { maxSample?: number; dominanceThreshold?: number; minFilesForDominance?: number; path?: string } = {},
  ): DirectoryMetadataProfile {
    const num = (v: number | undefined, d: number) => (v === undefined ? d : v);
    const rawMax = num(options.maxSample, 1000);
    const maxSample = Number.isFinite(rawMax) ? Math.min(1000, Math.max(0, Math.floor(rawMax))) : 0;
    const rawT = num(options.dominanceThreshold, 0.9);
    const threshold = Number.isFinite(rawT) ? Math.min(1, Math.max(0, rawT)) : 0.9;
    const rawMin = num(options.minFilesForDominance, 5);
    const minFiles = Number.isFinite(rawMin) ? Math.max(1, Math.floor(rawMin)) : 5;
    // The files (folders are never profiled) and the first `maxSample` of them, in one pass.
    const sample: PluginFileEntry[] = [];
    let fileCount = 0;
    for (const f of files) {
      if (f.is_dir) continue;
      if (sample.length < maxSample) sample.push(f);
      fileCount++;
    }
    // What `getColumnProvidersForFile` gives each sampled file, counted, each provider's extension and
    // MIME answers kept for this pass. Providers of one priority meet a file in registration order, as
    // there; the order between priorities is the sort's below.
    const column = this.#providers.map((r) => r.provider).filter(isColumnProvider);
    const matchers = column.map((p) => columnMatcher(p));
    const counts = new Map<string, number>();
    for (const f of sample) {
      const facts = fileFacts(f);
      for (let i = 0; i < column.length; i++) {
        if (!matchers[i](f, facts)) continue;
        const id = column[i].id;
        counts.set(id, (counts.get(id) ?? 0) + 1);
      }
    }
    const providers = [...counts]
      .map(([id, matched]) => ({ p: this.getProvider(id), id, matched }))
      .filter((e) => e.p && schemaFieldsForColumnMenu(e.p).length > 0)
      .map(({ p, id, matched }) => {
        const ratio = sample.length ? matched / sample.length : 0;
        return {
          providerId: id,
          matchedFiles: matched,
          ratio,
          fields: schemaFieldsForColumnMenu(p!),
          dominant: sample.length > 0 && !p!.columnPolicy?.excludeFromDominance && fileCount >= minFiles && ratio >= threshold,
          priority: prio(p!),
        };
      })
      .sort((a, b) => b.ratio - a.ratio || b.priority - a.priority)
      .map(({ priority: _p, ...rest }) => rest);
    return { path: options.path ?? '', fileCount, sampledCount: sample.length, providers };
  }

  async refineDirectoryMetadataProfile(files: PluginFileEntry[], profile: DirectoryMetadataProfile): Promise<DirectoryMetadataProfile> {
    let budget = REFINE_BUDGET;
    // Listed only for a provider that samples values (the first one comes before any wait).
    let eligible: PluginFileEntry[] | null = null;
    const out: DirectoryMetadataProfile['providers'] = [];
    for (const entry of profile.providers) {
      const p = this.getProvider(entry.providerId);
      if (!p?.columnPolicy?.requiresValueSampling || budget <= 0) {
        out.push(entry);
        continue;
      }
      eligible ??= files.filter((f) => !f.is_dir);
      const matching = eligible.filter((f) => this.getProvidersForFile(f).includes(p));
      const n = Math.min(budget, matching.length, 8);
      budget -= n;
      const keys = schemaFieldsForColumnMenu(p).flatMap((f) => (f.rawKey ? [f.key, f.rawKey] : [f.key]));
      let matched = 0;
      for (let i = 0; i < n; i++) {
        const { extracted } = await this.extractMetadata(matching[Math.floor((i * matching.length) / n)]);
        if (keys.some((k) => useful(extracted[k]))) matched++;
      }
      out.push({ ...entry, valueSampledFiles: n, valueMatchedFiles: matched });
    }
    return { ...profile, providers: out };
  }

  #trim(): void {
    while (this.#extracted.size >= METADATA_CACHE_LIMIT) {
      const oldest = this.#extracted.keys().next().value as string;
      this.#extracted.delete(oldest);
      this.#raw.delete(oldest);
    }
  }

  async #rawFor(file: PluginFileEntry, key: string): Promise<Record<string, unknown>> {
    if (file.is_dir) return {};
    const cached = this.#raw.get(key);
    if (cached) return cached;
    let pending = this.#rawInflight.get(key);
    if (!pending) {
      pending = (async () => {
        let raw: Record<string, unknown> = {};
        try {
          const answer = await invoke<Record<string, unknown> | null>('get_file_metadata_cmd', {
            path: file.path,
            expectedSize: file.size,
            expectedModified: file.modified ?? undefined,
            traceMetrics: this.traceMetrics(),
          });
          if (answer && typeof answer === 'object') raw = { ...answer };
        } catch {
          raw = {};
        }
        if (file.created != null) raw.created = String(file.created);
        if (file.modified != null) raw.modified = String(file.modified);
        this.#trim();
        this.#raw.set(key, raw);
        return raw;
      })().finally(() => this.#rawInflight.delete(key));
      this.#rawInflight.set(key, pending);
    }
    return pending;
  }

  async #run(file: PluginFileEntry, raw: Record<string, unknown>): Promise<Record<string, unknown>> {
    const merged: Record<string, unknown> = {};
    for (const provider of this.getProvidersForFile(file)) {
      const reg = this.#providers.find((r) => r.provider === provider);
      if (!reg) continue;
      try {
        const api = this.apiFactory({
          pluginId: reg.pluginId,
          databaseSchema: reg.databaseSchema,
          pluginApi: reg.pluginApi,
          targetPath: file.path,
        });
        const result = await provider.extract(file, raw, api);
        if (!isPlainObject(result)) throw new Error('metadata extraction must return a plain record');
        const prefix = `${reg.pluginId}:`;
        for (const [k, v] of Object.entries(result)) {
          if (!reg.pluginId.startsWith('korvel.') && !k.startsWith(prefix))
            throw new Error(`metadata key "${k}" must use plugin prefix "${prefix}"`);
          if (!isJsonSafe(v)) throw new Error(`metadata key "${k}" is not JSON-safe`);
          if (k in merged) throw new Error(`metadata key collision at "${k}"`);
        }
        Object.assign(merged, result);
      } catch (err) {
        console.error(`Metadata provider "${provider.id}" extraction failed`, err);
      }
    }
    return merged;
  }

  async extractMetadata(
    file: PluginFileEntry,
    rawMetadata?: Record<string, unknown>,
  ): Promise<{ raw: Record<string, unknown>; extracted: Record<string, unknown> }> {
    if (rawMetadata) {
      const [extracted] = await Promise.all([this.#run(file, rawMetadata), sanitizerIn()]);
      return { raw: rawMetadata, extracted };
    }
    const key = `${file.path}\0${file.size ?? ''}\0${file.modified ?? ''}`;
    const cached = this.#extracted.get(key);
    if (cached) return { raw: this.#raw.get(key) ?? {}, extracted: cached };
    let pending = this.#inflight.get(key);
    if (!pending) {
      pending = (async () => {
        const [raw] = await Promise.all([this.#rawFor(file, key), sanitizerIn()]);
        const extracted = await this.#run(file, raw);
        this.#trim();
        this.#extracted.set(key, extracted);
        return { raw, extracted };
      })().finally(() => this.#inflight.delete(key));
      this.#inflight.set(key, pending);
    }
    return pending;
  }

  invalidateForPath(path: string): void {
    const prefix = `${path}\0`;
    for (const map of [this.#extracted, this.#raw, this.#inflight, this.#rawInflight] as Map<string, unknown>[])
      for (const k of [...map.keys()]) if (k.startsWith(prefix)) map.delete(k);
  }

  async getFilterValueOptions(providerId: string, fieldKey: string): Promise<ReadonlyArray<{ value: string; label: string }>> {
    const reg = this.#providers.find((r) => r.provider.id === providerId);
    if (!reg?.provider.getFilterValueOptions) return Object.freeze([]);
    const api = this.apiFactory({ pluginId: reg.pluginId, databaseSchema: reg.databaseSchema, pluginApi: reg.pluginApi });
    const options = await reg.provider.getFilterValueOptions(fieldKey, api);
    const bad = () => new Error(`Metadata provider "${providerId}" returned invalid or duplicate filter options`);
    if (!Array.isArray(options)) throw bad();
    const seen = new Set<string>();
    const out = options.map((o) => {
      if (!o || typeof o !== 'object' || typeof o.value !== 'string' || !o.value.trim() || seen.has(o.value)) throw bad();
      if (o.label !== undefined && typeof o.label !== 'string') throw bad();
      seen.add(o.value);
      return Object.freeze({ value: o.value as string, label: (o.label as string | undefined) ?? o.value });
    });
    return Object.freeze(out);
  }
}

/** Whether `p` names this (lower-case, dotless) extension among its selectors. */
function selectsExtension(p: MetadataProvider, extension: string): boolean {
  return (p.extensions ?? []).some((e) => e.replace(/^\./, '').toLowerCase() === extension);
}

/** Whether `p` names this (lower-case) MIME type among its selectors. */
function selectsMime(p: MetadataProvider, mime: string): boolean {
  return (p.mimeTypes ?? []).some((m) => m.toLowerCase() === mime);
}

/** Whether `p` can be a column of the details view (shown in the column menu, with fields for it). */
function isColumnProvider(p: MetadataProvider): boolean {
  return p.columnPolicy?.showInColumnMenu !== false && schemaFieldsForColumnMenu(p).length > 0;
}

/**
 * Whether `getProvidersForFile` keeps `p` for a file with these facts, the selectors' answer for each
 * extension and MIME type worked out once (by the same test) for the matcher's life.
 */
function columnMatcher(p: MetadataProvider): (file: PluginFileEntry, facts: ReturnType<typeof fileFacts>) => boolean {
  if (!hasSelectors(p)) return (file) => (p.canHandle ? safe(() => p.canHandle!(file)) : true);
  const byExtension = new Map<string, boolean>();
  const byMime = new Map<string, boolean>();
  return (file, facts) => {
    let selected = false;
    if (facts.extension !== '') {
      let hit = byExtension.get(facts.extension);
      if (hit === undefined) {
        hit = selectsExtension(p, facts.extension);
        byExtension.set(facts.extension, hit);
      }
      selected = hit;
    }
    if (!selected && facts.mime !== '') {
      let hit = byMime.get(facts.mime);
      if (hit === undefined) {
        hit = selectsMime(p, facts.mime);
        byMime.set(facts.mime, hit);
      }
      selected = hit;
    }
    if (!selected) selected = (p.categories ?? []).includes(facts.category);
    return selected && (!p.canHandle || safe(() => p.canHandle!(file)));
  };
}

function safe(fn: () => boolean): boolean {
  try {
    return fn() === true;
  } catch {
    return false;
  }
}

let instance: MetadataRegistry | null = null;
export function getMetadataRegistry(): MetadataRegistry {
  if (!instance) instance = new MetadataRegistry();
  return instance;
}

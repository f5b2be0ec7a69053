// Plugin settings: the declared schema, the saved values (session state key "plugin:{pluginId}") and
// the values in effect, with change listeners.
import { isPlainObject } from './json-safe';

interface FieldBase {
  key: string;
  label: string;
  description?: string;
}
export type SettingsField =
  | (FieldBase & { type: 'boolean'; default: boolean })
  | (FieldBase & { type: 'string'; default: string; placeholder?: string })
  | (FieldBase & { type: 'path'; default: string; directory?: boolean })
  | (FieldBase & { type: 'number'; default: number; min?: number; max?: number; step?: number })
  | (FieldBase & { type: 'select'; default: string; options: Array<{ value: string; label: string }> });

export interface PluginSettingsSchema {
  title: string;
  fields: SettingsField[];
}

export interface PluginSettings {
  get(key: string): unknown;
  set(key: string, value: unknown): Promise<void>;
  getAll(): Readonly<Record<string, unknown>>;
  getStored(key: string): unknown;
  unset(key: string): Promise<void>;
  reset(): Promise<void>;
  onChange(handler: (change: Readonly<{ key: string; value: unknown }>) => void): { unsubscribe(): void };
}

/** Where the stored records live: the window's state store. */
export interface SettingsBackend {
  read(key: string): Promise<unknown>;
  write(key: string, value: unknown): Promise<void>;
  /** Every stored record at once (key → value), in one read; a backend without it is read key by key. */
  readAll?(): Promise<ReadonlyMap<string, unknown>>;
}

const KEY = /^[A-Za-z][A-Za-z0-9._-]*$/;

export function validatePluginSettingsValue(field: SettingsField, value: unknown): boolean {
  switch (field.type) {
    case 'boolean':
      return typeof value === 'boolean';
    case 'string':
    case 'path':
      return typeof value === 'string';
    case 'select':
      return typeof value === 'string' && field.options.some((o) => o.value === value);
    case 'number': {
      if (typeof value !== 'number' || !Number.isFinite(value)) return false;
      if (field.min !== undefined && value < field.min) return false;
      if (field.max !== undefined && value > field.max) return false;
      if (field.step !== undefined) {
        const n = (value - (field.min ?? 0)) / field.step;
        if (Math.abs(n - Math.round(n)) > 1e-9) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

export function validatePluginSettingsSchema(schema: PluginSettingsSchema): void {
  if (typeof schema?.title !== 'string' || !schema.title.trim()) throw new Error('Invalid plugin settings schema: title is required');
  const seen = new Set<string>();
  for (const f of schema.fields ?? []) {
    const fail = (reason: string) => new Error(`Invalid plugin setting "${f.key}": ${reason}`);
    if (typeof f.key !== 'string' || !KEY.test(f.key))
      throw fail("key must start with a letter and contain only letters, digits, '.', '_', or '-'");
    if (seen.has(f.key)) throw fail('key is duplicated');
    seen.add(f.key);
    if (typeof f.label !== 'string' || !f.label.trim()) throw fail('label is required');
    if (f.type === 'number') {
      if (f.min !== undefined && (!Number.isFinite(f.min) || (f.max !== undefined && f.min > f.max)))
        throw fail('min must be finite and no greater than max');
      if (f.max !== undefined && !Number.isFinite(f.max)) throw fail('max must be finite');
      if (f.step !== undefined && !(Number.isFinite(f.step) && f.step > 0)) throw fail('step must be a positive finite number');
    }
    if (f.type === 'select') {
      if (!Array.isArray(f.options) || f.options.length === 0) throw fail('select fields require at least one option');
      const values = new Set<string>();
      for (const o of f.options) {
        if (typeof o.value !== 'string' || !o.value.trim() || typeof o.label !== 'string' || !o.label.trim())
          throw fail('select option values and labels are required');
        if (values.has(o.value)) throw fail(`select option "${o.value}" is duplicated`);
        values.add(o.value);
      }
    }
    if (!validatePluginSettingsValue(f, f.default)) throw fail('default does not satisfy the field contract');
  }
}

const stateKey = (pluginId: string) => `plugin:${pluginId}`;
const EMPTY: Readonly<Record<string, unknown>> = Object.freeze({});

export class PluginSettingsService {
  #stored = new Map<string, Record<string, unknown>>();
  #schemas = new Map<string, PluginSettingsSchema | undefined>();
  #effective = $state.raw<ReadonlyMap<string, Readonly<Record<string, unknown>>>>(new Map());
  #listeners = new Map<string, Set<(c: Readonly<{ key: string; value: unknown }>) => void>>();
  #apis = new Map<string, PluginSettings>();
  /** All stored records read at once for a batch of loads (see `readAllForLoads`), or null. */
  #batch: Promise<ReadonlyMap<string, unknown> | null> | null = null;

  constructor(readonly backend: SettingsBackend) {}

  /**
   * Reads every stored record in one go for the loads that follow (the window's start activates
   * about fifty plugins at once), until `endReadAll` or the first write: each of those loads then
   * takes its record from that one read instead of reading its own. A failed read leaves the loads
   * to read one by one.
   */
  readAllForLoads(): void {
    if (!this.backend.readAll) return;
    this.#batch = this.backend.readAll().catch(() => null);
  }

  endReadAll(): void {
    this.#batch = null;
  }

  async #readStored(pluginId: string): Promise<unknown> {
    const batch = this.#batch;
    if (batch) {
      const all = await batch;
      // Still the same batch once it is in: no write came in between.
      if (all && this.#batch === batch) return all.has(stateKey(pluginId)) ? all.get(stateKey(pluginId)) : null;
    }
    return this.backend.read(stateKey(pluginId));
  }

  #effectiveOf(schema: PluginSettingsSchema | undefined, stored: Record<string, unknown>): Readonly<Record<string, unknown>> {
    const out: Record<string, unknown> = {};
    for (const f of schema?.fields ?? [])
      out[f.key] = f.key in stored && validatePluginSettingsValue(f, stored[f.key]) ? stored[f.key] : f.default;
    return Object.freeze(out);
  }

  #publish(pluginId: string, stored: Record<string, unknown>, changed: string[]): void {
    this.#stored.set(pluginId, stored);
    const effective = this.#effectiveOf(this.#schemas.get(pluginId), stored);
    const next = new Map(this.#effective);
    next.set(pluginId, effective);
    this.#effective = next;
    for (const key of changed) {
      for (const listener of [...(this.#listeners.get(pluginId) ?? [])]) {
        try {
          listener(Object.freeze({ key, value: effective[key] }));
        } catch (err) {
          console.error(`Plugin settings listener failed for "${pluginId}"`, err);
        }
      }
    }
  }

  async loadSettings(pluginId: string, schema?: PluginSettingsSchema): Promise<void> {
    if (schema) validatePluginSettingsSchema(schema);
    const raw = await this.#readStored(pluginId);
    const stored = isPlainObject(raw) ? { ...raw } : {};
    this.#schemas.set(pluginId, schema);
    this.#publish(
      pluginId,
      stored,
      (schema?.fields ?? []).map((f) => f.key),
    );
  }

  isLoaded(pluginId: string): boolean {
    return this.#stored.has(pluginId);
  }
  get(pluginId: string, key: string): unknown {
    return this.getAll(pluginId)[key];
  }
  getStored(pluginId: string, key: string): unknown {
    return this.#stored.get(pluginId)?.[key];
  }
  getAll(pluginId: string): Readonly<Record<string, unknown>> {
    return this.#effective.get(pluginId) ?? EMPTY;
  }
  getReactive(pluginId: string): Readonly<Record<string, unknown>> {
    return this.getAll(pluginId);
  }

  #field(pluginId: string, key: string): SettingsField {
    const f = this.#schemas.get(pluginId)?.fields.find((x) => x.key === key);
    if (!f) throw new Error(`Unknown plugin setting "${key}" for "${pluginId}"`);
    return f;
  }

  async set(pluginId: string, key: string, value: unknown): Promise<void> {
    const f = this.#field(pluginId, key);
    if (!validatePluginSettingsValue(f, value))
      throw new Error(`Invalid plugin setting "${key}": value does not satisfy the field contract`);
    const stored = { ...(this.#stored.get(pluginId) ?? {}), [key]: value };
    this.#batch = null;
    await this.backend.write(stateKey(pluginId), stored);
    this.#publish(pluginId, stored, [key]);
  }

  async unset(pluginId: string, key: string): Promise<void> {
    this.#field(pluginId, key);
    const stored = { ...(this.#stored.get(pluginId) ?? {}) };
    delete stored[key];
    this.#batch = null;
    await this.backend.write(stateKey(pluginId), stored);
    this.#publish(pluginId, stored, [key]);
  }

  async resetToDefaults(pluginId: string, schema?: PluginSettingsSchema): Promise<void> {
    const s = schema ?? this.#schemas.get(pluginId);
    if (!s) return;
    validatePluginSettingsSchema(s);
    this.#batch = null;
    await this.backend.write(stateKey(pluginId), {});
    this.#schemas.set(pluginId, s);
    this.#publish(
      pluginId,
      {},
      s.fields.map((f) => f.key),
    );
  }

  clearCache(pluginId: string): void {
    this.#stored.delete(pluginId);
    this.#schemas.delete(pluginId);
    if (this.#effective.has(pluginId)) {
      const next = new Map(this.#effective);
      next.delete(pluginId);
      this.#effective = next;
    }
  }

  async deleteSettings(pluginId: string): Promise<void> {
    this.#batch = null;
    await this.backend.write(stateKey(pluginId), null);
    this.clearCache(pluginId);
  }

  getAPI(pluginId: string): PluginSettings {
    let api = this.#apis.get(pluginId);
    if (!api) {
      api = Object.freeze({
        get: (key: string) => this.get(pluginId, key),
        set: (key: string, value: unknown) => this.set(pluginId, key, value),
        getAll: () => this.getAll(pluginId),
        getStored: (key: string) => this.getStored(pluginId, key),
        unset: (key: string) => this.unset(pluginId, key),
        reset: () => this.resetToDefaults(pluginId),
        onChange: (handler: (c: Readonly<{ key: string; value: unknown }>) => void) => {
          const set = this.#listeners.get(pluginId) ?? new Set();
          set.add(handler);
          this.#listeners.set(pluginId, set);
          return { unsubscribe: () => void set.delete(handler) };
        },
      });
      this.#apis.set(pluginId, api);
    }
    return api;
  }
}

let instance: PluginSettingsService | null = null;
/** The window's settings service over the session state file. */
export function getPluginSettingsService(): PluginSettingsService {
  if (!instance) {
    instance = new PluginSettingsService({
      read: async (key) => (await import('$app_core/core/core.svelte')).getCore().state.get(key),
      readAll: async () => (await import('$app_core/core/core.svelte')).getCore().state.entries(),
      write: async (key, value) => {
        const state = (await import('$app_core/core/core.svelte')).getCore().state;
        await (value === null ? state.set(key, null) : state.set(key, value));
      },
    });
  }
  return instance;
}

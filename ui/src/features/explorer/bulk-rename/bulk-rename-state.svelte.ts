// The bulk rename dialog's model: metadata loading, preview rebuilds (one per animation frame),
// matching through the worker, the debounced native plan check and the execution.
import { errorText } from '$framework/errors';
import {
  BASE_METADATA_PROVIDER_ID,
  DEFAULT_BULK_RENAME_OPTIONS,
  bulkRenameDestination,
  bulkRenameTarget,
  buildBulkRenamePreview,
  compileBulkRenameExpression,
  metadataLogicKey,
  parseBulkRenameTemplate,
  type BulkRenameItem,
  type BulkRenameOptions,
  type BulkRenamePlatform,
  type BulkRenamePreviewRow,
  type MatchSet,
  type MetadataVariable,
} from './bulk-rename.logic';
import type { BulkRenameMatcher } from './bulk-rename-matcher';

export interface BulkRenamePath {
  source: string;
  destination: string;
}

export interface BulkRenameRecoveryPath {
  originalPath: string;
  currentPath: string | null;
  error: string;
}

export type BulkRenameOutcome =
  | { status: 'committed'; renamed: BulkRenamePath[] }
  | {
      status: 'failed';
      message: string;
      phase: 'validation' | 'staging' | 'commit' | 'registry' | 'rollback';
      recovery: BulkRenameRecoveryPath[];
    };

/** The metadata registry as the dialog uses it. */
export interface BulkRenameMetadataSource {
  getProvider(id: string): { schema?: { fields: Array<{ key: string; type?: string; format?: string; rawKey?: string }> } } | undefined;
  extractMetadata(item: BulkRenameItem): Promise<{ extracted: Record<string, unknown> }>;
}

export interface BulkRenameDeps {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  metadata: BulkRenameMetadataSource;
  matcher: BulkRenameMatcher;
  /** Schedules a rebuild (the next animation frame); returns a cancel function. */
  frame?: (fn: () => void) => () => void;
}

export interface WorkingConfiguration {
  pattern: string;
  template: string;
  options: BulkRenameOptions;
}

/** The last dialog's settings, for the next one (in memory, while the interface runs). */
const working: WorkingConfiguration = { pattern: '', template: '', options: { ...DEFAULT_BULK_RENAME_OPTIONS } };

export function workingConfiguration(): WorkingConfiguration {
  return { pattern: working.pattern, template: working.template, options: { ...working.options } };
}

export function resetWorkingConfiguration(): void {
  working.pattern = '';
  working.template = '';
  working.options = { ...DEFAULT_BULK_RENAME_OPTIONS };
}

export const NOT_READY_MESSAGE = 'Bulk Rename is not ready';
export const PLAN_CHECK_DELAY_MS = 150;

function defaultFrame(fn: () => void): () => void {
  if (typeof requestAnimationFrame === 'function') {
    const id = requestAnimationFrame(() => fn());
    return () => cancelAnimationFrame(id);
  }
  const id = setTimeout(fn, 16);
  return () => clearTimeout(id);
}

/** A metadata variable's value for one item from its extraction (see `metadataValueFor`). */
export function resolveMetadataValue(
  variable: MetadataVariable,
  item: BulkRenameItem,
  extracted: Record<string, unknown> | null,
  source: BulkRenameMetadataSource,
): unknown {
  const provider = source.getProvider(variable.providerId);
  if (!provider && variable.providerId === BASE_METADATA_PROVIDER_ID && variable.shortForm) {
    // Without the base provider the listing's own facts answer for size and the two dates.
    const v = item[variable.shortForm];
    if (variable.shortForm === 'size') return typeof v === 'number' ? v : undefined;
    return typeof v === 'number' ? new Date(v) : undefined;
  }
  if (!extracted) return undefined;
  const field = provider?.schema?.fields.find((f) => f.key === variable.fieldKey || metadataLogicKey(f) === variable.fieldKey);
  let value = field ? extracted[metadataLogicKey(field)] : extracted[variable.fieldKey];
  if (field && value === undefined && field.format === 'html') value = undefined;
  if (field?.type === 'date') {
    if (typeof value === 'number') return new Date(value);
    if (typeof value === 'string' && value.trim() !== '' && Number.isFinite(Number(value))) return new Date(Number(value));
  }
  return value;
}

export class BulkRenameState {
  readonly items: readonly BulkRenameItem[];
  readonly platform: BulkRenamePlatform;

  pattern = $state('');
  template = $state('');
  options = $state<BulkRenameOptions>({ ...DEFAULT_BULK_RENAME_OPTIONS });
  rows = $state.raw<BulkRenamePreviewRow[]>([]);
  renameRows = $state.raw<BulkRenamePreviewRow[]>([]);
  templateError = $state<string | null>(null);
  patternError = $state<string | null>(null);
  planError = $state<string | null>(null);
  executionError = $state<string | null>(null);
  recovery = $state.raw<BulkRenameRecoveryPath[]>([]);
  executing = $state(false);
  validating = $state(false);
  /** The worker is matching the current pattern. */
  matching = $state(false);
  loadingPaths = $state.raw<ReadonlySet<string>>(new Set());

  readonly selectedCount: number;
  renameCount = $derived(this.renameRows.length);
  loadingCount = $derived(this.loadingPaths.size);
  canRename = $derived(
    !this.executing &&
      !this.validating &&
      !this.matching &&
      this.loadingPaths.size === 0 &&
      !this.templateError &&
      !this.patternError &&
      !this.planError &&
      this.renameRows.length > 0,
  );

  #deps: BulkRenameDeps;
  #frame: (fn: () => void) => () => void;
  #gone = false;
  #loadGeneration = 0;
  #checkGeneration = 0;
  #matchGeneration = 0;
  #cancelFrame: (() => void) | null = null;
  #checkTimer: ReturnType<typeof setTimeout> | null = null;
  #values = new Map<string, Map<string, unknown>>();
  /** Matches by pattern source and flags, then by target text. */
  #matchKey = '';
  #matches = new Map<string, MatchSet>();
  #matchFailure: string | null = null;

  constructor(items: readonly BulkRenameItem[], platform: BulkRenamePlatform, deps: BulkRenameDeps) {
    this.items = items;
    this.platform = platform;
    this.selectedCount = items.length;
    this.#deps = deps;
    this.#frame = deps.frame ?? defaultFrame;
    const w = workingConfiguration();
    this.pattern = w.pattern;
    this.template = w.template;
    this.options = w.options;
    void this.#loadMetadata();
  }

  setPattern(pattern: string): void {
    this.pattern = pattern;
    this.#save();
    this.#rebuild();
  }

  setTemplate(template: string): void {
    this.template = template;
    this.#save();
    void this.#loadMetadata();
  }

  setOption(key: keyof BulkRenameOptions, value: boolean): void {
    this.options = { ...this.options, [key]: value };
    this.#save();
    this.#rebuild();
  }

  /** The plan of the rows to rename, as both native commands take it. */
  plan(): BulkRenamePath[] {
    return this.renameRows.map((r) => ({ source: r.item.path, destination: bulkRenameDestination(r.item, r.proposed!) }));
  }

  async execute(): Promise<BulkRenameOutcome> {
    if (!this.canRename) return { status: 'failed', message: NOT_READY_MESSAGE, phase: 'validation', recovery: [] };
    this.executing = true;
    this.executionError = null;
    this.recovery = [];
    try {
      const outcome = await this.#deps.invoke<BulkRenameOutcome>('bulk_rename_paths_cmd', { paths: this.plan() });
      if (outcome.status === 'failed') {
        this.recovery = outcome.recovery ?? [];
        const n = this.recovery.length;
        this.executionError = n > 0 ? `${outcome.message} ${n} item(s) need recovery.` : outcome.message;
      }
      return outcome;
    } catch (err) {
      this.executionError = errorText(err);
      return { status: 'failed', message: this.executionError, phase: 'commit', recovery: [] };
    } finally {
      this.executing = false;
    }
  }

  destroy(): void {
    this.#gone = true;
    this.#loadGeneration++;
    this.#checkGeneration++;
    this.#matchGeneration++;
    this.#cancelFrame?.();
    this.#cancelFrame = null;
    if (this.#checkTimer) clearTimeout(this.#checkTimer);
    this.#checkTimer = null;
    this.#deps.matcher.dispose();
  }

  #save(): void {
    working.pattern = this.pattern;
    working.template = this.template;
    working.options = { ...this.options };
  }

  async #loadMetadata(): Promise<void> {
    const generation = ++this.#loadGeneration;
    const parsed = parseBulkRenameTemplate(this.template);
    this.#values = new Map();
    this.loadingPaths = new Set();
    if (!parsed.ok || parsed.template.metadataVariables.length === 0) {
      this.#rebuildNow();
      return;
    }
    const variables = parsed.template.metadataVariables;
    const loading = new Set(this.items.map((i) => i.path));
    this.loadingPaths = new Set(loading);
    this.#rebuildNow();
    let cursor = 0;
    const live = () => generation === this.#loadGeneration && !this.#gone;
    const worker = async () => {
      while (cursor < this.items.length && live()) {
        const item = this.items[cursor++];
        let extracted: Record<string, unknown> | null = null;
        try {
          extracted = (await this.#deps.metadata.extractMetadata(item)).extracted;
        } catch {
          extracted = null;
        }
        if (!live()) return;
        const values = new Map<string, unknown>();
        for (const v of variables) {
          const value = resolveMetadataValue(v, item, extracted, this.#deps.metadata);
          if (value !== undefined) values.set(v.key, value);
        }
        this.#values.set(item.path, values);
        loading.delete(item.path);
        this.loadingPaths = new Set(loading);
        this.#rebuild();
      }
    };
    await Promise.all(Array.from({ length: Math.min(4, this.items.length) }, worker));
    if (live()) this.#rebuildNow();
  }

  #rebuild(): void {
    if (this.#cancelFrame || this.#gone) return;
    this.#cancelFrame = this.#frame(() => {
      this.#cancelFrame = null;
      this.#rebuildNow();
    });
  }

  #rebuildNow(): void {
    if (this.#gone) return;
    this.#cancelFrame?.();
    this.#cancelFrame = null;
    const compiled = compileBulkRenameExpression(this.pattern, this.options);
    if (compiled.ok && parseBulkRenameTemplate(this.template).ok) {
      const key = `${compiled.flags}\0${compiled.source}`;
      if (key !== this.#matchKey) {
        this.#matchKey = key;
        this.#matches = new Map();
        this.#matchFailure = null;
      }
      const missing = [
        ...new Set(this.items.filter((i) => !this.loadingPaths.has(i.path)).map((i) => bulkRenameTarget(i, this.options))),
      ].filter((t) => !this.#matches.has(t));
      if (missing.length > 0 && this.#matchFailure === null) {
        void this.#match(key, compiled.source, compiled.flags, missing);
        return;
      }
    }
    this.#apply();
  }

  async #match(key: string, source: string, flags: string, targets: string[]): Promise<void> {
    const generation = ++this.#matchGeneration;
    this.matching = true;
    this.#cancelPlanCheck();
    const outcome = await this.#deps.matcher.run(source, flags, targets);
    if (generation !== this.#matchGeneration || this.#gone || key !== this.#matchKey) return;
    this.matching = false;
    if (outcome.kind === 'cancelled') return;
    if (outcome.kind === 'stopped') this.#matchFailure = outcome.message;
    else targets.forEach((t, i) => this.#matches.set(t, outcome.sets[i] ?? []));
    this.#rebuildNow();
  }

  #apply(): void {
    this.#matchGeneration++;
    this.matching = false;
    const failure = this.#matchFailure;
    const preview = buildBulkRenamePreview({
      items: this.items,
      pattern: this.pattern,
      template: this.template,
      options: this.options,
      platform: this.platform,
      metadataValues: this.#values,
      loading: this.loadingPaths,
      matchesFor: (t) => this.#matches.get(t) ?? [],
      patternFailure: failure,
    });
    this.rows = preview.rows;
    this.renameRows = preview.renameRows;
    this.templateError = preview.templateError;
    this.patternError = preview.patternError;
    this.#checkPlan();
  }

  #cancelPlanCheck(): void {
    this.planError = null;
    this.#checkGeneration++;
    if (this.#checkTimer) clearTimeout(this.#checkTimer);
    this.#checkTimer = null;
    this.validating = false;
  }

  #checkPlan(): void {
    this.#cancelPlanCheck();
    if (this.#gone || this.loadingPaths.size > 0 || this.templateError || this.patternError || this.renameRows.length === 0) return;
    const generation = this.#checkGeneration;
    this.validating = true;
    this.#checkTimer = setTimeout(async () => {
      this.#checkTimer = null;
      let message: string | null = null;
      try {
        const outcome = await this.#deps.invoke<BulkRenameOutcome>('validate_bulk_rename_paths_cmd', { paths: this.plan() });
        if (outcome.status === 'failed') message = outcome.message;
      } catch (err) {
        message = errorText(err);
      }
      if (generation !== this.#checkGeneration || this.#gone) return;
      this.planError = message;
      this.validating = false;
    }, PLAN_CHECK_DELAY_MS);
  }
}

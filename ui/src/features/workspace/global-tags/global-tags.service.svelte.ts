// The profile's tag catalog as the options of the global tags property: loaded once, then changed
// only through refresh, upsert and retire. Failures keep what is shown and are told to the caller
// through the answers (null, false), never shown here.
import { workspaceClient, type WorkspaceClient } from '../model/workspace-client';
import type { CoreModule } from '$app_core/core/types';
import { normalizeCustomColor, type CustomColor } from '$shared/color/custom-color';
import type { PropertyOption } from './global-properties';

type Invoke = <T>(cmd: string, args?: Record<string, unknown>) => Promise<T>;

export interface GlobalTagRecord {
  tagId: string;
  label: string;
  icon: string | null;
  colorJson: string | null;
  definitionRevision?: number;
  originProfileId?: string;
  lifecycle?: string;
  createdAtUnixMs?: number;
  updatedAtUnixMs?: number;
}

const GRAY: CustomColor = { kind: 'theme', token: 'gray' };

/** A tag's colour text as a colour: a tagged colour, a bare token or a bare r, g, b object; else none. */
export function readTagColorJson(text: string | null | undefined): CustomColor | undefined {
  if (typeof text !== 'string' || text === '') return undefined;
  try {
    return normalizeCustomColor(JSON.parse(text));
  } catch {
    return undefined;
  }
}

/** The colour as the catalog stores it: its own keys, kind first; null for none. */
export function writeTagColorJson(color: CustomColor | null | undefined): string | null {
  if (!color) return null;
  return color.kind === 'theme'
    ? JSON.stringify({ kind: 'theme', token: color.token })
    : JSON.stringify({ kind: 'rgb', r: color.r, g: color.g, b: color.b });
}

export function globalTagRecordToOption(record: GlobalTagRecord, index: number): PropertyOption {
  return {
    id: record.tagId,
    value: record.label,
    icon: record.icon ?? null,
    color: readTagColorJson(record.colorJson) ?? GRAY,
    sortOrder: index,
  };
}

export class GlobalTagsService implements CoreModule {
  tags: readonly PropertyOption[] = $state.raw([]);
  #load: Promise<void> | null = null;
  readonly #client: WorkspaceClient;

  constructor(invoke?: Invoke) {
    this.#client = workspaceClient(invoke ? { invoke } : undefined);
  }

  init(): void {
    if (!this.#load) this.#load = this.refresh();
  }

  ready(): Promise<void> {
    this.init();
    return this.#load!;
  }

  destroy(): void {
    this.#load = null;
  }

  async refresh(): Promise<void> {
    try {
      const records = await this.#client.globalTags<GlobalTagRecord[]>(false);
      if (Array.isArray(records)) this.tags = records.map(globalTagRecordToOption);
    } catch {
      // The previous catalog stays.
    }
  }

  async upsertOption(option: {
    id: string;
    value: string;
    icon?: string | null;
    color?: CustomColor | null;
  }): Promise<PropertyOption | null> {
    let record: GlobalTagRecord;
    try {
      record = await this.#client.upsertGlobalTag<GlobalTagRecord>({
        request: { tagId: option.id, label: option.value, icon: option.icon ?? null, colorJson: writeTagColorJson(option.color) },
      });
    } catch {
      return null;
    }
    if (!record || typeof record.tagId !== 'string') return null;
    const next = [...this.tags];
    const mapped = globalTagRecordToOption(record, next.length);
    const at = next.findIndex((t) => t.id === mapped.id);
    if (at >= 0) next[at] = mapped;
    else next.push(mapped);
    this.tags = next.map((t, i) => ({ ...t, sortOrder: i }));
    return this.tags.find((t) => t.id === mapped.id) ?? null;
  }

  async retireTag(tagId: string): Promise<boolean> {
    try {
      await this.#client.retireGlobalTag(tagId);
    } catch {
      return false;
    }
    this.tags = this.tags.filter((t) => t.id !== tagId);
    return true;
  }
}

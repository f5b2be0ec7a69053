// Field identities of metadata date fields and the per-field "Display as" defaults stored under them.
// A leaf module: the configuration manager normalises its stored map with it.
import { isDateDisplayAsId, type DateDisplayAsId } from './date-display-as-ids';

export const BASE_METADATA_PROVIDER_ID = 'korvel.metadata.base';
const FILESYSTEM_DATE_KEYS = new Set(['created', 'modified']);
const LEGACY_DATE_KEYS: Record<string, string> = { createdFormatted: 'created', modifiedFormatted: 'modified' };

export const isFilesystemDateFieldKey = (key: string) => FILESYSTEM_DATE_KEYS.has(key);

export function remapMetadataDateColumnId(id: string): string {
  if (!id.startsWith('meta:')) return id;
  const parts = id.split(':');
  if (parts.length < 3) return id;
  const last = parts[parts.length - 1];
  if (!Object.hasOwn(LEGACY_DATE_KEYS, last)) return id;
  parts[parts.length - 1] = LEGACY_DATE_KEYS[last];
  return parts.join(':');
}

export function remapMetadataDateColumnConfigs<T extends { id: string }>(configs: T[]): T[] {
  return configs.map((c) => {
    const id = remapMetadataDateColumnId(c.id);
    return id === c.id ? c : { ...c, id };
  });
}

export interface FileMetadataFieldRef {
  columnId?: string;
  providerId?: string;
  fieldKey?: string;
}

export function fileMetadataDisplayAsFieldId(input: FileMetadataFieldRef): string | null {
  let provider: string | undefined;
  let key: string | undefined;
  if (input.columnId !== undefined) {
    const id = remapMetadataDateColumnId(input.columnId);
    if (isFilesystemDateFieldKey(id)) return id;
    const m = /^meta:([^:]+):(.+)$/.exec(id);
    if (!m) return null;
    provider = m[1];
    key = m[2];
  } else if (input.providerId && input.fieldKey) {
    provider = input.providerId;
    key = Object.hasOwn(LEGACY_DATE_KEYS, input.fieldKey) ? LEGACY_DATE_KEYS[input.fieldKey] : input.fieldKey;
  }
  if (provider === BASE_METADATA_PROVIDER_ID && key && isFilesystemDateFieldKey(key)) return key;
  return provider && key ? `meta:${provider}:${key}` : null;
}

const isPlainObject = (v: unknown): v is Record<string, unknown> =>
  typeof v === 'object' &&
  v !== null &&
  !Array.isArray(v) &&
  (Object.getPrototypeOf(v) === Object.prototype || Object.getPrototypeOf(v) === null);

/** The stored map with valid date ids only, each under the identity of its key; anything else gives an empty map. */
export function normalizeFileMetadataDisplayAsDefaults(raw: unknown): Record<string, DateDisplayAsId> {
  const out: Record<string, DateDisplayAsId> = {};
  if (!isPlainObject(raw)) return out;
  for (const [key, value] of Object.entries(raw)) {
    if (key === '' || !isDateDisplayAsId(value)) continue;
    if (!isFilesystemDateFieldKey(remapMetadataDateColumnId(key)) && !key.startsWith('meta:')) continue;
    const identity = fileMetadataDisplayAsFieldId({ columnId: key });
    if (identity) out[identity] = value;
  }
  return out;
}

/** The stored format of the input's identity, when it is a valid id. */
export function lookupFileMetadataDisplayAsDefault(
  defaults: Record<string, string> | null | undefined,
  input: FileMetadataFieldRef,
): DateDisplayAsId | undefined {
  const identity = fileMetadataDisplayAsFieldId(input);
  if (!identity || !defaults || !Object.hasOwn(defaults, identity)) return undefined;
  const id = defaults[identity];
  return isDateDisplayAsId(id) ? id : undefined;
}

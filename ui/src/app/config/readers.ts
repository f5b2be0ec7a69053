// Readers of the JSON-shaped preference values whose full rules belong to the explorer and metadata
// features. These are the forms the configuration manager needs to keep the document valid; the
// features that own the shapes replace them with their complete readers.
import { normalizeFileMetadataDisplayAsDefaults } from './metadata-display-as.logic';
import { deepCopy, isRecord } from './json-value';

export interface FilterGroup {
  logic: 'and' | 'or';
  children: unknown[];
  [key: string]: unknown;
}

/** Any stored value as a filter group; `fallback` for a value that is not an object. */
export function normalizeFilterGroup(value: unknown, fallback: FilterGroup): FilterGroup {
  if (!isRecord(value)) return deepCopy(fallback);
  const children = Array.isArray(value.children) ? value.children : Array.isArray(value.conditions) ? value.conditions : [];
  return { logic: value.logic === 'or' ? 'or' : 'and', children: deepCopy(children) };
}

/** The metadata display-as map: valid date formats under field identities only. */
export function normalizeMetadataDisplayAs(value: unknown): Record<string, string> {
  return normalizeFileMetadataDisplayAsDefaults(value);
}

export type JsonEntry = { key: string; value: unknown };

export function isContainer(value: unknown): value is Record<string, unknown> | unknown[] {
  return typeof value === 'object' && value !== null;
}

/** The entries a JSON value lists: an object's own keys in order, an array's indices as text. */
export function jsonEntries(value: unknown): JsonEntry[] {
  if (Array.isArray(value)) return value.map((v, i) => ({ key: String(i), value: v }));
  if (isContainer(value)) return Object.keys(value).map((k) => ({ key: k, value: (value as Record<string, unknown>)[k] }));
  return [];
}

/** "[n]" for arrays, "{n}" for objects. */
export function jsonSummary(value: Record<string, unknown> | unknown[]): string {
  return Array.isArray(value) ? `[${value.length}]` : `{${Object.keys(value).length}}`;
}

export type ScalarKind = 'string' | 'number' | 'keyword' | 'other';

/** How a leaf is written and coloured. */
export function jsonScalar(value: unknown): { text: string; kind: ScalarKind } {
  if (value === undefined) return { text: 'undefined', kind: 'other' };
  if (value === null) return { text: 'null', kind: 'keyword' };
  if (typeof value === 'string') return { text: JSON.stringify(value), kind: 'string' };
  if (typeof value === 'number') return { text: String(value), kind: 'number' };
  if (typeof value === 'boolean') return { text: String(value), kind: 'keyword' };
  if (typeof value === 'bigint') return { text: String(value), kind: 'number' };
  if (Array.isArray(value) && value.length === 0) return { text: '[]', kind: 'other' };
  if (isContainer(value) && Object.keys(value).length === 0) return { text: '{}', kind: 'other' };
  return { text: String(value), kind: 'other' };
}

export function isFoldable(value: unknown): boolean {
  return isContainer(value) && jsonEntries(value).length > 0;
}

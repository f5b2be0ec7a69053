// The three global properties (tags, rating, calendar): their definitions, how the tag catalog
// becomes a workspace's tags options, and the helpers that read and merge tag names.
import { PROPERTY_TYPE_ICONS } from '$features/explorer/views/columns/column-definitions';
import type { CustomColor } from '$shared/color/custom-color';

export interface PropertyOption {
  id: string;
  value: string;
  icon?: string | null;
  color?: CustomColor | null;
  sortOrder: number;
}

export interface GlobalPropertyDef {
  id: string;
  name: string;
  displayName: string;
  type: 'tags' | 'rating' | 'calendar';
  icon: string;
  sortOrder: number;
  config?: { options: PropertyOption[] };
}

interface PropertyLike {
  id: string;
  name?: string;
  type: string;
  config?: Record<string, unknown> | null;
  [key: string]: unknown;
}

const GLOBAL_TYPES = new Set(['tags', 'rating', 'calendar']);

export const isGlobalPropertyType = (type: unknown): boolean => typeof type === 'string' && GLOBAL_TYPES.has(type);
export const isGlobalPropertyId = (id: unknown): boolean => typeof id === 'string' && GLOBAL_TYPES.has(id);

export function buildGlobalPropertyDefs(tagOptions: readonly PropertyOption[]): GlobalPropertyDef[] {
  return [
    {
      id: 'tags',
      name: 'tags',
      displayName: 'Tags',
      type: 'tags',
      icon: PROPERTY_TYPE_ICONS.tags,
      sortOrder: 0,
      config: { options: [...tagOptions] },
    },
    { id: 'rating', name: 'rating', displayName: 'Rating', type: 'rating', icon: PROPERTY_TYPE_ICONS.rating, sortOrder: 1 },
    { id: 'calendar', name: 'calendar', displayName: 'Calendar', type: 'calendar', icon: PROPERTY_TYPE_ICONS.calendar, sortOrder: 2 },
  ];
}

/** The tags property (by type or id) takes the catalog's options; other properties stay; nothing is added. */
export function mergeGlobalProperties<P extends PropertyLike>(properties: readonly P[], tagOptions: readonly PropertyOption[]): P[] {
  return properties.map((p) =>
    p.type === 'tags' || p.id === 'tags'
      ? { ...p, id: 'tags', name: 'tags', config: { ...(p.config ?? {}), options: [...tagOptions] } }
      : p,
  );
}

/** The labels of the value's selected option ids, from the property's options. */
export function tagNamesFromPropertyValue(
  property: { config?: { options?: ReadonlyArray<{ id: string; value: string }> } | null } | null | undefined,
  value: { selectedOptions?: readonly string[] | null } | null | undefined,
): string[] {
  const options = new Map((property?.config?.options ?? []).map((o) => [o.id, o.value]));
  const out: string[] = [];
  for (const id of value?.selectedOptions ?? []) {
    const label = options.get(id);
    if (label) out.push(label);
  }
  return out;
}

export function mergeTagsByPathInto(
  target: Record<string, string[]>,
  property: Parameters<typeof tagNamesFromPropertyValue>[0],
  valuesByPath: Record<string, { selectedOptions?: readonly string[] | null } | null | undefined>,
): void {
  for (const [path, value] of Object.entries(valuesByPath)) {
    const labels = tagNamesFromPropertyValue(property, value);
    if (labels.length > 0) target[path] = labels;
  }
}

/** The last non-empty component ("\\" read as "/"), else the whole path. */
export function workspaceFilenameFromPath(path: string): string {
  const parts = path
    .replace(/\\/g, '/')
    .split('/')
    .filter((p) => p !== '');
  return parts.length > 0 ? parts[parts.length - 1] : path;
}

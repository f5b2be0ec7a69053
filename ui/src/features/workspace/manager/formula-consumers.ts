// What view state a retyped Formula can still serve: sorting, grouping and filtering need a scalar
// output (text, number, date or date range, boolean); a calendar needs a date or date range.
// Unchanged inputs are answered as the same objects, so callers can tell what changed.

interface PropertyLike {
  id: string;
  type: string;
  config?: Record<string, unknown> | null;
}

export function formulaOutputKind(p: PropertyLike | undefined): string | undefined {
  const out = (p?.config?.formula as { outputType?: { kind?: string } | string } | undefined)?.outputType;
  return typeof out === 'string' ? out : out?.kind;
}

/** "text", "number", "date" (date and date range) or "boolean" for a Formula with such an output. */
export function formulaScalarConsumerType(p: PropertyLike | undefined): 'text' | 'number' | 'date' | 'boolean' | undefined {
  if (!p || p.type !== 'formula') return undefined;
  switch (formulaOutputKind(p)) {
    case 'text':
      return 'text';
    case 'number':
      return 'number';
    case 'date':
    case 'date-range':
      return 'date';
    case 'boolean':
      return 'boolean';
    default:
      return undefined;
  }
}

const stripPrefix = (key: string) => (key.startsWith('prop_') ? key.slice(5) : key);

function unserved(key: unknown, byId: Map<string, PropertyLike>, ids: ReadonlySet<string>): boolean {
  if (typeof key !== 'string') return false;
  const id = stripPrefix(key);
  return ids.has(id) && !formulaScalarConsumerType(byId.get(id));
}

function notCalendarSource(key: unknown, byId: Map<string, PropertyLike>, ids: ReadonlySet<string>): boolean {
  if (typeof key !== 'string') return false;
  const id = stripPrefix(key);
  const kind = formulaOutputKind(byId.get(id));
  return ids.has(id) && kind !== 'date' && kind !== 'date-range';
}

function filterNode(node: unknown, byId: Map<string, PropertyLike>, ids: ReadonlySet<string>): unknown {
  if (!node || typeof node !== 'object') return node;
  const n = node as Record<string, unknown>;
  let changed = false;
  const out: Record<string, unknown> = { ...n };
  for (const key of ['children', 'conditions']) {
    const list = n[key];
    if (!Array.isArray(list)) continue;
    const next = list
      .filter((child) => !(child && typeof child === 'object' && unserved((child as { property?: unknown }).property, byId, ids)))
      .map((child) => filterNode(child, byId, ids));
    if (next.length !== list.length || next.some((c, i) => c !== list[i])) {
      out[key] = next;
      changed = true;
    }
  }
  return changed ? out : node;
}

export function normalizeFormulaFilterGroupConsumers<G>(group: G, properties: readonly PropertyLike[], propertyIds: readonly string[]): G {
  return filterNode(group, new Map(properties.map((p) => [p.id, p])), new Set(propertyIds)) as G;
}

export function normalizeFormulaSavedViewsConsumers<V extends Record<string, unknown>>(views: readonly V[], properties: readonly PropertyLike[], propertyIds: readonly string[]): V[] {
  const byId = new Map(properties.map((p) => [p.id, p]));
  const ids = new Set(propertyIds);
  return views.map((view) => {
    const next: Record<string, unknown> = { ...view };
    let changed = false;
    const sorts = view.sortCriteria;
    if (Array.isArray(sorts)) {
      const kept = sorts.filter((c) => !unserved((c as { property?: unknown }).property, byId, ids));
      if (kept.length !== sorts.length) {
        next.sortCriteria = kept;
        changed = true;
      }
    }
    if (unserved(view.sortBy, byId, ids)) {
      next.sortBy = null;
      changed = true;
    }
    if (unserved(view.groupByProperty, byId, ids)) {
      next.groupByProperty = null;
      changed = true;
    }
    if (notCalendarSource(view.calendarDateSource, byId, ids)) {
      next.calendarDateSource = 'modified';
      changed = true;
    }
    const filter = filterNode(view.filterGroup, byId, ids);
    if (filter !== view.filterGroup) {
      next.filterGroup = filter;
      changed = true;
    }
    return changed ? (next as V) : view;
  });
}

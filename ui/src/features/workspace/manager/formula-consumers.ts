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

type ScalarConsumerType = NonNullable<ReturnType<typeof formulaScalarConsumerType>>;

const FILTER_OPERATORS: Record<ScalarConsumerType, { fallback: string; allowed: ReadonlySet<string> }> = {
  text: {
    fallback: 'contains',
    allowed: new Set(['contains', 'not_contains', 'equals', 'not_equals', 'starts_with', 'ends_with', 'is_empty', 'is_not_empty']),
  },
  number: { fallback: 'eq', allowed: new Set(['eq', 'neq', 'lt', 'gt', 'lte', 'gte', 'is_empty', 'is_not_empty']) },
  date: {
    fallback: 'is',
    allowed: new Set(['is', 'is_not', 'is_before', 'is_after', 'is_on_or_before', 'is_on_or_after', 'is_empty', 'is_not_empty']),
  },
  boolean: { fallback: 'is', allowed: new Set(['is', 'is_not', 'is_empty', 'is_not_empty']) },
};

const takesNoValue = (operator: unknown) => operator === 'is_empty' || operator === 'is_not_empty';

function valueFits(type: ScalarConsumerType, operator: unknown, condition: Record<string, unknown>): boolean {
  if (condition.sizeUnit !== undefined) return false;
  if (takesNoValue(operator)) return condition.value === undefined;
  const value = condition.value;
  if (type === 'text') return typeof value === 'string';
  if (type === 'boolean') return typeof value === 'boolean';
  return typeof value === 'number' && Number.isFinite(value);
}

/** A condition on a retyped Formula: null when it can no longer be served, else its operator and value fitted. */
function fitCondition(
  condition: Record<string, unknown>,
  byId: Map<string, PropertyLike>,
  ids: ReadonlySet<string>,
): Record<string, unknown> | null {
  const key = condition.property;
  if (typeof key !== 'string' || !ids.has(stripPrefix(key))) return condition;
  const type = formulaScalarConsumerType(byId.get(stripPrefix(key)));
  if (!type) return null;
  const rules = FILTER_OPERATORS[type];
  const kept = typeof condition.operator === 'string' && rules.allowed.has(condition.operator);
  const operator = kept ? condition.operator : rules.fallback;
  if (kept && valueFits(type, operator, condition)) return condition;
  const next: Record<string, unknown> = { ...condition, operator };
  delete next.value;
  delete next.sizeUnit;
  if (type === 'boolean' && !takesNoValue(operator)) next.value = true;
  return next;
}

function filterNode(node: unknown, byId: Map<string, PropertyLike>, ids: ReadonlySet<string>): unknown {
  if (!node || typeof node !== 'object') return node;
  const n = node as Record<string, unknown>;
  let changed = false;
  const out: Record<string, unknown> = { ...n };
  for (const key of ['children', 'conditions']) {
    const list = n[key];
    if (!Array.isArray(list)) continue;
    const next: unknown[] = [];
    for (const child of list) {
      if (!child || typeof child !== 'object') {
        next.push(child);
        continue;
      }
      const c = child as Record<string, unknown>;
      const isGroup = Array.isArray(c.children) || Array.isArray(c.conditions);
      const fitted = isGroup ? filterNode(c, byId, ids) : fitCondition(c, byId, ids);
      if (fitted !== null) next.push(fitted);
    }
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

function normalizeView<V extends Record<string, unknown>>(view: V, byId: Map<string, PropertyLike>, ids: ReadonlySet<string>): V {
  if (ids.size === 0) return view;
  const next: Record<string, unknown> = { ...view };
  let changed = false;
  const sorts = view.sortCriteria;
  // Only a view that sorted by a retyped Formula is touched: one that never sorted keeps its order.
  if (Array.isArray(sorts)) {
    const kept = sorts.filter((c) => !unserved((c as { property?: unknown }).property, byId, ids));
    if (kept.length !== sorts.length) {
      next.sortCriteria = kept.length > 0 ? kept : [{ property: 'name', order: 'asc' }];
      changed = true;
    }
  }
  if (unserved(view.sortBy, byId, ids)) {
    next.sortBy = 'name';
    next.sortDirection = view.sortDirection ?? 'asc';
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
  const columns = view.columnConfig;
  if (Array.isArray(columns)) {
    let reset = false;
    const nextColumns = columns.map((col) => {
      if (!col || typeof col !== 'object') return col;
      const c = col as Record<string, unknown>;
      const id = typeof c.id === 'string' && c.id.startsWith('prop_') ? c.id.slice(5) : undefined;
      if (!id || !ids.has(id) || c.calculation === undefined || c.calculation === null || c.calculation === 'none') return col;
      reset = true;
      return { ...c, calculation: 'none' };
    });
    if (reset) {
      next.columnConfig = nextColumns;
      changed = true;
    }
  }
  return changed ? (next as V) : view;
}

/** One saved view fitted to the retyped Formulas; an unchanged view is answered as the same object. */
export function normalizeFormulaSavedViewConsumers<V extends Record<string, unknown>>(
  view: V,
  properties: readonly PropertyLike[],
  propertyIds: readonly string[],
): V {
  return normalizeView(view, new Map(properties.map((p) => [p.id, p])), new Set(propertyIds));
}

export function normalizeFormulaSavedViewsConsumers<V extends Record<string, unknown>>(
  views: readonly V[],
  properties: readonly PropertyLike[],
  propertyIds: readonly string[],
): V[] {
  const byId = new Map(properties.map((p) => [p.id, p]));
  const ids = new Set(propertyIds);
  return views.map((view) => normalizeView(view, byId, ids));
}

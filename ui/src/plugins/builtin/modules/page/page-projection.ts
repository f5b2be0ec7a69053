// What a Page shows of a member's properties: the page order, which rows are visible (per the page
// configuration's visibility and whether the cell is empty), and how a reordering of the visible rows
// maps back onto the full order. Plain functions over plain values, so they are tested without a DOM.
import { formulaValueIsEmpty, type FormulaEvaluationResult } from '$features/workspace/formula/result/formula-presentation.logic';
import type { PagePropertyVisibility, WorkspacePageConfig } from '$features/workspace/manager/manager-helpers';

export interface PageProperty {
  id: string;
  type: string;
}

export type PageCellStatus = 'unknown' | 'loading' | 'ready' | 'error';
export type PageValue = Record<string, unknown> | null | undefined;

const isNonEmptyText = (v: unknown) => typeof v === 'string' && v.trim() !== '';
const isNumber = (v: unknown) => typeof v === 'number' && Number.isFinite(v);
const isNonEmptyList = (v: unknown) => Array.isArray(v) && v.length > 0;
const hasDate = (v: unknown) => isNumber(v) || isNonEmptyText(v);

/** Whether a cell counts as empty for "Hide when empty"; no value at all is empty. */
export function isPagePropertyValueEmpty(property: PageProperty, value: PageValue): boolean {
  if (!value || typeof value !== 'object') return true;
  switch (property.type) {
    case 'text':
    case 'url':
      return !isNonEmptyText(value.valueText);
    case 'select':
    case 'status':
      return typeof value.valueText !== 'string' || value.valueText === '';
    case 'multi-select':
    case 'tags':
      return !isNonEmptyList(value.selectedOptions);
    case 'relation':
      return !isNonEmptyList(value.relations);
    case 'rollup':
      if (value.rollupUnavailable === true) return false;
      return !isNumber(value.valueNumber) && !hasDate(value.valueDate) && !isNonEmptyList(value.rollupValues);
    case 'formula': {
      const result = value.formulaResult as FormulaEvaluationResult | null | undefined;
      return !!result && typeof result === 'object' && result.status === 'ready' && formulaValueIsEmpty(result.value);
    }
    case 'date':
    case 'calendar':
      return !hasDate(value.valueDate);
    case 'number':
    case 'time':
      return !isNumber(value.valueNumber);
    case 'boolean':
      return typeof value.valueBoolean !== 'boolean';
    case 'rating':
      return !isNumber(value.valueNumber) || value.valueNumber === 0;
    default:
      return true;
  }
}

/** A property's visibility on the Page; "not-empty" unless the configuration says otherwise. */
export function pagePropertyVisibility(
  config: Pick<WorkspacePageConfig, 'propertyVisibility'> | null | undefined,
  id: string,
): PagePropertyVisibility {
  const v = config?.propertyVisibility?.[id];
  return v === 'always' || v === 'hidden' ? v : 'not-empty';
}

/** All properties in page order: the configuration's order mapped to the definitions; unknown ids dropped, unlisted ones last. */
export function orderedPageProperties<P extends { id: string }>(
  properties: readonly P[],
  config: Pick<WorkspacePageConfig, 'propertyOrder'> | null | undefined,
): P[] {
  const byId = new Map(properties.map((p) => [p.id, p] as const));
  const out: P[] = [];
  const seen = new Set<string>();
  for (const id of config?.propertyOrder ?? []) {
    const p = byId.get(id);
    if (p && !seen.has(id)) {
      seen.add(id);
      out.push(p);
    }
  }
  for (const p of properties)
    if (!seen.has(p.id)) {
      seen.add(p.id);
      out.push(p);
    }
  return out;
}

/**
 * The rows a Page shows. Expanded: every property in page order. Collapsed: "always" shows, "hidden"
 * hides, and "not-empty" shows while its cell is not yet read (so rows do not flash away while
 * loading) and afterwards only when the value is not empty.
 */
export function visiblePageProperties<P extends PageProperty>(
  properties: readonly P[],
  config: Pick<WorkspacePageConfig, 'propertyOrder' | 'propertyVisibility'> | null | undefined,
  values: Readonly<Record<string, PageValue>>,
  expanded: boolean,
  cellStatuses: Readonly<Record<string, PageCellStatus | undefined>>,
): P[] {
  const ordered = orderedPageProperties(properties, config);
  if (expanded) return ordered;
  return ordered.filter((p) => {
    const visibility = pagePropertyVisibility(config, p.id);
    if (visibility === 'always') return true;
    if (visibility === 'hidden') return false;
    const status = cellStatuses[p.id] ?? 'unknown';
    if (status === 'unknown' || status === 'loading') return true;
    return !isPagePropertyValueEmpty(p, values[p.id]);
  });
}

/**
 * The full order after the visible rows were reordered: hidden properties keep their positions and the
 * visible positions are filled with the visible properties in their new order. Null when the reordered
 * ids are not a permutation of the visible ones (nothing to store).
 */
export function reorderPageVisibleProjection(
  fullOrder: readonly string[],
  visibleIds: readonly string[],
  reorderedVisibleIds: readonly string[],
): string[] | null {
  if (visibleIds.length !== reorderedVisibleIds.length) return null;
  const visible = new Set(visibleIds);
  if (
    visible.size !== visibleIds.length ||
    !reorderedVisibleIds.every((id) => visible.has(id)) ||
    new Set(reorderedVisibleIds).size !== reorderedVisibleIds.length
  )
    return null;
  if (!visibleIds.every((id) => fullOrder.includes(id))) return null;
  let next = 0;
  return fullOrder.map((id) => (visible.has(id) ? reorderedVisibleIds[next++] : id));
}

/** The ids with one visible row moved from `from` to `to` (both indexes into `ids`); null when nothing moves. */
export function movedIds(ids: readonly string[], from: number, to: number): string[] | null {
  if (from === to || from < 0 || to < 0 || from >= ids.length || to >= ids.length) return null;
  const out = [...ids];
  const [moved] = out.splice(from, 1);
  out.splice(to, 0, moved);
  return out;
}

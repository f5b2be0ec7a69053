// Pure rules of the schema editor pane: which types carry an option list, which may reorder it,
// property order, the name field's commit rule and the Formula summary texts.
import { formulaValueTypeLabel } from '$features/workspace/formula/result/formula-presentation.logic';
import type { FormulaValueType } from '$features/workspace/formula/formula-records';

/** Types whose values are chosen from `config.options`. */
export function hasManagedOptions(type: string): boolean {
  return type === 'select' || type === 'multi-select' || type === 'tags' || type === 'status';
}

/** Status options keep their stored order; the other option types may be reordered. */
export function canReorderOptions(type: string): boolean {
  return type === 'select' || type === 'multi-select' || type === 'tags';
}

/** A copy sorted by `sortOrder` ascending (a missing order sorts last, ties keep their order). */
export function sortProperties<P extends { sortOrder?: number | null }>(properties: readonly P[]): P[] {
  const key = (p: P) => (typeof p.sortOrder === 'number' && Number.isFinite(p.sortOrder) ? p.sortOrder : Number.MAX_SAFE_INTEGER);
  return [...properties].sort((a, b) => key(a) - key(b));
}

/** The name to save when the field is left: the trimmed text, or null for an empty or unchanged name. */
export function nameToCommit(text: string, current: string): string | null {
  const trimmed = text.trim();
  if (trimmed === '' || trimmed === current) return null;
  return trimmed;
}

interface FormulaConfigLike {
  formula?: { source?: string | null; outputType?: FormulaValueType | null; dependencies?: readonly unknown[] | null } | null;
}

export interface FormulaSummary {
  resultLabel: string;
  dependencyText: string;
  source: string;
  outputKind: string | null;
}

/** What the Formula block of the pane shows. */
export function formulaSummary(config: FormulaConfigLike | null | undefined): FormulaSummary {
  const formula = config?.formula ?? null;
  const n = Array.isArray(formula?.dependencies) ? formula.dependencies.length : 0;
  const outputType = formula?.outputType ?? null;
  return {
    resultLabel: `${formula ? formulaValueTypeLabel(outputType) : 'Unknown'} result`,
    dependencyText: n === 1 ? '1 dependency' : `${n} dependencies`,
    source: formula?.source?.trim() ? formula.source : 'No formula configured',
    outputKind: outputType && typeof outputType.kind === 'string' ? outputType.kind : null,
  };
}

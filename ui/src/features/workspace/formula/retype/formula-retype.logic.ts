// Re-typing a Formula and the Formulas built on it. A stored definition carries the output type
// inferred when it was saved; when an edit changes it, every dependent is inferred again in
// dependency order over the edited set, so the native half receives one complete, agreeing closure.
import { inferFormulaType } from '../formula-inference.logic';
import {
  formulaDiagnostic,
  formulaPropertyDisplayName,
  type FormulaAstNode,
  type FormulaDiagnostic,
  type FormulaPropertyDef,
  type FormulaSourceSpan,
  type FormulaValueType,
} from '../formula-records';
import { collectFormulaDependents, dependenciesOf, formulaOf } from './formula-dependents';

export { collectFormulaDependents } from './formula-dependents';

export type FormulaPropertyConfig = Record<string, unknown>;

export interface FormulaDefinitionUpdate {
  propertyId: string;
  config: FormulaPropertyConfig;
}

export type FormulaRetypePlan = { ok: true; updates: FormulaDefinitionUpdate[] } | { ok: false; diagnostics: FormulaDiagnostic[] };

function isTree(value: unknown): value is FormulaAstNode {
  return !!value && typeof value === 'object' && typeof (value as { kind?: unknown }).kind === 'string';
}

function sameType(a: unknown, b: unknown, depth = 0): boolean {
  if (!a || !b || typeof a !== 'object' || typeof b !== 'object' || depth > 64) return false;
  const ka = (a as { kind?: unknown }).kind;
  if (ka !== (b as { kind?: unknown }).kind || typeof ka !== 'string') return false;
  return ka !== 'list' || sameType((a as { element?: unknown }).element, (b as { element?: unknown }).element, depth + 1);
}

const ROOT_SPAN: FormulaSourceSpan = { start: 0, end: 0 };

/** The edited Formula's new configuration and every dependent whose output type changes with it. */
export function planFormulaRetype(
  properties: readonly FormulaPropertyDef[],
  propertyId: string,
  config: FormulaPropertyConfig,
): FormulaRetypePlan {
  const edited = properties.find((p) => p.id === propertyId);
  if (!edited || edited.type !== 'formula' || !formulaOf({ ...edited, config })) return { ok: true, updates: [] };

  const working = new Map<string, FormulaPropertyDef>();
  for (const p of properties) if (!working.has(p.id)) working.set(p.id, p.id === propertyId ? { ...p, config } : p);
  const list = () => [...working.values()];

  const updates: FormulaDefinitionUpdate[] = [{ propertyId, config }];
  const remaining = collectFormulaDependents(list(), propertyId);
  const editedTree = formulaOf(working.get(propertyId))?.ast;
  const rootSpan = isTree(editedTree) ? editedTree.span : ROOT_SPAN;

  while (remaining.length > 0) {
    const pending = new Set(remaining);
    const ready = remaining.filter((id) => !dependenciesOf(working.get(id)!).some((d) => pending.has(d)));
    if (ready.length === 0) {
      return {
        ok: false,
        diagnostics: [
          formulaDiagnostic(
            'formula/dependency-cycle',
            'The dependent Formula graph contains a cycle and cannot be retyped.',
            rootSpan,
            'Remove one of the Formula references in the dependency chain.',
          ),
        ],
      };
    }
    for (const id of ready) {
      const property = working.get(id)!;
      const stored = formulaOf(property)!;
      remaining.splice(remaining.indexOf(id), 1);
      // A definition without a tree cannot be inferred here; the native half checks it on save.
      if (!isTree(stored.ast)) continue;
      const result = inferFormulaType(stored.ast, list());
      const errors = result.diagnostics.filter((d) => d.severity === 'error');
      if (errors.length > 0) {
        const name = formulaPropertyDisplayName(property);
        return {
          ok: false,
          diagnostics: errors.map((e) =>
            formulaDiagnostic(
              'formula/dependent-type-mismatch',
              `Dependent Formula “${name}” would become invalid: ${e.message}`,
              e.span,
              'Update that dependent Formula before changing this result type.',
            ),
          ),
        };
      }
      const outputType: FormulaValueType = result.outputType;
      const nextConfig: FormulaPropertyConfig = { ...(property.config as FormulaPropertyConfig), formula: { ...stored, outputType } };
      working.set(id, { ...property, config: nextConfig });
      if (!sameType(outputType, stored.outputType)) updates.push({ propertyId: id, config: nextConfig });
    }
  }
  return { ok: true, updates };
}

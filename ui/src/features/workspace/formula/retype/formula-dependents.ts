// Which Formula properties read which: the stored dependency lists, walked without parsing or
// inferring anything (deleting a property asks this; re-typing builds on it).
import type { FormulaPropertyDef } from '../formula-records';

export interface StoredFormula {
  ast?: unknown;
  outputType?: unknown;
  dependencies?: unknown;
}

export function formulaOf(property: FormulaPropertyDef | undefined): StoredFormula | undefined {
  const formula = (property?.config as { formula?: unknown } | null | undefined)?.formula;
  return formula && typeof formula === 'object' ? (formula as StoredFormula) : undefined;
}

export function dependenciesOf(property: FormulaPropertyDef): string[] {
  const deps = formulaOf(property)?.dependencies;
  return Array.isArray(deps) ? deps.filter((d): d is string => typeof d === 'string') : [];
}

/** The Formula properties that depend on `changedId`, directly or through other formulas, in discovery order. */
export function collectFormulaDependents(properties: readonly FormulaPropertyDef[], changedId: string): string[] {
  const affected = new Set<string>([changedId]);
  const listed = new Set<string>();
  const found: string[] = [];
  let added = true;
  while (added) {
    added = false;
    for (const property of properties) {
      if (listed.has(property.id) || !formulaOf(property)) continue;
      if (!dependenciesOf(property).some((d) => affected.has(d))) continue;
      listed.add(property.id);
      affected.add(property.id);
      found.push(property.id);
      added = true;
    }
  }
  return found;
}

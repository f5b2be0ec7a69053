// Test fixtures: Formula properties parsed and typed the way the editor saves them.
import { parseFormula } from '../formula-parser.logic';
import type { FormulaPropertyDef } from '../formula-records';

/** Formula properties saved one after the other, each parsed and typed against those before it. */
export function formulaWorkspace(...defs: Array<[id: string, source: string]>): FormulaPropertyDef[] {
  const props: FormulaPropertyDef[] = [{ id: 'n', name: 'n', displayName: 'N', type: 'number' }];
  for (const [id, source] of defs)
    props.push({ id, name: id, displayName: id, type: 'formula', config: { formula: formulaConfig(source, props) } });
  return props;
}

export function formulaConfig(source: string, props: readonly FormulaPropertyDef[]) {
  const parsed = parseFormula(source, props);
  if (!parsed.ok) throw new Error(`${source}: ${JSON.stringify(parsed.diagnostics)}`);
  return { version: 1, source: parsed.canonicalSource, ast: parsed.ast, outputType: parsed.outputType, dependencies: parsed.dependencies };
}

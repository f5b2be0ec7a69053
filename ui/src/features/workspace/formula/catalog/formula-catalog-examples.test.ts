// Every catalog example, as the editor would save it: the parser's definition of each example must be
// the one stored in formula-catalog-examples.json, which the native test then validates and evaluates
// against the stated result. KORVEL_WRITE_FORMULA_CATALOG_CASES=1 rewrites the stored definitions.
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { parseFormula } from '../formula-parser.logic';
import type { FormulaPropertyDef } from '../formula-records';
import { FORMULA_CATALOG } from './formula-catalog.data';

interface ExampleCase {
  example: string;
  bindings?: string;
  result: unknown;
  definition?: unknown;
}

interface ExampleTable {
  about: string;
  timeZone: string;
  now: number;
  properties: FormulaPropertyDef[];
  inputs: Record<string, unknown>;
  cases: ExampleCase[];
}

const TABLE_PATH = join(dirname(fileURLToPath(import.meta.url)), 'formula-catalog-examples.json');
const WRITE = process.env.KORVEL_WRITE_FORMULA_CATALOG_CASES === '1';
const table = JSON.parse(readFileSync(TABLE_PATH, 'utf8')) as ExampleTable;

// One case per line, so that a change of one example is one changed line.
function serialize(t: ExampleTable): string {
  const compact = (v: unknown) => JSON.stringify(v);
  const lines = [
    '{',
    `  "about": ${compact(t.about)},`,
    `  "timeZone": ${compact(t.timeZone)},`,
    `  "now": ${compact(t.now)},`,
    '  "properties": [',
    t.properties.map((p) => `    ${compact(p)}`).join(',\n'),
    '  ],',
    '  "inputs": {',
    Object.entries(t.inputs)
      .map(([k, v]) => `    ${compact(k)}: ${compact(v)}`)
      .join(',\n'),
    '  },',
    '  "cases": [',
    t.cases.map((c) => `    ${compact(c)}`).join(',\n'),
    '  ]',
    '}',
  ];
  return lines.join('\n') + '\n';
}

const catalogExamples = FORMULA_CATALOG.flatMap((entry) => entry.examples.map((example) => ({ entry, example })));

function definitionOf(c: ExampleCase) {
  const text = c.bindings ? `lets(${c.bindings}, ${c.example})` : c.example;
  const parsed = parseFormula(text, table.properties);
  if (!parsed.ok) throw new Error(`${text}: ${parsed.diagnostics.map((d) => `${d.code} ${d.message}`).join('; ')}`);
  return {
    version: 1,
    source: parsed.canonicalSource,
    ast: parsed.ast,
    outputType: parsed.outputType,
    dependencies: parsed.dependencies,
  };
}

describe('catalog examples', () => {
  it('the table holds every catalog example once, in catalog order', () => {
    if (WRITE) {
      const byExample = new Map(table.cases.map((c) => [c.example, c]));
      table.cases = catalogExamples.map(({ example }) => byExample.get(example) ?? { example, result: null });
    }
    expect(table.cases.map((c) => c.example)).toEqual(catalogExamples.map((e) => e.example));
    expect(table.cases.filter((c) => c.result === null).map((c) => c.example)).toEqual([]);
  });

  it('each example parses to its stored definition', () => {
    const failures: string[] = [];
    for (const c of table.cases) {
      const definition = definitionOf(c);
      if (WRITE) {
        const { example, bindings, result } = c;
        Object.assign(c, { definition });
        const ordered: ExampleCase = bindings === undefined ? { example, result } : { example, bindings, result };
        ordered.definition = definition;
        table.cases[table.cases.indexOf(c)] = ordered;
      } else {
        try {
          expect(c.definition, c.example).toEqual(definition);
        } catch {
          failures.push(c.example);
        }
      }
    }
    if (WRITE) writeFileSync(TABLE_PATH, serialize(table));
    expect(failures, 'run with KORVEL_WRITE_FORMULA_CATALOG_CASES=1 to rewrite the definitions').toEqual([]);
  });

  it('free names appear only in the operator examples, which bind them', () => {
    const bound = table.cases.filter((c) => c.bindings !== undefined).map((c) => c.example);
    const entryOf = new Map(catalogExamples.map(({ entry, example }) => [example, entry]));
    expect(bound.every((example) => entryOf.get(example)?.kind === 'operator')).toBe(true);
    // without the bindings those examples do not type
    for (const example of bound) expect(parseFormula(example, table.properties).ok).toBe(false);
  });
});

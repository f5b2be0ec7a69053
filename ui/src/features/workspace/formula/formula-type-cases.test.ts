// The shared table of the native formula checks, run through the interface's parser and inference:
// each source parses to the stored tree the native side reads, and the interface infers the same
// output type or reports the same error, apart from the wording differences listed below.
import { describe, expect, it } from 'vitest';
import table from './formula-type-cases.json';
import { findFormulaFunction } from './catalog/formula-catalog.data';
import { inferFormulaType, parseFormula, parseFormulaTree } from './formula-parser.logic';
import type { FormulaAstNode, FormulaPropertyDef, FormulaValueType } from './formula-records';

interface TypeCase {
  source: string;
  ast: FormulaAstNode;
  type?: FormulaValueType;
  error?: string;
}

const PROPERTIES = table.properties as FormulaPropertyDef[];
const CASES = table.cases as TypeCase[];

/** Native type names → the interface's ("date range" is written as its kind). */
const typeWords = (text: string) => text.replace(/date range/g, 'date-range');

/**
 * Native message → interface message, where the wording differs. Every interface message ends
 * with a period and quotes names as JSON strings; operand labels differ (the interface names the
 * operator or the function's parameter), so type mismatches compare the expected and actual types.
 */
const WORDING: Array<[RegExp, (m: RegExpMatchArray) => string | RegExp]> = [
  [/^Unknown Formula variable: (.*)$/, (m) => `Unknown variable ${JSON.stringify(m[1])}.`],
  [
    /^Formula bindings require an identifier as their name$/,
    () => /^".+" cannot be bound: binding names use letters, digits and _, do not start with a digit, and are not current or index\.$/,
  ],
  [
    /^(\w+) expects numbers or lists of numbers, but received (.+)$/,
    (m) => `${m[1]} expects numbers or lists of numbers, but this argument returns ${typeWords(m[2])}.`,
  ],
  [
    /^.+ expects (.+), but received (.+)$/,
    (m) =>
      new RegExp(`^.+ expects ${m[1] === 'date or date range' ? 'date-range' : m[1]}, but this expression returns ${typeWords(m[2])}\\.$`),
  ],
  [/^.*$/, (m) => `${typeWords(m[0])}.`],
];

/**
 * Native inference refusals that the interface reports while parsing (argument counts, bindings,
 * unknown functions), or accepts: a function name in another letter case is canonicalized.
 */
const PARSER_DIFFERENCES: Array<[RegExp, readonly string[] | 'canonicalized']> = [
  [
    /^\w+\(\) requires (exactly|at least|between) /,
    ['formula/too-few-arguments', 'formula/too-many-arguments', 'formula/unpaired-arguments'],
  ],
  [/^\w+\(\) requires (condition|name)\/value pairs/, ['formula/unpaired-arguments']],
  [/^\w+\(\) requires (a variable name|variable names)/, ['formula/invalid-binding']],
  [/^Unsupported Formula function for type inference: (.*)$/, ['formula/unknown-function']],
];

/** Refusals that the interface's parser finds first, since it checks every binding before inference. */
const PARSER_FIRST: Record<string, readonly string[]> = {
  'lets(a, x, 2, 3, a)': ['formula/invalid-binding'],
};

function parserDifference(c: TypeCase) {
  if (!c.error) return undefined;
  if (PARSER_FIRST[c.source]) return PARSER_FIRST[c.source];
  for (const [pattern, outcome] of PARSER_DIFFERENCES) {
    const m = pattern.exec(c.error);
    if (!m) continue;
    if (pattern.source.startsWith('^Unsupported') && findFormulaFunction(m[1])) return 'canonicalized' as const;
    return outcome;
  }
  return undefined;
}

function interfaceMessage(nativeMessage: string): string | RegExp {
  for (const [pattern, translate] of WORDING) {
    const m = pattern.exec(nativeMessage);
    if (m) return translate(m);
  }
  return nativeMessage;
}

describe('shared formula type cases', () => {
  it('hold cases of every kind', () => {
    expect(CASES.filter((c) => c.type).length).toBeGreaterThan(100);
    expect(CASES.filter((c) => c.error && !parserDifference(c)).length).toBeGreaterThan(40);
  });

  const typed = CASES.filter((c) => c.type);
  it.each(typed.map((c) => [c.source, c] as const))('%s', (source, c) => {
    const tree = parseFormulaTree(source, PROPERTIES);
    expect(tree.diagnostics).toEqual([]);
    expect(tree.ok && tree.ast).toEqual(c.ast);
    expect(inferFormulaType(c.ast, PROPERTIES)).toEqual({ outputType: c.type, diagnostics: [] });
    const full = parseFormula(source, PROPERTIES);
    expect(full.ok && full.outputType).toEqual(c.type);
  });

  const refused = CASES.filter((c) => c.error && !parserDifference(c));
  it.each(refused.map((c) => [c.source, c] as const))('%s fails', (source, c) => {
    const tree = parseFormulaTree(source, PROPERTIES);
    if (c.ast.kind === 'property' && !PROPERTIES.some((p) => p.id === (c.ast as { propertyId: string }).propertyId)) {
      // A stale reference cannot be written as text: the parser refuses the unknown name.
      expect(tree.diagnostics.map((d) => d.code)).toEqual(['formula/unknown-property']);
    } else {
      expect(tree.ok && tree.ast).toEqual(c.ast);
    }
    const inferred = inferFormulaType(c.ast, PROPERTIES);
    expect(inferred.diagnostics.length).toBeGreaterThan(0);
    expect(inferred.diagnostics.every((d) => d.severity === 'error' && d.code.startsWith('formula/'))).toBe(true);
    const expected = interfaceMessage(c.error!);
    if (typeof expected === 'string') expect(inferred.diagnostics[0].message).toBe(expected);
    else expect(inferred.diagnostics[0].message).toMatch(expected);
    expect(parseFormula(source, PROPERTIES).ok).toBe(false);
  });

  const differing = CASES.filter((c) => parserDifference(c));
  it.each(differing.map((c) => [c.source, c] as const))('%s differs from the native check as listed', (source, c) => {
    const outcome = parserDifference(c)!;
    const tree = parseFormulaTree(source, PROPERTIES);
    if (outcome === 'canonicalized') {
      const expected = c.ast.kind === 'call' ? { ...c.ast, functionName: findFormulaFunction(c.ast.functionName)!.name } : c.ast;
      expect(tree.ok && tree.ast).toEqual(expected);
    } else {
      expect(tree.ok).toBe(false);
      expect(tree.diagnostics.length).toBeGreaterThan(0);
      for (const d of tree.diagnostics) expect(outcome).toContain(d.code);
    }
  });
});

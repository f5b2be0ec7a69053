import { describe, expect, it } from 'vitest';
import { inferFormulaType, parseFormula, parseFormulaTree } from './formula-parser.logic';
import type { FormulaPropertyDef, FormulaValueType } from './formula-records';

const T = {
  unknown: { kind: 'unknown' },
  empty: { kind: 'empty' },
  boolean: { kind: 'boolean' },
  number: { kind: 'number' },
  text: { kind: 'text' },
  list: (element: FormulaValueType): FormulaValueType => ({ kind: 'list', element }),
} as const;

const PROPERTIES: FormulaPropertyDef[] = [
  { id: 'p-all', name: 'all', displayName: 'All', type: 'rollup', config: { rollupOutputType: 'list' } },
  { id: 'p-n', name: 'n', displayName: 'N', type: 'number' },
];

function infer(source: string, properties = PROPERTIES, variables: Array<{ name: string; type: FormulaValueType }> = []) {
  const tree = parseFormulaTree(source, properties);
  if (!tree.ok) throw new Error(`${source}: ${JSON.stringify(tree.diagnostics)}`);
  const result = inferFormulaType(tree.ast, properties, { variables });
  return { type: result.outputType, errors: result.diagnostics.map((d) => [d.code, d.message, d.span.start, d.span.end]) };
}

describe('formula type inference', () => {
  it.each([
    ['pi()', T.number],
    ['if(true, null, 1)', T.number],
    ['if(true, null, null)', T.empty],
    ['ifs(false, null, null)', T.unknown],
    ['null + 1', T.text],
    ["'a' + 1", T.text],
    ['1 == null', T.boolean],
    ['[]', T.list(T.unknown)],
    ['[1, null]', T.list(T.number)],
    ['map([[1]], current)', T.list(T.list(T.number))],
    ['map([[1, 2]], map(current, current * index))', T.list(T.list(T.number))],
    ['lets(a, 1, b, a + 1, b * 2)', T.number],
    ['sum([1, 2], 3)', T.number],
    ['dateStart(today())', { kind: 'date' }],
    ["first(split('a,b', ','))", T.text],
    ['flat([[1], [2]])', T.list(T.number)],
    ['flat([1, 2])', T.list(T.number)],
    ['sum(prop("All"))', T.number],
    ['prop("All")', T.list(T.unknown)],
    ['let(total_2, 1, total_2 + 1)', T.number],
    ['[1, 2].filter(current > index).reverse()', T.list(T.number)],
  ])('%s has the type %j', (source, type) => {
    expect(infer(source)).toEqual({ type, errors: [] });
  });

  it.each([
    ['pi', T.unknown, [['formula/unknown-variable', 'Unknown variable "pi".', 0, 2]]],
    ["if(true, 1, 'a')", T.unknown, [['formula/incompatible-branches', 'Branches return incompatible number and text values.', 0, 16]]],
    ["[1, 'a']", T.list(T.unknown), [['formula/incompatible-branches', 'Branches return incompatible number and text values.', 4, 7]]],
    ['1 < null', T.boolean, [['formula/incompatible-comparison', 'Cannot order number and empty values.', 0, 8]]],
    ["'a' == 1", T.boolean, [['formula/incompatible-comparison', 'Cannot compare text with number.', 0, 8]]],
    ['true < false', T.boolean, [['formula/unorderable-value', 'boolean values cannot be ordered.', 0, 4]]],
    ['[1] < [2]', T.boolean, [['formula/unorderable-value', 'list of number values cannot be ordered.', 0, 3]]],
    [
      "sum(['a'])",
      T.number,
      [['formula/type-mismatch', 'sum expects numbers or lists of numbers, but this argument returns list of text.', 4, 9]],
    ],
    [
      'dateRange(today(), 1)',
      { kind: 'date-range' },
      [['formula/type-mismatch', 'dateRange end expects date, but this expression returns number.', 19, 20]],
    ],
    [
      "dateStart('a')",
      { kind: 'date' },
      [['formula/type-mismatch', 'dateStart date expects date-range, but this expression returns text.', 10, 13]],
    ],
    ['lower(1)', T.text, [['formula/type-mismatch', 'lower text expects text, but this expression returns number.', 6, 7]]],
    [
      "dateAdd(now(), 'x', 'days')",
      { kind: 'date' },
      [['formula/type-mismatch', 'dateAdd amount expects number, but this expression returns text.', 15, 18]],
    ],
    [
      "style('a', 'b', 1, 2)",
      T.text,
      [
        ['formula/type-mismatch', 'style more expects text, but this expression returns number.', 16, 17],
        ['formula/type-mismatch', 'style more expects text, but this expression returns number.', 19, 20],
      ],
    ],
    [
      "-'a' - true",
      T.number,
      [
        ['formula/type-mismatch', 'negative expects number, but this expression returns text.', 1, 4],
        ['formula/type-mismatch', '- expects number, but this expression returns boolean.', 7, 11],
      ],
    ],
    [
      'not 1 or 2',
      T.boolean,
      [
        ['formula/type-mismatch', 'not expects boolean, but this expression returns number.', 4, 5],
        ['formula/type-mismatch', 'or expects boolean, but this expression returns number.', 9, 10],
      ],
    ],
    ['1 ? 2 : 3', T.number, [['formula/type-mismatch', 'Conditional expects boolean, but this expression returns number.', 0, 1]]],
    [
      "ifs(1, 2, 'a', 3, 4)",
      T.number,
      [
        ['formula/type-mismatch', 'ifs condition expects boolean, but this expression returns number.', 4, 5],
        ['formula/type-mismatch', 'ifs condition expects boolean, but this expression returns text.', 10, 13],
      ],
    ],
    [
      '[1].some(current)',
      T.boolean,
      [['formula/type-mismatch', 'some condition expects boolean, but this expression returns number.', 9, 16]],
    ],
    [
      'let(current, 1, current + 1)',
      T.number,
      [
        [
          'formula/invalid-binding',
          '"current" cannot be bound: binding names use letters, digits and _, do not start with a digit, and are not current or index.',
          4,
          11,
        ],
      ],
    ],
    [
      'lets(a, 1, $b, 2, index, 3, a)',
      T.number,
      [
        [
          'formula/invalid-binding',
          '"$b" cannot be bound: binding names use letters, digits and _, do not start with a digit, and are not current or index.',
          11,
          13,
        ],
        [
          'formula/invalid-binding',
          '"index" cannot be bound: binding names use letters, digits and _, do not start with a digit, and are not current or index.',
          18,
          23,
        ],
      ],
    ],
    ['map(1, current)', T.list(T.unknown), [['formula/type-mismatch', 'map expects list, but this expression returns number.', 4, 5]]],
    ['[map([1], current), current]', T.list(T.unknown), [['formula/unknown-variable', 'Unknown variable "current".', 20, 27]]],
  ])('%s reports every error and still has the type %j', (source, type, errors) => {
    expect(infer(source)).toEqual({ type, errors });
  });

  it('reports a property missing from the list as stale, with its suggestion-free message', () => {
    const tree = parseFormulaTree('prop("N") + 1', PROPERTIES);
    expect(tree.ok).toBe(true);
    if (!tree.ok) return;
    const result = inferFormulaType(tree.ast, []);
    expect(result).toEqual({
      outputType: T.unknown,
      diagnostics: [
        {
          code: 'formula/stale-property-reference',
          severity: 'error',
          message: 'Referenced property "N" no longer exists.',
          span: { start: 0, end: 9 },
        },
      ],
    });
  });

  it('seeds the scope from the options and lets bindings hide them', () => {
    expect(infer('total * 2', PROPERTIES, [{ name: 'total', type: T.number }])).toEqual({ type: T.number, errors: [] });
    expect(infer('let(total, "a", total)', PROPERTIES, [{ name: 'total', type: T.number }])).toEqual({ type: T.text, errors: [] });
    expect(parseFormula('x + 1', [], { variables: [{ name: 'x', type: T.number }] })).toMatchObject({ ok: true, outputType: T.number });
  });

  it('types formula and rollup properties from their configuration', () => {
    const properties: FormulaPropertyDef[] = [
      { id: 'f', name: 'f', displayName: 'F', type: 'formula', config: { formula: { outputType: T.list(T.text) } } },
      { id: 'g', name: 'g', displayName: 'G', type: 'formula', config: {} },
      { id: 'r', name: 'r', displayName: 'R', type: 'rollup', config: { rollupOutputType: 'date' } },
      { id: 's', name: 's', displayName: 'S', type: 'rollup' },
      { id: 't', name: 't', displayName: 'T', type: 'tags' },
    ];
    expect(parseFormula('[prop("F"), prop("T")]', properties)).toMatchObject({ ok: true, outputType: T.list(T.list(T.text)) });
    expect(infer('[prop("G"), prop("S")]', properties).type).toEqual(T.list(T.unknown));
    expect(infer('prop("R")', properties).type).toEqual({ kind: 'date' });
  });

  it('makes a type error fail the parse with the inference diagnostics only', () => {
    const result = parseFormula('1 + true * 2');
    expect(result).toEqual({
      ok: false,
      diagnostics: [
        {
          code: 'formula/type-mismatch',
          severity: 'error',
          message: '* expects number, but this expression returns boolean.',
          span: { start: 4, end: 8 },
        },
      ],
    });
  });
});

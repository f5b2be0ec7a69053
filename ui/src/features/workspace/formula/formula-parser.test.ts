import { describe, expect, it } from 'vitest';
import { FORMULA_CATALOG } from './catalog/formula-catalog.data';
import { collectFormulaDependencies, parseFormula, parseFormulaTree, printFormula, tokenizeFormula } from './formula-parser.logic';
import type { FormulaAstNode, FormulaPropertyDef } from './formula-records';

const prop = (id: string, displayName: string, type = 'text', name = id): FormulaPropertyDef => ({
  id,
  name,
  displayName,
  type,
});

const PROPERTIES: FormulaPropertyDef[] = [
  prop('p-done', 'Done', 'boolean'),
  prop('p-score', 'Score', 'number'),
  prop('p-price', 'Price', 'number'),
  prop('p-qty', 'Quantity', 'number'),
  prop('p-due', 'Due', 'date'),
  prop('p-schedule', 'Schedule', 'date'),
  prop('p-status', 'Status', 'status', 'status'),
];
const VARIABLES = ['complete', 'approved', 'urgent', 'overdue'].map((name) => ({
  name,
  type: { kind: 'boolean' as const },
}));

function stripSpans(node: FormulaAstNode): unknown {
  return JSON.parse(JSON.stringify(node, (key, value) => (key === 'span' ? undefined : value)));
}

function codes(source: string, properties: FormulaPropertyDef[] = []) {
  const result = parseFormula(source, properties);
  return result.diagnostics.map((d) => [d.code, d.message, d.span.start, d.span.end]);
}

function treeOf(source: string, properties: FormulaPropertyDef[] = []): FormulaAstNode {
  const result = parseFormulaTree(source, properties);
  if (!result.ok) throw new Error(`${source}: ${JSON.stringify(result.diagnostics)}`);
  return result.ast;
}

describe('tokenizer', () => {
  it('produces kinds, lexemes, values and one empty end token', () => {
    const { tokens, diagnostics } = tokenizeFormula("TRUE Null and(x_1, 'a\\u0041\\n', 2.5e-1) // note\n/* c */ != .");
    expect(diagnostics).toEqual([]);
    expect(tokens.map((t) => [t.kind, t.lexeme, t.value])).toEqual([
      ['true', 'TRUE', true],
      ['null', 'Null', null],
      ['operator', 'and', undefined],
      ['left-parenthesis', '(', undefined],
      ['identifier', 'x_1', 'x_1'],
      ['comma', ',', undefined],
      ['string', "'a\\u0041\\n'", 'aA\n'],
      ['comma', ',', undefined],
      ['number', '2.5e-1', 0.25],
      ['right-parenthesis', ')', undefined],
      ['operator', '!=', undefined],
      ['dot', '.', undefined],
      ['end', '', undefined],
    ]);
    expect(tokens.at(-1)!.span).toEqual({ start: 60, end: 60 });
  });

  it('counts spans in UTF-16 units and skips the wide whitespace set', () => {
    const { tokens } = tokenizeFormula('\u3000"😀"\u00a0+\ufeff1');
    expect(tokens.map((t) => [t.kind, t.span.start, t.span.end])).toEqual([
      ['string', 1, 5],
      ['operator', 6, 7],
      ['number', 8, 9],
      ['end', 9, 9],
    ]);
  });

  it('reads "1." as a number and a dot, and leading zeros as decimal', () => {
    expect(tokenizeFormula('1.').tokens.map((t) => t.kind)).toEqual(['number', 'dot', 'end']);
    expect(tokenizeFormula('007').tokens[0].value).toBe(7);
  });

  it.each([
    ['/* open', [['formula/unterminated-comment', 'Block comment is missing its closing */.', 0, 7, 'Add */ to close the comment.']]],
    ["'abc", [['formula/unterminated-string', 'String is missing its closing quote.', 0, 4, "Add ' to close the string."]]],
    [
      '"ab\ncd"',
      [
        ['formula/unterminated-string', 'String is missing its closing quote.', 0, 3, 'Add " to close the string.'],
        ['formula/unterminated-string', 'String is missing its closing quote.', 6, 7, 'Add " to close the string.'],
      ],
    ],
    ['"a\\', [['formula/unterminated-string', 'String is missing its closing quote.', 0, 3, 'Add " to close the string.']]],
    [
      '"\\u12"',
      [
        [
          'formula/invalid-unicode-escape',
          'Unicode escapes must contain four hexadecimal digits.',
          1,
          6,
          'Use an escape such as "\\u2022".',
        ],
      ],
    ],
    ['"\\q"', [['formula/invalid-string-escape', 'Unknown string escape \\q.', 1, 3, 'Remove the backslash or use a supported escape.']]],
    [
      '1e',
      [
        ['formula/invalid-number', 'Exponent is missing a number.', 1, 2, undefined],
        ['formula/invalid-number', 'Number is outside the supported finite range.', 0, 2, undefined],
      ],
    ],
    ['1e999', [['formula/invalid-number', 'Number is outside the supported finite range.', 0, 5, undefined]]],
    [
      'a = b',
      [['formula/assignment-not-supported', 'Use == to compare values; formulas do not support assignment.', 2, 3, 'Replace = with ==.']],
    ],
    ['1 # 2', [['formula/unexpected-character', 'Unexpected character "#".', 2, 3, undefined]]],
    [
      '😀',
      [
        ['formula/unexpected-character', 'Unexpected character "\\ud83d".', 0, 1, undefined],
        ['formula/unexpected-character', 'Unexpected character "\\ude00".', 1, 2, undefined],
      ],
    ],
  ])('reports %j', (source, expected) => {
    const { diagnostics } = tokenizeFormula(source);
    expect(diagnostics.map((d) => [d.code, d.message, d.span.start, d.span.end, d.suggestion])).toEqual(expected);
    expect(diagnostics.every((d) => d.severity === 'error')).toBe(true);
  });

  it('keeps the decoded string when an escape is broken', () => {
    expect(tokenizeFormula('"a\\qb\\u1z"').tokens[0].value).toBe('aqb1z');
  });
});

describe('parser errors', () => {
  it.each([
    ['', [['formula/empty-source', 'Enter a formula.', 0, 0]]],
    [' // only a comment\n/* and another */ ', [['formula/empty-source', 'Enter a formula.', 37, 37]]],
    [
      'a = b',
      [
        ['formula/assignment-not-supported', 'Use == to compare values; formulas do not support assignment.', 2, 3],
        ['formula/unexpected-token', 'Unexpected "b" after the formula.', 4, 5],
      ],
    ],
    ['true ? 1 2', [['formula/expected-colon', 'Conditional expression is missing : before its fallback.', 9, 10]]],
    ['(1 + 2', [['formula/expected-right-parenthesis', 'Expression is missing a closing parenthesis.', 6, 6]]],
    ['f(1, 2', [['formula/expected-right-parenthesis', 'Function call is missing a closing parenthesis.', 6, 6]]],
    ['[1, 2', [['formula/expected-right-bracket', 'List is missing a closing bracket.', 5, 5]]],
    [
      '* 2',
      [
        ['formula/unexpected-operator', 'Operator "*" needs a value before it.', 0, 1],
        ['formula/unexpected-token', 'Unexpected "2" after the formula.', 2, 3],
      ],
    ],
    ['1 +', [['formula/expected-expression', 'Expected a value or expression.', 3, 3]]],
    ['1 + )', [['formula/expected-expression', 'Expected a value or expression, not ")".', 4, 5]]],
    ['1(2)', [['formula/invalid-callee', 'Only named functions can be called.', 0, 1]]],
    ['abs(1)(2)', [['formula/invalid-callee', 'Only named functions can be called.', 0, 6]]],
    ['x.', [['formula/expected-method', 'Expected a method name after the dot.', 2, 2]]],
    ['x.trim', [['formula/expected-method-call', 'Method trim must be followed by parentheses.', 2, 6]]],
    ['1.range(3)', [['formula/function-is-not-method', 'range is only available as a function.', 2, 7]]],
    ['x.unknownThing()', [['formula/unknown-function', 'Unknown function "unknownThing".', 0, 16]]],
    ['prop(1)', [['formula/invalid-property-reference', 'prop() requires exactly one quoted property name.', 0, 7]]],
    ['PROP("a", "b")', [['formula/invalid-property-reference', 'prop() requires exactly one quoted property name.', 0, 14]]],
    ["style('a')", [['formula/too-few-arguments', 'style expects at least 2 arguments, but received 1.', 0, 10]]],
    ['pi(1)', [['formula/too-many-arguments', 'pi accepts at most 0 arguments, but received 1.', 0, 5]]],
    ['lower(1, 2)', [['formula/too-many-arguments', 'lower accepts at most 1 argument, but received 2.', 0, 11]]],
    [
      'lets(a, 1)',
      [
        ['formula/too-few-arguments', 'lets expects at least 3 arguments, but received 2.', 0, 10],
        ['formula/unpaired-arguments', 'lets requires pairs followed by one final expression.', 0, 10],
      ],
    ],
    ['ifs(a, 1, b, 2)', [['formula/unpaired-arguments', 'ifs requires pairs followed by one final expression.', 0, 15]]],
    ["let('x', 1, x)", [['formula/invalid-binding', 'Variable bindings must use an unquoted name.', 4, 7]]],
    [
      'lets(a, 1, 2 + 3, 4, b.trim(), 5, a)',
      [
        ['formula/invalid-binding', 'Variable bindings must use an unquoted name.', 11, 16],
        ['formula/invalid-binding', 'Variable bindings must use an unquoted name.', 21, 29],
      ],
    ],
  ])('%j', (source, expected) => {
    expect(codes(source)).toEqual(expected);
  });

  it('carries suggestions where the messages give them', () => {
    const [method] = parseFormula('x.trim').diagnostics;
    expect(method.suggestion).toBe('Use .trim(...).');
    const [notMethod] = parseFormula('now().today()').diagnostics;
    expect(notMethod.suggestion).toBe('Use today(value, ...).');
    const [few] = parseFormula('style("a")').diagnostics;
    expect(few.suggestion).toBe('style(text, style, ...)');
    const [binding] = parseFormula('let("x", 1, 2)').diagnostics;
    expect(binding.suggestion).toBe('Use a name such as total, not a string or expression.');
  });

  it('stops deep nesting with its own diagnostic instead of exhausting the stack', () => {
    const deep = '('.repeat(50_000) + '1' + ')'.repeat(50_000);
    const result = parseFormula(deep);
    expect(result.ok).toBe(false);
    expect(result.diagnostics.map((d) => d.code)).toEqual(['formula/nesting-too-deep']);
    for (const text of ['-'.repeat(100_000) + '1', '1' + ' + 1'.repeat(20_000), 'x' + '.abs()'.repeat(20_000), '['.repeat(5_000)]) {
      expect(parseFormula(text).diagnostics.map((d) => d.code)).toEqual(['formula/nesting-too-deep']);
    }
    // Trees within the native depth limit parse.
    expect(parseFormula('abs('.repeat(63) + '1' + ')'.repeat(63)).ok).toBe(true);
  });
});

describe('grammar and canonical printing', () => {
  it.each([
    ['-2 ^ 2', '-2 ^ 2'],
    ['(1 - 2) - 3', '1 - 2 - 3'],
    ['1 - (2 - 3)', '1 - (2 - 3)'],
    ['(2 ^ 3) ^ 2', '(2 ^ 3) ^ 2'],
    ['2 ^ 3 ^ 2', '2 ^ 3 ^ 2'],
    ['(-2) ^ 2', '(-2) ^ 2'],
    ['-(2 * 3)', '-(2 * 3)'],
    ['- - 1', '--1'],
    ['-a * b', '-a * b'],
    ['NOT a == b', 'not a == b'],
    ['not (a == b)', 'not (a == b)'],
    ['a < b < c', 'a < b < c'],
    ['a || b && c', 'a or b and c'],
    ['(a || b) && c', '(a or b) and c'],
    ['x + (a ? b : c)', 'x + (a ? b : c)'],
    ['a ? b : c ? d : e', 'a ? b : c ? d : e'],
    ['(a ? b : c) ? d : e', '(a ? b : c) ? d : e'],
    ['a ? (b ? c : d) : e', 'a ? b ? c : d : e'],
    ['-x.abs()', '-abs(x)'],
    ['[1, 2, 3].map(current * 2)', 'map([1, 2, 3], current * 2)'],
    ['a.trim().lower()', 'lower(trim(a))'],
    ["Count('abc')", 'length("abc")'],
    ['IF(true, 1, 2)', 'if(true, 1, 2)'],
    ['true && !false', 'true and not false'],
    ["'it\\'s'", '"it\'s"'],
    ['"tab\\there \\"q\\" \\\\ \\u0001 \\ud800"', '"tab\\there \\"q\\" \\\\ \\u0001 \\ud800"'],
    ['1.50', '1.5'],
    ['1E3', '1000'],
    ['0.000001 + 1e21 + 1.5e-7 + 123456789012345680000', '0.000001 + 1e+21 + 1.5e-7 + 123456789012345680000'],
    ['[1, 2,]', '[1, 2]'],
    ['abs(1,)', 'abs(1)'],
    ['(abs)(1)', 'abs(1)'],
    ['  /* c */ [ ] // end', '[]'],
  ])('%j prints as %j and reads back to the same tree', (source, canonical) => {
    const tree = parseFormulaTree(source);
    expect(tree.ok).toBe(true);
    if (!tree.ok) return;
    const printed = printFormula(tree.ast);
    expect(printed).toBe(canonical);
    expect(stripSpans(treeOf(printed))).toEqual(stripSpans(tree.ast));
  });

  it('builds the trees of the precedence table', () => {
    expect(stripSpans(treeOf('-2 ^ 2'))).toMatchObject({
      kind: 'unary',
      operator: 'negative',
      operand: { kind: 'binary', operator: 'power', left: { value: 2 }, right: { value: 2 } },
    });
    expect(stripSpans(treeOf('not a == b'))).toMatchObject({
      kind: 'binary',
      operator: 'equal',
      left: { kind: 'unary', operator: 'not', operand: { name: 'a' } },
    });
    expect(stripSpans(treeOf('a ? b : c ? d : e'))).toMatchObject({
      kind: 'conditional',
      condition: { name: 'a' },
      whenFalse: { kind: 'conditional', condition: { name: 'c' } },
    });
    expect(stripSpans(treeOf('[1, 2].map(current * 2)'))).toEqual(stripSpans(treeOf('map([1, 2], current * 2)')));
  });

  it('writes negative zero as 0 and keeps a list literal unparenthesized', () => {
    const tree: FormulaAstNode = {
      kind: 'unary',
      id: '',
      span: { start: 0, end: 0 },
      operator: 'negative',
      operand: { kind: 'literal', id: '', span: { start: 0, end: 0 }, value: -0 },
    };
    expect(printFormula(tree)).toBe('-0');
  });

  it('widens the span of a parenthesized expression and spans calls from the callee', () => {
    const tree = treeOf('( 1 + 2 ) * x.abs( )');
    expect(tree).toMatchObject({
      span: { start: 0, end: 20 },
      left: { kind: 'binary', span: { start: 0, end: 9 } },
      right: { kind: 'call', functionName: 'abs', span: { start: 12, end: 20 }, arguments: [{ span: { start: 12, end: 13 } }] },
    });
  });
});

describe('names', () => {
  const STATUS = prop('p-status', 'Status', 'status', 'state');
  it.each([
    ['display name', [STATUS], 'prop("Status")', 'p-status'],
    ['name', [STATUS], 'prop("state")', 'p-status'],
    ['id', [STATUS], 'prop("p-status")', 'p-status'],
    ['any case', [STATUS], "prop('status')", 'p-status'],
    ['display name before name', [STATUS, prop('p-x', 'state', 'text', 'other')], 'prop("state")', 'p-x'],
    ['several names fall through to case', [prop('a', 'Alpha', 'text', 'dup'), prop('b', 'Beta', 'text', 'dup')], 'prop("alpha")', 'a'],
  ])('resolves by %s', (_, properties, source, id) => {
    const result = parseFormula(source, properties);
    expect(result.ok).toBe(true);
    if (result.ok) {
      expect(result.ast).toMatchObject({ kind: 'property', propertyId: id });
      expect(result.dependencies).toEqual([id]);
      expect(result.canonicalSource).toBe(`prop(${JSON.stringify(properties.find((p) => p.id === id)!.displayName)})`);
    }
  });

  it.each([
    [
      'two equal display names',
      [prop('a', 'Same'), prop('b', 'Same')],
      'prop("Same")',
      'formula/ambiguous-property',
      'More than one property is named "Same".',
      'Rename one of the properties so formula references are unambiguous.',
    ],
    [
      'two matches ignoring case',
      [prop('a', 'Name'), prop('b', 'NAME')],
      'prop("name")',
      'formula/ambiguous-property',
      'Property reference "name" is ambiguous.',
      "Match the property's capitalization exactly.",
    ],
    [
      'a near miss',
      [prop('a', 'Status'), prop('b', 'Stats'), prop('c', 'Price')],
      'prop("Statu")',
      'formula/unknown-property',
      'No property named "Statu" exists in this Workspace.',
      'Use prop("Stats").',
    ],
    ['no properties', [], 'prop("x")', 'formula/unknown-property', 'No property named "x" exists in this Workspace.', undefined],
  ])('reports %s at the name literal', (_, properties, source, code, message, suggestion) => {
    const result = parseFormula(source, properties);
    expect(result.diagnostics).toEqual([
      { code, severity: 'error', message, span: { start: 5, end: source.length - 1 }, ...(suggestion ? { suggestion } : {}) },
    ]);
  });

  it('fails the canonical re-parse when a reference by id shares its display name', () => {
    const properties = [prop('p-1', 'Shared', 'number', 'first'), prop('p-2', 'Shared', 'number', 'second')];
    const result = parseFormula('prop("p-1") + 1', properties);
    expect(result.ok).toBe(false);
    expect(result.diagnostics.map((d) => [d.code, d.message])).toEqual([
      ['formula/ambiguous-property', 'More than one property is named "Shared".'],
    ]);
  });

  it('reads the workspace manager records, naming one without a display name by its name', () => {
    interface ManagerProperty {
      id: string;
      type: string;
      name: string;
      displayName?: string;
      config?: { formula?: { source?: string } | null; [k: string]: unknown } | null;
    }
    const properties: ManagerProperty[] = [
      { id: 'p-1', type: 'number', name: 'count' },
      { id: 'p-2', type: 'formula', name: 'f', displayName: 'F', config: { formula: { source: '1' } } },
    ];
    const result = parseFormula('prop("COUNT") + 1', properties);
    expect(result).toMatchObject({ ok: true, canonicalSource: 'prop("count") + 1', ast: { left: { propertyName: 'count' } } });
    expect(parseFormula('prop("F")', properties)).toMatchObject({ ok: true, outputType: { kind: 'unknown' } });
  });

  it('canonicalizes function aliases and letter case', () => {
    for (const [source, name] of [
      ['Count("a")', 'length'],
      ['  lowercase("A")', 'lower'],
      ['"A".UPPERCASE()', 'upper'],
      ['includes("abc", "b")', 'contains'],
      ['sliceText("abc", 1)', 'substring'],
      ['FORMATNUMBER(1)', 'formatNumber'],
    ]) {
      const result = parseFormula(source);
      expect(result.ok && result.ast.kind === 'call' && result.ast.functionName).toBe(name);
    }
  });

  it('lists dependencies in first-reference order, once each', () => {
    const properties = [prop('a', 'A', 'number'), prop('b', 'B', 'number'), prop('c', 'C', 'boolean')];
    const result = parseFormula('if(prop("C"), prop("B") + prop("A"), prop("B") * [prop("A")].length())', properties);
    expect(result.ok && result.dependencies).toEqual(['c', 'b', 'a']);
    if (result.ok) expect(collectFormulaDependencies(result.ast)).toEqual(['c', 'b', 'a']);
  });
});

describe('node ids', () => {
  it('follow the tree shape and repeat under whitespace, comments, quotes and method syntax', () => {
    const ids: string[] = [];
    const walk = (n: FormulaAstNode) => {
      ids.push(n.id);
      for (const v of Object.values(n)) {
        if (Array.isArray(v)) v.forEach(walk);
        else if (v && typeof v === 'object' && 'kind' in v) walk(v as FormulaAstNode);
      }
    };
    const tree = treeOf('if(a > 1, [x, -y], b ? c : d)');
    walk(tree);
    expect(ids).toEqual([
      'formula.root',
      'formula.root.argument.0',
      'formula.root.argument.0.left',
      'formula.root.argument.0.right',
      'formula.root.argument.1',
      'formula.root.argument.1.item.0',
      'formula.root.argument.1.item.1',
      'formula.root.argument.1.item.1.operand',
      'formula.root.argument.2',
      'formula.root.argument.2.true',
      'formula.root.argument.2.false',
      'formula.root.argument.2.condition',
    ]);
    const spaced = treeOf('  IF ( a>1 ,[ x ,- y , ] , /* c */ b?c:d ) // end');
    expect(stripSpans(spaced)).toEqual(stripSpans(tree));
    expect(stripSpans(treeOf('[x].map(current)'))).toEqual(stripSpans(treeOf('map( [x] , current )')));
  });

  it('grow by 11 characters per call level', () => {
    const nested = (depth: number) => 'abs('.repeat(depth) + '1' + ')'.repeat(depth);
    let node = treeOf(nested(22));
    while (node.kind === 'call') node = node.arguments[0];
    expect(node.id.length).toBe(254);
    expect(parseFormula(nested(23)).ok).toBe(true);
  });
});

describe('catalog examples', () => {
  const examples = FORMULA_CATALOG.flatMap((entry) => entry.examples.map((example) => [entry.name, example] as const));

  it('cover every entry', () => {
    expect(new Set(examples.map(([name]) => name)).size).toBe(FORMULA_CATALOG.length);
  });

  it.each(examples)('%s: %s parses, prints and parses to the same tree', (_, example) => {
    const first = parseFormula(example, PROPERTIES, { variables: VARIABLES });
    expect(first.diagnostics).toEqual([]);
    if (!first.ok) return;
    const original = treeOf(example, PROPERTIES);
    const printed = printFormula(original);
    expect(printed).toBe(first.canonicalSource);
    expect(stripSpans(treeOf(printed, PROPERTIES))).toEqual(stripSpans(original));
    const again = parseFormula(first.canonicalSource, PROPERTIES, { variables: VARIABLES });
    expect(again.ok && again.ast).toEqual(first.ast);
    expect(again.ok && again.canonicalSource).toBe(first.canonicalSource);
  });
});

import { describe, expect, it } from 'vitest';
import {
  FORMULA_CATALOG,
  FORMULA_FUNCTIONS,
  FORMULA_OPERATORS,
  findFormulaFunction,
  formulaCatalogSearchScore,
  searchFormulaCatalog,
} from './index';

const fnByName = (name: string) => FORMULA_FUNCTIONS.find((f) => f.name === name)!;

describe('formula catalog data', () => {
  it('holds 78 uniquely named functions, then the 11 operators', () => {
    expect(FORMULA_FUNCTIONS).toHaveLength(78);
    expect(new Set(FORMULA_FUNCTIONS.map((f) => f.name)).size).toBe(78);
    expect(FORMULA_OPERATORS.map((o) => o.name)).toEqual([
      'add',
      'subtract',
      'multiply',
      'divide',
      'modulo',
      'power',
      'comparison',
      'and',
      'or',
      'not',
      'conditional',
    ]);
    expect(FORMULA_CATALOG).toEqual([...FORMULA_FUNCTIONS, ...FORMULA_OPERATORS]);
    const counts: Record<string, number> = {};
    for (const f of FORMULA_FUNCTIONS) counts[f.category] = (counts[f.category] ?? 0) + 1;
    expect(counts).toEqual({ logic: 5, text: 15, number: 20, date: 18, list: 17, 'rich-text': 3 });
  });

  it.each([
    // name, min, max (undefined: no limit), method, parameter types
    ['if', 3, 3, false, 'boolean any any'],
    ['ifs', 3, undefined, false, 'boolean any any'],
    ['lets', 3, undefined, false, 'any any any'],
    ['substring', 2, 3, true, 'text number number'],
    ['formatNumber', 1, 2, true, 'number number'],
    ['min', 1, undefined, false, 'number number'],
    ['sum', 1, undefined, true, 'any any'],
    ['pi', 0, 0, false, ''],
    ['dateStart', 1, 1, true, 'date-range'],
    ['parseDate', 1, 1, false, 'text'],
    ['fromTimestamp', 1, 1, false, 'number'],
    ['range', 2, 3, false, 'number number number'],
    ['concat', 1, undefined, true, 'list list'],
    ['style', 2, undefined, true, 'text text text'],
  ] as const)('%s takes %i to %s arguments', (name, min, max, method, types) => {
    const f = fnByName(name);
    expect([f.minArguments, f.maxArguments, f.method]).toEqual([min, max, method]);
    expect('maxArguments' in f).toBe(max !== undefined);
    expect(f.parameters.map((p) => p.type).join(' ')).toBe(types);
    // only the last parameter may repeat, and it then has no upper limit
    expect(f.parameters.slice(0, -1).some((p) => p.repeating)).toBe(false);
  });

  it('generates the six date parts from their labels', () => {
    const parts = FORMULA_FUNCTIONS.slice(52, 58);
    expect(parts.map((f) => [f.name, f.description, f.syntax, f.examples])).toEqual([
      ['minute', 'Returns the minute from a date.', 'minute(date)', ['minute(now())']],
      ['hour', 'Returns the hour from a date.', 'hour(date)', ['hour(now())']],
      ['day', 'Returns the weekday from a date.', 'day(date)', ['day(now())']],
      ['week', 'Returns the week number from a date.', 'week(date)', ['week(now())']],
      ['month', 'Returns the month number from a date.', 'month(date)', ['month(now())']],
      ['year', 'Returns the year from a date.', 'year(date)', ['year(now())']],
    ]);
    expect(parts.every((f) => f.method && f.returnType === 'number' && f.parameters[0].type === 'date')).toBe(true);
  });

  it('describes sign as the function computes it: never 0', () => {
    expect(fnByName('sign').description).toBe('Returns -1 for a negative number or negative zero, otherwise 1.');
  });

  it('keeps the regular-expression examples with an escaped backslash', () => {
    expect(fnByName('test').examples[0]).toBe('test("ABC-123", "^[A-Z]+-\\\\d+$")');
    expect(fnByName('match').examples[0]).toBe('match("A1 B2", "\\\\d")');
  });

  it('cannot be changed by a caller', () => {
    expect(() => (fnByName('if').examples as string[]).push('x')).toThrow();
    expect(() => ((FORMULA_FUNCTIONS as unknown[])[0] = null)).toThrow();
  });
});

describe('findFormulaFunction', () => {
  it.each([
    ['  COUNT ', 'length'],
    ['Length', 'length'],
    ['sliceText', 'substring'],
    ['INCLUDES', 'contains'],
    ['lowercase', 'lower'],
    ['findindex', 'findIndex'],
    ['prop', undefined],
    ['', undefined],
  ])('%j gives %s', (name, expected) => {
    expect(findFormulaFunction(name)?.name).toBe(expected);
  });
});

describe('searchFormulaCatalog', () => {
  const search = (query: string, limit?: number) =>
    searchFormulaCatalog(query, limit).map((e) => `${e.name}:${formulaCatalogSearchScore(e, query)}`);

  it('returns the first entries in order for a blank query', () => {
    for (const q of ['', '   ']) {
      const names = searchFormulaCatalog(q).map((e) => e.name);
      expect(names).toEqual(FORMULA_CATALOG.slice(0, 50).map((e) => e.name));
      expect(names.at(-1)).toBe('formatDate');
      expect(names).not.toContain('timestamp');
    }
    expect(searchFormulaCatalog('', 3).map((e) => e.name)).toEqual(['if', 'ifs', 'empty']);
  });

  it.each([
    ['count', ['length:5', 'repeat:5']],
    ['sum list', ['sum:105']],
    ['  SUM   LIST ', ['sum:105']],
    [
      'date',
      [
        ...['dateAdd', 'dateSubtract', 'dateBetween', 'dateRange', 'dateStart', 'dateEnd'].map((n) => `${n}:50`),
        'parseDate:20',
        'formatDate:20',
        ...['toNumber', 'now', 'today', 'timestamp', 'fromTimestamp', 'minute', 'hour', 'day', 'week', 'month', 'year'].map(
          (n) => `${n}:5`,
        ),
      ],
    ],
    ['and', ['and:100', 'trim:5', 'now:5', 'map:5', 'style:5', 'or:5']],
    ['sign', ['sign:100']],
    ['&&', ['and:5']],
    ['regular expression', ['replace:10', 'replaceAll:10', 'test:10', 'match:10']],
    ['zzz', []],
  ])('ranks %j', (query, expected) => {
    expect(search(query)).toEqual(expected);
  });

  it('keeps at most the limit, and nothing for a negative one', () => {
    expect(search('date', 3)).toEqual(['dateAdd:50', 'dateSubtract:50', 'dateBetween:50']);
    expect(searchFormulaCatalog('date', -1)).toEqual([]);
    expect(searchFormulaCatalog('', 0)).toEqual([]);
    expect(searchFormulaCatalog('e', 100).length).toBeGreaterThan(50);
  });
});

// The editor's description of the formula language: every built-in function and operator with its
// parameters, argument counts, descriptions, display syntax, examples and search words. What a function
// computes is the native evaluator's business; this table only describes it. The 78 function names are
// the native name table's; aliases exist only here (the parser replaces them by the canonical name).

/** The kinds of a formula value type, and the three catalog-only kinds "any", "same" and "element". */
export type FormulaCatalogType =
  'unknown' | 'empty' | 'boolean' | 'number' | 'text' | 'date' | 'date-range' | 'list' | 'any' | 'same' | 'element';

export type FormulaFunctionCategory = 'logic' | 'text' | 'number' | 'date' | 'list' | 'rich-text';
export type FormulaOperatorCategory = 'arithmetic' | 'comparison' | 'logic' | 'conditional';
export type FormulaCatalogCategory = FormulaFunctionCategory | FormulaOperatorCategory;

export interface FormulaFunctionParameter {
  readonly name: string;
  readonly type: FormulaCatalogType;
  /** May be left out. */
  readonly optional: boolean;
  /** The last parameter of a variadic function; it stands for every further argument. */
  readonly repeating: boolean;
}

export interface FormulaFunctionDefinition {
  readonly kind: 'function';
  readonly name: string;
  readonly category: FormulaFunctionCategory;
  readonly description: string;
  readonly syntax: string;
  readonly parameters: readonly FormulaFunctionParameter[];
  readonly returnType: FormulaCatalogType;
  /** Formula texts; the first one is shown in the palette. */
  readonly examples: readonly string[];
  readonly aliases?: readonly string[];
  readonly minArguments: number;
  /** Absent: no upper limit. */
  readonly maxArguments?: number;
  /** May be written as a method call on its first argument. */
  readonly method: boolean;
  readonly keywords?: readonly string[];
}

export interface FormulaOperatorDefinition {
  readonly kind: 'operator';
  readonly name: string;
  readonly symbols: readonly string[];
  readonly category: FormulaOperatorCategory;
  readonly description: string;
  readonly syntax: string;
  readonly examples: readonly string[];
}

export type FormulaCatalogEntry = FormulaFunctionDefinition | FormulaOperatorDefinition;

// ---------------------------------------------------------------------------------------------------
// Building blocks. A parameter spec is "name:type", with a trailing "?" for optional and "..." for
// repeating; argument counts follow from the parameters unless a definition states them.

function param(spec: string): FormulaFunctionParameter {
  let text = spec;
  let optional = false;
  let repeating = false;
  if (text.endsWith('...')) {
    repeating = true;
    text = text.slice(0, -3);
  } else if (text.endsWith('?')) {
    optional = true;
    text = text.slice(0, -1);
  }
  const colon = text.indexOf(':');
  return { name: text.slice(0, colon), type: text.slice(colon + 1) as FormulaCatalogType, optional, repeating };
}

interface FunctionSpec {
  name: string;
  category: FormulaFunctionCategory;
  syntax: string;
  params: string[];
  returns: FormulaCatalogType;
  method: boolean;
  description: string;
  examples: string[];
  aliases?: string[];
  keywords?: string[];
  /** Stated where it differs from the count of required parameters. */
  minArguments?: number;
}

function fn(spec: FunctionSpec): FormulaFunctionDefinition {
  const parameters = spec.params.map(param);
  const repeats = parameters.some((p) => p.repeating);
  const definition: {
    -readonly [K in keyof FormulaFunctionDefinition]: FormulaFunctionDefinition[K];
  } = {
    kind: 'function',
    name: spec.name,
    category: spec.category,
    description: spec.description,
    syntax: spec.syntax,
    parameters,
    returnType: spec.returns,
    examples: spec.examples,
    minArguments: spec.minArguments ?? parameters.filter((p) => !p.optional && !p.repeating).length,
    ...(repeats ? {} : { maxArguments: parameters.length }),
    method: spec.method,
  };
  if (spec.aliases) definition.aliases = spec.aliases;
  if (spec.keywords) definition.keywords = spec.keywords;
  return deepFreeze(definition);
}

function deepFreeze<T>(value: T): T {
  if (value && typeof value === 'object' && !Object.isFrozen(value)) {
    Object.freeze(value);
    for (const member of Object.values(value)) deepFreeze(member);
  }
  return value;
}

// ---------------------------------------------------------------------------------------------------
// Functions, by category.

const LOGIC: FormulaFunctionDefinition[] = [
  fn({
    name: 'if',
    category: 'logic',
    syntax: 'if(condition, whenTrue, whenFalse)',
    params: ['condition:boolean', 'whenTrue:any', 'whenFalse:any'],
    returns: 'same',
    method: false,
    description: 'Returns one of two values based on a condition.',
    examples: ['if(prop("Done"), "Complete", "Open")'],
  }),
  fn({
    name: 'ifs',
    category: 'logic',
    syntax: 'ifs(condition, value, ..., fallback)',
    params: ['condition:boolean', 'value:any', 'more:any...'],
    returns: 'same',
    method: false,
    minArguments: 3,
    description: 'Tests condition/value pairs in order, with a final fallback value.',
    examples: ['ifs(prop("Score") > 90, "A", prop("Score") > 80, "B", "C")'],
  }),
  fn({
    name: 'empty',
    category: 'logic',
    syntax: 'empty(value)',
    params: ['value:any'],
    returns: 'boolean',
    method: true,
    description: 'Reports whether a value is empty.',
    examples: ['empty(prop("Due"))'],
    keywords: ['blank', 'missing', 'null'],
  }),
  fn({
    name: 'let',
    category: 'logic',
    syntax: 'let(name, value, expression)',
    params: ['name:any', 'value:any', 'expression:any'],
    returns: 'same',
    method: false,
    description: 'Binds a name for use in a final expression.',
    examples: ['let(subtotal, prop("Price") * prop("Quantity"), subtotal * 1.07)'],
  }),
  fn({
    name: 'lets',
    category: 'logic',
    syntax: 'lets(name, value, ..., expression)',
    params: ['name:any', 'value:any', 'more:any...'],
    returns: 'same',
    method: false,
    minArguments: 3,
    description: 'Binds multiple name/value pairs for use in a final expression.',
    examples: ['lets(price, prop("Price"), qty, prop("Quantity"), price * qty)'],
  }),
];

const TEXT: Record<string, FormulaFunctionDefinition> = Object.fromEntries(
  [
    fn({
      name: 'format',
      category: 'text',
      syntax: 'format(value)',
      params: ['value:any'],
      returns: 'text',
      method: true,
      description: 'Converts a value to text.',
      examples: ['format(42)'],
      keywords: ['string', 'text'],
    }),
    fn({
      name: 'length',
      category: 'text',
      syntax: 'length(value)',
      params: ['value:any'],
      returns: 'number',
      method: true,
      description: 'Returns the number of characters or list items.',
      examples: ['length("Korvel")', '[1, 2, 3].length()'],
      aliases: ['count'],
      keywords: ['size'],
    }),
    fn({
      name: 'lower',
      category: 'text',
      syntax: 'lower(text)',
      params: ['text:text'],
      returns: 'text',
      method: true,
      description: 'Converts text to lowercase.',
      examples: ['lower("Korvel")'],
      aliases: ['lowercase'],
    }),
    fn({
      name: 'upper',
      category: 'text',
      syntax: 'upper(text)',
      params: ['text:text'],
      returns: 'text',
      method: true,
      description: 'Converts text to uppercase.',
      examples: ['upper("Korvel")'],
      aliases: ['uppercase'],
    }),
    fn({
      name: 'trim',
      category: 'text',
      syntax: 'trim(text)',
      params: ['text:text'],
      returns: 'text',
      method: true,
      description: 'Removes leading and trailing whitespace.',
      examples: ['trim("  value  ")'],
    }),
    fn({
      name: 'replace',
      category: 'text',
      syntax: 'replace(text, pattern, replacement)',
      params: ['text:text', 'pattern:text', 'replacement:text'],
      returns: 'text',
      method: true,
      description: 'Replaces the first matching text or regular-expression match.',
      examples: ['replace("1-2-3", "-", ":")'],
    }),
    fn({
      name: 'replaceAll',
      category: 'text',
      syntax: 'replaceAll(text, pattern, replacement)',
      params: ['text:text', 'pattern:text', 'replacement:text'],
      returns: 'text',
      method: true,
      description: 'Replaces every matching text or regular-expression match.',
      examples: ['replaceAll("1-2-3", "-", ":")'],
    }),
    fn({
      name: 'contains',
      category: 'text',
      syntax: 'contains(value, search)',
      params: ['value:any', 'search:any'],
      returns: 'boolean',
      method: true,
      description: 'Reports whether text or a list contains a value.',
      examples: ['contains("Korvel", "rve")'],
      aliases: ['includes'],
    }),
    fn({
      name: 'startsWith',
      category: 'text',
      syntax: 'startsWith(text, prefix)',
      params: ['text:text', 'prefix:text'],
      returns: 'boolean',
      method: true,
      description: 'Reports whether text starts with a value.',
      examples: ['startsWith("Korvel", "Kor")'],
    }),
    fn({
      name: 'endsWith',
      category: 'text',
      syntax: 'endsWith(text, suffix)',
      params: ['text:text', 'suffix:text'],
      returns: 'boolean',
      method: true,
      description: 'Reports whether text ends with a value.',
      examples: ['endsWith("Korvel", "vel")'],
    }),
    fn({
      name: 'repeat',
      category: 'text',
      syntax: 'repeat(text, count)',
      params: ['text:text', 'count:number'],
      returns: 'text',
      method: true,
      description: 'Repeats text a number of times.',
      examples: ['repeat("•", 3)'],
    }),
    fn({
      name: 'substring',
      category: 'text',
      syntax: 'substring(text, start, end?)',
      params: ['text:text', 'start:number', 'end:number?'],
      returns: 'text',
      method: true,
      description: 'Returns text between zero-based character offsets.',
      examples: ['substring("Korvel", 0, 3)'],
      aliases: ['sliceText'],
    }),
    fn({
      name: 'split',
      category: 'text',
      syntax: 'split(text, separator)',
      params: ['text:text', 'separator:text'],
      returns: 'list',
      method: true,
      description: 'Splits text into a list.',
      examples: ['split("one,two", ",")'],
    }),
    fn({
      name: 'test',
      category: 'text',
      syntax: 'test(text, pattern)',
      params: ['text:text', 'pattern:text'],
      returns: 'boolean',
      method: true,
      description: 'Reports whether text matches a regular expression.',
      examples: [String.raw`test("ABC-123", "^[A-Z]+-\\d+$")`],
      keywords: ['regex', 'regular expression'],
    }),
    fn({
      name: 'match',
      category: 'text',
      syntax: 'match(text, pattern)',
      params: ['text:text', 'pattern:text'],
      returns: 'list',
      method: true,
      description: 'Returns all regular-expression matches.',
      examples: [String.raw`match("A1 B2", "\\d")`],
      keywords: ['regex', 'regular expression'],
    }),
  ].map((d) => [d.name, d]),
);

const NUMBER: Record<string, FormulaFunctionDefinition> = Object.fromEntries(
  [
    fn({
      name: 'formatNumber',
      category: 'number',
      syntax: 'formatNumber(number, decimals?)',
      params: ['number:number', 'decimals:number?'],
      returns: 'text',
      method: true,
      description: 'Formats a number as decimal text with optional decimal places.',
      examples: ['formatNumber(1234.5)', 'formatNumber(1234.567, 2)'],
      keywords: ['decimal', 'precision', 'text'],
    }),
    ...(
      [
        ['abs', 'Returns the absolute value of a number.', 'abs(-8)'],
        ['ceil', 'Rounds a number up to the next integer.', 'ceil(1.2)'],
        ['floor', 'Rounds a number down to the previous integer.', 'floor(1.8)'],
      ] as const
    ).map(([name, description, example]) =>
      fn({
        name,
        category: 'number',
        syntax: `${name}(number)`,
        params: ['number:number'],
        returns: 'number',
        method: true,
        description,
        examples: [example],
      }),
    ),
    fn({
      name: 'round',
      category: 'number',
      syntax: 'round(number, places?)',
      params: ['number:number', 'places:number?'],
      returns: 'number',
      method: true,
      description: 'Rounds a number, optionally to a number of decimal places.',
      examples: ['round(3.14159, 2)'],
    }),
    ...(
      [
        ['sqrt', "Returns a number's square root.", 'sqrt(81)'],
        ['cbrt', "Returns a number's cube root.", 'cbrt(27)'],
        ['exp', "Raises Euler's number to a power.", 'exp(2)'],
        ['ln', 'Returns the natural logarithm.', 'ln(10)'],
        ['log10', 'Returns the base-10 logarithm.', 'log10(1000)'],
        ['log2', 'Returns the base-2 logarithm.', 'log2(8)'],
        // The sign bit decides: sign(0) is 1 and sign(-0) is -1; the result is never 0.
        ['sign', 'Returns -1 for a negative number or negative zero, otherwise 1.', 'sign(-3)'],
      ] as const
    ).map(([name, description, example]) =>
      fn({
        name,
        category: 'number',
        syntax: `${name}(number)`,
        params: ['number:number'],
        returns: 'number',
        method: true,
        description,
        examples: [example],
      }),
    ),
    fn({
      name: 'min',
      category: 'number',
      syntax: 'min(number, ...)',
      params: ['number:number', 'more:number...'],
      returns: 'number',
      method: false,
      description: 'Returns the smallest supplied number.',
      examples: ['min(4, 2, 9)'],
    }),
    fn({
      name: 'max',
      category: 'number',
      syntax: 'max(number, ...)',
      params: ['number:number', 'more:number...'],
      returns: 'number',
      method: false,
      description: 'Returns the largest supplied number.',
      examples: ['max(4, 2, 9)'],
    }),
    fn({
      name: 'sum',
      category: 'number',
      syntax: 'sum(numberOrList, ...)',
      params: ['numberOrList:any', 'more:any...'],
      returns: 'number',
      method: true,
      description: 'Adds numeric arguments, flattening numeric list arguments one level.',
      examples: ['sum(1, 2, 3)', 'sum([1, 2, 3], 4, 5)'],
      keywords: ['total', 'list'],
    }),
    fn({
      name: 'mean',
      category: 'number',
      syntax: 'mean(numberOrList, ...)',
      params: ['numberOrList:any', 'more:any...'],
      returns: 'number',
      method: true,
      description: 'Returns the arithmetic mean, flattening numeric lists one level.',
      examples: ['mean(1, 2, 3)', 'mean([1, 2, 3], 4, 5)'],
      keywords: ['average', 'list'],
    }),
    fn({
      name: 'median',
      category: 'number',
      syntax: 'median(numberOrList, ...)',
      params: ['numberOrList:any', 'more:any...'],
      returns: 'number',
      method: true,
      description: 'Returns the median, flattening numeric lists one level.',
      examples: ['median(1, 2, 4)', 'median([1, 2, 3], 4)'],
      keywords: ['middle', 'list'],
    }),
    fn({
      name: 'pi',
      category: 'number',
      syntax: 'pi()',
      params: [],
      returns: 'number',
      method: false,
      description: 'Returns the mathematical constant pi.',
      examples: ['pi()'],
    }),
    fn({
      name: 'e',
      category: 'number',
      syntax: 'e()',
      params: [],
      returns: 'number',
      method: false,
      description: "Returns Euler's number.",
      examples: ['e()'],
    }),
    fn({
      name: 'toNumber',
      category: 'number',
      syntax: 'toNumber(value)',
      params: ['value:any'],
      returns: 'number',
      method: true,
      description: 'Converts numeric text, booleans, dates, or numbers to a number.',
      examples: ['toNumber("2")', 'toNumber(true)', 'toNumber(now())'],
      keywords: ['parse', 'convert', 'timestamp'],
    }),
  ].map((d) => [d.name, d]),
);

// The six date parts come from one list of (name, label) pairs.
const DATE_PARTS: ReadonlyArray<readonly [name: string, label: string]> = [
  ['minute', 'minute'],
  ['hour', 'hour'],
  ['day', 'weekday'],
  ['week', 'week number'],
  ['month', 'month number'],
  ['year', 'year'],
];

const DATE: FormulaFunctionDefinition[] = [
  fn({
    name: 'now',
    category: 'date',
    syntax: 'now()',
    params: [],
    returns: 'date',
    method: false,
    description: 'Returns the current date and time.',
    examples: ['now()'],
  }),
  fn({
    name: 'today',
    category: 'date',
    syntax: 'today()',
    params: [],
    returns: 'date',
    method: false,
    description: "Returns today's date without a time.",
    examples: ['today()'],
  }),
  fn({
    name: 'parseDate',
    category: 'date',
    syntax: 'parseDate(text)',
    params: ['text:text'],
    returns: 'date',
    method: false,
    description: 'Parses an ISO-8601 date.',
    examples: ['parseDate("2026-07-25")'],
  }),
  fn({
    name: 'dateAdd',
    category: 'date',
    syntax: 'dateAdd(date, amount, unit)',
    params: ['date:date', 'amount:number', 'unit:text'],
    returns: 'date',
    method: true,
    description: 'Adds time to a date.',
    examples: ['dateAdd(prop("Due"), 2, "days")'],
  }),
  fn({
    name: 'dateSubtract',
    category: 'date',
    syntax: 'dateSubtract(date, amount, unit)',
    params: ['date:date', 'amount:number', 'unit:text'],
    returns: 'date',
    method: true,
    description: 'Subtracts time from a date.',
    examples: ['dateSubtract(prop("Due"), 1, "week")'],
  }),
  fn({
    name: 'dateBetween',
    category: 'date',
    syntax: 'dateBetween(date, other, unit)',
    params: ['date:date', 'other:date', 'unit:text'],
    returns: 'number',
    method: true,
    description: 'Returns the distance between dates in a unit.',
    examples: ['dateBetween(prop("Due"), now(), "days")'],
  }),
  fn({
    name: 'dateRange',
    category: 'date',
    syntax: 'dateRange(start, end)',
    params: ['start:date', 'end:date'],
    returns: 'date-range',
    method: false,
    description: 'Creates a date range.',
    examples: ['dateRange(today(), dateAdd(today(), 1, "week"))'],
  }),
  fn({
    name: 'dateStart',
    category: 'date',
    syntax: 'dateStart(date)',
    params: ['date:date-range'],
    returns: 'date',
    method: true,
    description: 'Returns the start of a date or range.',
    examples: ['dateStart(prop("Schedule"))'],
  }),
  fn({
    name: 'dateEnd',
    category: 'date',
    syntax: 'dateEnd(date)',
    params: ['date:date-range'],
    returns: 'date',
    method: true,
    description: 'Returns the end of a date or range.',
    examples: ['dateEnd(prop("Schedule"))'],
  }),
  fn({
    name: 'formatDate',
    category: 'date',
    syntax: 'formatDate(date, pattern)',
    params: ['date:date', 'pattern:text'],
    returns: 'text',
    method: true,
    description: 'Formats a date with a token pattern.',
    examples: ['formatDate(now(), "YYYY-MM-DD")'],
  }),
  fn({
    name: 'timestamp',
    category: 'date',
    syntax: 'timestamp(date)',
    params: ['date:date'],
    returns: 'number',
    method: true,
    description: 'Returns a date as Unix milliseconds.',
    examples: ['timestamp(now())'],
  }),
  fn({
    name: 'fromTimestamp',
    category: 'date',
    syntax: 'fromTimestamp(milliseconds)',
    params: ['milliseconds:number'],
    returns: 'date',
    method: false,
    description: 'Creates a date from Unix milliseconds.',
    examples: ['fromTimestamp(1784947200000)'],
  }),
  ...DATE_PARTS.map(([name, label]) =>
    fn({
      name,
      category: 'date',
      syntax: `${name}(date)`,
      params: ['date:date'],
      returns: 'number',
      method: true,
      description: `Returns the ${label} from a date.`,
      examples: [`${name}(now())`],
    }),
  ),
];

const CURRENT_INDEX = ['current', 'index'];

const LIST: FormulaFunctionDefinition[] = [
  fn({
    name: 'range',
    category: 'list',
    syntax: 'range(start, end, step?)',
    params: ['start:number', 'end:number', 'step:number?'],
    returns: 'list',
    method: false,
    description: 'Creates an end-exclusive number sequence with an optional non-zero step.',
    examples: ['range(0, 5)', 'range(10, 0, -2)'],
    keywords: ['sequence', 'numbers'],
  }),
  fn({
    name: 'first',
    category: 'list',
    syntax: 'first(list)',
    params: ['list:list'],
    returns: 'element',
    method: true,
    description: 'Returns the first list item.',
    examples: ['first([1, 2, 3])'],
  }),
  fn({
    name: 'last',
    category: 'list',
    syntax: 'last(list)',
    params: ['list:list'],
    returns: 'element',
    method: true,
    description: 'Returns the last list item.',
    examples: ['last([1, 2, 3])'],
  }),
  fn({
    name: 'at',
    category: 'list',
    syntax: 'at(list, index)',
    params: ['list:list', 'index:number'],
    returns: 'element',
    method: true,
    description: 'Returns a list item by zero-based index.',
    examples: ['at([1, 2, 3], 1)'],
  }),
  fn({
    name: 'slice',
    category: 'list',
    syntax: 'slice(list, start, end?)',
    params: ['list:list', 'start:number', 'end:number?'],
    returns: 'list',
    method: true,
    description: 'Returns part of a list.',
    examples: ['[1, 2, 3].slice(0, 2)'],
  }),
  fn({
    name: 'concat',
    category: 'list',
    syntax: 'concat(list, ...)',
    params: ['list:list', 'more:list...'],
    returns: 'list',
    method: true,
    description: 'Combines lists.',
    examples: ['concat([1, 2], [3, 4])'],
  }),
  fn({
    name: 'unique',
    category: 'list',
    syntax: 'unique(list)',
    params: ['list:list'],
    returns: 'list',
    method: true,
    description: 'Removes duplicate list values.',
    examples: ['[1, 1, 2].unique()'],
  }),
  fn({
    name: 'reverse',
    category: 'list',
    syntax: 'reverse(list)',
    params: ['list:list'],
    returns: 'list',
    method: true,
    description: 'Reverses a list.',
    examples: ['[1, 2, 3].reverse()'],
  }),
  fn({
    name: 'sort',
    category: 'list',
    syntax: 'sort(list)',
    params: ['list:list'],
    returns: 'list',
    method: true,
    description: 'Sorts a list.',
    examples: ['[3, 1, 2].sort()'],
  }),
  fn({
    name: 'join',
    category: 'list',
    syntax: 'join(list, separator)',
    params: ['list:list', 'separator:text'],
    returns: 'text',
    method: true,
    description: 'Joins list items as text.',
    examples: ['["A", "B"].join(", ")'],
  }),
  fn({
    name: 'map',
    category: 'list',
    syntax: 'map(list, expression)',
    params: ['list:list', 'expression:any'],
    returns: 'list',
    method: true,
    description: 'Transforms each list item. Use current and index in the expression.',
    examples: ['[1, 2, 3].map(current * 2)'],
    keywords: [...CURRENT_INDEX, 'transform'],
  }),
  fn({
    name: 'filter',
    category: 'list',
    syntax: 'filter(list, condition)',
    params: ['list:list', 'condition:boolean'],
    returns: 'list',
    method: true,
    description: 'Keeps list items whose expression is true.',
    examples: ['[1, 2, 3].filter(current > 1)'],
    keywords: [...CURRENT_INDEX],
  }),
  fn({
    name: 'find',
    category: 'list',
    syntax: 'find(list, condition)',
    params: ['list:list', 'condition:boolean'],
    returns: 'element',
    method: true,
    description: 'Returns the first item whose expression is true.',
    examples: ['[1, 2, 3].find(current > 1)'],
    keywords: [...CURRENT_INDEX],
  }),
  fn({
    name: 'findIndex',
    category: 'list',
    syntax: 'findIndex(list, condition)',
    params: ['list:list', 'condition:boolean'],
    returns: 'number',
    method: true,
    description: 'Returns the index of the first matching item.',
    examples: ['[1, 2, 3].findIndex(current > 1)'],
    keywords: [...CURRENT_INDEX],
  }),
  fn({
    name: 'some',
    category: 'list',
    syntax: 'some(list, condition)',
    params: ['list:list', 'condition:boolean'],
    returns: 'boolean',
    method: true,
    description: 'Reports whether any list item matches.',
    examples: ['[1, 2, 3].some(current > 2)'],
    keywords: [...CURRENT_INDEX, 'any'],
  }),
  fn({
    name: 'every',
    category: 'list',
    syntax: 'every(list, condition)',
    params: ['list:list', 'condition:boolean'],
    returns: 'boolean',
    method: true,
    description: 'Reports whether every list item matches.',
    examples: ['[1, 2, 3].every(current > 0)'],
    keywords: [...CURRENT_INDEX, 'all'],
  }),
  fn({
    name: 'flat',
    category: 'list',
    syntax: 'flat(list)',
    params: ['list:list'],
    returns: 'list',
    method: true,
    description: 'Flattens one level of nested lists.',
    examples: ['[[1], [2, 3]].flat()'],
    keywords: ['flatten'],
  }),
];

const RICH_TEXT: FormulaFunctionDefinition[] = [
  fn({
    name: 'link',
    category: 'rich-text',
    syntax: 'link(text, url)',
    params: ['text:text', 'url:text'],
    returns: 'text',
    method: true,
    description: 'Creates linked rich text.',
    examples: ['link("Open", "https://example.com/")'],
    keywords: ['url', 'href'],
  }),
  fn({
    name: 'style',
    category: 'rich-text',
    syntax: 'style(text, style, ...)',
    params: ['text:text', 'style:text', 'more:text...'],
    returns: 'text',
    method: true,
    description: 'Applies rich-text styles and colors.',
    examples: ['style("Important", "b", "red", "yellow_background")'],
    keywords: ['bold', 'color'],
  }),
  fn({
    name: 'unstyle',
    category: 'rich-text',
    syntax: 'unstyle(text)',
    params: ['text:text'],
    returns: 'text',
    method: true,
    description: 'Removes rich-text styles.',
    examples: ['unstyle(style("Text", "b"))'],
    keywords: ['plain text'],
  }),
];

const byName = (list: FormulaFunctionDefinition[]) => Object.fromEntries(list.map((d) => [d.name, d]));
const ALL_FUNCTIONS: Record<string, FormulaFunctionDefinition> = {
  ...byName(LOGIC),
  ...TEXT,
  ...NUMBER,
  ...byName(DATE),
  ...byName(LIST),
  ...byName(RICH_TEXT),
};

/** Catalog order: it decides palette listing and search ties. */
const FUNCTION_ORDER = [
  'if',
  'ifs',
  'empty',
  'let',
  'lets',
  'format',
  'formatNumber',
  'length',
  'lower',
  'upper',
  'trim',
  'replace',
  'replaceAll',
  'contains',
  'startsWith',
  'endsWith',
  'repeat',
  'substring',
  'split',
  'test',
  'match',
  'abs',
  'ceil',
  'floor',
  'round',
  'sqrt',
  'cbrt',
  'exp',
  'ln',
  'log10',
  'log2',
  'sign',
  'min',
  'max',
  'sum',
  'mean',
  'median',
  'pi',
  'e',
  'toNumber',
  'now',
  'today',
  'parseDate',
  'dateAdd',
  'dateSubtract',
  'dateBetween',
  'dateRange',
  'dateStart',
  'dateEnd',
  'formatDate',
  'timestamp',
  'fromTimestamp',
  'minute',
  'hour',
  'day',
  'week',
  'month',
  'year',
  'range',
  'first',
  'last',
  'at',
  'slice',
  'concat',
  'unique',
  'reverse',
  'sort',
  'join',
  'map',
  'filter',
  'find',
  'findIndex',
  'some',
  'every',
  'flat',
  'link',
  'style',
  'unstyle',
] as const;

export type FormulaFunctionName = (typeof FUNCTION_ORDER)[number];

export const FORMULA_FUNCTIONS: readonly FormulaFunctionDefinition[] = Object.freeze(FUNCTION_ORDER.map((name) => ALL_FUNCTIONS[name]));

function op(
  name: string,
  symbols: string[],
  category: FormulaOperatorCategory,
  description: string,
  syntax: string,
  example: string,
): FormulaOperatorDefinition {
  return deepFreeze({ kind: 'operator', name, symbols, category, description, syntax, examples: [example] });
}

export const FORMULA_OPERATORS: readonly FormulaOperatorDefinition[] = Object.freeze([
  op('add', ['+'], 'arithmetic', 'Adds numbers.', 'left + right', '2 + 3'),
  op('subtract', ['-'], 'arithmetic', 'Subtracts numbers.', 'left - right', '8 - 3'),
  op('multiply', ['*'], 'arithmetic', 'Multiplies numbers.', 'left * right', '4 * 5'),
  op('divide', ['/'], 'arithmetic', 'Divides numbers.', 'left / right', '10 / 2'),
  op('modulo', ['%'], 'arithmetic', 'Returns the remainder after division.', 'left % right', '10 % 3'),
  op('power', ['^'], 'arithmetic', 'Raises a number to a power.', 'base ^ exponent', '2 ^ 8'),
  op('comparison', ['==', '!=', '<', '<=', '>', '>='], 'comparison', 'Compares two values.', 'left == right', 'prop("Status") == "Done"'),
  op('and', ['and', '&&'], 'logic', 'True when both operands are true.', 'left and right', 'complete and approved'),
  op('or', ['or', '||'], 'logic', 'True when either operand is true.', 'left or right', 'urgent or overdue'),
  op('not', ['not', '!'], 'logic', 'Inverts a boolean.', 'not value', 'not complete'),
  op(
    'conditional',
    ['?', ':'],
    'conditional',
    'Selects one of two values.',
    'condition ? whenTrue : whenFalse',
    'complete ? "Done" : "Open"',
  ),
]);

/** The functions followed by the operators (89 entries). */
export const FORMULA_CATALOG: readonly FormulaCatalogEntry[] = Object.freeze([...FORMULA_FUNCTIONS, ...FORMULA_OPERATORS]);

const FUNCTION_LOOKUP: ReadonlyMap<string, FormulaFunctionDefinition> = (() => {
  const lookup = new Map<string, FormulaFunctionDefinition>();
  for (const definition of FORMULA_FUNCTIONS) {
    for (const name of [definition.name, ...(definition.aliases ?? [])]) {
      const key = name.toLowerCase();
      if (!lookup.has(key)) lookup.set(key, definition);
    }
  }
  return lookup;
})();

/**
 * The function definition a name (canonical or alias) stands for, ignoring case and surrounding
 * whitespace; the first in catalog order wins.
 */
export function findFormulaFunction(name: string): FormulaFunctionDefinition | undefined {
  return FUNCTION_LOOKUP.get(name.trim().toLowerCase());
}

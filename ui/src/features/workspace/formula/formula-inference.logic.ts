// Type inference of a formula tree in the editor. It never fails: every type error becomes a
// diagnostic and an output type is produced in any case. The native half infers the saved tree again
// and refuses a declared type that differs, so these rules follow its rules.
import { FORMULA_FUNCTIONS, type FormulaCatalogType, type FormulaFunctionDefinition } from './catalog/formula-catalog.data';
import {
  formulaDiagnostic,
  type FormulaAstNode,
  type FormulaAstNodeOf,
  type FormulaDiagnostic,
  type FormulaParseOptions,
  type FormulaPropertyDef,
  type FormulaSourceSpan,
  type FormulaValueType,
} from './formula-records';

export interface FormulaTypeInferenceResult {
  outputType: FormulaValueType;
  diagnostics: FormulaDiagnostic[];
}

type Scope = ReadonlyMap<string, FormulaValueType>;

const UNKNOWN: FormulaValueType = { kind: 'unknown' };
const EMPTY: FormulaValueType = { kind: 'empty' };
const BOOLEAN: FormulaValueType = { kind: 'boolean' };
const NUMBER: FormulaValueType = { kind: 'number' };
const TEXT: FormulaValueType = { kind: 'text' };
const listOf = (element: FormulaValueType): FormulaValueType => ({ kind: 'list', element });

/** A type as messages name it: its kind, or "list of " and the element's name. */
export function formulaTypeName(type: FormulaValueType): string {
  return type.kind === 'list' ? `list of ${formulaTypeName(type.element)}` : type.kind;
}

export function formulaTypesEqual(a: FormulaValueType, b: FormulaValueType): boolean {
  if (a.kind === 'list' && b.kind === 'list') return formulaTypesEqual(a.element, b.element);
  return a.kind === b.kind;
}

function copyType(type: FormulaValueType): FormulaValueType {
  return type.kind === 'list' ? listOf(copyType(type.element)) : { kind: type.kind };
}

const VALUE_TYPE_KINDS = new Set(['unknown', 'empty', 'boolean', 'number', 'text', 'date', 'date-range']);

function isValueType(value: unknown, depth = 0): value is FormulaValueType {
  if (!value || typeof value !== 'object' || depth > 64) return false;
  const kind = (value as { kind?: unknown }).kind;
  if (kind === 'list') return isValueType((value as { element?: unknown }).element, depth + 1);
  return typeof kind === 'string' && VALUE_TYPE_KINDS.has(kind);
}

/** The type a property's cell value has inside a formula. */
export function formulaPropertyValueType(property: FormulaPropertyDef): FormulaValueType {
  switch (property.type) {
    case 'text':
    case 'url':
    case 'select':
    case 'status':
      return TEXT;
    case 'number':
    case 'time':
    case 'rating':
      return NUMBER;
    case 'date':
    case 'calendar':
      return { kind: 'date' };
    case 'boolean':
      return BOOLEAN;
    case 'multi-select':
    case 'tags':
    case 'relation':
      return listOf(TEXT);
    case 'rollup': {
      const output = (property.config as { rollupOutputType?: unknown } | null | undefined)?.rollupOutputType;
      if (output === 'number') return NUMBER;
      if (output === 'date') return { kind: 'date' };
      if (output === 'list') return listOf(UNKNOWN);
      return UNKNOWN;
    }
    case 'formula': {
      const formula = (property.config as { formula?: unknown } | null | undefined)?.formula;
      const output = formula && typeof formula === 'object' ? (formula as { outputType?: unknown }).outputType : undefined;
      return isValueType(output) ? copyType(output) : UNKNOWN;
    }
    default:
      return UNKNOWN;
  }
}

const FUNCTIONS_BY_NAME: ReadonlyMap<string, FormulaFunctionDefinition> = new Map(
  FORMULA_FUNCTIONS.map((definition) => [definition.name, definition]),
);

const BINDING_NAME = /^[\p{Alphabetic}_][\p{Alphabetic}\p{N}_]*$/u;

const LIST_ITERATORS = new Set(['map', 'filter', 'find', 'findIndex', 'some', 'every']);
const AGGREGATES = new Set(['sum', 'mean', 'median']);
const ELEMENT_OF_FIRST = new Set(['first', 'last', 'at']);
const SAME_LIST_AS_FIRST = new Set(['slice', 'concat', 'unique', 'reverse', 'sort']);

const OPERATOR_LABEL: Record<string, string> = {
  subtract: '-',
  multiply: '*',
  divide: '/',
  modulo: '%',
  power: '^',
};

class Inference {
  readonly diagnostics: FormulaDiagnostic[] = [];
  private readonly properties: ReadonlyMap<string, FormulaPropertyDef>;

  constructor(properties: readonly FormulaPropertyDef[]) {
    const byId = new Map<string, FormulaPropertyDef>();
    for (const property of properties) if (!byId.has(property.id)) byId.set(property.id, property);
    this.properties = byId;
  }

  private report(code: string, message: string, at: FormulaSourceSpan, suggestion?: string) {
    this.diagnostics.push(formulaDiagnostic(code, message, at, suggestion));
  }

  merge(a: FormulaValueType, b: FormulaValueType, at: FormulaSourceSpan): FormulaValueType {
    if (formulaTypesEqual(a, b)) return a;
    if (a.kind === 'empty') return b;
    if (b.kind === 'empty') return a;
    if (a.kind === 'unknown' || b.kind === 'unknown') return UNKNOWN;
    if (a.kind === 'list' && b.kind === 'list') return listOf(this.merge(a.element, b.element, at));
    this.report(
      'formula/incompatible-branches',
      `Branches return incompatible ${formulaTypeName(a)} and ${formulaTypeName(b)} values.`,
      at,
      'Return the same value type from each branch.',
    );
    return UNKNOWN;
  }

  expect(actual: FormulaValueType, expected: FormulaCatalogType, label: string, at: FormulaSourceSpan): void {
    if (expected === 'any' || expected === 'same' || expected === 'element') return;
    if (actual.kind === 'unknown' || actual.kind === 'empty') return;
    if (expected === 'list' && actual.kind === 'list') return;
    if (expected === 'date-range' && (actual.kind === 'date-range' || actual.kind === 'date')) return;
    if (actual.kind === expected) return;
    this.report('formula/type-mismatch', `${label} expects ${expected}, but this expression returns ${formulaTypeName(actual)}.`, at);
  }

  /**
   * Binds a let/lets name. The evaluator refuses every name but letters, digits and "_" not starting
   * with a digit, other than current and index, and the native check refuses such a formula on save,
   * so the editor reports it here instead of accepting a formula that fails in every cell.
   */
  private bind(scope: Map<string, FormulaValueType>, binding: FormulaAstNodeOf<'variable'>, type: FormulaValueType) {
    if (!BINDING_NAME.test(binding.name) || binding.name === 'current' || binding.name === 'index')
      this.report(
        'formula/invalid-binding',
        `${JSON.stringify(binding.name)} cannot be bound: binding names use letters, digits and _, do not start with a digit, and are not current or index.`,
        binding.span,
        'Use a name such as total.',
      );
    scope.set(binding.name, type);
  }

  infer(node: FormulaAstNode, scope: Scope): FormulaValueType {
    switch (node.kind) {
      case 'literal':
        if (node.value === null) return EMPTY;
        if (typeof node.value === 'boolean') return BOOLEAN;
        if (typeof node.value === 'number') return NUMBER;
        return TEXT;
      case 'property': {
        const property = this.properties.get(node.propertyId);
        if (!property) {
          this.report(
            'formula/stale-property-reference',
            `Referenced property ${JSON.stringify(node.propertyName)} no longer exists.`,
            node.span,
          );
          return UNKNOWN;
        }
        return formulaPropertyValueType(property);
      }
      case 'variable': {
        const bound = scope.get(node.name);
        if (bound) return bound;
        this.report(
          'formula/unknown-variable',
          `Unknown variable ${JSON.stringify(node.name)}.`,
          node.span,
          'Bind it with let()/lets(), or use current inside a list function.',
        );
        return UNKNOWN;
      }
      case 'list': {
        let element: FormulaValueType = EMPTY;
        for (const item of node.items) element = this.merge(element, this.infer(item, scope), item.span);
        return listOf(element.kind === 'empty' ? UNKNOWN : element);
      }
      case 'unary': {
        const operand = this.infer(node.operand, scope);
        if (node.operator === 'not') {
          this.expect(operand, 'boolean', 'not', node.operand.span);
          return BOOLEAN;
        }
        this.expect(operand, 'number', node.operator, node.operand.span);
        return NUMBER;
      }
      case 'binary':
        return this.binary(node, scope);
      case 'conditional': {
        const condition = this.infer(node.condition, scope);
        this.expect(condition, 'boolean', 'Conditional', node.condition.span);
        const whenTrue = this.infer(node.whenTrue, scope);
        const whenFalse = this.infer(node.whenFalse, scope);
        return this.merge(whenTrue, whenFalse, node.span);
      }
      case 'call':
        return this.call(node, scope);
    }
  }

  private binary(node: FormulaAstNodeOf<'binary'>, scope: Scope): FormulaValueType {
    const left = this.infer(node.left, scope);
    const right = this.infer(node.right, scope);
    switch (node.operator) {
      case 'add':
        if (left.kind === 'number' && right.kind === 'number') return NUMBER;
        if (left.kind === 'unknown' || right.kind === 'unknown') return UNKNOWN;
        return TEXT;
      case 'subtract':
      case 'multiply':
      case 'divide':
      case 'modulo':
      case 'power': {
        const label = OPERATOR_LABEL[node.operator];
        this.expect(left, 'number', label, node.left.span);
        this.expect(right, 'number', label, node.right.span);
        return NUMBER;
      }
      case 'and':
      case 'or':
        this.expect(left, 'boolean', node.operator, node.left.span);
        this.expect(right, 'boolean', node.operator, node.right.span);
        return BOOLEAN;
      case 'equal':
      case 'not-equal': {
        const open = (t: FormulaValueType) => t.kind === 'unknown' || t.kind === 'empty';
        if (!open(left) && !open(right) && !formulaTypesEqual(left, right))
          this.report(
            'formula/incompatible-comparison',
            `Cannot compare ${formulaTypeName(left)} with ${formulaTypeName(right)}.`,
            node.span,
          );
        return BOOLEAN;
      }
      default: {
        if (left.kind !== 'unknown' && right.kind !== 'unknown' && !formulaTypesEqual(left, right))
          this.report(
            'formula/incompatible-comparison',
            `Cannot order ${formulaTypeName(left)} and ${formulaTypeName(right)} values.`,
            node.span,
          );
        if (!['unknown', 'number', 'text', 'date'].includes(left.kind))
          this.report('formula/unorderable-value', `${formulaTypeName(left)} values cannot be ordered.`, node.left.span);
        return BOOLEAN;
      }
    }
  }

  private call(node: FormulaAstNodeOf<'call'>, scope: Scope): FormulaValueType {
    const fn = node.functionName;
    const args = node.arguments;
    const definition = FUNCTIONS_BY_NAME.get(fn);
    if (!definition) return UNKNOWN;

    if (fn === 'let') {
      if (args.length < 3) return UNKNOWN;
      const value = this.infer(args[1], scope);
      const child = new Map(scope);
      if (args[0].kind === 'variable') this.bind(child, args[0], value);
      return this.infer(args[2], child);
    }
    if (fn === 'lets') {
      if (args.length === 0) return UNKNOWN;
      const child = new Map(scope);
      for (let i = 0; i + 1 < args.length - 1; i += 2) {
        const value = this.infer(args[i + 1], child);
        const binding = args[i];
        if (binding.kind === 'variable') this.bind(child, binding, value);
      }
      return this.infer(args[args.length - 1], child);
    }
    if (fn === 'if') {
      if (args.length !== 3) return UNKNOWN;
      this.expect(this.infer(args[0], scope), 'boolean', 'if condition', args[0].span);
      const whenTrue = this.infer(args[1], scope);
      const whenFalse = this.infer(args[2], scope);
      return this.merge(whenTrue, whenFalse, node.span);
    }
    if (fn === 'ifs') {
      if (args.length === 0) return UNKNOWN;
      let result: FormulaValueType = EMPTY;
      for (let i = 0; i + 1 < args.length - 1; i += 2) {
        this.expect(this.infer(args[i], scope), 'boolean', 'ifs condition', args[i].span);
        result = this.merge(result, this.infer(args[i + 1], scope), args[i + 1].span);
      }
      const fallback = args[args.length - 1];
      result = this.merge(result, this.infer(fallback, scope), fallback.span);
      return result.kind === 'empty' ? UNKNOWN : result;
    }
    if (LIST_ITERATORS.has(fn)) {
      const list = args.length > 0 ? this.infer(args[0], scope) : UNKNOWN;
      if (args.length > 0) this.expect(list, 'list', fn, args[0].span);
      const element = list.kind === 'list' ? list.element : UNKNOWN;
      let expression: FormulaValueType = UNKNOWN;
      if (args.length > 1) {
        const child = new Map(scope);
        child.set('current', element);
        child.set('index', NUMBER);
        expression = this.infer(args[1], child);
        if (fn !== 'map') this.expect(expression, 'boolean', `${fn} condition`, args[1].span);
      }
      switch (fn) {
        case 'map':
          return listOf(expression);
        case 'filter':
          return listOf(element);
        case 'find':
          return element;
        case 'findIndex':
          return NUMBER;
        default:
          return BOOLEAN;
      }
    }
    if (AGGREGATES.has(fn)) {
      const numeric = (t: FormulaValueType) => t.kind === 'number' || t.kind === 'unknown' || t.kind === 'empty';
      for (const arg of args) {
        const type = this.infer(arg, scope);
        if (!(numeric(type) || (type.kind === 'list' && numeric(type.element))))
          this.report(
            'formula/type-mismatch',
            `${fn} expects numbers or lists of numbers, but this argument returns ${formulaTypeName(type)}.`,
            arg.span,
          );
      }
      return NUMBER;
    }

    const types = args.map((arg) => this.infer(arg, scope));
    const parameters = definition.parameters;
    if (parameters.length > 0)
      types.forEach((type, i) => {
        const parameter = parameters[Math.min(i, parameters.length - 1)];
        this.expect(type, parameter.type, `${fn} ${parameter.name}`, args[i].span);
      });
    const first = types[0];
    if (first?.kind === 'list') {
      if (ELEMENT_OF_FIRST.has(fn)) return first.element;
      if (SAME_LIST_AS_FIRST.has(fn)) return first;
      if (fn === 'flat') return first.element.kind === 'list' ? first.element : first;
    }
    if (fn === 'split' || fn === 'match') return listOf(TEXT);
    if (fn === 'range') return listOf(NUMBER);
    switch (definition.returnType) {
      case 'list':
        return listOf(UNKNOWN);
      case 'same':
        return first ?? UNKNOWN;
      case 'element':
        return first?.kind === 'list' ? first.element : UNKNOWN;
      case 'any':
        return UNKNOWN;
      default:
        return { kind: definition.returnType } as FormulaValueType;
    }
  }
}

/** The output type of a tree and every type error in it; never throws. */
export function inferFormulaType(
  tree: FormulaAstNode,
  properties: readonly FormulaPropertyDef[],
  options: FormulaParseOptions = {},
): FormulaTypeInferenceResult {
  const inference = new Inference(properties);
  const scope = new Map<string, FormulaValueType>();
  for (const variable of options.variables ?? []) scope.set(variable.name, variable.type);
  const outputType = copyType(inference.infer(tree, scope));
  return { outputType, diagnostics: inference.diagnostics };
}

// The formula records as the interface holds them. Trees and types have exactly the stored JSON form
// that the native half reads (member order: tag first, then `id`, `span` and the kind's own fields).

export interface FormulaSourceSpan {
  start: number;
  end: number;
}

export type FormulaLiteralValue = null | boolean | number | string;

export type FormulaUnaryOperator = 'positive' | 'negative' | 'not';

export type FormulaBinaryOperator =
  | 'add'
  | 'subtract'
  | 'multiply'
  | 'divide'
  | 'modulo'
  | 'power'
  | 'equal'
  | 'not-equal'
  | 'less-than'
  | 'less-than-or-equal'
  | 'greater-than'
  | 'greater-than-or-equal'
  | 'and'
  | 'or';

export type FormulaAstNode =
  | { kind: 'literal'; id: string; span: FormulaSourceSpan; value: FormulaLiteralValue }
  | { kind: 'list'; id: string; span: FormulaSourceSpan; items: FormulaAstNode[] }
  | { kind: 'property'; id: string; span: FormulaSourceSpan; propertyId: string; propertyName: string }
  | { kind: 'variable'; id: string; span: FormulaSourceSpan; name: string }
  | { kind: 'unary'; id: string; span: FormulaSourceSpan; operator: FormulaUnaryOperator; operand: FormulaAstNode }
  | {
      kind: 'binary';
      id: string;
      span: FormulaSourceSpan;
      operator: FormulaBinaryOperator;
      left: FormulaAstNode;
      right: FormulaAstNode;
    }
  | {
      kind: 'conditional';
      id: string;
      span: FormulaSourceSpan;
      whenTrue: FormulaAstNode;
      whenFalse: FormulaAstNode;
      condition: FormulaAstNode;
    }
  | { kind: 'call'; id: string; span: FormulaSourceSpan; functionName: string; arguments: FormulaAstNode[] };

export type FormulaAstKind = FormulaAstNode['kind'];
export type FormulaAstNodeOf<K extends FormulaAstKind> = Extract<FormulaAstNode, { kind: K }>;

export type FormulaValueType =
  | { kind: 'unknown' }
  | { kind: 'empty' }
  | { kind: 'boolean' }
  | { kind: 'number' }
  | { kind: 'text' }
  | { kind: 'date' }
  | { kind: 'date-range' }
  | { kind: 'list'; element: FormulaValueType };

export type FormulaValueTypeKind = FormulaValueType['kind'];

export type FormulaDiagnosticSeverity = 'error' | 'warning' | 'info';

export interface FormulaDiagnostic {
  code: string;
  severity: FormulaDiagnosticSeverity;
  message: string;
  span: FormulaSourceSpan;
  suggestion?: string;
}

/**
 * The members of a workspace property definition that the formula editor reads. Loose on purpose:
 * the workspace manager's records carry more, and may lack a display name or a configuration.
 */
export interface FormulaPropertyDef {
  id: string;
  name?: string | null;
  displayName?: string | null;
  type: string;
  icon?: string | null;
  /** Read: `formula.outputType` and `rollupOutputType`. */
  config?: object | null;
}

/** The name a property goes by in formula text and messages. */
export function formulaPropertyDisplayName(property: FormulaPropertyDef): string {
  return property.displayName ?? property.name ?? property.id;
}

export interface FormulaVariable {
  name: string;
  type: FormulaValueType;
}

export interface FormulaParseOptions {
  variables?: readonly FormulaVariable[];
}

export function formulaDiagnostic(code: string, message: string, span: FormulaSourceSpan, suggestion?: string): FormulaDiagnostic {
  const d: FormulaDiagnostic = { code, severity: 'error', message, span: { start: span.start, end: span.end } };
  if (suggestion !== undefined) d.suggestion = suggestion;
  return d;
}

/** A number in the shortest form that reads back as the same double; negative zero as "0". */
export function formatFormulaNumber(value: number): string {
  return Object.is(value, -0) ? '0' : String(value);
}

// Formula text → the stored syntax tree: tokenizer, precedence-climbing parser, name resolution
// (property references, canonical function names), shape-based node ids, dependency collection and
// the canonical printer. The native half never parses formula text; it validates what this produces.
import { findFormulaFunction, type FormulaFunctionDefinition } from './catalog/formula-catalog.data';
import { inferFormulaType } from './formula-inference.logic';
import {
  formatFormulaNumber,
  formulaDiagnostic,
  formulaPropertyDisplayName,
  type FormulaAstNode,
  type FormulaAstNodeOf,
  type FormulaBinaryOperator,
  type FormulaDiagnostic,
  type FormulaLiteralValue,
  type FormulaParseOptions,
  type FormulaPropertyDef,
  type FormulaSourceSpan,
  type FormulaValueType,
} from './formula-records';

export { inferFormulaType, formulaTypeName, formulaPropertyValueType } from './formula-inference.logic';
export { formatFormulaNumber } from './formula-records';
export type { FormulaTypeInferenceResult } from './formula-inference.logic';

export type FormulaTokenKind =
  | 'number'
  | 'string'
  | 'true'
  | 'false'
  | 'null'
  | 'identifier'
  | 'operator'
  | 'left-parenthesis'
  | 'right-parenthesis'
  | 'left-bracket'
  | 'right-bracket'
  | 'comma'
  | 'dot'
  | 'question'
  | 'colon'
  | 'end';

export interface FormulaToken {
  kind: FormulaTokenKind;
  lexeme: string;
  span: FormulaSourceSpan;
  /** Only on literal and identifier tokens. */
  value?: FormulaLiteralValue;
}

export interface FormulaLexResult {
  tokens: FormulaToken[];
  diagnostics: FormulaDiagnostic[];
}

export type FormulaParseResult =
  | {
      ok: true;
      ast: FormulaAstNode;
      canonicalSource: string;
      dependencies: string[];
      outputType: FormulaValueType;
      diagnostics: FormulaDiagnostic[];
    }
  | { ok: false; diagnostics: FormulaDiagnostic[] };

/** The tree of one text before type inference: parsed, names resolved, ids assigned; spans index `source`. */
export type FormulaTreeResult =
  { ok: true; ast: FormulaAstNode; diagnostics: FormulaDiagnostic[] } | { ok: false; diagnostics: FormulaDiagnostic[] };

export const FORMULA_ROOT_ID = 'formula.root';

/** Deeper nesting than this stops the parser with a diagnostic of its own (the stored tree allows 64 levels). */
export const FORMULA_MAX_PARSE_NESTING = 1000;

const span = (start: number, end: number): FormulaSourceSpan => ({ start, end });
const quoted = (text: string): string => JSON.stringify(text);
const plural = (n: number): string => (n === 1 ? '' : 's');

// ---------------------------------------------------------------------------------------------
// Tokenizing

function isFormulaWhitespace(c: number): boolean {
  return (
    (c >= 0x09 && c <= 0x0d) ||
    c === 0x20 ||
    c === 0xa0 ||
    c === 0x1680 ||
    (c >= 0x2000 && c <= 0x200a) ||
    c === 0x2028 ||
    c === 0x2029 ||
    c === 0x202f ||
    c === 0x205f ||
    c === 0x3000 ||
    c === 0xfeff
  );
}

const isDigit = (c: number): boolean => c >= 0x30 && c <= 0x39;
const isAsciiLetter = (c: number): boolean => (c >= 0x41 && c <= 0x5a) || (c >= 0x61 && c <= 0x7a);
/** A character that starts an identifier: an ASCII letter, "_" or "$". */
export const isFormulaIdentifierStart = (c: number): boolean => isAsciiLetter(c) || c === 0x5f || c === 0x24;
/** A character that continues an identifier. */
export const isFormulaIdentifierPart = (c: number): boolean => isFormulaIdentifierStart(c) || isDigit(c);
const isHexDigit = (c: number): boolean => isDigit(c) || (c >= 0x41 && c <= 0x46) || (c >= 0x61 && c <= 0x66);

const TWO_CHARACTER_OPERATORS = new Set(['==', '!=', '<=', '>=', '&&', '||']);
const ONE_CHARACTER_OPERATORS = new Set(['+', '-', '*', '/', '%', '^', '<', '>', '!']);
const PUNCTUATION: Record<string, FormulaTokenKind> = {
  '(': 'left-parenthesis',
  ')': 'right-parenthesis',
  '[': 'left-bracket',
  ']': 'right-bracket',
  ',': 'comma',
  '.': 'dot',
  '?': 'question',
  ':': 'colon',
};
const SIMPLE_ESCAPES: Record<string, string> = {
  n: '\n',
  r: '\r',
  t: '\t',
  b: '\b',
  f: '\f',
  v: '\v',
  '0': '\u0000',
  '\\': '\\',
  '"': '"',
  "'": "'",
};

export function tokenizeFormula(source: string): FormulaLexResult {
  const tokens: FormulaToken[] = [];
  const diagnostics: FormulaDiagnostic[] = [];
  const n = source.length;
  let i = 0;
  const push = (kind: FormulaTokenKind, start: number, end: number, value?: FormulaLiteralValue) => {
    const token: FormulaToken = { kind, lexeme: source.slice(start, end), span: span(start, end) };
    if (value !== undefined) token.value = value;
    tokens.push(token);
  };

  scan: while (i < n) {
    const c = source.charCodeAt(i);
    const ch = source[i];
    if (isFormulaWhitespace(c)) {
      i += 1;
      continue;
    }
    if (ch === '/' && source[i + 1] === '/') {
      i += 2;
      while (i < n && source[i] !== '\n' && source[i] !== '\r') i += 1;
      continue;
    }
    if (ch === '/' && source[i + 1] === '*') {
      const close = source.indexOf('*/', i + 2);
      if (close < 0) {
        diagnostics.push(
          formulaDiagnostic(
            'formula/unterminated-comment',
            'Block comment is missing its closing */.',
            span(i, n),
            'Add */ to close the comment.',
          ),
        );
        i = n;
        break scan;
      }
      i = close + 2;
      continue;
    }
    if (ch === '"' || ch === "'") {
      const start = i;
      let value = '';
      let closed = false;
      i += 1;
      while (i < n) {
        const s = source[i];
        if (s === ch) {
          i += 1;
          closed = true;
          break;
        }
        if (s === '\n' || s === '\r') break;
        if (s !== '\\') {
          value += s;
          i += 1;
          continue;
        }
        if (i + 1 >= n) {
          i = n; // a backslash as the last character leaves the string unclosed
          break;
        }
        const e = source[i + 1];
        if (e === 'u') {
          let hex = 0;
          while (hex < 4 && i + 2 + hex < n && isHexDigit(source.charCodeAt(i + 2 + hex))) hex += 1;
          if (hex === 4) {
            value += String.fromCharCode(parseInt(source.slice(i + 2, i + 6), 16));
            i += 6;
          } else {
            diagnostics.push(
              formulaDiagnostic(
                'formula/invalid-unicode-escape',
                'Unicode escapes must contain four hexadecimal digits.',
                span(i, Math.min(i + 6, n)),
                'Use an escape such as "\\u2022".',
              ),
            );
            i += 2;
          }
          continue;
        }
        const simple = SIMPLE_ESCAPES[e];
        if (simple !== undefined) {
          value += simple;
          i += 2;
          continue;
        }
        const cp = source.codePointAt(i + 1) ?? 0;
        const escaped = String.fromCodePoint(cp);
        diagnostics.push(
          formulaDiagnostic(
            'formula/invalid-string-escape',
            `Unknown string escape \\${escaped}.`,
            span(i, i + 1 + escaped.length),
            'Remove the backslash or use a supported escape.',
          ),
        );
        value += escaped;
        i += 1 + escaped.length;
      }
      if (!closed) {
        diagnostics.push(
          formulaDiagnostic(
            'formula/unterminated-string',
            'String is missing its closing quote.',
            span(start, i),
            `Add ${ch} to close the string.`,
          ),
        );
      }
      push('string', start, i, value);
      continue;
    }
    if (isDigit(c)) {
      const start = i;
      while (i < n && isDigit(source.charCodeAt(i))) i += 1;
      if (source[i] === '.' && isDigit(source.charCodeAt(i + 1))) {
        i += 1;
        while (i < n && isDigit(source.charCodeAt(i))) i += 1;
      }
      if (source[i] === 'e' || source[i] === 'E') {
        const marker = i;
        i += 1;
        if (source[i] === '+' || source[i] === '-') i += 1;
        const digits = i;
        while (i < n && isDigit(source.charCodeAt(i))) i += 1;
        if (i === digits) {
          diagnostics.push(formulaDiagnostic('formula/invalid-number', 'Exponent is missing a number.', span(marker, i)));
        }
      }
      const value = Number(source.slice(start, i));
      if (!Number.isFinite(value)) {
        diagnostics.push(formulaDiagnostic('formula/invalid-number', 'Number is outside the supported finite range.', span(start, i)));
      }
      push('number', start, i, value);
      continue;
    }
    if (isFormulaIdentifierStart(c)) {
      const start = i;
      while (i < n && isFormulaIdentifierPart(source.charCodeAt(i))) i += 1;
      const word = source.slice(start, i);
      const lower = word.toLowerCase();
      if (lower === 'true') push('true', start, i, true);
      else if (lower === 'false') push('false', start, i, false);
      else if (lower === 'null') push('null', start, i, null);
      else if (lower === 'and' || lower === 'or' || lower === 'not') push('operator', start, i);
      else push('identifier', start, i, word);
      continue;
    }
    const two = source.slice(i, i + 2);
    if (TWO_CHARACTER_OPERATORS.has(two)) {
      push('operator', i, i + 2);
      i += 2;
      continue;
    }
    const punctuation = PUNCTUATION[ch];
    if (punctuation) {
      push(punctuation, i, i + 1);
      i += 1;
      continue;
    }
    if (ONE_CHARACTER_OPERATORS.has(ch)) {
      push('operator', i, i + 1);
      i += 1;
      continue;
    }
    if (ch === '=') {
      diagnostics.push(
        formulaDiagnostic(
          'formula/assignment-not-supported',
          'Use == to compare values; formulas do not support assignment.',
          span(i, i + 1),
          'Replace = with ==.',
        ),
      );
    } else {
      diagnostics.push(formulaDiagnostic('formula/unexpected-character', `Unexpected character ${quoted(ch)}.`, span(i, i + 1)));
    }
    i += 1;
  }
  tokens.push({ kind: 'end', lexeme: '', span: span(n, n) });
  return { tokens, diagnostics };
}

// ---------------------------------------------------------------------------------------------
// Parsing

interface BinaryOperatorInfo {
  operator: FormulaBinaryOperator;
  level: number;
}

const BINARY_OPERATORS: Record<string, BinaryOperatorInfo> = {
  or: { operator: 'or', level: 2 },
  '||': { operator: 'or', level: 2 },
  and: { operator: 'and', level: 3 },
  '&&': { operator: 'and', level: 3 },
  '==': { operator: 'equal', level: 4 },
  '!=': { operator: 'not-equal', level: 4 },
  '<': { operator: 'less-than', level: 5 },
  '<=': { operator: 'less-than-or-equal', level: 5 },
  '>': { operator: 'greater-than', level: 5 },
  '>=': { operator: 'greater-than-or-equal', level: 5 },
  '+': { operator: 'add', level: 6 },
  '-': { operator: 'subtract', level: 6 },
  '*': { operator: 'multiply', level: 7 },
  '/': { operator: 'divide', level: 7 },
  '%': { operator: 'modulo', level: 7 },
  '^': { operator: 'power', level: 9 },
};

const PREFIX_LEVEL = 8;
const POWER_LEVEL = 9;

function binaryOperatorOf(token: FormulaToken): BinaryOperatorInfo | undefined {
  if (token.kind !== 'operator') return undefined;
  return BINARY_OPERATORS[token.lexeme.toLowerCase()];
}

/** Precedence-climbing parser over a token list (ending with one "end" token). Ids are left empty. */
export class FormulaParser {
  readonly diagnostics: FormulaDiagnostic[] = [];
  private position = 0;
  private depth = 0;
  private tooDeep = false;

  constructor(private readonly tokens: readonly FormulaToken[]) {}

  /** The whole text as one expression, or nothing when the text holds no tokens. */
  parse(): FormulaAstNode | undefined {
    const first = this.peek();
    if (first.kind === 'end') {
      this.report('formula/empty-source', 'Enter a formula.', first.span);
      return undefined;
    }
    const node = this.expression(0);
    const extra = this.peek();
    if (extra.kind !== 'end' && !this.tooDeep) {
      this.report('formula/unexpected-token', `Unexpected ${quoted(extra.lexeme)} after the formula.`, extra.span);
    }
    // Operator chains and call chains nest without recursion here; every later walk recurses.
    if (!this.tooDeep && formulaTreeDepth(node) > FORMULA_MAX_PARSE_NESTING) {
      this.tooDeep = true;
      this.report('formula/nesting-too-deep', 'Formula is nested too deeply.', node.span);
    }
    return node;
  }

  private peek(): FormulaToken {
    return this.tokens[Math.min(this.position, this.tokens.length - 1)];
  }

  private next(): FormulaToken {
    const token = this.peek();
    if (token.kind !== 'end') this.position += 1;
    return token;
  }

  private report(code: string, message: string, at: FormulaSourceSpan, suggestion?: string) {
    this.diagnostics.push(formulaDiagnostic(code, message, at, suggestion));
  }

  private emptyLiteral(at: FormulaSourceSpan): FormulaAstNode {
    return { kind: 'literal', id: '', span: span(at.start, at.end), value: null };
  }

  expression(minLevel: number): FormulaAstNode {
    if (this.depth >= FORMULA_MAX_PARSE_NESTING || this.tooDeep) {
      if (!this.tooDeep) {
        this.tooDeep = true;
        this.report('formula/nesting-too-deep', 'Formula is nested too deeply.', this.peek().span);
      }
      this.position = this.tokens.length - 1;
      return this.emptyLiteral(this.peek().span);
    }
    this.depth += 1;
    try {
      return this.climb(minLevel);
    } finally {
      this.depth -= 1;
    }
  }

  private climb(minLevel: number): FormulaAstNode {
    let left = this.prefix();
    for (;;) {
      if (this.tooDeep) return left;
      const token = this.peek();
      if (token.kind === 'left-parenthesis') {
        left = this.call(left);
        continue;
      }
      if (token.kind === 'dot') {
        left = this.methodCall(left);
        continue;
      }
      if (token.kind === 'question' && minLevel <= 1) {
        left = this.conditional(left);
        continue;
      }
      const info = binaryOperatorOf(token);
      if (info && info.level >= minLevel) {
        this.next();
        const right = this.expression(info.level === POWER_LEVEL ? POWER_LEVEL : info.level + 1);
        left = {
          kind: 'binary',
          id: '',
          span: span(left.span.start, right.span.end),
          operator: info.operator,
          left,
          right,
        };
        continue;
      }
      return left;
    }
  }

  private conditional(condition: FormulaAstNode): FormulaAstNode {
    this.next(); // "?"
    const whenTrue = this.expression(0);
    const colon = this.peek();
    if (colon.kind === 'colon') this.next();
    else if (!this.tooDeep)
      this.report(
        'formula/expected-colon',
        'Conditional expression is missing : before its fallback.',
        colon.span,
        'Add : followed by the fallback value.',
      );
    const whenFalse = this.expression(1);
    return {
      kind: 'conditional',
      id: '',
      span: span(condition.span.start, whenFalse.span.end),
      whenTrue,
      whenFalse,
      condition,
    };
  }

  private prefix(): FormulaAstNode {
    const token = this.peek();
    switch (token.kind) {
      case 'number':
      case 'string':
      case 'true':
      case 'false':
      case 'null':
        this.next();
        return { kind: 'literal', id: '', span: span(token.span.start, token.span.end), value: token.value ?? null };
      case 'identifier':
        this.next();
        return { kind: 'variable', id: '', span: span(token.span.start, token.span.end), name: token.lexeme };
      case 'left-parenthesis': {
        this.next();
        const inner = this.expression(0);
        const close = this.peek();
        if (close.kind === 'right-parenthesis') {
          this.next();
          inner.span = span(token.span.start, close.span.end);
        } else {
          if (!this.tooDeep) this.report('formula/expected-right-parenthesis', 'Expression is missing a closing parenthesis.', close.span);
          inner.span = span(token.span.start, inner.span.end);
        }
        return inner;
      }
      case 'left-bracket':
        return this.list();
      case 'operator': {
        const lower = token.lexeme.toLowerCase();
        if (lower === '+' || lower === '-' || lower === '!' || lower === 'not') {
          this.next();
          const operand = this.expression(PREFIX_LEVEL);
          return {
            kind: 'unary',
            id: '',
            span: span(token.span.start, operand.span.end),
            operator: lower === '+' ? 'positive' : lower === '-' ? 'negative' : 'not',
            operand,
          };
        }
        this.next();
        this.report('formula/unexpected-operator', `Operator ${quoted(token.lexeme)} needs a value before it.`, token.span);
        return this.emptyLiteral(token.span);
      }
      case 'end':
        this.report('formula/expected-expression', 'Expected a value or expression.', token.span);
        return this.emptyLiteral(token.span);
      default:
        this.next();
        this.report('formula/expected-expression', `Expected a value or expression, not ${quoted(token.lexeme)}.`, token.span);
        return this.emptyLiteral(token.span);
    }
  }

  /** Items or arguments up to the closing token; a comma before it is allowed. */
  private sequence(close: FormulaTokenKind): { items: FormulaAstNode[]; closing?: FormulaToken } {
    const items: FormulaAstNode[] = [];
    if (this.peek().kind === close) return { items, closing: this.next() };
    for (;;) {
      items.push(this.expression(0));
      if (this.tooDeep) return { items };
      if (this.peek().kind === 'comma') {
        this.next();
        if (this.peek().kind === close) return { items, closing: this.next() };
        continue;
      }
      if (this.peek().kind === close) return { items, closing: this.next() };
      return { items };
    }
  }

  private list(): FormulaAstNode {
    const open = this.next();
    const { items, closing } = this.sequence('right-bracket');
    let end: number;
    if (closing) end = closing.span.end;
    else {
      if (!this.tooDeep) this.report('formula/expected-right-bracket', 'List is missing a closing bracket.', this.peek().span);
      end = items.length > 0 ? items[items.length - 1].span.end : open.span.end;
    }
    return { kind: 'list', id: '', span: span(open.span.start, end), items };
  }

  private callArguments(open: FormulaToken): { args: FormulaAstNode[]; end: number } {
    const { items, closing } = this.sequence('right-parenthesis');
    if (closing) return { args: items, end: closing.span.end };
    if (!this.tooDeep)
      this.report('formula/expected-right-parenthesis', 'Function call is missing a closing parenthesis.', this.peek().span);
    return { args: items, end: items.length > 0 ? items[items.length - 1].span.end : open.span.end };
  }

  private call(callee: FormulaAstNode): FormulaAstNode {
    const open = this.next();
    let functionName = '';
    if (callee.kind === 'variable') functionName = callee.name;
    else this.report('formula/invalid-callee', 'Only named functions can be called.', callee.span);
    const { args, end } = this.callArguments(open);
    return { kind: 'call', id: '', span: span(callee.span.start, end), functionName, arguments: args };
  }

  private methodCall(receiver: FormulaAstNode): FormulaAstNode {
    this.next(); // "."
    const name = this.peek();
    if (name.kind !== 'identifier') {
      this.report('formula/expected-method', 'Expected a method name after the dot.', name.span);
      return receiver;
    }
    this.next();
    const open = this.peek();
    if (open.kind !== 'left-parenthesis') {
      this.report(
        'formula/expected-method-call',
        `Method ${name.lexeme} must be followed by parentheses.`,
        name.span,
        `Use .${name.lexeme}(...).`,
      );
      return receiver;
    }
    const definition = findFormulaFunction(name.lexeme);
    if (definition && !definition.method) {
      this.report(
        'formula/function-is-not-method',
        `${definition.name} is only available as a function.`,
        name.span,
        `Use ${definition.name}(value, ...).`,
      );
    }
    this.next();
    const { args, end } = this.callArguments(open);
    return {
      kind: 'call',
      id: '',
      span: span(receiver.span.start, end),
      functionName: name.lexeme,
      arguments: [receiver, ...args],
    };
  }
}

/** The number of levels of a tree, the root being level 1, counted without recursion. */
export function formulaTreeDepth(tree: FormulaAstNode): number {
  let deepest = 0;
  const stack: Array<[FormulaAstNode, number]> = [[tree, 1]];
  while (stack.length > 0) {
    const [node, depth] = stack.pop()!;
    if (depth > deepest) deepest = depth;
    for (const [, child] of formulaNodeChildren(node)) stack.push([child, depth + 1]);
  }
  return deepest;
}

// ---------------------------------------------------------------------------------------------
// Names

function levenshtein(a: string, b: string): number {
  if (a === b) return 0;
  let previous = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i += 1) {
    const current = [i];
    for (let j = 1; j <= b.length; j += 1) {
      const substitution = previous[j - 1] + (a.charCodeAt(i - 1) === b.charCodeAt(j - 1) ? 0 : 1);
      current[j] = Math.min(previous[j] + 1, current[j - 1] + 1, substitution);
    }
    previous = current;
  }
  return previous[b.length];
}

export type FormulaPropertyResolution =
  { ok: true; property: FormulaPropertyDef } | { ok: false; code: string; message: string; suggestion?: string };

/** Resolves the name of a prop("…") reference: display name, then name or id, then either name ignoring case. */
export function resolveFormulaPropertyName(name: string, properties: readonly FormulaPropertyDef[]): FormulaPropertyResolution {
  const displayName = formulaPropertyDisplayName;
  const byDisplayName = properties.filter((p) => displayName(p) === name);
  if (byDisplayName.length === 1) return { ok: true, property: byDisplayName[0] };
  if (byDisplayName.length > 1)
    return {
      ok: false,
      code: 'formula/ambiguous-property',
      message: `More than one property is named ${quoted(name)}.`,
      suggestion: 'Rename one of the properties so formula references are unambiguous.',
    };
  const byNameOrId = properties.filter((p) => p.name === name || p.id === name);
  if (byNameOrId.length === 1) return { ok: true, property: byNameOrId[0] };
  const lower = name.toLowerCase();
  const byCase = properties.filter((p) => displayName(p).toLowerCase() === lower || (p.name ?? undefined)?.toLowerCase() === lower);
  if (byCase.length === 1) return { ok: true, property: byCase[0] };
  if (byCase.length > 1)
    return {
      ok: false,
      code: 'formula/ambiguous-property',
      message: `Property reference ${quoted(name)} is ambiguous.`,
      suggestion: "Match the property's capitalization exactly.",
    };
  let closest: { name: string; distance: number } | undefined;
  for (const property of properties) {
    const shown = displayName(property);
    const distance = levenshtein(lower, shown.toLowerCase());
    if (!closest || distance < closest.distance || (distance === closest.distance && shown.localeCompare(closest.name) < 0))
      closest = { name: shown, distance };
  }
  return {
    ok: false,
    code: 'formula/unknown-property',
    message: `No property named ${quoted(name)} exists in this Workspace.`,
    ...(closest ? { suggestion: `Use prop(${quoted(closest.name)}).` } : {}),
  };
}

function arityDiagnostics(node: FormulaAstNodeOf<'call'>, definition: FormulaFunctionDefinition, out: FormulaDiagnostic[]): void {
  const count = node.arguments.length;
  const fn = definition.name;
  if (count < definition.minArguments) {
    out.push(
      formulaDiagnostic(
        'formula/too-few-arguments',
        `${fn} expects at least ${definition.minArguments} argument${plural(definition.minArguments)}, but received ${count}.`,
        node.span,
        definition.syntax,
      ),
    );
  }
  if (definition.maxArguments !== undefined && count > definition.maxArguments) {
    out.push(
      formulaDiagnostic(
        'formula/too-many-arguments',
        `${fn} accepts at most ${definition.maxArguments} argument${plural(definition.maxArguments)}, but received ${count}.`,
        node.span,
        definition.syntax,
      ),
    );
  }
  if ((fn === 'ifs' || fn === 'lets') && count % 2 === 0) {
    out.push(
      formulaDiagnostic(
        'formula/unpaired-arguments',
        `${fn} requires pairs followed by one final expression.`,
        node.span,
        definition.syntax,
      ),
    );
  }
  const bindings: number[] = [];
  if (fn === 'let' && count > 0) bindings.push(0);
  if (fn === 'lets') for (let pair = 0; pair < Math.floor(count / 2); pair += 1) bindings.push(pair * 2);
  for (const index of bindings) {
    const binding = node.arguments[index];
    if (binding.kind !== 'variable')
      out.push(
        formulaDiagnostic(
          'formula/invalid-binding',
          'Variable bindings must use an unquoted name.',
          binding.span,
          'Use a name such as total, not a string or expression.',
        ),
      );
  }
}

/**
 * Resolves names bottom-up: prop("…") calls become property nodes, other calls take the catalog's
 * canonical name after their arity is checked. Returns the new tree; diagnostics go to `out`.
 */
export function resolveFormulaNames(
  node: FormulaAstNode,
  properties: readonly FormulaPropertyDef[],
  out: FormulaDiagnostic[],
): FormulaAstNode {
  switch (node.kind) {
    case 'literal':
    case 'variable':
    case 'property':
      return node;
    case 'list':
      return { ...node, items: node.items.map((item) => resolveFormulaNames(item, properties, out)) };
    case 'unary':
      return { ...node, operand: resolveFormulaNames(node.operand, properties, out) };
    case 'binary':
      return {
        ...node,
        left: resolveFormulaNames(node.left, properties, out),
        right: resolveFormulaNames(node.right, properties, out),
      };
    case 'conditional':
      return {
        ...node,
        whenTrue: resolveFormulaNames(node.whenTrue, properties, out),
        whenFalse: resolveFormulaNames(node.whenFalse, properties, out),
        condition: resolveFormulaNames(node.condition, properties, out),
      };
    case 'call': {
      const args = node.arguments.map((arg) => resolveFormulaNames(arg, properties, out));
      const call: FormulaAstNodeOf<'call'> = { ...node, arguments: args };
      if (node.functionName.toLowerCase() === 'prop') {
        const [argument] = args;
        if (args.length !== 1 || argument.kind !== 'literal' || typeof argument.value !== 'string') {
          out.push(
            formulaDiagnostic(
              'formula/invalid-property-reference',
              'prop() requires exactly one quoted property name.',
              node.span,
              'Use prop("Property name").',
            ),
          );
          return call;
        }
        const resolved = resolveFormulaPropertyName(argument.value, properties);
        if (!resolved.ok) {
          out.push(formulaDiagnostic(resolved.code, resolved.message, argument.span, resolved.suggestion));
          return call;
        }
        return {
          kind: 'property',
          id: node.id,
          span: node.span,
          propertyId: resolved.property.id,
          propertyName: formulaPropertyDisplayName(resolved.property),
        };
      }
      const definition = findFormulaFunction(node.functionName);
      if (!definition) {
        out.push(formulaDiagnostic('formula/unknown-function', `Unknown function ${quoted(node.functionName)}.`, node.span));
        return call;
      }
      arityDiagnostics(call, definition, out);
      call.functionName = definition.name;
      return call;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// Ids and dependencies

/** Children of a node with their id segments, in walk order. */
export function formulaNodeChildren(node: FormulaAstNode): Array<[segment: string, child: FormulaAstNode]> {
  switch (node.kind) {
    case 'list':
      return node.items.map((item, i) => [`item.${i}`, item]);
    case 'unary':
      return [['operand', node.operand]];
    case 'binary':
      return [
        ['left', node.left],
        ['right', node.right],
      ];
    case 'conditional':
      return [
        ['condition', node.condition],
        ['true', node.whenTrue],
        ['false', node.whenFalse],
      ];
    case 'call':
      return node.arguments.map((arg, i) => [`argument.${i}`, arg]);
    default:
      return [];
  }
}

/** Gives every node its id from the tree's shape: "formula.root", then ".{segment}" per level. */
export function assignFormulaNodeIds(node: FormulaAstNode, id: string = FORMULA_ROOT_ID): FormulaAstNode {
  node.id = id;
  for (const [segment, child] of formulaNodeChildren(node)) assignFormulaNodeIds(child, `${id}.${segment}`);
  return node;
}

/** Property ids of the tree in first-reference order (each node before its children). */
export function collectFormulaDependencies(tree: FormulaAstNode): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  const walk = (node: FormulaAstNode) => {
    if (node.kind === 'property' && !seen.has(node.propertyId)) {
      seen.add(node.propertyId);
      out.push(node.propertyId);
    }
    for (const [, child] of formulaNodeChildren(node)) walk(child);
  };
  walk(tree);
  return out;
}

// ---------------------------------------------------------------------------------------------
// Canonical printing

const BINARY_SPELLING: Record<FormulaBinaryOperator, string> = {
  add: '+',
  subtract: '-',
  multiply: '*',
  divide: '/',
  modulo: '%',
  power: '^',
  equal: '==',
  'not-equal': '!=',
  'less-than': '<',
  'less-than-or-equal': '<=',
  'greater-than': '>',
  'greater-than-or-equal': '>=',
  and: 'and',
  or: 'or',
};

const BINARY_LEVEL: Record<FormulaBinaryOperator, number> = {
  or: 2,
  and: 3,
  equal: 4,
  'not-equal': 4,
  'less-than': 5,
  'less-than-or-equal': 5,
  'greater-than': 5,
  'greater-than-or-equal': 5,
  add: 6,
  subtract: 6,
  multiply: 7,
  divide: 7,
  modulo: 7,
  power: 9,
};

function printLevel(node: FormulaAstNode): number {
  if (node.kind === 'conditional') return 1;
  if (node.kind === 'binary') return BINARY_LEVEL[node.operator];
  if (node.kind === 'unary') return PREFIX_LEVEL;
  return 10;
}

function printLiteral(value: FormulaLiteralValue): string {
  if (value === null) return 'null';
  if (typeof value === 'boolean') return value ? 'true' : 'false';
  if (typeof value === 'number') return formatFormulaNumber(value);
  return JSON.stringify(value);
}

/** The canonical text of a tree. */
export function printFormula(tree: FormulaAstNode): string {
  const wrap = (node: FormulaAstNode, parens: boolean) => (parens ? `(${printFormula(node)})` : printFormula(node));
  switch (tree.kind) {
    case 'literal':
      return printLiteral(tree.value);
    case 'property':
      return `prop(${JSON.stringify(tree.propertyName)})`;
    case 'variable':
      return tree.name;
    case 'list':
      return `[${tree.items.map(printFormula).join(', ')}]`;
    case 'call':
      return `${tree.functionName}(${tree.arguments.map(printFormula).join(', ')})`;
    case 'unary': {
      const sign = tree.operator === 'positive' ? '+' : tree.operator === 'negative' ? '-' : 'not ';
      return sign + wrap(tree.operand, printLevel(tree.operand) < PREFIX_LEVEL);
    }
    case 'binary': {
      const level = BINARY_LEVEL[tree.operator];
      const rightGrouping = tree.operator === 'power';
      const against = (node: FormulaAstNode, side: 'left' | 'right') =>
        node.kind === 'binary' && printLevel(node) === level && (rightGrouping ? side === 'left' : side === 'right');
      const left = wrap(tree.left, printLevel(tree.left) < level || against(tree.left, 'left'));
      const right = wrap(tree.right, printLevel(tree.right) < level || against(tree.right, 'right'));
      return `${left} ${BINARY_SPELLING[tree.operator]} ${right}`;
    }
    case 'conditional':
      return `${wrap(tree.condition, tree.condition.kind === 'conditional')} ? ${printFormula(tree.whenTrue)} : ${printFormula(tree.whenFalse)}`;
  }
}

// ---------------------------------------------------------------------------------------------
// The pipeline

/** Tokenize, parse, resolve names and assign ids (spans index `source`); no type inference. */
export function parseFormulaTree(source: string, properties: readonly FormulaPropertyDef[] = []): FormulaTreeResult {
  const lexed = tokenizeFormula(source);
  const parser = new FormulaParser(lexed.tokens);
  const parsed = parser.parse();
  const syntax = [...lexed.diagnostics, ...parser.diagnostics];
  if (syntax.length > 0 || !parsed) return { ok: false, diagnostics: syntax };
  const names: FormulaDiagnostic[] = [];
  const resolved = resolveFormulaNames(parsed, properties, names);
  if (names.length > 0) return { ok: false, diagnostics: names };
  return { ok: true, ast: assignFormulaNodeIds(resolved), diagnostics: [] };
}

/** The whole pipeline: the tree of the canonical text, its dependencies and output type, or diagnostics. */
export function parseFormula(
  source: string,
  properties: readonly FormulaPropertyDef[] = [],
  options: FormulaParseOptions = {},
): FormulaParseResult {
  const first = parseFormulaTree(source, properties);
  if (!first.ok) return first;
  const inferred = inferFormulaType(first.ast, properties, options);
  if (inferred.diagnostics.length > 0) return { ok: false, diagnostics: inferred.diagnostics };
  const canonicalSource = printFormula(first.ast);
  const canonical = parseFormulaTree(canonicalSource, properties);
  if (!canonical.ok) return { ok: false, diagnostics: [...first.diagnostics, ...canonical.diagnostics] };
  return {
    ok: true,
    ast: canonical.ast,
    canonicalSource,
    dependencies: collectFormulaDependencies(canonical.ast),
    outputType: inferred.outputType,
    diagnostics: [],
  };
}

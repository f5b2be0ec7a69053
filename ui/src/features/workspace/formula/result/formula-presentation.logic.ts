// Formula results and values as the interface shows them: a presentation per result state and value
// kind, the plain text of a value (tooltips, copying), emptiness, type labels and the link targets that
// may be followed.
import { formatFormulaNumber, type FormulaDiagnostic, type FormulaValueType } from '../formula-records';

export type FormulaRichTextColor = 'default' | 'gray' | 'brown' | 'orange' | 'yellow' | 'green' | 'blue' | 'purple' | 'pink' | 'red';

export interface FormulaRichTextStyle {
  bold?: boolean;
  italic?: boolean;
  underline?: boolean;
  strikethrough?: boolean;
  code?: boolean;
  color?: FormulaRichTextColor;
  background?: FormulaRichTextColor;
}

export interface FormulaRichTextSpan {
  text: string;
  style?: FormulaRichTextStyle;
  href?: string;
}

export type FormulaValue =
  | { kind: 'empty' }
  | { kind: 'boolean'; value: boolean }
  | { kind: 'number'; value: number }
  | { kind: 'text'; value: string; spans?: FormulaRichTextSpan[] }
  | { kind: 'date'; start: number; end?: number | null; includeTime: boolean }
  | { kind: 'list'; items: FormulaValue[] };

export type FormulaEvaluationResult =
  | { status: 'ready'; value: FormulaValue; valueType?: FormulaValueType; dependencies?: string[] }
  | { status: 'pending' }
  | { status: 'error'; code?: string; message?: string; diagnostics?: FormulaDiagnostic[] };

export type FormulaPresentation =
  | { kind: 'blank' }
  | { kind: 'pending'; label: string }
  | { kind: 'error'; label: string; diagnostics: FormulaDiagnostic[] }
  | { kind: 'boolean'; value: boolean }
  | { kind: 'number'; value: number }
  | { kind: 'text'; text: string; spans: FormulaRichTextSpan[] }
  | { kind: 'date'; start: number; end: number | undefined; includeTime: boolean }
  | { kind: 'list'; items: FormulaValue[] };

export const SAFE_FORMULA_LINK_SCHEMES: readonly string[] = ['http:', 'https:', 'mailto:', 'korvel:'];

export const FORMULA_PENDING_LABEL = 'Updating…';
export const FORMULA_ERROR_LABEL = 'Formula error';

const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);
const spansOf = (value: { spans?: unknown }): FormulaRichTextSpan[] =>
  Array.isArray(value.spans) ? (value.spans as FormulaRichTextSpan[]).filter((s) => s && typeof s === 'object') : [];
const spanText = (span: FormulaRichTextSpan): string => (typeof span.text === 'string' ? span.text : '');

export function formulaResultPresentation(result: FormulaEvaluationResult | null | undefined): FormulaPresentation {
  if (!result || result.status === 'pending') return { kind: 'pending', label: FORMULA_PENDING_LABEL };
  if (result.status === 'error') {
    const message = typeof result.message === 'string' ? result.message : '';
    return {
      kind: 'error',
      label: message !== '' ? message : FORMULA_ERROR_LABEL,
      diagnostics: Array.isArray(result.diagnostics) ? result.diagnostics : [],
    };
  }
  if (result.status !== 'ready') return { kind: 'pending', label: FORMULA_PENDING_LABEL };
  const value = result.value;
  if (!value) return { kind: 'blank' };
  switch (value.kind) {
    case 'boolean':
      return { kind: 'boolean', value: value.value === true };
    case 'number':
      return finite(value.value) ? { kind: 'number', value: value.value } : { kind: 'blank' };
    case 'text':
      return { kind: 'text', text: typeof value.value === 'string' ? value.value : '', spans: spansOf(value) };
    case 'date':
      return finite(value.start)
        ? { kind: 'date', start: value.start, end: finite(value.end) ? value.end : undefined, includeTime: value.includeTime === true }
        : { kind: 'blank' };
    case 'list':
      return { kind: 'list', items: Array.isArray(value.items) ? value.items : [] };
    default:
      return { kind: 'blank' };
  }
}

/** The plain text of a value: numbers in their shortest form, dates as milliseconds, lists joined by ", ". */
export function formulaValuePlainText(value: FormulaValue | null | undefined): string {
  if (!value) return '';
  switch (value.kind) {
    case 'boolean':
      return value.value === true ? 'true' : 'false';
    case 'number':
      return typeof value.value === 'number' ? formatFormulaNumber(value.value) : '';
    case 'text': {
      const spans = spansOf(value);
      if (spans.length > 0) return spans.map(spanText).join('');
      return typeof value.value === 'string' ? value.value : '';
    }
    case 'date': {
      if (!finite(value.start)) return '';
      const start = formatFormulaNumber(value.start);
      return finite(value.end) ? `${start} – ${formatFormulaNumber(value.end)}` : start;
    }
    case 'list':
      return (Array.isArray(value.items) ? value.items : [])
        .map(formulaValuePlainText)
        .filter((t) => t !== '')
        .join(', ');
    default:
      return '';
  }
}

export function formulaResultPlainText(result: FormulaEvaluationResult | null | undefined): string {
  const p = formulaResultPresentation(result);
  if (p.kind === 'pending' || p.kind === 'error') return p.label;
  return formulaValuePlainText((result as { value: FormulaValue }).value);
}

export function formulaValueIsEmpty(value: FormulaValue | null | undefined): boolean {
  if (!value) return true;
  switch (value.kind) {
    case 'empty':
      return true;
    case 'text': {
      const spans = spansOf(value);
      if (spans.length > 0) return spans.every((s) => spanText(s) === '');
      return typeof value.value !== 'string' || value.value === '';
    }
    case 'list':
      return !Array.isArray(value.items) || value.items.length === 0;
    default:
      return false;
  }
}

/** "Number", "Date Range", "List of Text", …. */
export function formulaValueTypeLabel(type: FormulaValueType | null | undefined): string {
  if (!type) return 'Unknown';
  if (type.kind === 'list') return `List of ${formulaValueTypeLabel(type.element)}`;
  return String(type.kind)
    .split('-')
    .map((w) => (w === '' ? w : w[0].toUpperCase() + w.slice(1)))
    .join(' ');
}

/** The trimmed target when it is an absolute URL with a safe scheme; nothing otherwise. */
export function safeFormulaHref(target: string | null | undefined): string | undefined {
  if (typeof target !== 'string') return undefined;
  const trimmed = target.trim();
  if (trimmed === '') return undefined;
  let url: URL;
  try {
    url = new URL(trimmed);
  } catch {
    return undefined;
  }
  return SAFE_FORMULA_LINK_SCHEMES.includes(url.protocol.toLowerCase()) ? trimmed : undefined;
}

/** Whether a followed link opens in a new window (without referrer) rather than in place. */
export function formulaHrefOpensNewWindow(href: string): boolean {
  const scheme = href.slice(0, href.indexOf(':') + 1).toLowerCase();
  return scheme === 'http:' || scheme === 'https:';
}

export interface FormulaDisplayLimits {
  maxItems: number;
  maxDepth: number;
}

export function formulaDisplayLimits(compact: boolean): FormulaDisplayLimits {
  return compact ? { maxItems: 3, maxDepth: 2 } : { maxItems: 20, maxDepth: 4 };
}

const PALETTE_TOKEN: Partial<Record<FormulaRichTextColor, string>> = {
  gray: 'gray',
  orange: 'orange',
  yellow: 'yellow',
  green: 'green',
  blue: 'blue',
  purple: 'purple',
  pink: 'pink',
  red: 'red',
};

/** The inline style of a span's colours: palette colours, brown mixed from orange; "default" adds none. */
export function formulaSpanColorStyle(style: FormulaRichTextStyle | null | undefined): string {
  if (!style) return '';
  const out: string[] = [];
  const color = style.color;
  if (color === 'brown') out.push('color: color-mix(in srgb, var(--option-orange) 62%, var(--text-primary));');
  else if (color && PALETTE_TOKEN[color]) out.push(`color: var(--option-${PALETTE_TOKEN[color]});`);
  const bg = style.background;
  if (bg === 'brown') out.push('background-color: color-mix(in srgb, var(--option-orange) 16%, var(--surface-raised));');
  else if (bg && PALETTE_TOKEN[bg])
    out.push(`background-color: color-mix(in srgb, var(--option-${PALETTE_TOKEN[bg]}) 22%, var(--surface-raised));`);
  return out.join(' ');
}

// What a Workspace Folder property cell of the Details view shows, read-only: the cell state of the
// pane's workspace manager turned into text, a number with its affix, a check box, stars, option
// chips, relation names, a Rollup result or a Formula result (drawn by `FormulaResult`), with dates in
// the column's effective format.
import type { ColumnDefinition } from '$features/explorer/views/columns/column-definitions';
import type { DateDisplayAsId } from '$app_core/config/date-display-as-ids';
import { formatDateRawValue } from '../formatting/date-display-as';
import { resolveExplorerDateDisplayAs } from '../formatting/explorer-date-display-as';
import { formatNumberWithAffix, resolveNumberAffix, type NumberFormatConfig } from '../formatting/number-display-as';
import { formatRelationTargetNames } from '../formatting/relation-targets';
import {
  formulaResultPlainText,
  formulaResultPresentation,
  type FormulaEvaluationResult,
} from '../formula/result/formula-presentation.logic';
import { rollupResultPresentation, type RollupCellState, type RollupResultPresentation } from '../rollup/rollup-presentation';

/** A cell state as the manager answers it. */
export type CellState =
  | { status: 'unknown' }
  | { status: 'loading' }
  | { status: 'ready'; value: Record<string, unknown> | null }
  | { status: 'error'; error: string };

export interface CellOption {
  id: string;
  label: string;
  /** The option colour as stored (a theme token or an RGB value). */
  color?: unknown;
}

export type PropertyCellView =
  | { kind: 'blank' }
  | { kind: 'error'; text: string; title: string }
  | { kind: 'text'; text: string }
  | { kind: 'url'; text: string }
  | { kind: 'number'; value: number; config: NumberFormatConfig | null; text: string }
  | { kind: 'boolean'; checked: boolean }
  | { kind: 'rating'; value: number }
  | { kind: 'options'; options: CellOption[]; text: string }
  | { kind: 'rollup'; presentation: RollupResultPresentation }
  | {
      kind: 'formula';
      result: FormulaEvaluationResult | null;
      displayAs: DateDisplayAsId | null;
      numberConfig: NumberFormatConfig | null;
      text: string;
    };

type PropertyColumn = Pick<ColumnDefinition, 'id' | 'render' | 'propertyType' | 'propertyConfig'>;

export interface PropertyCellContext {
  showExtensions?: boolean;
  /** The active saved view, for its per-column date format overrides. */
  view?: { displayAsOverrides?: Record<string, string> | null } | null;
  /** The current time (for the relative date format); the clock by default. */
  nowMs?: number;
}

const BLANK: PropertyCellView = { kind: 'blank' };
const UNABLE = 'Unable to load';

const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);
const text = (v: unknown): string => (typeof v === 'string' ? v : '');

/** Hours, minutes and seconds, each at least two digits, joined with ":" (3909 → 01:05:09). */
export function formatTimeValue(seconds: number): string {
  const total = Math.max(0, Math.floor(seconds));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const two = (n: number) => String(n).padStart(2, '0');
  return `${two(h)}:${two(m)}:${two(s)}`;
}

/** A Calendar value without time is the UTC midnight of its day: shown as that day in every time zone. */
function civilDayAsLocal(ms: number): number {
  const d = new Date(ms);
  return new Date(d.getUTCFullYear(), d.getUTCMonth(), d.getUTCDate()).getTime();
}

function dateFormat(column: PropertyColumn, context: PropertyCellContext, includeTime: boolean): DateDisplayAsId {
  return resolveExplorerDateDisplayAs(column, context.view, includeTime);
}

function formatDateRange(
  column: PropertyColumn,
  context: PropertyCellContext,
  start: unknown,
  end: unknown,
  includeTime: boolean,
  civil: boolean,
): string {
  if (!finite(start)) return '';
  const id = dateFormat(column, context, includeTime);
  const shown = (ms: number) =>
    formatDateRawValue(civil && !includeTime ? civilDayAsLocal(ms) : ms, id, { includeTime, nowMs: context.nowMs });
  const first = shown(start);
  if (first === '' || !finite(end)) return first;
  const last = shown(end);
  return last === '' ? first : `${first} – ${last}`;
}

function optionsOf(column: PropertyColumn, ids: readonly unknown[]): CellOption[] {
  const options = Array.isArray(column.propertyConfig?.options) ? (column.propertyConfig.options as Record<string, unknown>[]) : [];
  const byId = new Map(options.filter((o) => o && typeof o.id === 'string').map((o) => [o.id as string, o]));
  const out: CellOption[] = [];
  for (const id of ids) {
    if (typeof id !== 'string') continue;
    const option = byId.get(id);
    if (!option) continue;
    out.push({ id, label: text(option.value), color: option.color });
  }
  return out;
}

function optionView(options: CellOption[]): PropertyCellView {
  return options.length === 0 ? BLANK : { kind: 'options', options, text: options.map((o) => o.label).join(', ') };
}

function numberView(value: number, config: NumberFormatConfig | null | undefined): PropertyCellView {
  const cfg = config ?? null;
  return { kind: 'number', value, config: resolveNumberAffix(cfg) ? cfg : null, text: formatNumberWithAffix(value, cfg) };
}

/**
 * The date format a Formula result is shown in: the column's configured choice (view override, the
 * property's own, the metadata default), or nothing so the result picks the default for its time of day.
 */
function formulaDisplayAs(column: PropertyColumn, context: PropertyCellContext): DateDisplayAsId | null {
  const withoutTime = dateFormat(column, context, false);
  return withoutTime === dateFormat(column, context, true) ? withoutTime : null;
}

function formulaView(column: PropertyColumn, cell: Record<string, unknown> | null, context: PropertyCellContext): PropertyCellView {
  const raw = cell?.formulaResult;
  const result = raw && typeof raw === 'object' ? (raw as FormulaEvaluationResult) : null;
  const numberConfig = (column.propertyConfig as NumberFormatConfig | undefined) ?? null;
  const presentation = formulaResultPresentation(result);
  const title =
    presentation.kind === 'number'
      ? formatNumberWithAffix(presentation.value, numberConfig)
      : presentation.kind === 'blank'
        ? ''
        : formulaResultPlainText(result);
  return { kind: 'formula', result, displayAs: formulaDisplayAs(column, context), numberConfig, text: title };
}

/** The read-only view of one property cell. */
export function propertyCellView(
  column: PropertyColumn,
  state: CellState | null | undefined,
  context: PropertyCellContext = {},
): PropertyCellView {
  const type = column.propertyType ?? '';
  if (type === 'rollup') {
    const displayAs = column.propertyConfig?.rollupOutputType === 'date' ? dateFormat(column, context, false) : undefined;
    return {
      kind: 'rollup',
      presentation: rollupResultPresentation(state as RollupCellState, column.propertyConfig as never, {
        displayAs,
        showFileExtensions: context.showExtensions,
      }),
    };
  }
  if (!state || state.status === 'unknown' || state.status === 'loading')
    return type === 'formula' ? formulaView(column, null, context) : BLANK;
  if (state.status === 'error') return { kind: 'error', text: UNABLE, title: state.error || UNABLE };
  const value = state.value;
  if (type === 'formula') return formulaView(column, value, context);
  if (!value) return type === 'rating' ? { kind: 'rating', value: 0 } : type === 'boolean' ? { kind: 'boolean', checked: false } : BLANK;
  switch (type) {
    case 'text': {
      const t = text(value.valueText);
      return t === '' ? BLANK : { kind: 'text', text: t };
    }
    case 'url': {
      const t = text(value.valueText);
      return t === '' ? BLANK : { kind: 'url', text: t };
    }
    case 'number':
      return finite(value.valueNumber) ? numberView(value.valueNumber, column.propertyConfig as NumberFormatConfig) : BLANK;
    case 'time':
      return finite(value.valueNumber) ? { kind: 'text', text: formatTimeValue(value.valueNumber) } : BLANK;
    case 'rating':
      return { kind: 'rating', value: finite(value.valueNumber) ? Math.max(0, Math.min(5, Math.round(value.valueNumber))) : 0 };
    case 'boolean':
      return { kind: 'boolean', checked: value.valueBoolean === true };
    case 'date':
    case 'calendar': {
      const t = formatDateRange(
        column,
        context,
        value.valueDate,
        value.valueDateEnd,
        value.valueDateIncludeTime === true,
        type === 'calendar',
      );
      return t === '' ? BLANK : { kind: 'text', text: t };
    }
    case 'select':
    case 'status':
      return optionView(optionsOf(column, typeof value.valueText === 'string' ? [value.valueText] : []));
    case 'multi-select':
    case 'tags':
      return optionView(optionsOf(column, Array.isArray(value.selectedOptions) ? value.selectedOptions : []));
    case 'relation': {
      const targets = Array.isArray(value.relations) ? (value.relations as Record<string, unknown>[]) : [];
      const t = formatRelationTargetNames(
        targets.map((r) => text(r?.filename)),
        context.showExtensions !== false,
      );
      return t === '' ? BLANK : { kind: 'text', text: t };
    }
    default: {
      const t = text(value.valueText);
      return t === '' ? BLANK : { kind: 'text', text: t };
    }
  }
}

/** The plain text of a cell view (its tooltip, and what a copy would hold). */
export function propertyCellText(view: PropertyCellView): string {
  switch (view.kind) {
    case 'text':
    case 'url':
    case 'number':
    case 'options':
    case 'formula':
      return view.text;
    case 'error':
      return view.title;
    case 'boolean':
      return view.checked ? 'true' : 'false';
    case 'rating':
      return String(view.value);
    case 'rollup': {
      const p = view.presentation;
      if (p.kind === 'blank') return '';
      return p.title;
    }
    default:
      return '';
  }
}

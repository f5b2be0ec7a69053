// What a Rollup cell shows in each state: updating, an error, unavailable, blank, a number, a date,
// text or option chips; and the plain value of that presentation for sorting and copying.
import { formatDateRawValue, resolveEffectiveDisplayAs } from '../formatting/date-display-as';
import { formatNumberWithAffix, type NumberFormatConfig } from '../formatting/number-display-as';
import { formatRollupListDisplay } from '../formatting/relation-targets';

export interface RollupOption {
  id: string;
  value: string;
  color?: unknown;
  icon?: string | null;
  sortOrder?: number;
}

export interface RollupCellValue {
  valueNumber?: number | null;
  valueDate?: number | null;
  valueDateIncludeTime?: boolean | null;
  rollupValues?: unknown[] | null;
  rollupOptions?: RollupOption[] | null;
  rollupPending?: boolean | null;
  rollupUnavailable?: boolean | null;
}

export interface RollupCellState {
  status: 'unknown' | 'loading' | 'ready' | 'error';
  value?: RollupCellValue | null;
  error?: string | null;
  message?: string | null;
}

export interface RollupConfig extends NumberFormatConfig {
  rollupOutputType?: 'number' | 'date' | 'list' | string | null;
  rollupSourcePropertyId?: string | null;
}

export type RollupResultPresentation =
  | { kind: 'pending'; label: string; title: string }
  | { kind: 'error'; label: string; title: string }
  | { kind: 'unavailable'; label: string; title: string }
  | { kind: 'blank' }
  | { kind: 'number'; value: number; title: string }
  | { kind: 'date'; text: string; title: string }
  | { kind: 'text'; text: string; title: string }
  | { kind: 'options'; options: RollupOption[]; title: string };

const UPDATING = 'Updating…';
const PENDING: RollupResultPresentation = { kind: 'pending', label: UPDATING, title: UPDATING };
const BLANK: RollupResultPresentation = { kind: 'blank' };

const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

function outputType(value: RollupCellValue, config: RollupConfig | null | undefined): string {
  const configured = config?.rollupOutputType;
  if (configured === 'number' || configured === 'date' || configured === 'list') return configured;
  if ((value.rollupOptions?.length ?? 0) > 0) return 'list';
  if (finite(value.valueNumber)) return 'number';
  if (finite(value.valueDate)) return 'date';
  return 'list';
}

export function rollupResultPresentation(
  state: RollupCellState | null | undefined,
  config: RollupConfig | null | undefined,
  context: { displayAs?: string | null; showFileExtensions?: boolean } = {},
): RollupResultPresentation {
  if (!state || state.status === 'unknown' || state.status === 'loading') return PENDING;
  if (state.status === 'error') {
    const label = 'Unable to load';
    const text = state.error ?? state.message ?? '';
    return { kind: 'error', label, title: text !== '' ? text : label };
  }
  const value = state.value;
  if (!value) return BLANK;
  if (value.rollupPending) return PENDING;
  if (value.rollupUnavailable) return { kind: 'unavailable', label: 'Unavailable', title: 'Unavailable' };
  switch (outputType(value, config)) {
    case 'number':
      return finite(value.valueNumber)
        ? { kind: 'number', value: value.valueNumber, title: formatNumberWithAffix(value.valueNumber, config) }
        : BLANK;
    case 'date': {
      if (!finite(value.valueDate)) return BLANK;
      const id = resolveEffectiveDisplayAs({ overrideId: context.displayAs, propertyDefaultId: config?.displayAs, includeTime: false });
      const text = formatDateRawValue(value.valueDate, id, { includeTime: false });
      return text === '' ? BLANK : { kind: 'date', text, title: text };
    }
    default: {
      const options = value.rollupOptions ?? [];
      if (options.length > 0) return { kind: 'options', options, title: options.map((o) => o.value).join(', ') };
      const values = value.rollupValues ?? [];
      if (values.length === 0) return BLANK;
      const source = config?.rollupSourcePropertyId;
      return {
        kind: 'text',
        text: formatRollupListDisplay(values, source, context.showFileExtensions !== false),
        title: formatRollupListDisplay(values, source, true),
      };
    }
  }
}

/** The plain value where one is needed (sorting, copying). */
export function rollupPresentationDisplayValue(presentation: RollupResultPresentation): string | number {
  switch (presentation.kind) {
    case 'pending':
    case 'error':
    case 'unavailable':
      return presentation.label;
    case 'options':
      return presentation.options.map((o) => o.value).join(', ');
    case 'number':
      return presentation.title === String(presentation.value) ? presentation.value : presentation.title;
    case 'date':
    case 'text':
      return presentation.text;
    default:
      return '';
  }
}

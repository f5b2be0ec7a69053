import { describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { propertyColumnDefinition } from '$features/explorer/views/columns/column-definitions';
import { formatDateRawValue } from '../../formatting/date-display-as';
import PropertyCell from '../../details/PropertyCell.svelte';
import FormulaResult from './FormulaResult.svelte';
import {
  formulaResultPlainText,
  formulaSpanColorStyle,
  formulaValueIsEmpty,
  formulaValuePlainText,
  formulaValueTypeLabel,
  safeFormulaHref,
  type FormulaEvaluationResult,
  type FormulaValue,
} from './formula-presentation.logic';

const openUrl = vi.hoisted(() => vi.fn(async (_url: string) => {}));
vi.mock('$framework', async (original) => ({ ...(await original<object>()), opener: { openUrl } }));

const ready = (value: FormulaValue): FormulaEvaluationResult => ({
  status: 'ready',
  value,
  valueType: { kind: 'unknown' },
  dependencies: [],
});
const num = (value: number): FormulaValue => ({ kind: 'number', value });
const list = (...items: FormulaValue[]): FormulaValue => ({ kind: 'list', items });
const day = (d: number) => new Date(2025, 2, d).getTime();

function show(result: FormulaEvaluationResult | undefined, props: Record<string, unknown> = {}) {
  const view = render(FormulaResult, { result, ...props });
  const root = view.container.querySelector<HTMLElement>('.kor-fx')!;
  return { view, root, kind: root.dataset.fxKind, text: root.textContent!.replace(/\s+/g, ' ').trim(), title: root.getAttribute('title') };
}

describe('FormulaResult: result kinds and states', () => {
  it.each<[string, FormulaEvaluationResult | undefined, Record<string, unknown>, string, string, string | null]>([
    ['no result', undefined, {}, 'pending', '…Updating…', 'Updating…'],
    ['pending', { status: 'pending' }, {}, 'pending', '…Updating…', 'Updating…'],
    ['pending, compact', { status: 'pending' }, { compact: true }, 'pending', '…', 'Updating…'],
    ['error', { status: 'error', code: 'formula-x', message: 'Division by zero' }, {}, 'error', 'Division by zero', 'Division by zero'],
    [
      'error, compact',
      { status: 'error', code: 'formula-x', message: 'Division by zero' },
      { compact: true },
      'error',
      'Error',
      'Division by zero',
    ],
    ['error without message', { status: 'error', code: 'formula-x', message: '' }, {}, 'error', 'Formula error', 'Formula error'],
    [
      'error without message, compact',
      { status: 'error', code: 'formula-x', message: '' },
      { compact: true },
      'error',
      'Error',
      'Formula error',
    ],
    ['empty', ready({ kind: 'empty' }), {}, 'blank', '', null],
    ['boolean', ready({ kind: 'boolean', value: true }), {}, 'boolean', '✓', 'true'],
    ['number, shortest form', ready(num(0.1 + 0.2)), {}, 'number', '0.30000000000000004', '0.30000000000000004'],
    ['number with affix', ready(num(-1234.5)), { numberConfig: { displayAs: 'number-currency-usd' } }, 'number', '-$1234.5', '-$1234.5'],
    ['text keeps white space', ready({ kind: 'text', value: 'a  b' }), {}, 'text', 'a b', 'a  b'],
    ['date', ready({ kind: 'date', start: day(7), includeTime: false }), { displayAs: 'date-iso' }, 'date', '2025-03-07', String(day(7))],
    [
      'date range',
      ready({ kind: 'date', start: day(7), end: day(9), includeTime: false }),
      { displayAs: 'date-iso' },
      'date',
      '2025-03-07 – 2025-03-09',
      `${day(7)} – ${day(9)}`,
    ],
    ['list', ready(list(num(1), { kind: 'empty' }, { kind: 'text', value: 'x' })), {}, 'list', '1 — x', '1, x'],
    ['empty list', ready(list()), {}, 'list', '', null],
  ])('%s', (_name, result, props, kind, text, title) => {
    const r = show(result, props);
    expect(r.kind).toBe(kind);
    // Spacing between the parts of a drawn number or chip row is layout, not text.
    expect(r.text.replace(/\s/g, '')).toBe(text.replace(/\s/g, ''));
    expect(r.title).toBe(title);
  });

  it('marks errors with a warning icon and booleans with a checkbox mark', () => {
    const err = show({ status: 'error', code: 'c', message: 'm' }, { compact: true });
    expect(err.root.querySelector('.kor-fx__icon svg, .kor-fx__icon *')).not.toBeNull();
    const off = show(ready({ kind: 'boolean', value: false }));
    expect(off.root.querySelector('[data-fx-check]')!.getAttribute('data-fx-check')).toBe('false');
  });

  it('formats a date with time in the default format for its time of day', () => {
    const at = new Date(2025, 2, 7, 14, 5).getTime();
    const r = show(ready({ kind: 'date', start: at, includeTime: true }));
    expect(r.text).toBe(formatDateRawValue(at, 'date-medium', { includeTime: true }));
    expect(r.title).toBe(String(at));
  });

  it('shows at most 20 chips (3 when compact) and the rest as "+n"', () => {
    const many = ready(list(...Array.from({ length: 25 }, (_, i) => num(i))));
    for (const [compact, chips, more] of [
      [false, 20, '+5'],
      [true, 3, '+22'],
    ] as const) {
      const r = show(many, { compact });
      expect(r.root.querySelectorAll('[data-fx-chip]')).toHaveLength(chips);
      expect(r.root.querySelector('[data-fx-more]')!.textContent).toBe(more);
      expect(r.root.querySelector('[data-fx-chip]')!.getAttribute('title')).toBe('0');
      r.view.unmount();
    }
  });

  it('cuts nesting at the fifth level (the third when compact) with the plain text as tooltip', () => {
    const deep = ready(list(list(list(list(list(num(5), num(6)))))));
    for (const [compact, shown] of [
      [false, '[[[[…]]]]'],
      [true, '[[…]]'],
    ] as const) {
      const r = show(deep, { compact });
      expect(r.text).toBe(shown);
      expect(r.root.querySelector('[data-fx-deep]')!.getAttribute('title')).toBe('5, 6');
      r.view.unmount();
    }
    const wide = show(ready(list(list(...Array.from({ length: 5 }, (_, i) => num(i))))), { compact: true });
    expect(wide.text).toBe('[0, 1, 2, +2]');
  });
});

describe('FormulaResult: rich text and links', () => {
  const spans = (href: string) => ready({ kind: 'text', value: 'go', spans: [{ text: 'go', style: { bold: true }, href }] });

  it.each([
    ['relative', '/etc/passwd', null],
    ['unparseable', 'http://', null],
    ['script', 'javascript:alert(1)', null],
    ['file', 'file:///etc/passwd', null],
    ['mailto', 'mailto:a@example.org', { href: 'mailto:a@example.org', target: null, rel: null }],
    ['own scheme', 'korvel://open?path=x', { href: 'korvel://open?path=x', target: null, rel: null }],
    ['https, trimmed', '  https://example.org/a  ', { href: 'https://example.org/a', target: '_blank', rel: 'noopener noreferrer' }],
  ])('%s target', (_name, href, link) => {
    const r = show(spans(href));
    const a = r.root.querySelector('a');
    expect(r.root.querySelector('.kor-fx__span--bold')!.textContent).toBe('go');
    if (!link) {
      expect(a).toBeNull();
      return;
    }
    expect({ href: a!.getAttribute('href'), target: a!.getAttribute('target'), rel: a!.getAttribute('rel') }).toEqual(link);
  });

  it('sends web and mail links to the system opener and lets the application scheme navigate in place', async () => {
    for (const [href, opened] of [
      ['https://example.org/a', true],
      ['mailto:a@example.org', true],
      ['korvel://open?path=x', false],
    ] as const) {
      openUrl.mockClear();
      const r = show(spans(href));
      const click = new MouseEvent('click', { bubbles: true, cancelable: true });
      await fireEvent(r.root.querySelector('a')!, click);
      expect(openUrl.mock.calls).toEqual(opened ? [[href]] : []);
      expect(click.defaultPrevented).toBe(opened);
      r.view.unmount();
    }
  });

  it('draws each span in its style and colours, brown mixed from orange', () => {
    const r = show(
      ready({
        kind: 'text',
        value: 'abc',
        spans: [
          { text: 'a', style: { code: true } },
          { text: 'b', style: { italic: true, color: 'brown', background: 'brown' } },
          { text: 'c', style: { strikethrough: true, color: 'red', background: 'default' } },
        ],
      }),
    );
    const [a, b, c] = [...r.root.querySelectorAll<HTMLElement>('.kor-fx__span')];
    expect(a.classList.contains('kor-fx__span--code')).toBe(true);
    expect(b.classList.contains('kor-fx__span--italic')).toBe(true);
    expect(c.classList.contains('kor-fx__span--strike')).toBe(true);
    expect(c.getAttribute('style')).toContain('var(--option-red)');
    // The DOM under test drops color-mix() from inline styles, so brown is checked on the style text.
    const brown = formulaSpanColorStyle({ color: 'brown', background: 'brown' });
    expect(brown).toContain('color: color-mix(in srgb, var(--option-orange) 62%, var(--text-primary))');
    expect(brown).toContain('background-color: color-mix(in srgb, var(--option-orange) 16%, var(--surface-raised))');
    expect(formulaSpanColorStyle({ color: 'default', background: 'default' })).toBe('');
    expect(r.title).toBe('abc');
  });
});

describe('formula presentation logic', () => {
  it.each<[FormulaValue, string, boolean]>([
    [{ kind: 'empty' }, '', true],
    [{ kind: 'boolean', value: false }, 'false', false],
    [num(-0), '0', false],
    [num(1e21), '1e+21', false],
    [{ kind: 'text', value: 'plain' }, 'plain', false],
    [{ kind: 'text', value: '' }, '', true],
    [{ kind: 'text', value: 'stale', spans: [{ text: '' }, { text: '' }] }, '', true],
    [{ kind: 'text', value: 'ab', spans: [{ text: 'a' }, { text: 'b', style: {} }] }, 'ab', false],
    [{ kind: 'date', start: -86400000, includeTime: true }, '-86400000', false],
    [list(num(1), { kind: 'empty' }, list(num(2), num(3))), '1, 2, 3', false],
    [list(), '', true],
  ])('%j → %j, empty %s', (value, text, empty) => {
    expect(formulaValuePlainText(value)).toBe(text);
    expect(formulaValueIsEmpty(value)).toBe(empty);
  });

  it('gives results, types and link targets their texts', () => {
    expect(formulaResultPlainText(undefined)).toBe('Updating…');
    expect(formulaResultPlainText({ status: 'error', message: '' })).toBe('Formula error');
    expect(formulaResultPlainText(ready(num(2)))).toBe('2');
    expect(formulaValueTypeLabel({ kind: 'number' })).toBe('Number');
    expect(formulaValueTypeLabel({ kind: 'date-range' })).toBe('Date Range');
    expect(formulaValueTypeLabel({ kind: 'list', element: { kind: 'list', element: { kind: 'unknown' } } })).toBe(
      'List of List of Unknown',
    );
    expect([' HTTPS://x.org ', 'ftp://x.org', '', 'x.org'].map(safeFormulaHref)).toEqual([
      'HTTPS://x.org',
      undefined,
      undefined,
      undefined,
    ]);
  });
});

describe('Details property cell', () => {
  const formulaColumn = (config: Record<string, unknown> = {}) =>
    propertyColumnDefinition({ id: 'f1', name: 'F', type: 'formula', config });

  it('draws Formula values through FormulaResult, compact unless the column wraps', () => {
    const state = { status: 'ready' as const, value: { formulaResult: ready(list(...Array.from({ length: 5 }, (_, i) => num(i)))) } };
    const compact = render(PropertyCell, { props: { column: formulaColumn(), state, context: {} } });
    expect(compact.container.querySelector('.kor-fx')!.getAttribute('data-fx-kind')).toBe('list');
    expect(compact.container.querySelectorAll('[data-fx-chip]')).toHaveLength(3);
    const wrapped = render(PropertyCell, { props: { column: formulaColumn(), state, context: {}, wrap: true } });
    expect(wrapped.container.querySelectorAll('[data-fx-chip]')).toHaveLength(5);
  });

  it('passes the column date format, the number affix and the pending state', () => {
    const col = formulaColumn({ displayAs: 'number-currency-eur' });
    const n = render(PropertyCell, {
      props: { column: col, state: { status: 'ready', value: { formulaResult: ready(num(3)) } }, context: {} },
    });
    expect(n.container.querySelector('.kor-fx')!.textContent!.replace(/\s+/g, '')).toBe('€3');
    const dateColumn = formulaColumn();
    const d = render(PropertyCell, {
      props: {
        column: dateColumn,
        state: { status: 'ready', value: { formulaResult: ready({ kind: 'date', start: day(7), includeTime: false }) } },
        context: { view: { displayAsOverrides: { [dateColumn.id]: 'date-iso' } } },
      },
    });
    expect(d.container.querySelector('.kor-fx')!.textContent!.trim()).toBe('2025-03-07');
    const p = render(PropertyCell, { props: { column: formulaColumn(), state: { status: 'loading' }, context: {} } });
    expect(p.container.querySelector('.kor-fx')!.getAttribute('data-fx-kind')).toBe('pending');
    const failed = render(PropertyCell, {
      props: { column: formulaColumn(), state: { status: 'error', error: 'disk gone' }, context: {} },
    });
    expect(failed.container.querySelector('.kor-fx')).toBeNull();
    expect(failed.container.textContent).toContain('Unable to load');
  });
});

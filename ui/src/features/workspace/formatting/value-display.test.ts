import { describe, expect, it } from 'vitest';
import { render } from '@testing-library/svelte';
import {
  NUMBER_DISPLAY_AS_OPTIONS,
  buildNumberDisplayAsMenuItems,
  formatNumberWithAffix,
  normalizeCustomNumberAffix,
  numberDisplayAsLabel,
  numberDisplayValue,
  numberPresentationParts,
  propertySupportsNumberDisplayAs,
} from './number-display-as';
import { rollupPresentationDisplayValue, rollupResultPresentation, type RollupCellState } from '../rollup/rollup-presentation';
import {
  appendUniqueRelationTarget,
  dedupeRelationTargets,
  formatRollupListDisplay,
  relationTargetAvailability,
  relationTargetDisplayName,
  relationTargetIdentity,
  relationTargetUnavailableLabel,
} from './relation-targets';
import { optionColorCss } from './option-colors';
import { columnIsDateTyped } from './explorer-date-display-as';
import RollupResult from '../rollup/RollupResult.svelte';

describe('number display formats', () => {
  it('has the 62 presets with unique ids under "number-"', () => {
    expect(NUMBER_DISPLAY_AS_OPTIONS).toHaveLength(62);
    expect(new Set(NUMBER_DISPLAY_AS_OPTIONS.map((o) => o.id)).size).toBe(62);
    expect(NUMBER_DISPLAY_AS_OPTIONS[0]).toMatchObject({ id: 'number-currency-usd', label: 'US Dollar', prefix: '$' });
  });

  it.each([
    [-5, { displayAs: 'number-currency-usd' }, '-$5'],
    [12.5, { displayAs: 'number-rate-percent' }, '12.5%'],
    [3, { displayAs: 'number-mass-kg' }, '3 kg'],
    [10, { displayAs: 'number-currency-chf' }, 'CHF 10'],
    [-0.1, { displayAs: 'number-currency-chf' }, '-CHF 0.1'],
    [1e21, { displayAs: 'number-volume-fl-oz' }, '1e+21 fl oz'],
    [2, { displayAs: 'number-rate-permille' }, '2‰'],
    [7, { displayAs: 'number-unknown' }, '7'],
    [7, {}, '7'],
    [4, { displayAs: 'number-custom', customNumberAffix: { suffix: 'pcs' } }, '4 pcs'],
    [4, { displayAs: 'number-custom', customNumberAffix: { suffix: 'pcs', suffixSpacing: 'attached' } }, '4pcs'],
    [4, { displayAs: 'number-custom', customNumberAffix: { prefix: ' # ', prefixSpacing: 'spaced', suffix: ' ' } }, '# 4'],
    [4, { displayAs: 'number-custom', customNumberAffix: { prefix: 'x'.repeat(17) } }, '4'],
    [4, { displayAs: 'number-custom', customNumberAffix: { prefix: 'a\tb' } }, '4'],
    [4, { displayAs: 'number-custom', customNumberAffix: { suffix: 'ok', prefix: 'a\u200bb' } }, '4'],
    [4, { displayAs: 'number-custom', customNumberAffix: { suffix: '😀'.repeat(16) } }, `4 ${'😀'.repeat(16)}`],
    [-3, { displayAs: 'number-custom' }, '-3'],
  ] as const)('%d with %j shows %s', (value, config, expected) => {
    expect(formatNumberWithAffix(value, config as never)).toBe(expected);
  });

  it('keeps plain numbers as numbers and gives empty text for non-finite values', () => {
    expect(numberDisplayValue(3, {})).toBe(3);
    expect(numberDisplayValue(3, { displayAs: 'number-length-km' })).toBe('3 km');
    expect(formatNumberWithAffix(Number.NaN, { displayAs: 'number-length-km' })).toBe('');
    expect(formatNumberWithAffix(null, {})).toBe('');
    expect(numberPresentationParts(-0, { displayAs: 'number-currency-eur' })).toMatchObject({ sign: '', magnitude: '0', prefix: '€' });
    expect(normalizeCustomNumberAffix({ prefix: '  ', suffix: '' })).toBeUndefined();
  });

  it('labels the stored format and knows which properties take one', () => {
    expect(numberDisplayAsLabel({})).toBe('Number');
    expect(numberDisplayAsLabel({ displayAs: 'number-custom' })).toBe('Custom');
    expect(numberDisplayAsLabel({ displayAs: 'number-computing-ghz' })).toBe('Gigahertz');
    expect(numberDisplayAsLabel({ displayAs: 'date-iso' })).toBe('Number');
    expect(propertySupportsNumberDisplayAs({ type: 'number' })).toBe(true);
    expect(propertySupportsNumberDisplayAs({ type: 'rollup', config: { rollupOutputType: 'number' } })).toBe(true);
    expect(propertySupportsNumberDisplayAs({ type: 'rollup', config: { rollupOutputType: 'date' } })).toBe(false);
    expect(propertySupportsNumberDisplayAs({ type: 'formula', config: { formula: { outputType: { kind: 'number' } } } })).toBe(true);
    expect(propertySupportsNumberDisplayAs({ type: 'text' })).toBe(false);
  });

  it('builds the menu: Number, the category submenus with sample labels, a separator and the custom item', () => {
    const picked: Array<string | null> = [];
    const custom = { id: 'display-as-custom', label: 'Custom…' };
    const items = buildNumberDisplayAsMenuItems(
      { displayAs: 'number-mass-kg' },
      { onSelect: (id) => void picked.push(id), customItem: custom },
    );
    expect(items.map((i) => ('id' in i ? i.id : i.type))).toEqual([
      'display-as-number',
      'display-as-currencies',
      'display-as-measurements',
      'display-as-rates',
      'display-as-computing',
      'separator',
      'display-as-custom',
    ]);
    expect(items[0]).toMatchObject({ selected: false });
    const measurements = items[2] as unknown as { items: Array<{ id: string; items: Array<Record<string, unknown>> }> };
    expect(measurements.items.map((i) => i.id)).toEqual([
      'display-as-length',
      'display-as-mass',
      'display-as-volume',
      'display-as-temperature',
    ]);
    const kg = measurements.items[1].items.find((i) => i.id === 'display-as-number-mass-kg')!;
    expect(kg).toMatchObject({ label: '123.45 kg', description: 'Kilograms', selected: true });
    const currencies = (items[1] as unknown as { items: Array<Record<string, unknown>> }).items;
    expect(currencies.map((i) => i.label)).toContain('CHF 123.45');
    expect(currencies[0]).toMatchObject({ label: '$123.45', selected: false });
    void (currencies[0].action as () => void)();
    void (items[0] as { action: () => void }).action();
    expect(picked).toEqual(['number-currency-usd', null]);
  });
});

describe('rollup presentation', () => {
  const ready = (value: RollupCellState['value']): RollupCellState => ({ status: 'ready', value });

  it.each([
    ['unknown', { status: 'unknown' }, {}, { kind: 'pending', label: 'Updating…', title: 'Updating…' }],
    ['loading', { status: 'loading' }, {}, { kind: 'pending', label: 'Updating…' }],
    ['error', { status: 'error', error: 'disk gone' }, {}, { kind: 'error', label: 'Unable to load', title: 'disk gone' }],
    ['error without text', { status: 'error', error: '' }, {}, { kind: 'error', title: 'Unable to load' }],
    ['no value', ready(null), {}, { kind: 'blank' }],
    ['pending value', ready({ rollupPending: true, valueNumber: 3 }), {}, { kind: 'pending' }],
    ['unavailable', ready({ rollupUnavailable: true }), {}, { kind: 'unavailable', label: 'Unavailable', title: 'Unavailable' }],
    [
      'number',
      ready({ valueNumber: 12.5 }),
      { rollupOutputType: 'number', displayAs: 'number-rate-percent' },
      { kind: 'number', value: 12.5, title: '12.5%' },
    ],
    ['number without one', ready({ rollupValues: ['a'] }), { rollupOutputType: 'number' }, { kind: 'blank' }],
    ['inferred number', ready({ valueNumber: 2 }), {}, { kind: 'number', value: 2, title: '2' }],
    [
      'date',
      ready({ valueDate: Date.UTC(2025, 2, 7, 12), valueDateIncludeTime: true }),
      { rollupOutputType: 'date', displayAs: 'date-iso' },
      { kind: 'date', text: '2025-03-07', title: '2025-03-07' },
    ],
    [
      'options',
      ready({
        rollupOptions: [
          { id: 'a', value: 'Alpha' },
          { id: 'b', value: 'Beta' },
        ],
      }),
      {},
      { kind: 'options', title: 'Alpha, Beta' },
    ],
    ['empty list', ready({ rollupValues: [] }), { rollupOutputType: 'list' }, { kind: 'blank' }],
    [
      'names',
      ready({ rollupValues: ['Report.pdf', 'Notes.md'] }),
      { rollupOutputType: 'list' },
      { kind: 'text', text: 'Report, Notes', title: 'Report.pdf, Notes.md' },
    ],
    [
      'other values',
      ready({ rollupValues: ['v1.2', 'x.y'] }),
      { rollupOutputType: 'list', rollupSourcePropertyId: 'p1' },
      { kind: 'text', text: 'v1.2, x.y' },
    ],
  ] as const)('%s', (_name, state, config, expected) => {
    expect(rollupResultPresentation(state as RollupCellState, config as never, { showFileExtensions: false })).toMatchObject(expected);
  });

  it('dates always drop the time and take the context format before the configuration', () => {
    const state = ready({ valueDate: new Date(2025, 2, 7, 18, 45).getTime(), valueDateIncludeTime: true });
    expect(rollupResultPresentation(state, { rollupOutputType: 'date' })).toMatchObject({ text: '3/7/2025' });
    expect(rollupResultPresentation(state, { rollupOutputType: 'date', displayAs: 'date-iso' }, { displayAs: 'date-ymd' })).toMatchObject({
      text: '2025/3/7',
    });
  });

  it('gives a plain value for sorting and copying', () => {
    expect(rollupPresentationDisplayValue({ kind: 'number', value: 2, title: '2' })).toBe(2);
    expect(rollupPresentationDisplayValue({ kind: 'number', value: 2, title: '$2' })).toBe('$2');
    expect(rollupPresentationDisplayValue({ kind: 'pending', label: 'Updating…', title: 'Updating…' })).toBe('Updating…');
    expect(
      rollupPresentationDisplayValue({
        kind: 'options',
        options: [
          { id: 'a', value: 'A' },
          { id: 'b', value: 'B' },
        ],
        title: '',
      }),
    ).toBe('A, B');
    expect(rollupPresentationDisplayValue({ kind: 'blank' })).toBe('');
  });

  it('renders each kind marked and titled', () => {
    const loading = render(RollupResult, { state: { status: 'loading' } });
    const el = loading.container.querySelector('[data-rollup-kind]')!;
    expect(el.getAttribute('data-rollup-kind')).toBe('pending');
    expect(el.getAttribute('aria-busy')).toBe('true');
    expect(el.textContent?.trim()).toBe('Updating…');
    loading.unmount();

    const num = render(RollupResult, {
      state: ready({ valueNumber: -5 }),
      config: { rollupOutputType: 'number', displayAs: 'number-currency-usd' },
    });
    const n = num.container.querySelector('[data-rollup-kind="number"]')!;
    expect(n.getAttribute('title')).toBe('-$5');
    expect([...n.querySelectorAll('[data-affixed-number] > span')].map((s) => s.textContent)).toEqual(['-', '$', '5']);
    num.unmount();

    const names = render(RollupResult, { state: ready({ rollupValues: ['Report.pdf'] }), config: {}, showFileExtensions: false });
    expect(names.container.querySelector('[data-rollup-kind="text"]')!.textContent?.trim()).toBe('Report');
    names.unmount();

    const blank = render(RollupResult, { state: ready(null) });
    expect(blank.container.querySelector('[data-rollup-kind="blank"]')!.hasAttribute('title')).toBe(false);
  });
});

describe('relation targets', () => {
  const t = (fileId: string, ws: { id?: string; path?: string } = {}) => ({
    workspacePath: ws.path ?? '/w',
    targetWorkspaceId: ws.id,
    fileId,
    filePath: `/w/${fileId}`,
    filename: `${fileId}.md`,
  });

  it('shows names by the file-name rule', () => {
    expect(relationTargetDisplayName('Report.final.pdf', false)).toBe('Report.final');
    expect(relationTargetDisplayName('.bashrc', false)).toBe('.bashrc');
    expect(relationTargetDisplayName('..', false)).toBe('..');
    expect(relationTargetDisplayName('photos.d', false, true)).toBe('photos.d');
    expect(relationTargetDisplayName('Report.pdf', true)).toBe('Report.pdf');
    expect(formatRollupListDisplay(['a.txt', '', 'b.md'], undefined, false)).toBe('a, b');
    expect(formatRollupListDisplay([], 'name', true)).toBe('');
  });

  it('decides availability against the known workspaces', () => {
    const known = [
      { workspaceId: 'w1', path: '/w1' },
      { workspaceId: 'w2', path: null },
    ];
    expect(relationTargetAvailability({}, known)).toBe('available');
    expect(relationTargetAvailability({ targetWorkspaceId: 'w1' }, known)).toBe('available');
    expect(relationTargetAvailability({ targetWorkspaceId: 'w2' }, known)).toBe('unavailable');
    expect(relationTargetAvailability({ targetWorkspaceId: 'w3' }, new Map())).toBe('notFound');
    expect(relationTargetUnavailableLabel('unavailable')).toBe('Unavailable');
    expect(relationTargetUnavailableLabel('notFound')).toBe('Not found');
    expect(relationTargetUnavailableLabel('available')).toBeUndefined();
  });

  it('de-duplicates by workspace and file id, keeping the same file of two workspaces', () => {
    const a1 = t('f1', { id: 'A' });
    const b1 = t('f1', { id: 'B' });
    const p1 = t('f1', { path: '/other' });
    expect(relationTargetIdentity(a1)).toBe('A\0f1');
    expect(relationTargetIdentity(p1)).toBe('/other\0f1');
    expect(dedupeRelationTargets([a1, b1, { ...a1, filename: 'renamed.md' }, p1])).toEqual([a1, b1, p1]);
    expect(appendUniqueRelationTarget([a1], { ...a1 })).toEqual([a1]);
    expect(appendUniqueRelationTarget([a1], b1)).toEqual([a1, b1]);
  });
});

describe('option colours and date-typed columns', () => {
  it('gives the exact colour', () => {
    expect(optionColorCss({ kind: 'theme', token: 'blue' })).toBe('var(--option-blue)');
    expect(optionColorCss({ kind: 'rgb', r: 12, g: 34, b: 250 })).toBe('rgb(12, 34, 250)');
    expect(optionColorCss(null)).toBeUndefined();
    expect(optionColorCss({ kind: 'theme', token: 'teal' })).toBeUndefined();
  });

  it('knows date-typed columns', () => {
    expect(columnIsDateTyped({ render: 'date' })).toBe(true);
    expect(columnIsDateTyped({ propertyType: 'calendar' })).toBe(true);
    expect(columnIsDateTyped({ propertyType: 'rollup', propertyConfig: { rollupOutputType: 'date' } })).toBe(true);
    expect(columnIsDateTyped({ metadataFieldType: 'date' })).toBe(true);
    expect(columnIsDateTyped({ propertyType: 'number', render: 'number' })).toBe(false);
  });
});

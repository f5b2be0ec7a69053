import { describe, expect, it } from 'vitest';
import { propertyColumnDefinition, type WorkspacePropertyInfo } from '$features/explorer/views/columns/column-definitions';
import { formatDateRawValue } from '../formatting/date-display-as';
import { ViewportPresentationDemand, type ViewportDemandManager } from '../model/presentation-demand';
import { propertyCellText, propertyCellView, formatTimeValue, type CellState } from './property-cells';

const column = (p: Partial<WorkspacePropertyInfo> & { type: string }) =>
  propertyColumnDefinition({ id: p.id ?? 'p1', name: p.name ?? 'P', ...p });
const ready = (value: Record<string, unknown> | null): CellState => ({ status: 'ready', value });

describe('property cell views', () => {
  const options = [
    { id: 'o1', value: 'Open', color: { kind: 'token', token: 'green' } },
    { id: 'o2', value: 'Done' },
  ];
  const localMidnight = new Date(2025, 2, 7).getTime();
  const utcMidnight = Date.UTC(2025, 2, 7);

  it.each([
    ['text', {}, ready({ valueText: 'hello' }), 'text', 'hello'],
    ['text', {}, ready({}), 'blank', ''],
    ['url', {}, ready({ valueText: 'https://example.org' }), 'url', 'https://example.org'],
    ['number', {}, ready({ valueNumber: 12.5 }), 'number', '12.5'],
    ['number', { displayAs: 'number-currency-usd' }, ready({ valueNumber: -5 }), 'number', '-$5'],
    ['number', { displayAs: 'number-mass-kg' }, ready({ valueNumber: 3 }), 'number', '3 kg'],
    ['time', {}, ready({ valueNumber: 3909 }), 'text', '01:05:09'],
    ['rating', {}, ready({ valueNumber: 4 }), 'rating', '4'],
    ['rating', {}, ready(null), 'rating', '0'],
    ['boolean', {}, ready({ valueBoolean: true }), 'boolean', 'true'],
    ['date', { displayAs: 'date-iso' }, ready({ valueDate: localMidnight }), 'text', '2025-03-07'],
    [
      'date',
      { displayAs: 'date-ymd' },
      ready({ valueDate: localMidnight, valueDateEnd: new Date(2025, 2, 9).getTime() }),
      'text',
      '2025/3/7 – 2025/3/9',
    ],
    ['calendar', { displayAs: 'date-iso' }, ready({ valueDate: utcMidnight }), 'text', '2025-03-07'],
    ['select', { options }, ready({ valueText: 'o1' }), 'options', 'Open'],
    ['status', { options }, ready({ valueText: 'missing' }), 'blank', ''],
    ['multi-select', { options }, ready({ selectedOptions: ['o2', 'o1', 'gone'] }), 'options', 'Done, Open'],
    ['relation', {}, ready({ relations: [{ filename: 'Report.pdf' }, { filename: 'Notes.md' }] }), 'text', 'Report.pdf, Notes.md'],
    ['text', {}, { status: 'loading' }, 'blank', ''],
    ['text', {}, { status: 'error', error: 'disk gone' }, 'error', 'disk gone'],
    ['formula', {}, { status: 'loading' }, 'formula', 'Updating…'],
    ['formula', {}, ready({ formulaResult: { status: 'pending' } }), 'formula', 'Updating…'],
    [
      'formula',
      {},
      ready({ formulaResult: { status: 'error', code: 'formula-x', message: 'Division by zero' } }),
      'formula',
      'Division by zero',
    ],
    [
      'formula',
      { displayAs: 'rate-percent' },
      ready({ formulaResult: { status: 'ready', value: { kind: 'number', value: 12.5 } } }),
      'formula',
      '12.5',
    ],
    [
      'formula',
      { displayAs: 'number-rate-percent' },
      ready({ formulaResult: { status: 'ready', value: { kind: 'number', value: 12.5 } } }),
      'formula',
      '12.5%',
    ],
    ['formula', {}, ready({ formulaResult: { status: 'ready', value: { kind: 'text', value: 'abc' } } }), 'formula', 'abc'],
    ['formula', {}, ready({ formulaResult: { status: 'ready', value: { kind: 'boolean', value: true } } }), 'formula', 'true'],
    ['formula', {}, ready({ formulaResult: { status: 'ready', value: { kind: 'empty' } } }), 'formula', ''],
    ['rollup', {}, { status: 'loading' }, 'rollup', 'Updating…'],
  ])('%s %j: %j → %s %j', (type, config, state, kind, shown) => {
    const view = propertyCellView(column({ type, config }), state as CellState);
    expect(view.kind).toBe(kind);
    expect(propertyCellText(view)).toBe(shown);
  });

  it('takes the saved view override over the property date format, and shows times when the value has one', () => {
    const col = column({ type: 'date', config: { displayAs: 'date-iso' } });
    const at = new Date(2025, 2, 7, 14, 5).getTime();
    const view = propertyCellView(col, ready({ valueDate: at, valueDateIncludeTime: true }), {
      view: { displayAsOverrides: { [col.id]: 'date-mdy' } },
    });
    expect(propertyCellText(view)).toBe(formatDateRawValue(at, 'date-mdy', { includeTime: true }));
    expect(propertyCellText(view)).toMatch(/^3\/7\/2025, /);
    const plain = propertyCellView(column({ type: 'date' }), ready({ valueDate: at }));
    expect(propertyCellText(plain)).toBe(formatDateRawValue(at, 'date-short', { includeTime: false }));
  });

  it('keeps a plain number unaffixed so it lines up as a number', () => {
    const view = propertyCellView(column({ type: 'number' }), ready({ valueNumber: 7 }));
    expect(view).toMatchObject({ kind: 'number', value: 7, config: null });
    expect(formatTimeValue(100 * 3600)).toBe('100:00:00');
  });
});

describe('viewport presentation demand', () => {
  function fakeManager(ids: Record<string, string>) {
    const calls: [string[], string[], string[]][] = [];
    const manager: ViewportDemandManager = {
      fileIdForPath: (p) => ids[p],
      requestPresentationCells: (v, o, p) => void calls.push([v, o, p]),
    };
    return { manager, calls };
  }
  const frames: (() => void)[] = [];
  const nextFrame = () => frames.splice(0).forEach((f) => f());

  it('sends visible and overscan members with the property columns, once per frame and only when changed', () => {
    const { manager, calls } = fakeManager({ '/w/a': 'A', '/w/b': 'B', '/w/c': 'C' });
    const demand = new ViewportPresentationDemand((f) => frames.push(f));
    demand.update({ manager, visiblePaths: ['/w/a'], overscanPaths: ['/w/b'], propertyIds: ['p1'] });
    demand.update({
      manager,
      visiblePaths: ['/w/a', '/w/b', '/w/outside'],
      overscanPaths: ['/w/b', '/w/c'],
      propertyIds: ['p1', 'p2', 'p1'],
    });
    expect(calls).toEqual([]);
    nextFrame();
    expect(calls).toEqual([[['A', 'B'], ['C'], ['p1', 'p2']]]);
    demand.update({ manager, visiblePaths: ['/w/a', '/w/b'], overscanPaths: ['/w/c'], propertyIds: ['p1', 'p2'] });
    nextFrame();
    expect(calls).toHaveLength(1);
    demand.update({ manager, visiblePaths: ['/w/a'], overscanPaths: [], propertyIds: [] });
    nextFrame();
    expect(calls[1]).toEqual([[], [], []]);
  });

  it('releases in a microtask unless a newer view took the same manager over', async () => {
    const { manager, calls } = fakeManager({ '/w/a': 'A' });
    const first = new ViewportPresentationDemand((f) => f());
    first.update({ manager, visiblePaths: ['/w/a'], overscanPaths: [], propertyIds: ['p1'] });
    first.release();
    const second = new ViewportPresentationDemand((f) => f());
    second.update({ manager, visiblePaths: ['/w/a'], overscanPaths: [], propertyIds: ['p2'] });
    await Promise.resolve();
    expect(calls).toEqual([
      [['A'], [], ['p1']],
      [['A'], [], ['p2']],
    ]);
    second.release();
    await Promise.resolve();
    expect(calls.at(-1)).toEqual([[], [], []]);
    second.update({ manager, visiblePaths: ['/w/a'], overscanPaths: [], propertyIds: ['p2'] });
    expect(calls).toHaveLength(3);
  });
});

describe('property columns of a pane', () => {
  it("keeps a stored layout's property columns while the catalog opens, then shows them with their definitions", async () => {
    const { workspacePropertyColumns } = await import('./property-columns');
    const { ColumnService } = await import('$features/explorer/views/columns/column-service.svelte');
    const manager = {
      isInWorkspace: true,
      propertyDefsKnown: false,
      properties: [] as { id: string; type: string; displayName?: string }[],
    };
    const columns = new ColumnService({
      viewMode: () => 'details',
      isFolderPicker: () => false,
      isWorkspace: () => manager.isInWorkspace,
      workspaceProperties: () => workspacePropertyColumns(manager),
      hasSavedViews: () => true,
      persistColumnLayout: () => {},
      metadataProvider: () => undefined,
    });
    columns.restoreConfig(
      [
        { id: 'name', visible: true, width: 280, order: 0 },
        { id: 'prop_p1', visible: true, width: 90, order: 1 },
      ],
      { silent: true },
    );
    expect(columns.config.map((c) => c.id)).toContain('prop_p1');
    expect(columns.isColumnVisible('prop_p1')).toBe(false);
    manager.propertyDefsKnown = true;
    manager.properties = [
      { id: 'p1', type: 'number', displayName: 'Price' },
      { id: 'p2', type: 'text', displayName: 'Note' },
    ];
    columns.syncPropertyColumns();
    const shown = columns.visibleColumns.find((c) => c.id === 'prop_p1');
    expect(shown).toMatchObject({ label: 'Price', render: 'number', width: 90 });
    // A property the layout did not know joins hidden.
    expect(columns.allColumns.find((c) => c.id === 'prop_p2')).toMatchObject({ visible: false, width: 120 });
  });

  it('maps the manager properties to column definitions, and reads as unknown until they are loaded', async () => {
    const { workspacePropertyColumns } = await import('./property-columns');
    expect(workspacePropertyColumns({ isInWorkspace: false, propertyDefsKnown: false, properties: [] })).toEqual([]);
    expect(workspacePropertyColumns({ isInWorkspace: true, propertyDefsKnown: false, properties: [] })).toBeNull();
    const cols = workspacePropertyColumns({
      isInWorkspace: true,
      propertyDefsKnown: true,
      properties: [
        { id: 'a', name: 'a', displayName: 'Price', type: 'number', config: { displayAs: 'number-currency-eur' } },
        { id: 'f', name: 'f', type: 'formula', icon: 'x:y', config: { formula: { outputType: { kind: 'date' } } } },
        { id: 'r', name: 'r', displayName: 'Sum', type: 'rollup', config: { rollupOutputType: 'list' } },
      ],
    })!.map(propertyColumnDefinition);
    expect(cols.map((c) => [c.id, c.label, c.render, c.sortable, c.defaultWidth, c.icon])).toEqual([
      ['prop_a', 'Price', 'number', true, 80, 'ostrelan-mono:number'],
      ['prop_f', 'f', 'date', true, 150, 'x:y'],
      ['prop_r', 'Sum', 'text', false, 150, 'ostrelan-mono:search'],
    ]);
    expect(propertyCellText(propertyCellView(cols[0], ready({ valueNumber: 10 })))).toBe('€10');
  });
});

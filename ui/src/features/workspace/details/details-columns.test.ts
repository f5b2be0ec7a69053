import { describe, expect, it, vi } from 'vitest';
import { propertyColumnDefinition, type WorkspacePropertyInfo } from '$features/explorer/views/columns/column-definitions';
import { formatDateRawValue } from '../display/date-display-as';
import { ViewportPresentationDemand, type ViewportDemandManager } from '../repository/presentation-demand';
import { propertyCellText, propertyCellView, formatTimeValue, type CellState } from './property-cells';
import {
  addPropertyCommand,
  addPropertyDisabledReason,
  buildAddPropertyMenuItemsForPane,
  createPropertyForPaneFromType,
  type AddPropertyManager,
} from './add-property';

const column = (p: Partial<WorkspacePropertyInfo> & { type: string }) => propertyColumnDefinition({ id: p.id ?? 'p1', name: p.name ?? 'P', ...p });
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
    ['date', { displayAs: 'date-ymd' }, ready({ valueDate: localMidnight, valueDateEnd: new Date(2025, 2, 9).getTime() }), 'text', '2025/3/7 – 2025/3/9'],
    ['calendar', { displayAs: 'date-iso' }, ready({ valueDate: utcMidnight }), 'text', '2025-03-07'],
    ['select', { options }, ready({ valueText: 'o1' }), 'options', 'Open'],
    ['status', { options }, ready({ valueText: 'missing' }), 'blank', ''],
    ['multi-select', { options }, ready({ selectedOptions: ['o2', 'o1', 'gone'] }), 'options', 'Done, Open'],
    ['relation', {}, ready({ relations: [{ filename: 'Report.pdf' }, { filename: 'Notes.md' }] }), 'text', 'Report.pdf, Notes.md'],
    ['text', {}, { status: 'loading' }, 'blank', ''],
    ['text', {}, { status: 'error', error: 'disk gone' }, 'error', 'disk gone'],
    ['formula', {}, { status: 'loading' }, 'formula', 'Updating…'],
    ['formula', {}, ready({ formulaResult: { status: 'pending' } }), 'formula', 'Updating…'],
    ['formula', {}, ready({ formulaResult: { status: 'error', code: 'formula-x', message: 'Division by zero' } }), 'formula', 'Division by zero'],
    ['formula', { displayAs: 'rate-percent' }, ready({ formulaResult: { status: 'ready', value: { kind: 'number', value: 12.5 } } }), 'formula', '12.5'],
    ['formula', { displayAs: 'number-rate-percent' }, ready({ formulaResult: { status: 'ready', value: { kind: 'number', value: 12.5 } } }), 'formula', '12.5%'],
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
    const view = propertyCellView(col, ready({ valueDate: at, valueDateIncludeTime: true }), { view: { displayAsOverrides: { [col.id]: 'date-mdy' } } });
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
    demand.update({ manager, visiblePaths: ['/w/a', '/w/b', '/w/outside'], overscanPaths: ['/w/b', '/w/c'], propertyIds: ['p1', 'p2', 'p1'] });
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

describe('add property', () => {
  function fakeManager(init: Partial<AddPropertyManager> = {}) {
    const created: [string, string][] = [];
    const ensured: unknown[] = [];
    const manager = {
      isInWorkspace: false,
      propertyDefsKnown: false,
      workspacePath: null as string | null,
      properties: [] as { id: string; type: string }[],
      ...init,
      async createProperty(name: string, type: string) {
        created.push([name, type]);
        return { id: `id-${type}`, type, displayName: name };
      },
      async ensureWorkspaceForAction<T>(_pane: unknown, target: { type: string; path: string }, label: string, continuation: () => Promise<T> | T) {
        ensured.push([target, label]);
        if (target.path === '/readonly') throw new Error(`Could not create a Workspace Folder for ${label}`);
        manager.isInWorkspace = true;
        manager.propertyDefsKnown = true;
        manager.workspacePath = target.path;
        return continuation();
      },
    };
    return { manager, created, ensured };
  }

  it('makes a plain folder a Workspace Folder first, then creates the property with its default name', async () => {
    const { manager, created, ensured } = fakeManager();
    const pane = { workspace: manager, navigation: { currentPath: ' /home/u/docs ' } };
    expect(await createPropertyForPaneFromType(pane, 'number')).toMatchObject({ type: 'number', displayName: 'Number' });
    expect(ensured).toEqual([[{ type: 'directory', path: '/home/u/docs' }, 'Add Property']]);
    expect(created).toEqual([['Number', 'number']]);
    // Inside the Workspace Folder now (a sub-folder too): no second preparation.
    pane.navigation.currentPath = '/home/u/docs/sub';
    await createPropertyForPaneFromType(pane, 'boolean');
    expect(ensured).toHaveLength(1);
    expect(created.at(-1)).toEqual(['Checkbox', 'boolean']);
  });

  it('reports a folder that cannot be made a Workspace Folder and creates nothing', async () => {
    const { manager, created } = fakeManager();
    const spy = vi.spyOn(console, 'error').mockImplementation(() => {});
    expect(await createPropertyForPaneFromType({ workspace: manager, navigation: { currentPath: '/readonly' } }, 'text')).toBeNull();
    expect(created).toEqual([]);
    expect(spy).toHaveBeenCalledWith('Could not create a Workspace Folder for Add Property');
    expect(await createPropertyForPaneFromType({ workspace: manager, navigation: { currentPath: '  ' } }, 'text')).toBeNull();
    spy.mockRestore();
  });

  it('offers one New-menu command per type, disabled without a pane that can add or while the type has a reason', async () => {
    const command = addPropertyCommand();
    expect(command.id).toBe('core.workspace.addProperty');
    expect(command.children!.map((c) => c.id.split('.').pop())).toEqual(['tags', 'rating', 'calendar', 'text', 'select', 'multi-select', 'status', 'url', 'date', 'time', 'number', 'boolean', 'formula']);
    const rating = command.children!.find((c) => c.id === 'core.workspace.addProperty.rating')!;
    const { manager, created } = fakeManager({ isInWorkspace: true, propertyDefsKnown: true, workspacePath: '/w', properties: [{ id: 'rating', type: 'rating' }] });
    const ctx = { pane: { workspace: manager, navigation: { currentPath: '/w' } } };
    expect(rating.disabled!({})).toBe(true);
    expect(rating.disabled!(ctx)).toBe(true);
    expect(rating.presentation!(ctx).description).toBe('1-5 star rating - This workspace folder already has a rating property.');
    const url = command.children!.find((c) => c.id === 'core.workspace.addProperty.url')!;
    expect(url.disabled!(ctx)).toBe(false);
    await url.action(ctx);
    expect(created).toEqual([['URL', 'url']]);
  });

  it('disables singletons and loading global types with their reasons, in sections and menu order', () => {
    const { manager } = fakeManager({ isInWorkspace: true, propertyDefsKnown: false, workspacePath: '/w' });
    expect(addPropertyDisabledReason(manager, 'tags')).toBe('Workspace Folder properties are still loading.');
    expect(addPropertyDisabledReason(manager, 'text')).toBeNull();
    manager.propertyDefsKnown = true;
    manager.properties = [{ id: 'rating', type: 'rating' }];
    expect(addPropertyDisabledReason(manager, 'rollup')).toBe('Add a Relation first.');
    const items = buildAddPropertyMenuItemsForPane({ workspace: manager, navigation: { currentPath: '/w' } });
    const shown = items.map((i) => ('label' in i ? i.label : i.type));
    expect(shown).toEqual([
      'Global Properties',
      'Global properties are shared across all Workspaces.',
      'Tags',
      'Rating',
      'Calendar',
      'separator',
      'Basic Properties',
      'Text',
      'Select',
      'Multi-select',
      'Status',
      'Date',
      'Time',
      'Number',
      'Checkbox',
      'URL',
      'separator',
      'Advanced Properties',
      'Formula',
    ]);
    const rating = items.find((i) => 'id' in i && i.id === 'add-property-rating') as { disabled: boolean; description: string };
    expect(rating).toMatchObject({ disabled: true, description: '1-5 star rating - This workspace folder already has a rating property.' });
  });
});

describe('property columns of a pane', () => {
  it('keeps a stored layout\'s property columns while the catalog opens, then shows them with their definitions', async () => {
    const { workspacePropertyColumns } = await import('./property-columns');
    const { ColumnService } = await import('$features/explorer/views/columns/column-service.svelte');
    const manager = { isInWorkspace: true, propertyDefsKnown: false, properties: [] as { id: string; type: string; displayName?: string }[] };
    const columns = new ColumnService({
      viewMode: () => 'details',
      isFolderPicker: () => false,
      isWorkspace: () => manager.isInWorkspace,
      workspaceProperties: () => workspacePropertyColumns(manager),
      hasSavedViews: () => true,
      persistColumnLayout: () => {},
      metadataProvider: () => undefined,
    });
    columns.restoreConfig([{ id: 'name', visible: true, width: 280, order: 0 }, { id: 'prop_p1', visible: true, width: 90, order: 1 }], { silent: true });
    expect(columns.config.map((c) => c.id)).toContain('prop_p1');
    expect(columns.isColumnVisible('prop_p1')).toBe(false);
    manager.propertyDefsKnown = true;
    manager.properties = [{ id: 'p1', type: 'number', displayName: 'Price' }, { id: 'p2', type: 'text', displayName: 'Note' }];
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

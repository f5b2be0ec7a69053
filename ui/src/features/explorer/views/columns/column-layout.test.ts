import { afterEach, describe, expect, it, vi } from 'vitest';
import type { MetadataProvider } from '$plugins/host/types';
import type { DirectoryMetadataProfile } from '$plugins/host/metadata-registry';
import {
  metadataColumnDefinition,
  parseMetadataColumnId,
  parsePropertyColumnId,
  propertyColumnDefinition,
  columnIcon,
} from './column-definitions';
import {
  autoVisibleMetadataIds,
  columnConfigToPersisted,
  factoryFileColumnConfigForViewMode,
  mergeWithDefaults,
  moveColumn,
  normalizeColumns,
  readColumnConfigs,
  setColumnFrozen,
  syncMetadataColumnList,
  syncPropertyColumnList,
  type DetailsViewColumnConfig,
} from './column-layout.logic';
import { ColumnService, type ColumnServiceHost } from './column-service.svelte';

const cfg = (id: string, order: number, extra: Partial<DetailsViewColumnConfig> = {}): DetailsViewColumnConfig => ({
  id,
  visible: true,
  width: 100,
  order,
  frozen: false,
  calculation: 'none',
  ...extra,
});
const ids = (list: DetailsViewColumnConfig[]) => list.map((c) => c.id);
const frozen = (list: DetailsViewColumnConfig[]) => list.filter((c) => c.frozen).map((c) => c.id);

describe('column ids', () => {
  it.each([
    ['prop_abc', 'abc'],
    ['prop_', null],
    ['name', null],
  ])('property column %s → %s', (id, want) => expect(parsePropertyColumnId(id)).toBe(want));

  it.each([
    ['meta:exif:camera', { providerId: 'exif', fieldKey: 'camera' }],
    ['meta:exif:a:b', { providerId: 'exif', fieldKey: 'a:b' }],
    ['meta::camera', null],
    ['meta:exif:', null],
    ['meta:exif', null],
    ['exif:camera', null],
  ])('metadata column %s', (id, want) => expect(parseMetadataColumnId(id)).toEqual(want));

  it('property and metadata definitions take widths, renders and icons by type', () => {
    const p = (type: string, outputKind?: string) => propertyColumnDefinition({ id: 'x', name: 'X', type, outputKind });
    expect([p('tags').defaultWidth, p('tags').render, p('tags').icon]).toEqual([150, 'tags', 'ostrelan-mono:tag']);
    expect([p('relation').defaultWidth, p('time').render, p('weird').defaultWidth, p('weird').icon]).toEqual([
      220,
      'number',
      120,
      'ostrelan-mono:chevron-right',
    ]);
    expect([
      p('formula', 'date-range').render,
      p('rollup', 'date').render,
      p('rollup', 'list').sortable,
      p('formula', 'list').render,
    ]).toEqual(['date', 'date', false, 'text']);
    expect({ ...p('number'), icon: undefined }).toMatchObject({ id: 'prop_x', minWidth: 28, sortKey: 'x', requiresCollection: true });
    const provider = { id: 'exif', name: 'EXIF' };
    const m = metadataColumnDefinition(provider, { key: 'iso', label: 'ISO', type: 'number' });
    expect(m).toMatchObject({ id: 'meta:exif:iso', minWidth: 50, defaultWidth: 80, render: 'number', sortKey: 'meta:exif:iso' });
    expect(columnIcon(m)).toBeUndefined();
    expect(metadataColumnDefinition(provider, { key: 'd', label: 'D', type: 'date', format: 'html', rawKey: 'r' }).render).toBe('text');
  });
});

describe('layout operations', () => {
  it('factory layouts: Details shows name, kind, modified, size; the thumbnail family only the name', () => {
    expect(
      factoryFileColumnConfigForViewMode('details')
        .filter((c) => c.visible)
        .map((c) => c.id),
    ).toEqual(['name', 'type', 'modified', 'size']);
    expect(
      factoryFileColumnConfigForViewMode('masonry')
        .filter((c) => c.visible)
        .map((c) => c.id),
    ).toEqual(['name']);
    expect(factoryFileColumnConfigForViewMode('column').map((c) => [c.id, c.width])).toEqual([
      ['name', 280],
      ['type', 100],
      ['modified', 140],
      ['size', 80],
      ['fileType', 120],
      ['created', 140],
    ]);
  });

  it('normalising adds a missing name, renumbers by order (ties by position), forces name visible outside thumbnails', () => {
    const list = [cfg('size', 5), cfg('type', 2), cfg('modified', 2)];
    const n = normalizeColumns(list, 'details');
    expect(n.map((c) => [c.id, c.order])).toEqual([
      ['type', 0],
      ['modified', 1],
      ['size', 2],
      ['name', 3],
    ]);
    expect(normalizeColumns([cfg('name', 0, { visible: false })], 'details')[0].visible).toBe(true);
    expect(normalizeColumns([cfg('name', 0, { visible: false })], 'thumbnails')[0].visible).toBe(false);
  });

  it('freezing the third column freezes everything up to it, hidden ones included; unfreezing keeps the ones to its left', () => {
    const list = [cfg('name', 0), cfg('type', 1, { visible: false }), cfg('size', 2), cfg('modified', 3)];
    const f = setColumnFrozen(list, 'size', true, 'details');
    expect(frozen(f)).toEqual(['name', 'type', 'size']);
    expect(frozen(setColumnFrozen(f, 'type', false, 'details'))).toEqual(['name', 'type', 'size']); // hidden: refused
    expect(frozen(setColumnFrozen(f, 'size', false, 'details'))).toEqual(['name', 'type']);
    expect(frozen(setColumnFrozen(f, 'modified', true, 'details'))).toEqual(['name', 'type', 'size', 'modified']);
  });

  it('moving a column shifts the ones between and keeps the number of frozen positions', () => {
    const list = setColumnFrozen([cfg('name', 0), cfg('type', 1), cfg('size', 2), cfg('modified', 3)], 'type', true, 'details');
    const m = moveColumn(list, 'modified', 0, 'details');
    expect(ids(m)).toEqual(['modified', 'name', 'type', 'size']);
    expect(frozen(m)).toEqual(['modified', 'name']);
    expect(ids(moveColumn(list, 'name', 99, 'details'))).toEqual(['type', 'size', 'modified', 'name']);
    expect(ids(moveColumn(list, 'name', -4, 'details'))).toEqual(['name', 'type', 'size', 'modified']);
  });

  it('restoring merges with the defaults: unknown ids go, legacy time ids map, missing built-ins come back hidden at the end', () => {
    const stored = readColumnConfigs([
      { id: 'name', width: 300, order: 0 },
      { id: 'meta:x:createdFormatted', order: 1, visible: true },
      { id: 'bogus', order: 2 },
      { id: 'size', order: 3, visible: false },
      { nothing: true },
      'text',
    ]);
    const m = mergeWithDefaults(stored, 'details');
    expect(m.map((c) => [c.id, c.visible, c.order])).toEqual([
      ['name', true, 0],
      ['created', true, 1],
      ['size', false, 2],
      ['type', false, 3],
      ['modified', false, 4],
      ['fileType', false, 5],
    ]);
    expect(m[0].width).toBe(300);
  });

  it('the persisted form keeps only the stored keys', () => {
    expect(columnConfigToPersisted({ id: 'a', visible: true, width: 5, order: 0, frozen: false, calculation: '' as string })).toEqual({
      id: 'a',
      visible: true,
      width: 5,
      order: 0,
      frozen: false,
      calculation: '',
    });
    expect(columnConfigToPersisted({ ...cfg('meta:p:k', 1), source: 'metadata', visibilitySource: 'auto', wrap: true })).toEqual({
      id: 'meta:p:k',
      visible: true,
      width: 100,
      order: 1,
      frozen: false,
      source: 'metadata',
      visibilitySource: 'auto',
      calculation: 'none',
      wrap: true,
    });
  });

  it('a new property gets a hidden column; a deleted property loses its column', () => {
    const seen = new Set<string>();
    const { list, changed } = syncPropertyColumnList(
      [cfg('name', 0), cfg('prop_gone', 1)],
      [{ id: 'rating', name: 'Rating', type: 'rating' }],
      seen,
      'details',
    );
    expect(changed).toBe(true);
    expect(list.map((c) => [c.id, c.visible, c.width])).toEqual([
      ['name', true, 100],
      ['prop_rating', false, 100],
    ]);
    expect([...seen]).toEqual(['rating']);
  });
});

describe('metadata columns', () => {
  const fields = (p: string, n: number) =>
    Array.from({ length: n }, (_, i) => ({ key: `${p}.f${i}`, label: `F${i}`, type: 'string' as const }));
  const provider = (id: string, n: number, extra: Partial<MetadataProvider> = {}): MetadataProvider => ({
    type: 'metadata',
    id,
    name: id,
    extract: () => ({}),
    schema: { fields: fields(id, n) },
    ...extra,
  });
  const profile = (entries: Array<[string, number, number]>): DirectoryMetadataProfile => ({
    path: '/p',
    fileCount: 10,
    sampledCount: 10,
    providers: entries.map(([providerId, matchedFiles, ratio]) => ({
      providerId,
      matchedFiles,
      ratio,
      dominant: ratio >= 0.9,
      fields: fields(providerId, 8),
    })),
  });

  it('one leading provider shows at most 6 fields; two that tie show none; too few matches show none', () => {
    const a = provider('a', 8);
    const b = provider('b', 8);
    const lookup = (id: string) => ({ a, b })[id as 'a' | 'b'];
    expect(
      autoVisibleMetadataIds(
        profile([
          ['a', 6, 0.6],
          ['b', 2, 0.2],
        ]),
        lookup,
      ).size,
    ).toBe(6);
    expect(
      autoVisibleMetadataIds(
        profile([
          ['a', 6, 0.6],
          ['b', 6, 0.6],
        ]),
        lookup,
      ).size,
    ).toBe(0);
    expect(autoVisibleMetadataIds(profile([['a', 2, 0.6]]), lookup).size).toBe(0);
    expect(autoVisibleMetadataIds(profile([['a', 6, 0.4]]), lookup).size).toBe(0);
    const withDefaults = provider('a', 8, { columnPolicy: { defaultVisibleFields: ['a.f3'] } });
    expect([...autoVisibleMetadataIds(profile([['a', 6, 0.6]]), () => withDefaults)]).toEqual(['meta:a:a.f3']);
  });

  it('adds hidden columns, shows the winner, and leaves user choices alone; with saved views nothing is shown', () => {
    const a = provider('a', 2);
    const prof = {
      ...profile([['a', 6, 0.6]]),
      providers: [{ providerId: 'a', matchedFiles: 6, ratio: 0.6, dominant: false, fields: fields('a', 2) }],
    };
    const start = [cfg('name', 0), cfg('meta:a:a.f1', 1, { visible: false, visibilitySource: 'user' })];
    const r = syncMetadataColumnList(start, prof, () => a, { mode: 'details', hasSavedViews: false });
    expect(r.list.map((c) => [c.id, c.visible, c.visibilitySource])).toEqual([
      ['name', true, undefined],
      ['meta:a:a.f1', false, 'user'],
      ['meta:a:a.f0', true, 'auto'],
    ]);
    const saved = syncMetadataColumnList([cfg('name', 0)], prof, () => a, { mode: 'details', hasSavedViews: true });
    expect(saved.list.filter((c) => c.visible).map((c) => c.id)).toEqual(['name']);
    expect(saved.list).toHaveLength(3);
  });
});

describe('ColumnService', () => {
  afterEach(() => vi.useRealTimers());

  function service(mode = 'details') {
    const persisted: number[] = [];
    const host: ColumnServiceHost = {
      viewMode: () => mode,
      isFolderPicker: () => false,
      isWorkspace: () => false,
      workspaceProperties: () => [],
      hasSavedViews: () => false,
      persistColumnLayout: () => persisted.push(Date.now()),
      metadataProvider: () => undefined,
    };
    return { s: new ColumnService(host), persisted };
  }

  it('refuses to hide the name in Details, hides it in Grid; widths stop at the minimum and persist once after 500 ms', () => {
    vi.useFakeTimers();
    const { s, persisted } = service();
    s.setColumnVisible('name', false);
    expect(s.isColumnVisible('name')).toBe(true);
    expect(persisted).toHaveLength(0);
    s.setColumnWidth('name', 40);
    s.setColumnWidth('name', 30);
    expect(s.visibleColumns[0].width).toBe(120);
    vi.advanceTimersByTime(499);
    expect(persisted).toHaveLength(0);
    vi.advanceTimersByTime(1);
    expect(persisted).toHaveLength(1);
    const grid = service('thumbnails');
    grid.s.setColumnVisible('name', false);
    expect(grid.s.isColumnVisible('name')).toBe(false);
  });

  it('a silent restore does not persist; a plain one does; the visible columns follow the stored order', () => {
    const { s, persisted } = service();
    s.restoreLayoutBundle(
      {
        columns: [
          { id: 'size', order: 0, width: 90 },
          { id: 'name', order: 1 },
        ],
        calculationRowVisible: true,
      },
      { silent: true },
    );
    expect(persisted).toHaveLength(0);
    expect(s.visibleColumns.map((c) => c.id)).toEqual(['size', 'name']);
    expect(s.gridTemplateColumns).toBe('90px 120px'.replace('120px', `${s.visibleColumns[1].width}px`));
    expect(s.calculationRowVisible).toBe(true);
    s.restoreLayoutBundle({ columns: [{ id: 'name', order: 0 }] });
    expect(persisted).toHaveLength(1);
    s.moveVisibleColumn('name', 1);
    expect(s.visibleColumns.map((c) => c.id)).toEqual(['name']);
  });

  it('a switch back to the active saved view’s mode brings back its stored columns; a changed state keeps the seed in memory only', () => {
    const stored = [
      { id: 'name', visible: true, width: 280, order: 0 },
      { id: 'fileType', visible: true, width: 120, order: 1 },
      { id: 'created', visible: true, width: 140, order: 2 },
      { id: 'type', visible: false, width: 100, order: 3 },
      { id: 'modified', visible: false, width: 140, order: 4 },
      { id: 'size', visible: false, width: 80, order: 5 },
    ];
    let mode = 'details';
    let differs = false;
    let views = true;
    const persisted: number[] = [];
    const s = new ColumnService({
      viewMode: () => mode,
      isFolderPicker: () => false,
      isWorkspace: () => true,
      workspaceProperties: () => [],
      hasSavedViews: () => views,
      savedViewStateDiffers: () => differs,
      activeSavedViewLayout: () => ({ columns: stored }),
      persistColumnLayout: () => persisted.push(1),
      metadataProvider: () => undefined,
    });
    s.restoreLayoutBundle({ columns: stored }, { silent: true });
    const shown = () => s.visibleColumns.map((c) => c.id);
    expect(shown()).toEqual(['name', 'fileType', 'created']);
    // Details → Boards → Calendar → Details: back on the template, the view's own columns.
    for (const next of ['boards', 'calendar', 'details']) mode = next;
    s.applyViewModeFactoryForUnsavedState('details');
    expect(shown()).toEqual(['name', 'fileType', 'created']);
    expect(persisted).toHaveLength(0);
    // Through Grid and back: the thumbnail seed hides them, the return restores them.
    mode = 'thumbnails';
    differs = true;
    s.applyViewModeFactoryForUnsavedState('thumbnails');
    expect(shown()).toEqual(['name']);
    expect(persisted).toHaveLength(0);
    mode = 'details';
    differs = false;
    s.applyViewModeFactoryForUnsavedState('details');
    expect(shown()).toEqual(['name', 'fileType', 'created']);
    // A state that differs from the template (say another sort) gets the factory, in memory only.
    differs = true;
    s.applyViewModeFactoryForUnsavedState('details');
    expect(shown()).toEqual(['name', 'type', 'modified', 'size']);
    expect(persisted).toHaveLength(0);
    // Without saved views the factory seed is the folder's layout, and is stored.
    views = false;
    s.restoreLayoutBundle({ columns: stored }, { silent: true });
    s.applyViewModeFactoryForUnsavedState('details');
    expect(shown()).toEqual(['name', 'type', 'modified', 'size']);
    expect(persisted).toHaveLength(1);
  });

  it('reordering among visible columns, freezing, and reset to defaults', () => {
    const { s, persisted } = service();
    s.moveVisibleColumn('size', 0);
    expect(s.visibleColumns.map((c) => c.id)).toEqual(['size', 'name', 'type', 'modified']);
    s.setColumnFrozen('name', true);
    expect(s.isColumnFrozen('size') && s.isColumnFrozen('name') && !s.isColumnFrozen('type')).toBe(true);
    s.setColumnWrapped('name', false); // unchanged: nothing stored
    expect(persisted).toHaveLength(2);
    s.resetToDefaults();
    expect(s.visibleColumns.map((c) => c.id)).toEqual(['name', 'type', 'modified', 'size']);
    expect(persisted).toHaveLength(3);
  });
});

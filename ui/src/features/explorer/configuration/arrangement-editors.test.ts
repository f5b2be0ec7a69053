import { afterEach, describe, expect, it, vi } from 'vitest';
import { fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import SortRow from './SortRow.svelte';
import FilterRow from './FilterRow.svelte';
import FilterGroupEditorTree from './FilterGroupEditorTree.svelte';
import { fieldChangePatch, metadataFallbackLabel, nextSortProperty, sortFieldChoices } from './arrangement.logic';
import { BUILTIN_FILTER_PROPERTIES, getOperatorsForType, type FilterConditionNode, type FilterNode } from '../views/manager/filter.logic';
import {
  itemSizeOptions,
  customItemSizeLine,
  cardViewPrimaryConfigurationItems,
  cardViewSecondaryConfigurationItems,
  canUseGlobalViewDefaults,
  savedViewScopedApi,
  useGlobalViewDefaults,
} from './configure-view.logic';
import { commitName, IdentitySaveQueue, SAVED_VIEW_IDENTITY_TEXTS } from './identity-save.logic';
import { selectableEntries, selectionCommands } from '../commands/explorer-commands';
import { navigationCommands } from '../commands/navigation-commands';
import type { ArrangementPane } from './pane-sources';

function fakePane(definitions: { id: string; label: string }[] = []): ArrangementPane {
  return {
    columns: { definitions, getDefinition: () => undefined },
    view: { sortContext: () => ({}) },
    fileSystem: { files: [] },
    isWorkspace: false,
  } as unknown as ArrangementPane;
}

async function choose(trigger: HTMLElement, value: string) {
  await fireEvent.click(trigger);
  await tick();
  const option = document.querySelector<HTMLElement>(`.kor-select__list [data-value="${value}"]`);
  if (!option) throw new Error(`no option ${value}`);
  await fireEvent.click(option);
  await tick();
}

afterEach(() => {
  document.body.innerHTML = '';
});

describe('sort row', () => {
  it.each([
    ['meta:exif:focal_length', 'Focal Length (Metadata)'],
    ['meta:exif:white-balance__mode', 'White Balance Mode (Metadata)'],
    ['meta:exif', 'Unknown (Metadata)'],
    ['meta:exif:', 'Unknown (Metadata)'],
  ])('a metadata field without a column, %s, reads %s', (id, label) => {
    expect(metadataFallbackLabel(id)).toBe(label);
    expect(sortFieldChoices({}, id).at(-1)).toEqual({ value: id, label, icon: undefined });
  });

  it('labels the first criterion "Sort by", sends field and order changes, and removes only when allowed', async () => {
    const onUpdate = vi.fn();
    const onRemove = vi.fn();
    const view = render(SortRow, {
      pane: fakePane([{ id: 'meta:exif:iso', label: 'ISO' }]),
      criterion: { property: 'name', order: 'asc' },
      index: 0,
      canRemove: false,
      onUpdate,
      onRemove,
    });
    expect(view.container.textContent).toContain('Sort by');
    expect(view.queryByRole('button', { name: 'Remove sort' })).toBeNull();
    await choose(view.getByRole('button', { name: 'Sort field' }), 'meta:exif:iso');
    await choose(view.getByRole('button', { name: 'Sort order' }), 'desc');
    expect(onUpdate.mock.calls).toEqual([
      [0, { property: 'meta:exif:iso' }],
      [0, { order: 'desc' }],
    ]);
    await view.rerender({ pane: fakePane(), criterion: { property: 'size', order: 'asc' }, index: 1, canRemove: true, onUpdate, onRemove });
    expect(view.container.textContent).toContain('Then by');
    await fireEvent.click(view.getByRole('button', { name: 'Remove sort' }));
    expect(onRemove).toHaveBeenCalledWith(1);
  });

  it('"Add sort" takes the first unused field, "name" once all are used', () => {
    expect(nextSortProperty([{ property: 'name', order: 'asc' }])).toBe('size');
    const all = ['name', 'size', 'created', 'modified', 'extension', 'type'].map((property) => ({ property, order: 'asc' as const }));
    expect(nextSortProperty(all, ['p1'])).toBe('p1');
    expect(nextSortProperty(all)).toBe('name');
  });
});

describe('filter row', () => {
  const properties = [
    ...BUILTIN_FILTER_PROPERTIES,
    { id: 'done', type: 'boolean', label: 'Done' },
    { id: 'stars', type: 'rating', label: 'Stars' },
  ];
  const service = { getOperatorsForType };

  it.each([
    [
      'size → name drops the unit and value, operator "contains"',
      'name',
      'text',
      { property: 'name', operator: 'contains', value: undefined, sizeUnit: undefined },
    ],
    ['→ size sets the unit MB', 'size', 'number', { property: 'size', operator: 'eq', value: undefined, sizeUnit: 'MB' }],
    ['→ a boolean field sets true', 'done', 'boolean', { property: 'done', operator: 'is', value: true, sizeUnit: undefined }],
    ['→ a rating field sets 1', 'stars', 'rating', { property: 'stars', operator: 'eq', value: 1, sizeUnit: undefined }],
  ])('field change %s', (_n, property, type, expected) => {
    expect(fieldChangePatch(property, type)).toEqual(expected);
  });

  it('sends the field change as one update, keeps the value on an operator change, and hides the value for "is empty"', async () => {
    const onUpdate = vi.fn();
    const onRemove = vi.fn();
    const condition: FilterConditionNode = { type: 'condition', id: 'c1', property: 'size', operator: 'gt', value: 1, sizeUnit: 'MB' };
    const view = render(FilterRow, { pane: fakePane(), condition, properties, service, onUpdate, onRemove });
    expect(view.getByRole('button', { name: 'Size unit' })).toBeTruthy();
    await choose(view.getByRole('button', { name: 'Filter field' }), 'name');
    await choose(view.getByRole('button', { name: 'Filter operator' }), 'lt');
    expect(onUpdate.mock.calls).toEqual([
      ['c1', { property: 'name', operator: 'contains', value: undefined, sizeUnit: undefined }],
      ['c1', { operator: 'lt' }],
    ]);
    await view.rerender({
      pane: fakePane(),
      condition: { ...condition, property: 'name', operator: 'is_empty' },
      properties,
      service,
      onUpdate,
      onRemove,
    });
    expect(view.container.querySelector('[data-testid="filter-value"]')).toBeNull();
    await fireEvent.click(view.getByRole('button', { name: 'Remove filter' }));
    expect(onRemove).toHaveBeenCalledWith('c1');
  });

  it('sends typed text, and no value for an empty text', async () => {
    const onUpdate = vi.fn();
    const view = render(FilterRow, {
      pane: fakePane(),
      condition: { type: 'condition', id: 'c', property: 'name', operator: 'contains' },
      properties,
      service,
      onUpdate,
      onRemove: vi.fn(),
    });
    const input = view.container.querySelector('input')!;
    await fireEvent.input(input, { target: { value: 'ab' } });
    await fireEvent.input(input, { target: { value: '' } });
    expect(onUpdate.mock.calls).toEqual([
      ['c', { value: 'ab' }],
      ['c', { value: undefined }],
    ]);
  });
});

describe('filter tree editor', () => {
  const cond = (id: string): FilterNode => ({ type: 'condition', id, property: 'name', operator: 'contains' });
  const callbacks = () => ({
    onAddFilter: vi.fn(),
    onAddSubGroup: vi.fn(),
    onUngroup: vi.fn(),
    onFilterRemove: vi.fn(),
    onFilterUpdate: vi.fn(),
    onLogicChange: vi.fn(),
  });

  it('shows "Where" then one group logic on every later line; changing any connector changes the group', async () => {
    const cb = callbacks();
    const props = {
      pane: fakePane(),
      service: { getOperatorsForType },
      properties: BUILTIN_FILTER_PROPERTIES,
      groupId: null,
      logic: 'and' as const,
      children: [cond('a'), cond('b'), cond('c')],
      ...cb,
    };
    const view = render(FilterGroupEditorTree, props);
    const connectors = () => [...view.container.querySelectorAll('.kor-arrangement-connector')].map((e) => e.textContent!.trim());
    expect(connectors()).toEqual(['Where', 'And', 'And']);
    await choose(view.getAllByRole('button', { name: 'Filter group logic' })[0], 'or');
    expect(cb.onLogicChange).toHaveBeenCalledWith(null, 'or');
    await view.rerender({ ...props, logic: 'or' });
    expect(connectors()).toEqual(['Where', 'Or', 'Or']);
    expect(view.queryByRole('button', { name: 'Ungroup' })).toBeNull();
    expect(view.queryByRole('button', { name: 'Clear' })).toBeNull();
  });

  it('draws a sub-group with its own actions and wires add, group, ungroup and clear to the group ids', async () => {
    const cb = callbacks();
    const onClear = vi.fn();
    const children: FilterNode[] = [{ type: 'group', id: 'g1', logic: 'or', children: [cond('x')] }, cond('y')];
    const view = render(FilterGroupEditorTree, {
      pane: fakePane(),
      service: { getOperatorsForType },
      properties: BUILTIN_FILTER_PROPERTIES,
      groupId: null,
      logic: 'and',
      children,
      ...cb,
      onClear,
    });
    // A sub-group that comes first spans the line: no leading column for it.
    const root = view.container.querySelector('[data-group-id="root"]')!;
    expect(root.querySelector(':scope > .kor-filter-tree__line > .kor-arrangement-connector')?.textContent?.trim()).toBe('And');
    const sub = view.container.querySelector<HTMLElement>('[data-group-id="g1"]')!;
    const subButtons = [...sub.querySelectorAll<HTMLButtonElement>(':scope > .kor-filter-tree__actions button')];
    expect(subButtons.map((b) => b.textContent!.trim())).toEqual(['Filter', 'Group', 'Ungroup']);
    for (const b of subButtons) await fireEvent.click(b);
    const rootButtons = [...root.querySelectorAll<HTMLButtonElement>(':scope > .kor-filter-tree__actions button')];
    expect(rootButtons.map((b) => b.textContent!.trim())).toEqual(['Filter', 'Group', 'Clear']);
    for (const b of rootButtons) await fireEvent.click(b);
    expect(cb.onAddFilter.mock.calls).toEqual([['g1'], [null]]);
    expect(cb.onAddSubGroup.mock.calls).toEqual([['g1'], [null]]);
    expect(cb.onUngroup).toHaveBeenCalledWith('g1');
    expect(onClear).toHaveBeenCalledOnce();
  });
});

describe('configure view', () => {
  it('offers S, M and L on the ticks, and a custom line for other sizes', () => {
    expect(itemSizeOptions('masonry')).toEqual([
      { label: 'S', size: 72 },
      { label: 'M', size: 92 },
      { label: 'L', size: 120 },
    ]);
    expect(itemSizeOptions('details')).toEqual([]);
    expect(customItemSizeLine('masonry', 92)).toBeNull();
    expect(customItemSizeLine('masonry', 100)).toBe('Custom (100 px)');
  });

  it('splits a card view’s items around the size control', () => {
    const items = [
      { type: 'separator' as const },
      { type: 'boolean' as const, id: 'compact', label: 'C', value: false, onchange() {} },
      { id: 'thumbnail-orientation', label: 'O' },
      { id: 'card-preview', label: 'P' },
      { id: 'board-columns', label: 'B' },
    ];
    expect(cardViewPrimaryConfigurationItems(items).map((i) => ('id' in i ? i.id : i.type))).toEqual(['card-preview']);
    expect(cardViewSecondaryConfigurationItems(items).map((i) => ('id' in i ? i.id : i.type))).toEqual([
      'thumbnail-orientation',
      'separator',
      'compact',
    ]);
  });
});

describe('explorer commands', () => {
  it('Select All takes every entry with a path but ".." and does nothing on ".." alone', () => {
    expect(
      selectableEntries([
        { name: '..', path: '/' },
        { name: 'a', path: '/p/a' },
        { name: 'x', path: '' },
      ]),
    ).toEqual(['/p/a']);
    const select = vi.fn();
    const pane = { id: 'p', panels: {}, toggleSortFilterPanelOpen() {}, sortedFiles: [{ name: '..', path: '/' }], select };
    const cmd = selectionCommands().commands[0];
    cmd.action({
      pane,
      selectedFiles: [],
      targetFile: null,
      currentPath: '/p',
      isWorkspace: false,
      hasPropertySchema: false,
      activeContextKeys: new Set(),
    } as never);
    expect(select).not.toHaveBeenCalled();
  });

  it('offers Go Forward only with the "canGoForward" key, and shows Go Back disabled without history', () => {
    const commands = navigationCommands().commands;
    const forward = commands.find((c) => c.id === 'core.nav.forward')!;
    const back = commands.find((c) => c.id === 'core.nav.back')!;
    expect(forward.contextKeys).toEqual(['canGoForward']);
    const pane = { id: 'p', navigation: { canBack: false, canUp: false, back() {}, forward() {}, up() {}, refresh() {}, navigateTo() {} } };
    const ctx = {
      pane,
      selectedFiles: [],
      targetFile: null,
      currentPath: '/',
      isWorkspace: false,
      hasPropertySchema: false,
      activeContextKeys: new Set(),
    } as never;
    expect(back.when!(ctx)).toBe(true);
    expect(back.disabled!(ctx)).toBe(true);
  });
});

describe('identity saves', () => {
  it.each([
    ['blanks', '   ', 'Old', { kind: 'error', message: 'View name is required' }],
    ['unchanged after trimming', ' Old ', 'Old', { kind: 'none' }],
    ['a new name, trimmed', ' New ', 'Old', { kind: 'save', name: 'New' }],
  ])('%s', (_n, typed, current, expected) => {
    expect(commitName(typed, current, SAVED_VIEW_IDENTITY_TEXTS)).toEqual(expected);
  });

  it('runs saves one after another, reports a gone or failing target, and keeps a newer pending edit', async () => {
    const order: string[] = [];
    let releaseFirst!: () => void;
    const save = vi.fn(async (patch: { name?: string }) => {
      order.push(`start ${patch.name}`);
      if (patch.name === 'A') await new Promise<void>((r) => (releaseFirst = r));
      if (patch.name === 'gone') return false;
      if (patch.name === 'boom') throw new Error('x');
      order.push(`end ${patch.name}`);
      return true;
    });
    const reports: string[] = [];
    const q = new IdentitySaveQueue(save, SAVED_VIEW_IDENTITY_TEXTS, (m) => reports.push(m));
    const a = q.enqueue({ name: 'A' });
    const b = q.enqueue({ name: 'B' });
    await Promise.resolve();
    releaseFirst();
    await a;
    expect(q.pendingName).toBe('B');
    await b;
    expect(q.pendingName).toBeNull();
    expect(order).toEqual(['start A', 'end A', 'start B', 'end B']);
    expect(await q.enqueue({ name: 'gone' })).toBe(false);
    expect(await q.enqueue({ name: 'boom' })).toBe(false);
    expect(reports).toEqual(['Could not save view', 'Could not save view']);
  });

  it('scopes a view plugin’s settings to the active saved view and offers the global defaults only with overrides', () => {
    const stored: Record<string, unknown> = { preview: 'image', size: 1 };
    const overrides: Record<string, Record<string, unknown>> = {};
    const pane = {
      activeSavedView: { id: 'v', name: 'V' },
      viewOptionOverrides: (id: string) => overrides[id] ?? {},
      setViewOptionOverride: (id: string, k: string, v: unknown) => (overrides[id] = { ...(overrides[id] ?? {}), [k]: v }),
      clearViewOptionOverrides: (id: string) => delete overrides[id],
    };
    const api = {
      name: 'api',
      settings: { get: (k: string) => stored[k], set: (k: string, v: unknown) => (stored[k] = v), getAll: () => ({ ...stored }) },
    };
    const scoped = savedViewScopedApi(api, 'grid', pane) as typeof api;
    expect(canUseGlobalViewDefaults(pane, 'grid')).toBe(false);
    scoped.settings.set('preview', 'none');
    expect([stored.preview, scoped.settings.get('preview'), scoped.settings.getAll()]).toEqual([
      'image',
      'none',
      { preview: 'none', size: 1 },
    ]);
    expect(scoped.name).toBe('api');
    expect(canUseGlobalViewDefaults(pane, 'grid')).toBe(true);
    useGlobalViewDefaults(pane, 'grid');
    expect(scoped.settings.get('preview')).toBe('image');
    expect(savedViewScopedApi(api, 'grid', { activeSavedView: null })).toBe(api);
  });
});

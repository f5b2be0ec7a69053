import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import type { MenuActionItem, MenuItem, MenuSubmenuItem } from 'ostrelan-ui';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import { core, initializeCore, resetCoreForTests } from '$app_core/core/core.svelte';
import { registerCoreComposition } from '../../../../routes/core-composition';
import type { Overlays } from '../../../../../ostrelan-ui/src/overlay/setup';
import type { MetadataDisplayField } from '$features/metadata/metadata-display.logic';
import {
  buildComposedFieldMenuItems,
  buildFieldMenuItems,
  composeFieldMenuItems,
  resolveFieldMenuActionKinds,
  type FieldMenuManager,
} from './field-menu';

// The window's composition, as the frame of every route registers it before it makes the Core.
registerCoreComposition();

const deleteFlow = vi.hoisted(() => ({ removed: [] as string[] }));
vi.mock('$features/workspace/ui/property-list/delete-property', () => ({
  openDeletePropertyFlow: async (_manager: unknown, property: { id: string }) => (deleteFlow.removed.push(property.id), true),
}));
import type { PropertyDef } from '$features/workspace/manager/workspace-manager.svelte';
import { editPropertyFlow } from '$features/workspace/ui/edit-property/edit-property-flow.svelte';
import { PROPERTY_NAME_REQUIRED, PROPERTY_SAVE_FAILED, PropertyIdentityEditorModel } from './property-identity-editor.svelte';
import MetadataBlockHarness from './MetadataBlockHarness.svelte';
import { resolveExplorerDateDisplayAs } from '$features/workspace/formatting/explorer-date-display-as';

let native: FakeNative;
let saved: Record<string, unknown> | null;

beforeEach(async () => {
  saved = null;
  native = new FakeNative().install();
  native.on('get_state_file_path_cmd', ({ name }) => `/h/.korvel/state/${name}.json`);
  // A stored map with one good entry, one unknown format and one key that names no field.
  native.on('get_config_cmd', () => ({
    metadata: { display_as_defaults: { 'meta:korvel.metadata.image:DateTimeOriginal': 'date-ymd', modified: 'fancy', name: 'date-iso' } },
  }));
  native.on('set_config_cmd', ({ cfg }) => {
    saved = cfg as Record<string, unknown>;
    return null;
  });
  resetCoreForTests();
  initializeCore();
  await core.config.ready();
});

afterEach(() => {
  cleanup();
  native.uninstall();
  resetCoreForTests();
});

const displayAsSubmenu = (items: MenuItem[]) =>
  items.find((i) => i.type === 'submenu' && i.id === 'display-as-metadata') as MenuSubmenuItem;
const actions = (menu: MenuSubmenuItem) => menu.items.filter((i): i is MenuActionItem => (i.type ?? 'action') === 'action');

describe('the field menu of metadata fields', () => {
  it('offers "Display as" only for date fields with an identity', () => {
    expect(resolveFieldMenuActionKinds({ kind: 'metadata', id: 'created', fieldType: 'date' })).toEqual(['display-as-date']);
    expect(buildFieldMenuItems({ target: { kind: 'metadata', id: 'meta:x:y', fieldType: 'string' } })).toEqual([]);
    expect(buildFieldMenuItems({ target: { kind: 'metadata', id: '', fieldType: 'date' } })).toEqual([]);
    expect(
      buildFieldMenuItems({ target: { kind: 'metadata', id: 'created', fieldType: 'date' }, omitActions: ['display-as-date'] }),
    ).toEqual([]);
    expect(buildFieldMenuItems({ target: null })).toEqual([]);
  });

  it('loads only valid formats under field identities', () => {
    expect(core.config.fileMetadataDisplayAsDefaults).toEqual({ 'meta:korvel.metadata.image:DateTimeOriginal': 'date-ymd' });
  });

  it('marks Default when nothing is stored, then stores and removes a choice', async () => {
    const menu = displayAsSubmenu(buildFieldMenuItems({ target: { kind: 'metadata', id: 'modified', fieldType: 'date' } }));
    expect(menu.label).toBe('Display as');
    expect(menu.items[0]).toMatchObject({ id: 'display-as-default', selected: true });
    expect(menu.items[1]).toEqual({ type: 'separator' });
    const formats = actions(menu).slice(1);
    expect(formats).toHaveLength(10);
    // The labels carry the time of day where the format allows it.
    expect(formats.find((i) => i.id === 'display-as-date-ymd')!.label).toMatch(/^\d{4}\/\d{1,2}\/\d{1,2}, \d{2}:\d{2}/);
    await formats.find((i) => i.id === 'display-as-relative')!.action!();
    await flush();
    expect(core.config.fileMetadataDisplayAsDefaults.modified).toBe('relative');
    expect((saved?.metadata as Record<string, unknown>).display_as_defaults).toMatchObject({ modified: 'relative' });

    const again = displayAsSubmenu(buildFieldMenuItems({ target: { kind: 'metadata', id: 'modified', fieldType: 'date' } }));
    expect(
      actions(again)
        .filter((i) => i.selected)
        .map((i) => i.id),
    ).toEqual(['display-as-relative']);
    await actions(again)[0].action!();
    await flush();
    expect(core.config.fileMetadataDisplayAsDefaults).not.toHaveProperty('modified');
  });
});

describe('the metadata block', () => {
  const taken = new Date(2024, 2, 5, 14, 2, 9).getTime();
  const fields: MetadataDisplayField[] = [
    { label: 'Date Taken', key: 'DateTimeOriginal', providerId: 'korvel.metadata.image', type: 'date', value: '2024:03:05 14:02:09' },
    { label: 'Modified', key: 'modified', providerId: 'korvel.metadata.base', type: 'date', value: taken },
    { label: 'Camera', key: 'Model', providerId: 'korvel.metadata.image', type: 'string', value: 'X100' },
    { label: 'Odd', key: 'when', providerId: 'korvel.metadata.image', type: 'date', value: 'sometime' },
  ];
  const text = (c: HTMLElement, key: string) => c.querySelector(`[data-metadata-value="${key}"]`)?.textContent;

  it('shows dates in the stored or default format with the time, and re-renders on a new choice', async () => {
    let overlays!: Overlays;
    const { container } = render(MetadataBlockHarness, { fields, onready: (o: Overlays) => (overlays = o) });
    expect(text(container, 'DateTimeOriginal')).toBe('2024/3/5, 02:02 PM');
    expect(text(container, 'modified')).toBe('Mar 5, 2024, 02:02 PM');
    expect(text(container, 'Model')).toBe('X100');
    expect(text(container, 'when')).toBe('sometime');
    expect(container.querySelector('[data-metadata-field="modified"]')?.getAttribute('data-metadata-field-id')).toBe('modified');
    expect(container.querySelector('[data-metadata-field="Model"]')?.hasAttribute('data-metadata-field-id')).toBe(false);

    // A right click on a date row opens its field menu; a non-date row has none.
    await fireEvent.contextMenu(container.querySelector('[data-metadata-field="Model"]')!, { clientX: 5, clientY: 5 });
    expect(overlays.contextMenu.isOpen).toBe(false);
    await fireEvent.contextMenu(container.querySelector('[data-metadata-value="modified"]')!, { clientX: 5, clientY: 5 });
    expect(overlays.contextMenu.isOpen).toBe(true);
    const opened = overlays.contextMenu.state!.source;
    const menu = displayAsSubmenu(typeof opened === 'function' ? opened() : opened);
    await actions(menu).find((i) => i.id === 'display-as-date-iso')!.action!();
    await tick();
    expect(text(container, 'modified')).toBe('2024-03-05');
    expect(core.config.fileMetadataDisplayAsDefaults.modified).toBe('date-iso');
    expect(container.querySelector('[data-metadata-value="modified"]')?.getAttribute('title')).toBe('2024-03-05');
  });
});

describe('explorer date columns', () => {
  it('take the view override, then the property, then the stored metadata default', () => {
    const meta = {
      id: 'meta:korvel.metadata.image:DateTimeOriginal',
      render: 'date' as const,
      metadataProviderId: 'korvel.metadata.image',
      metadataFieldKey: 'DateTimeOriginal',
    };
    expect(resolveExplorerDateDisplayAs(meta, { displayAsOverrides: { [meta.id]: 'date-iso' } }, true)).toBe('date-iso');
    expect(resolveExplorerDateDisplayAs(meta, { displayAsOverrides: { other: 'date-iso' } }, true)).toBe('date-ymd');
    expect(resolveExplorerDateDisplayAs(meta, null, false)).toBe('date-ymd');
    const prop = { id: 'prop_due', propertyType: 'date', propertyConfig: { displayAs: 'relative' } };
    expect(resolveExplorerDateDisplayAs(prop, {}, false)).toBe('relative');
    expect(resolveExplorerDateDisplayAs({ id: 'modified', render: 'date' }, null, true)).toBe('date-medium');
  });
});

const prop = (type: string, config: Record<string, unknown> | null = null, extra: Partial<PropertyDef> = {}): PropertyDef =>
  ({ id: `p-${type}`, type, name: type, displayName: `My ${type}`, config, ...extra }) as PropertyDef;

class FakeManager implements FieldMenuManager {
  properties: PropertyDef[];
  updates: Array<{ id: string; patch: Record<string, unknown> }> = [];
  ok = true;
  constructor(properties: PropertyDef[]) {
    this.properties = properties;
  }
  async updateProperty(id: string, patch: Record<string, unknown>) {
    this.updates.push({ id, patch });
    return this.ok;
  }
}

const ids = (items: MenuItem[]) => items.map((i) => (i.type === 'separator' ? '|' : (i as { id: string }).id));

describe('the field menu of workspace properties', () => {
  it.each([
    ['text', null, ['identity']],
    ['select', null, ['identity', 'configure-options']],
    ['multi-select', null, ['identity', 'configure-options']],
    ['tags', null, ['identity', 'configure-options']],
    ['status', null, ['identity', 'configure-options']],
    ['relation', null, ['identity', 'configure-relation']],
    ['rollup', { rollupOutputType: 'number' }, ['identity', 'configure-rollup', 'display-as-number']],
    ['rollup', { rollupOutputType: 'date' }, ['identity', 'configure-rollup', 'display-as-date']],
    ['rollup', { rollupOutputType: 'list' }, ['identity', 'configure-rollup']],
    ['formula', { formula: { outputType: { kind: 'number' } } }, ['identity', 'edit-formula', 'display-as-number']],
    ['formula', { formula: { outputType: { kind: 'date-range' } } }, ['identity', 'edit-formula', 'display-as-date']],
    ['formula', { formula: { outputType: { kind: 'text' } } }, ['identity', 'edit-formula']],
    ['number', null, ['identity', 'display-as-number']],
    ['date', null, ['identity', 'display-as-date']],
    ['calendar', null, ['identity', 'display-as-date']],
  ] as const)('%s %j offers %j', (type, config, kinds) => {
    expect(resolveFieldMenuActionKinds({ kind: 'property', property: prop(type, config as Record<string, unknown> | null) })).toEqual(
      kinds,
    );
  });

  it('has nothing for unknown target kinds and for property targets without a manager', () => {
    expect(buildFieldMenuItems({ target: { kind: 'column', id: 'x' } })).toEqual([]);
    expect(buildFieldMenuItems({ target: { kind: 'property', property: prop('text') } })).toEqual([]);
  });

  it('composes sections with one separator between the non-empty ones', () => {
    const a = { id: 'a', label: 'A' };
    const b = { id: 'b', label: 'B' };
    const sep = { type: 'separator' as const };
    expect(ids(composeFieldMenuItems([sep, a, sep, sep], [], [sep, b]))).toEqual(['a', '|', 'b']);
    expect(ids(composeFieldMenuItems([], [sep, a, sep], []))).toEqual(['a']);
    expect(ids(composeFieldMenuItems([a], [sep], [b]))).toEqual(['a', '|', 'b']);
  });

  it('puts the host items between the property items and "Delete property"', async () => {
    deleteFlow.removed.length = 0;
    const status = prop('status');
    const manager = new FakeManager([status]);
    const closed = vi.fn();
    const alone = buildFieldMenuItems({ target: { kind: 'property', property: status }, manager, onClose: closed });
    expect(ids(alone).filter((id) => id === '|')).toHaveLength(1);
    expect(ids(alone).at(-1)).toBe('delete-property');
    expect(ids(alone)[0]).toBe('property-identity');
    const hosted = buildComposedFieldMenuItems({ target: { kind: 'property', property: status }, manager, onClose: closed }, [
      { id: 'sort-asc', label: 'Sort' },
      { type: 'separator' },
    ]);
    expect(ids(hosted).slice(-4)).toEqual(['|', 'sort-asc', '|', 'delete-property']);
    const del = hosted.at(-1) as MenuActionItem;
    expect(del).toMatchObject({ label: 'Delete property', danger: true });
    // A property deleted meanwhile: the definition the menu was built with is used.
    manager.properties = [];
    await del.action!();
    expect(closed).toHaveBeenCalled();
    expect(deleteFlow.removed).toEqual(['p-status']);
  });

  it('stores a number format in the current config and removes it for plain "Number"', async () => {
    const num = prop('number', { displayAs: 'usd' });
    const manager = new FakeManager([{ ...num, config: { displayAs: 'usd', other: 1 } }]);
    const menu = buildFieldMenuItems({ target: { kind: 'property', property: num }, manager }).find(
      (i) => i.type === 'submenu' && i.id === 'display-as-property',
    ) as MenuSubmenuItem;
    expect(menu.label).toBe('Display as');
    const plain = menu.items[0] as MenuActionItem;
    expect(plain).toMatchObject({ id: 'display-as-number', label: 'Number', selected: false });
    await plain.action!();
    await flush();
    expect(manager.updates).toEqual([{ id: 'p-number', patch: { config: { other: 1 } } }]);
  });

  it('marks the stored date format, else the default one, and writes the current config with the choice', async () => {
    const due = prop('date', { keep: true });
    const manager = new FakeManager([due]);
    const menu = buildFieldMenuItems({ target: { kind: 'property', property: due }, manager }).find(
      (i) => i.type === 'submenu',
    ) as MenuSubmenuItem;
    const entries = actions(menu);
    expect(entries).toHaveLength(10);
    expect(entries.filter((i) => i.selected)).toHaveLength(1);
    expect(entries.some((i) => i.id === 'display-as-default')).toBe(false);
    await entries.find((i) => i.id === 'display-as-date-iso')!.action!();
    expect(manager.updates).toEqual([{ id: 'p-date', patch: { config: { keep: true, displayAs: 'date-iso' } } }]);
    manager.properties = [{ ...due, config: { displayAs: 'date-iso' } }];
    const again = buildFieldMenuItems({ target: { kind: 'property', property: due }, manager }).find(
      (i) => i.type === 'submenu',
    ) as MenuSubmenuItem;
    expect(
      actions(again)
        .filter((i) => i.selected)
        .map((i) => i.id),
    ).toEqual(['display-as-date-iso']);
  });

  it('"Edit formula" closes the menu and opens the editor for the current definition', async () => {
    const calc = prop('formula', { formula: { source: 'old' } });
    const current = { ...calc, config: { formula: { source: 'new' } } };
    const manager = new FakeManager([current]);
    const open = vi.spyOn(editPropertyFlow, 'openFormulaEditor').mockResolvedValue(undefined);
    const closed = vi.fn();
    const edit = buildFieldMenuItems({ target: { kind: 'property', property: calc }, manager, onClose: closed }).find(
      (i) => (i as { id?: string }).id === 'edit-formula',
    ) as MenuActionItem;
    expect(edit.label).toBe('Edit formula');
    await edit.action!();
    expect(closed).toHaveBeenCalledBefore(open);
    expect(open).toHaveBeenCalledWith(manager, current);
    open.mockRestore();
  });

  it('leaves out kinds the host omits', () => {
    const manager = new FakeManager([prop('number')]);
    const items = buildFieldMenuItems({
      target: { kind: 'property', property: prop('number') },
      manager,
      omitActions: ['identity', 'display-as-number'],
    });
    expect(ids(items)).toEqual(['delete-property']);
  });

  it.each([
    ['status', 'configure-property', 'Configure property', 'configure-property-editor'],
    ['relation', 'configure-relation', 'Configure property', 'configure-relation-editor'],
    ['rollup', 'configure-rollup', 'Configure rollup', 'configure-rollup-editor'],
  ])('%s: the configuration submenu holds its editor', (type, id, label, editor) => {
    const p = prop(type);
    const items = buildFieldMenuItems({ target: { kind: 'property', property: p }, manager: new FakeManager([p]) });
    const sub = items.find((i) => i.type === 'submenu' && i.id === id) as MenuSubmenuItem;
    expect(sub.label).toBe(label);
    expect(sub.items).toEqual([expect.objectContaining({ type: 'custom', id: editor })]);
  });

  it('ends the number formats with the "Custom…" submenu', () => {
    const p = prop('number');
    const menu = buildFieldMenuItems({ target: { kind: 'property', property: p }, manager: new FakeManager([p]) }).find(
      (i) => i.type === 'submenu',
    ) as MenuSubmenuItem;
    const last = menu.items.at(-1) as MenuSubmenuItem;
    expect(last).toMatchObject({ type: 'submenu', id: 'display-as-custom', label: 'Custom…' });
    expect(last.items).toEqual([expect.objectContaining({ type: 'custom', id: 'display-as-custom-editor' })]);
  });
});

describe('the property identity editor', () => {
  it('saves a trimmed changed name, refuses an empty one and sends nothing for the same name', async () => {
    const p = prop('text');
    const manager = new FakeManager([p]);
    const model = new PropertyIdentityEditorModel(manager, p);
    expect(model.name).toBe('My text');
    model.input('   ');
    await model.commitName();
    expect(model.error).toBe(PROPERTY_NAME_REQUIRED);
    expect(model.name).toBe('My text');
    model.input(' My text ');
    await model.commitName();
    expect(manager.updates).toEqual([]);
    model.input('  Renamed ');
    await model.commitName();
    expect(manager.updates).toEqual([{ id: 'p-text', patch: { displayName: 'Renamed' } }]);
    await model.changeIcon('ostrelan-mono:star');
    expect(manager.updates.at(-1)).toEqual({ id: 'p-text', patch: { icon: 'ostrelan-mono:star' } });
    manager.ok = false;
    model.input('Other');
    await model.commitName();
    expect(model.error).toBe(PROPERTY_SAVE_FAILED);
  });
});

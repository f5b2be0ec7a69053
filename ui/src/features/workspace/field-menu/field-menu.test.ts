import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { cleanup, fireEvent, render } from '@testing-library/svelte';
import { tick } from 'svelte';
import type { MenuActionItem, MenuItem, MenuSubmenuItem } from 'ostrelan-ui';
import { FakeNative, flush } from '$app_core/testing/fake-native';
import { core, initializeCore, resetCoreForTests } from '$app_core/core/core.svelte';
import type { Overlays } from '../../../../ostrelan-ui/src/overlay/setup';
import type { MetadataDisplayField } from '$features/metadata/metadata-display.logic';
import { buildFieldMenuItems, resolveFieldMenuActionKinds } from './field-menu';
import MetadataBlockHarness from './MetadataBlockHarness.svelte';
import { resolveExplorerDateDisplayAs } from '$features/workspace/display/explorer-date-display-as';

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

const displayAsSubmenu = (items: MenuItem[]) => items.find((i) => i.type === 'submenu' && i.id === 'display-as-metadata') as MenuSubmenuItem;
const actions = (menu: MenuSubmenuItem) => menu.items.filter((i): i is MenuActionItem => (i.type ?? 'action') === 'action');

describe('the field menu of metadata fields', () => {
  it('offers "Display as" only for date fields with an identity', () => {
    expect(resolveFieldMenuActionKinds({ kind: 'metadata', id: 'created', fieldType: 'date' })).toEqual(['display-as-date']);
    expect(buildFieldMenuItems({ target: { kind: 'metadata', id: 'meta:x:y', fieldType: 'string' } })).toEqual([]);
    expect(buildFieldMenuItems({ target: { kind: 'metadata', id: '', fieldType: 'date' } })).toEqual([]);
    expect(buildFieldMenuItems({ target: { kind: 'metadata', id: 'created', fieldType: 'date' }, omitActions: ['display-as-date'] })).toEqual([]);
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
    expect(actions(again).filter((i) => i.selected).map((i) => i.id)).toEqual(['display-as-relative']);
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
    const meta = { id: 'meta:korvel.metadata.image:DateTimeOriginal', render: 'date' as const, metadataProviderId: 'korvel.metadata.image', metadataFieldKey: 'DateTimeOriginal' };
    expect(resolveExplorerDateDisplayAs(meta, { displayAsOverrides: { [meta.id]: 'date-iso' } }, true)).toBe('date-iso');
    expect(resolveExplorerDateDisplayAs(meta, { displayAsOverrides: { other: 'date-iso' } }, true)).toBe('date-ymd');
    expect(resolveExplorerDateDisplayAs(meta, null, false)).toBe('date-ymd');
    const prop = { id: 'prop_due', propertyType: 'date', propertyConfig: { displayAs: 'relative' } };
    expect(resolveExplorerDateDisplayAs(prop, {}, false)).toBe('relative');
    expect(resolveExplorerDateDisplayAs({ id: 'modified', render: 'date' }, null, true)).toBe('date-medium');
  });
});

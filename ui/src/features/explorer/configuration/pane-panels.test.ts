import { describe, expect, it, vi } from 'vitest';
import { PanePanels } from './pane-panels.svelte';

describe('PanePanels', () => {
  it('keeps at most one panel open, closes the search panel on opening, and prunes on every open and close', () => {
    const closeOtherPanels = vi.fn();
    const pruneEphemeralGroups = vi.fn();
    const p = new PanePanels({ closeOtherPanels, pruneEphemeralGroups });
    p.toggleSortFilterPanelOpen();
    expect([p.open, p.sortFilterSection]).toEqual(['sort-filter', 'sort']);
    p.openPropertiesView();
    expect([p.open, p.viewConfigurationPage, p.sortFilterOpen]).toEqual(['view', 'properties', false]);
    p.openConfigurePropertyView('prop1');
    expect([p.viewConfigurationPage, p.viewConfigurationProperty]).toEqual(['property', 'prop1']);
    p.backFromConfigurePropertyView();
    expect([p.viewConfigurationPage, p.viewConfigurationProperty]).toEqual(['properties', null]);
    p.toggleGeneralOptionsPanel();
    expect([p.open, p.viewConfigurationPage]).toEqual(['general-options', 'root']);
    p.toggleGeneralOptionsPanel();
    expect(p.open).toBeNull();
    expect(closeOtherPanels).toHaveBeenCalledTimes(4);
    expect(pruneEphemeralGroups.mock.calls.length).toBeGreaterThanOrEqual(5);
  });

  it('toggles Sort & filter by section, and closing resets the section', () => {
    const p = new PanePanels();
    p.toggleSortFilterPanel('filter');
    expect([p.open, p.sortFilterSection]).toEqual(['sort-filter', 'filter']);
    p.toggleSortFilterPanel('group');
    expect([p.open, p.sortFilterSection]).toEqual(['sort-filter', 'group']);
    p.toggleSortFilterPanel('group');
    expect([p.open, p.sortFilterSection]).toEqual([null, 'sort']);
    p.toggleViewConfigurationPanel();
    p.closeSortFilterPanel();
    expect(p.open).toBe('view');
    p.closeAll();
    expect(p.open).toBeNull();
  });
});

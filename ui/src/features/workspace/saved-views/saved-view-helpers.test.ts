import { describe, expect, it } from 'vitest';
import type { SavedWorkspaceView } from '$app_core/folder-presentation/saved-workspace-view';
import {
  GENERIC_VIEW_MODE_ICON,
  applyVisibleSavedViewReorder,
  getDisplayAsOverride,
  getViewOptionOverride,
  moveSavedViewAtIndex,
  orderSavedViewsByIds,
  resolveSavedViewIcon,
  savedViewIdsEqual,
  uniqueSuggestedSavedViewName,
  withDisplayAsOverride,
  withDisplayAsOverrideCleared,
  withSavedViewIdentity,
  withViewOptionOverride,
  withViewOptionOverridesCleared,
} from './saved-view-helpers';

const view: SavedWorkspaceView = { id: 'v', name: 'View', icon: 'mdi:star', viewMode: 'grid' };

describe('saved view identity and names', () => {
  it('patches name and icon, refusing a blank name', () => {
    expect(withSavedViewIdentity(view, '  New  ')).toEqual({ ...view, name: 'New' });
    expect(withSavedViewIdentity(view, '   ')).toBeNull();
    expect(withSavedViewIdentity(view, undefined, ' ')).toEqual({ id: 'v', name: 'View', viewMode: 'grid' });
    expect(withSavedViewIdentity(view, undefined, null)).not.toHaveProperty('icon');
    expect(withSavedViewIdentity(view, undefined, ' mdi:home ')).toMatchObject({ icon: 'mdi:home' });
  });

  it('resolves the icon from the view, its mode or the generic one', () => {
    const modes = (m: string) => (m === 'grid' ? 'mode:grid' : undefined);
    expect(resolveSavedViewIcon(view, modes)).toBe('mdi:star');
    expect(resolveSavedViewIcon({ icon: '  ', viewMode: 'grid' }, modes)).toBe('mode:grid');
    expect(resolveSavedViewIcon({ viewMode: 'boards' }, modes)).toBe(GENERIC_VIEW_MODE_ICON);
  });

  it.each([
    ['Grid', ['Grid', 'Grid 2'], 'Grid 3'],
    [' Grid ', [' Grid', 'Grid 3 '], 'Grid 2'],
    ['Grid', ['grid'], 'Grid'],
    ['Table', [], 'Table'],
  ])('suggests a free name for %j among %j', (base, names, expected) => {
    expect(uniqueSuggestedSavedViewName(base, names)).toBe(expected);
  });
});

describe('sparse overrides', () => {
  it('sets and clears view option overrides, dropping empty levels', () => {
    const a = withViewOptionOverride(view, 'grid', 'size', 3);
    const b = withViewOptionOverride(a, 'grid', 'gap', 1);
    expect(getViewOptionOverride(b, 'grid', 'size')).toBe(3);
    expect(getViewOptionOverride(b, 'list', 'size')).toBeUndefined();
    expect(withViewOptionOverridesCleared(b, 'grid', 'size').viewOptionOverrides).toEqual({ grid: { gap: 1 } });
    expect(withViewOptionOverridesCleared(withViewOptionOverridesCleared(b, 'grid', 'size'), 'grid', 'gap')).not.toHaveProperty(
      'viewOptionOverrides',
    );
    expect(withViewOptionOverridesCleared(b, 'grid')).not.toHaveProperty('viewOptionOverrides');
    expect(view).not.toHaveProperty('viewOptionOverrides');
  });

  it('sets and clears display-as overrides', () => {
    const a = withDisplayAsOverride(withDisplayAsOverride(view, 'modified', 'date-iso'), 'prop_due', 'relative');
    expect(getDisplayAsOverride(a, 'modified')).toBe('date-iso');
    expect(getDisplayAsOverride(a, 'toString')).toBeUndefined();
    expect(withDisplayAsOverrideCleared(a, 'modified').displayAsOverrides).toEqual({ prop_due: 'relative' });
    expect(withDisplayAsOverrideCleared(withDisplayAsOverrideCleared(a, 'modified'), 'prop_due')).not.toHaveProperty('displayAsOverrides');
  });
});

describe('reorder helpers', () => {
  it('moves, compares and reorders visible views around hidden ones', () => {
    expect(moveSavedViewAtIndex(['a', 'b', 'c'], 0, 2)).toEqual(['b', 'c', 'a']);
    expect(moveSavedViewAtIndex(['a', 'b'], 0, 5)).toEqual(['a', 'b']);
    expect(savedViewIdsEqual(['a', 'b'], ['a', 'b'])).toBe(true);
    expect(savedViewIdsEqual(['a', 'b'], ['b', 'a'])).toBe(false);
    // h is hidden and keeps its slot.
    expect(applyVisibleSavedViewReorder(['a', 'h', 'b', 'c'], ['a', 'b', 'c'], ['c', 'a', 'b'])).toEqual(['c', 'h', 'a', 'b']);
    const views = [{ id: 'a' }, { id: 'b' }];
    expect(orderSavedViewsByIds(views, ['b', 'a'])).toEqual([{ id: 'b' }, { id: 'a' }]);
    expect(orderSavedViewsByIds(views, ['b'])).toBeUndefined();
    expect(orderSavedViewsByIds(views, ['b', 'b'])).toBeUndefined();
    expect(orderSavedViewsByIds(views, ['b', 'x'])).toBeUndefined();
  });
});

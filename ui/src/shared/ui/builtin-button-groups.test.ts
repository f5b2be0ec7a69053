import { describe, expect, it, vi } from 'vitest';
import {
  getBuiltinButtonGroupIcon,
  getBuiltinButtonGroupLabel,
  getViewModeButtonGroupActions,
  toIconOnlyButtonGroupItems,
} from './builtin-button-groups';

describe('view-mode button group', () => {
  it('has no actions without a pane', () => {
    expect(getViewModeButtonGroupActions(null)).toEqual([]);
    expect(getBuiltinButtonGroupLabel('view-mode')).toBe('View mode');
    expect(getBuiltinButtonGroupIcon('view-mode')).toBe('ostrelan-mono:view-grid');
  });

  it('offers the available views with their state and runs their command', () => {
    const run = vi.fn();
    const pane = { id: 'p' };
    const actions = getViewModeButtonGroupActions(pane, {
      views: () => [
        { id: 'details', name: 'Details', icon: 'i:d' },
        { id: 'grid', name: 'Grid' },
        { id: 'gone', name: 'Gone' },
      ],
      viewMode: () => 'grid',
      toolbarItem: (id) =>
        id === 'core.view.gone'
          ? undefined
          : { run, disabled: id === 'core.view.details', tooltip: id === 'core.view.grid' ? 'Grid view' : undefined },
    });
    expect(actions.map((a) => [a.id, a.active, a.disabled, a.title])).toEqual([
      ['details', false, true, 'Details'],
      ['grid', true, false, 'Grid view'],
    ]);
    const items = toIconOnlyButtonGroupItems(actions);
    expect(items[1]).toMatchObject({ id: 'grid', iconOnly: true, 'aria-pressed': true, 'aria-label': 'Grid' });
    items[1].onclick!(new MouseEvent('click'));
    expect(run).toHaveBeenCalled();
  });
});

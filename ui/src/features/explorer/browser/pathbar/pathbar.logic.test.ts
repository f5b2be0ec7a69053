import { describe, expect, it } from 'vitest';
import {
  buildRuntimePathBarConfig,
  normalizeCustomLabel,
  parsePathBarConfigV3,
  pathBarCommandMiddleClickTarget,
  pathBarSubToolbarSnapshotField,
  removePathBarItem,
  resolvePathBarAlternateKey,
  resolvePersistedPathBarSubToolbar,
  swapPathBarItemsAtAlternate,
  withAlternateMenuItems,
  type PathBarConfigV3,
} from '$app_core/toolbar/pathbar-config.logic';
import {
  computePathBarOverflow,
  describeOverflowItems,
  recordMeasurement,
  type MeasuredWidths,
  type OverflowItem,
} from './pathbar-overflow.logic';

describe('path bar layout normalisation', () => {
  it.each([
    ['not an object', 'x'],
    ['an older version', { version: 2, items: [{ type: 'separator' }], customGroups: [] }],
    ['null', null],
  ])('%s gives the empty default', (_what, raw) => {
    expect(parsePathBarConfigV3(raw)).toEqual({ version: 3, items: [], customGroups: [] });
  });

  it('drops fixtures, duplicates and a dropdown left without commands', () => {
    const raw = {
      version: 3,
      items: [
        { type: 'command', commandId: 'core.nav.back' },
        { type: 'command', commandId: 'core.search' },
        { type: 'command', commandId: 'core.search' },
        { type: 'customDropdown', groupId: 'g1' },
      ],
      customGroups: [{ id: 'g1', type: 'dropdown', label: 'G', icon: 'i', commands: ['core.nav.up'] }],
    };
    expect(parsePathBarConfigV3(raw)).toEqual({ version: 3, items: [{ type: 'command', commandId: 'core.search' }], customGroups: [] });
  });

  it('keeps the view-mode group once, filters groups, and drops unknown kinds and orphan groups', () => {
    const raw = {
      version: 3,
      items: [
        { type: 'breadcrumb' },
        { type: 'command', commandId: 'core.file.new', config: { showLabel: true, customLabel: 'New' } },
        { type: 'separator' },
        { type: 'customDropdown', groupId: 'g1' },
        { type: 'builtinButtonGroup', preset: 'viewMode' },
        { type: 'builtinButtonGroup', preset: 'viewMode' },
        { type: 'builtinButtonGroup', preset: 'other' },
        { type: 'spacer' },
        { type: 'mystery' },
      ],
      customGroups: [
        { id: 'g1', type: 'dropdown', label: 'G', icon: 'i', commands: ['core.file.new', 'core.settings.open', 'core.clipboard.copy'] },
        { id: 'unused', type: 'dropdown', label: 'U', icon: 'i', commands: ['core.tab.new'] },
      ],
    };
    const out = parsePathBarConfigV3(raw);
    expect(out.items.map((i) => i.type)).toEqual(['command', 'separator', 'customDropdown', 'builtinButtonGroup', 'spacer']);
    expect(out.customGroups).toEqual([{ id: 'g1', type: 'dropdown', label: 'G', icon: 'i', commands: ['core.clipboard.copy'] }]);
    // A view-mode command after the group is a second use of the same control.
    const again = parsePathBarConfigV3({
      version: 3,
      items: [
        { type: 'builtinButtonGroup', preset: 'viewMode' },
        { type: 'command', commandId: 'core.view.mode' },
      ],
      customGroups: [],
    });
    expect(again.items).toEqual([{ type: 'builtinButtonGroup', preset: 'viewMode' }]);
  });

  it('puts back, forward, up and the breadcrumb before the stored zone; removing a dropdown drops its group', () => {
    const stored: PathBarConfigV3 = {
      version: 3,
      items: [{ type: 'customDropdown', groupId: 'g' }, { type: 'spacer' }],
      customGroups: [{ id: 'g', type: 'dropdown', label: 'G', icon: 'i', commands: ['a'] }],
    };
    const runtime = buildRuntimePathBarConfig(stored);
    expect(runtime.items.slice(0, 4)).toEqual([
      { type: 'command', commandId: 'core.nav.back' },
      { type: 'command', commandId: 'core.nav.forward' },
      { type: 'command', commandId: 'core.nav.up' },
      { type: 'breadcrumb' },
    ]);
    expect(removePathBarItem(stored, 0)).toEqual({ version: 3, items: [{ type: 'spacer' }], customGroups: [] });
  });
});

describe('view-mode alternates', () => {
  it.each([
    [{ type: 'command', commandId: 'core.view.mode' }, 'builtin:viewMode'],
    [{ type: 'builtinButtonGroup', preset: 'viewMode' }, 'command:core.view.mode'],
    [{ type: 'command', commandId: 'core.search' }, null],
    [{ type: 'command', commandId: 'core.view.mode', alternate: 'command:nonsense' }, null],
  ] as const)('%j has the alternate %s', (entry, key) => {
    expect(resolvePathBarAlternateKey(entry as never)).toBe(key);
  });

  it('swaps in place both ways and refuses an entry without one', () => {
    const config: PathBarConfigV3 = {
      version: 3,
      items: [{ type: 'separator' }, { type: 'command', commandId: 'core.view.mode' }],
      customGroups: [],
    };
    const group = swapPathBarItemsAtAlternate(config, 1)!;
    expect(group.items[1]).toEqual({ type: 'builtinButtonGroup', preset: 'viewMode', alternate: 'command:core.view.mode' });
    const back = swapPathBarItemsAtAlternate(group, 1)!;
    expect(back.items[1]).toEqual({
      type: 'command',
      commandId: 'core.view.mode',
      alternate: 'builtin:viewMode',
      config: { showLabel: false },
    });
    expect(swapPathBarItemsAtAlternate(config, 0)).toBeNull();
    expect(swapPathBarItemsAtAlternate(config, 5)).toBeNull();
  });

  it('puts "Show as" before the last separator', () => {
    const rows = [{ type: 'action', id: 'edit' }, { type: 'separator' }, { type: 'action', id: 'remove' }];
    const out = withAlternateMenuItems(rows, 'builtin:viewMode', () => {});
    expect(out.map((r) => ('label' in r ? r.label : ((r as { id?: string }).id ?? r.type)))).toEqual([
      'edit',
      'Show as group',
      'separator',
      'remove',
    ]);
    expect(withAlternateMenuItems(rows, null, () => {})).toEqual(rows);
  });

  it.each([
    ['', 'New Folder', null],
    ['  New Folder ', 'New Folder', null],
    [' Make ', 'New Folder', 'Make'],
  ])('custom label %j over %j is stored as %j', (value, def, stored) => {
    expect(normalizeCustomLabel(value, def)).toBe(stored);
  });
});

describe('sub-toolbar persistence and middle click', () => {
  const stored: PathBarConfigV3 = {
    version: 3,
    items: [
      { type: 'command', commandId: 'x.tool' },
      { type: 'command', commandId: 'core.view.sortFilter' },
    ],
    customGroups: [],
  };
  it.each([
    [undefined, { id: null, touched: false }],
    [null, { id: null, touched: true }],
    ['core.view.sortFilter', { id: null, touched: true }],
    ['core.search', { id: null, touched: true }],
    ['x.tool', { id: 'x.tool', touched: true }],
    ['not.in.bar', { id: null, touched: true }],
  ])('a saved value %j restores as %j', (value, expected) => {
    expect(resolvePersistedPathBarSubToolbar(value, stored)).toEqual(expected);
  });

  it('writes the snapshot field only once touched', () => {
    expect(pathBarSubToolbarSnapshotField(null, false)).toEqual({});
    expect(pathBarSubToolbarSnapshotField(null, true)).toEqual({ activeSubToolbarId: null });
    expect(pathBarSubToolbarSnapshotField('x', true)).toEqual({ activeSubToolbarId: 'x' });
  });

  it('opens back’s previous entry and up’s parent; other commands ignore it', () => {
    const nav = { currentPath: '/a/b', history: ['/x', '/a/b'], historyIndex: 1, canUp: true };
    const parent = (p: string) => p.slice(0, p.lastIndexOf('/')) || '/';
    expect(pathBarCommandMiddleClickTarget('core.nav.back', nav, parent)).toBe('/x');
    expect(pathBarCommandMiddleClickTarget('core.nav.up', nav, parent)).toBe('/a');
    expect(pathBarCommandMiddleClickTarget('core.nav.forward', nav, parent)).toBeNull();
    expect(pathBarCommandMiddleClickTarget('core.nav.back', { ...nav, historyIndex: 0 }, parent)).toBeNull();
  });
});

describe('path bar overflow', () => {
  // back, forward, up (32 each), the breadcrumb (300), a separator (8), a labelled command "new"
  // (priority 45, 90 wide), a labelled command "search" (priority 90, 100 wide), a view-mode group (58, 80).
  const items: OverflowItem[] = [
    { key: 'cmd:core.nav.back', kind: 'command', priority: 100, fullWidth: 32, collapsedWidth: 32, fixed: true, collapsible: true },
    { key: 'cmd:core.nav.forward', kind: 'command', priority: 99, fullWidth: 32, collapsedWidth: 32, fixed: true, collapsible: true },
    { key: 'cmd:core.nav.up', kind: 'command', priority: 98, fullWidth: 32, collapsedWidth: 32, fixed: true, collapsible: true },
    { key: 'breadcrumb', kind: 'breadcrumb', priority: 100, fullWidth: 300, collapsedWidth: 300, fixed: true, collapsible: false },
    { key: 'sep:4', kind: 'separator', priority: -1, fullWidth: 8, collapsedWidth: 8, fixed: false, collapsible: false },
    { key: 'cmd:new', kind: 'command', priority: 45, fullWidth: 90, collapsedWidth: 32, fixed: false, collapsible: true },
    { key: 'cmd:search', kind: 'command', priority: 90, fullWidth: 100, collapsedWidth: 32, fixed: false, collapsible: true },
    {
      key: 'builtin:viewMode:7',
      kind: 'builtinButtonGroup',
      priority: 58,
      fullWidth: 80,
      collapsedWidth: 80,
      fixed: false,
      collapsible: false,
    },
  ];
  const fixedKeys = ['cmd:core.nav.back', 'cmd:core.nav.forward', 'cmd:core.nav.up', 'breadcrumb'];
  // Widths: all expanded 674; without the separator 666; "new" collapsed 608; both collapsed 540.
  it.each([
    ['unknown width', 0, { hidden: [], collapsed: [], overflowed: [] }],
    ['everything fits', 674, { hidden: [], collapsed: [], overflowed: [] }],
    ['separators go first', 670, { hidden: ['sep:4'], collapsed: [], overflowed: [] }],
    ['then the lowest-priority label', 620, { hidden: ['sep:4'], collapsed: ['cmd:new'], overflowed: [] }],
    ['then the next label', 560, { hidden: ['sep:4'], collapsed: ['cmd:new', 'cmd:search'], overflowed: [] }],
    // The menu button costs 32 px, so moving the collapsed "new" alone is not enough: the group goes too.
    [
      'then items move out, lowest first',
      530,
      { hidden: ['sep:4'], collapsed: ['cmd:search'], overflowed: ['cmd:new', 'builtin:viewMode:7'] },
    ],
    [
      'far too narrow: only fixed items stay',
      100,
      { hidden: ['sep:4'], collapsed: [], overflowed: ['cmd:new', 'cmd:search', 'builtin:viewMode:7'] },
    ],
  ])('%s (%i px)', (_what, width, want) => {
    const out = computePathBarOverflow(items, width);
    const all = items.map((i) => i.key);
    expect(out.overflowed).toEqual(want.overflowed);
    expect(out.visible).toEqual(all.filter((k) => !want.hidden.includes(k) && !want.overflowed.includes(k)));
    // (Icon-only fixed buttons may be marked collapsed too; that changes nothing of their width.)
    expect(
      Object.entries(out.states)
        .filter(([k, s]) => s === 'collapsed' && !fixedKeys.includes(k))
        .map(([k]) => k),
    ).toEqual(want.collapsed);
    for (const k of fixedKeys) expect(out.visible).toContain(k);
  });

  it('ties in priority go in layout order', () => {
    const same: OverflowItem[] = ['a', 'b', 'c'].map((key) => ({
      key,
      kind: 'command',
      priority: 5,
      fullWidth: 50,
      collapsedWidth: 50,
      fixed: false,
      collapsible: false,
    }));
    expect(computePathBarOverflow(same, 100).overflowed).toEqual(['a', 'b']);
  });

  it('describes items from measurements, placements and kinds', () => {
    const measured = new Map<string, MeasuredWidths>();
    expect(recordMeasurement(measured, 'cmd:core.search', 87.4, 'expanded')).toBe(true);
    expect(recordMeasurement(measured, 'cmd:core.search', 32, 'collapsed')).toBe(true);
    expect(recordMeasurement(measured, 'cmd:core.search', 32, 'collapsed')).toBe(false);
    const described = describeOverflowItems(
      [
        { type: 'command', commandId: 'core.nav.back' },
        { type: 'breadcrumb' },
        { type: 'command', commandId: 'core.search' },
        { type: 'customDropdown', groupId: 'g' },
        { type: 'spacer' },
        { type: 'separator' },
        { type: 'builtinButtonGroup', preset: 'viewMode' },
        { type: 'command', commandId: 'x.pinned' },
      ],
      measured,
      (id) =>
        id === 'core.search' ? { priority: 90, hasIcon: true } : id === 'x.pinned' ? { fixed: true, hasIcon: false } : { hasIcon: true },
    );
    expect(described.map((d) => [d.key, d.priority, d.fullWidth, d.collapsedWidth, d.fixed, d.collapsible])).toEqual([
      ['cmd:core.nav.back', 0, 32, 32, true, true],
      ['breadcrumb', 100, 300, 300, true, false],
      ['cmd:core.search', 90, 87, 32, false, true],
      ['dropdown:g', 10, 32, 32, false, true],
      ['spacer:4', 0, 32, 32, false, false],
      ['sep:5', -1, 32, 32, false, false],
      ['builtin:viewMode:6', 58, 32, 32, false, false],
      ['cmd:x.pinned', 0, 32, 32, true, false],
    ]);
  });
});

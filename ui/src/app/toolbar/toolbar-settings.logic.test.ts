import { describe, expect, it } from 'vitest';
import type { PathBarConfigV3 } from '$app_core/toolbar/pathbar-config.logic';
import { parsePathBarConfigV3 } from '$app_core/toolbar/pathbar-config.logic';
import {
  addCommandToGroup,
  paletteSections,
  receiveFromPalette,
  removeZoneItem,
  reorderZone,
  usedCommandIds,
  type PaletteCommand,
} from './toolbar-settings.logic';

const empty = (): PathBarConfigV3 => ({ version: 3, items: [], customGroups: [] });

const commands: PaletteCommand[] = [
  { id: 'core.nav.back', label: 'Go Back', category: 'Navigation' },
  { id: 'core.settings.open', label: 'Settings', category: 'App' },
  { id: 'core.view.sortFilter', label: 'Sort & filter', category: 'View' },
  { id: 'core.view.mode', label: 'View Mode', category: 'View' },
  { id: 'core.search', label: 'Search', description: 'Find files', category: 'Search' },
  { id: 'core.file.new', label: 'New', category: 'File' },
  { id: 'x.plugin', label: 'Plugin thing' },
];

describe('path bar settings edits', () => {
  it('a dropped Dropdown makes a "New Dropdown" group; removing its entry removes the group', () => {
    const r = receiveFromPalette(empty(), { kind: 'dropdown' }, 0, () => 'abc')!;
    expect(r.config.customGroups).toEqual([
      { type: 'dropdown', id: 'dropdown-abc', label: 'New Dropdown', icon: 'ostrelan-mono:chevron-down', commands: [] },
    ]);
    expect(r.config.items).toEqual([{ type: 'customDropdown', groupId: 'dropdown-abc' }]);
    expect(removeZoneItem(r.config, 0)).toEqual(empty());
  });

  it('a command in a group is used: the palette hides it and neither the zone nor another group takes it', () => {
    let config = receiveFromPalette(empty(), { kind: 'dropdown' }, 0, () => 'g1')!.config;
    config = receiveFromPalette(config, { kind: 'dropdown' }, 1, () => 'g2')!.config;
    config = addCommandToGroup(config, 'dropdown-g1', 'core.search', 0)!;
    expect(usedCommandIds(config).has('core.search')).toBe(true);
    expect(receiveFromPalette(config, { kind: 'command', commandId: 'core.search' }, 0, () => 'x')).toBeNull();
    expect(addCommandToGroup(config, 'dropdown-g2', 'core.search', 0)).toBeNull();
    const ids = paletteSections(commands, config, '').sections.flatMap((s) => s.commands.map((c) => c.id));
    expect(ids).not.toContain('core.search');
    // The bar leaves the still empty dropdown out; the editor keeps it to be filled.
    expect(parsePathBarConfigV3(config).customGroups.map((g) => g.id)).toEqual(['dropdown-g1']);
    expect(parsePathBarConfigV3(config, { keepEmptyGroups: true })).toEqual(config);
  });

  it('the view-mode group counts as using "core.view.mode"', () => {
    const config: PathBarConfigV3 = { version: 3, items: [{ type: 'builtinButtonGroup', preset: 'viewMode' }], customGroups: [] };
    const ids = paletteSections(commands, config, '').sections.flatMap((s) => s.commands.map((c) => c.id));
    expect(ids).not.toContain('core.view.mode');
  });

  it('the palette leaves out fixtures, shell chrome and retired commands, sorts sections with Other last, and searches', () => {
    const all = paletteSections(commands, empty(), '');
    expect(all.total).toBe(4);
    expect(all.sections.map((s) => s.category)).toEqual(['File', 'Search', 'View', 'Other']);
    expect(paletteSections(commands, empty(), 'FIND').sections.flatMap((s) => s.commands.map((c) => c.id))).toEqual(['core.search']);
    expect(paletteSections(commands, empty(), 'x.plug').sections.flatMap((s) => s.commands.map((c) => c.id))).toEqual(['x.plugin']);
  });

  it('reordering moves an item and keeps its group', () => {
    let config = receiveFromPalette(empty(), { kind: 'separator' }, 0, () => '')!.config;
    config = receiveFromPalette(config, { kind: 'dropdown' }, 1, () => 'g')!.config;
    config = receiveFromPalette(config, { kind: 'command', commandId: 'core.file.new' }, 2, () => '')!.config;
    const moved = reorderZone(config, 2, 0);
    expect(moved.items.map((i) => i.type)).toEqual(['command', 'separator', 'customDropdown']);
    expect(moved.customGroups).toHaveLength(1);
  });
});

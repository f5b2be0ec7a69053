import { describe, expect, it, vi } from 'vitest';
import { CommandManager, TOOLBAR_FALLBACK_ICON } from './command-manager.svelte';
import { ShortcutManager } from '../shortcuts/shortcut-manager.svelte';
import type { Command, CommandPane } from './types';

const noStorage = { load: async () => null, save: async () => {} };
const pane: CommandPane = { id: 'p1', navigation: { currentPath: '/d' }, sortedFiles: [], selectedPaths: new Set() };

function setup(commands: Command[]) {
  const manager = new CommandManager({
    shortcuts: new ShortcutManager({ platform: 'linux', storage: noStorage }),
    host: { focusedPane: () => pane, lastUsedPane: () => null, hiddenContextMenuEntryKeys: () => [] },
  });
  manager.registerProvider({ type: 'command', id: 'p', name: 'P', commands });
  return manager;
}

const cmd = (id: string, extra: Partial<Command> = {}): Command => ({ id, label: id, action: vi.fn(), ...extra });

describe('commands as toolbar items', () => {
  it.each([
    [
      'a placement icon function',
      { icon: 'cmd', presentation: () => ({ icon: 'pres' }), defaultPlacements: [{ area: 'toolbar' as const, icon: () => 'dyn' }] },
      'dyn',
    ],
    [
      'a placement icon',
      { icon: 'cmd', presentation: () => ({ icon: 'pres' }), defaultPlacements: [{ area: 'toolbar' as const, icon: 'place' }] },
      'place',
    ],
    ['the presentation', { icon: 'cmd', presentation: () => ({ icon: 'pres' }) }, 'pres'],
    ['the command', { icon: 'cmd' }, 'cmd'],
    ['nothing', {}, TOOLBAR_FALLBACK_ICON],
  ])('takes the icon from %s', (_what, extra, icon) => {
    const manager = setup([cmd('x', extra as Partial<Command>)]);
    expect(manager.getCommandAsToolbarItem('x', pane)?.icon).toBe(icon);
  });

  it('gives availability, disabled and active for a pane; children too; nothing for an unknown id', async () => {
    const child = cmd('child', { when: () => false });
    const parent = cmd('parent', {
      disabled: () => true,
      children: [child],
      presentation: () => ({ label: 'Shown' }),
      defaultPlacements: [{ area: 'toolbar', priority: 5, active: (ctx) => ctx.currentPath === '/d' }],
    });
    const manager = setup([parent]);
    const item = manager.getCommandAsToolbarItem('parent', pane)!;
    expect([item.command.label, item.isAvailable, item.isDisabled, item.isActive, item.placement.priority]).toEqual([
      'Shown',
      true,
      true,
      true,
      5,
    ]);
    const c = manager.getCommandAsToolbarItem('child', pane)!;
    expect([c.isAvailable, c.isDisabled, c.placement]).toEqual([false, true, { area: 'toolbar', priority: 0 }]);
    expect(manager.getCommandAsToolbarItem('missing', pane)).toBeUndefined();
    const run = cmd('run', { defaultPlacements: [{ area: 'toolbar' }] });
    const m2 = setup([run]);
    expect(await m2.getCommandAsToolbarItem('run', pane)!.execute()).toBe(true);
    expect(run.action).toHaveBeenCalledOnce();
  });

  it('lists the default toolbar by priority (ties in registration order), or in the saved order', () => {
    const manager = setup([
      cmd('low', { defaultPlacements: [{ area: 'toolbar', priority: 1 }] }),
      cmd('none'),
      cmd('high', { defaultPlacements: [{ area: 'toolbar', priority: 9 }] }),
      cmd('tie', { defaultPlacements: [{ area: 'toolbar', priority: 1 }] }),
    ]);
    const ids = (items: { command: Command }[]) => items.map((i) => i.command.id);
    expect(ids(manager.getToolbarCommands(pane))).toEqual(['high', 'low', 'tie']);
    expect(ids(manager.getToolbarCommands(pane, { hiddenToolbarCommands: ['high'] }))).toEqual(['low', 'tie']);
    expect(
      ids(manager.getToolbarCommands(pane, { toolbarCommandOrder: ['tie', 'none', 'gone', 'high'], hiddenToolbarCommands: ['high'] })),
    ).toEqual(['tie']);
    expect(ids(manager.getAvailableToolbarCommands(['high']))).toEqual(['low', 'tie']);
  });
});

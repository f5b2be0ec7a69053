import { describe, expect, it, vi } from 'vitest';
import { builtinCommandProviders, type ShellCommandHost, type ShellTabGroup } from './shell-commands';
import type { Command, CommandContext } from '$app_core/commands/types';

function host(over: Partial<ShellCommandHost> & { group?: ShellTabGroup | null; active?: string | null } = {}) {
  let zoom = 1;
  const h: ShellCommandHost = {
    activeTabId: () => (over.active !== undefined ? over.active : (over.group?.activeTabId ?? null)),
    activeGroup: () => over.group ?? null,
    canSplitGroup: () => true,
    createTab: vi.fn(),
    requestCloseTab: vi.fn(),
    duplicateTab: vi.fn(),
    switchToTab: vi.fn(),
    moveCenterTabToNewGroup: vi.fn(),
    dockCollapsed: () => false,
    dockEmpty: () => false,
    addDockModule: vi.fn(),
    toggleDock: vi.fn(),
    zoom: () => zoom,
    setZoom: vi.fn((z: number) => void (zoom = Math.min(3, Math.max(0.5, z)))),
    showHiddenFiles: () => false,
    setShowHiddenFiles: vi.fn(),
    showParentDirectory: () => true,
    setShowParentDirectory: vi.fn(),
    reloadPage: vi.fn(),
    openHelp: vi.fn(),
    isDevelopment: () => false,
    currentFolder: () => null,
    openSearchPanel: vi.fn(),
    closeSearchPanel: () => false,
    ...over,
  };
  return h;
}

const ctx = {} as CommandContext;
function find(h: ShellCommandHost, id: string): Command {
  for (const p of builtinCommandProviders(h)) for (const c of p.commands) if (c.id === id) return c;
  throw new Error(`no ${id}`);
}

describe('the built-in providers', () => {
  it('come in registration order; the author provider only in development builds', () => {
    const ids = builtinCommandProviders(host()).map((p) => p.id);
    expect(ids).toEqual([
      'korvel.commands.tabs',
      'korvel.commands.panels',
      'korvel.commands.navigation',
      'korvel.commands.view',
      'korvel.commands.selection',
      'korvel.commands.sortFilter',
      'korvel.commands.viewConfiguration',
      'korvel.commands.generalOptions',
      'korvel.commands.window',
      'korvel.commands.search',
      'korvel.commands.settings',
      'korvel.commands.help',
      'korvel.commands.archive',
      'korvel.commands.debug',
      'korvel.commands.commandBar',
    ]);
    expect(builtinCommandProviders(host({ isDevelopment: () => true })).map((p) => p.id)).toContain('korvel.commands.author');
  });

  it('offer Open Content Author where the native half answers the author tools', () => {
    let available = false;
    const h = host({ authoringAvailable: () => available });
    expect(builtinCommandProviders(h).map((p) => p.id)).toContain('korvel.commands.author');
    const open = find(h, 'korvel.author.open');
    const ctx = {} as Parameters<NonNullable<typeof open.when>>[0];
    expect(open.when!(ctx)).toBe(false);
    available = true;
    expect(open.when!(ctx)).toBe(true);
  });

  it('bind the factory keys for this platform', () => {
    const h = host();
    const keys = (id: string) => find(h, id).shortcut?.defaults;
    expect(keys('core.tab.switch.9')).toEqual(['CmdOrCtrl+9']);
    expect(keys('core.settings.toggleHiddenFiles')).toEqual([{ mac: 'Cmd+Shift+.', default: 'Ctrl+H' }]);
    expect(find(h, 'core.tab.move-to-new-group.below').shortcut).toEqual({ defaults: ['CmdOrCtrl+Alt+Shift+ArrowDown'], priority: 50 });
    expect(find(h, 'core.window.zoom-in').defaultPlacements).toEqual([]);
  });
});

describe('tab commands', () => {
  it('next and previous wrap around the active group; one tab does nothing', () => {
    const group = { id: 'g', tabIds: ['a', 'b', 'c'], activeTabId: 'c' };
    const h = host({ group });
    find(h, 'core.tab.next').action(ctx);
    expect(h.switchToTab).toHaveBeenLastCalledWith('a');
    group.activeTabId = 'a';
    find(h, 'core.tab.previous').action(ctx);
    expect(h.switchToTab).toHaveBeenLastCalledWith('c');
    const single = host({ group: { id: 'g', tabIds: ['a'], activeTabId: 'a' } });
    find(single, 'core.tab.next').action(ctx);
    expect(single.switchToTab).not.toHaveBeenCalled();
  });

  it('switching to tab 5 of three does nothing; to tab 2 activates it', () => {
    const h = host({ group: { id: 'g', tabIds: ['a', 'b', 'c'], activeTabId: 'a' } });
    find(h, 'core.tab.switch.5').action(ctx);
    expect(h.switchToTab).not.toHaveBeenCalled();
    find(h, 'core.tab.switch.2').action(ctx);
    expect(h.switchToTab).toHaveBeenCalledWith('b');
  });

  it('moving to a new group is disabled with one tab in the group or when it cannot split', () => {
    const one = host({ group: { id: 'g', tabIds: ['a'], activeTabId: 'a' } });
    expect(find(one, 'core.tab.move-to-new-group.left').disabled!(ctx)).toBe(true);
    const two = host({ group: { id: 'g', tabIds: ['a', 'b'], activeTabId: 'a' } });
    expect(find(two, 'core.tab.move-to-new-group.left').disabled!(ctx)).toBe(false);
    find(two, 'core.tab.move-to-new-group.left').action(ctx);
    expect(two.moveCenterTabToNewGroup).toHaveBeenCalledWith('a', 'g', 'left');
    const full = host({ group: { id: 'g', tabIds: ['a', 'b'], activeTabId: 'a' }, canSplitGroup: () => false });
    expect(find(full, 'core.tab.move-to-new-group.above').disabled!(ctx)).toBe(true);
    expect(find(host({ group: null, active: null }), 'core.tab.move-to-new-group.right').disabled!(ctx)).toBe(true);
  });

  it('close asks to close the active tab only when there is one', async () => {
    const none = host({ active: null });
    await find(none, 'core.tab.close').action(ctx);
    expect(none.requestCloseTab).not.toHaveBeenCalled();
    const one = host({ active: 't1' });
    await find(one, 'core.tab.close').action(ctx);
    expect(one.requestCloseTab).toHaveBeenCalledWith('t1');
  });
});

describe('dock, window and settings commands', () => {
  it('toggling an empty collapsed bottom dock first puts a terminal in it', () => {
    const h = host({ dockCollapsed: () => true, dockEmpty: () => true });
    find(h, 'core.panel.bottom.toggle').action(ctx);
    expect(h.addDockModule).toHaveBeenCalledWith('bottom', 'terminal');
    expect(h.toggleDock).toHaveBeenCalledWith('bottom');
    // When adding the terminal opened the dock, it stays open.
    let collapsed = true;
    const opens = host({ dockCollapsed: () => collapsed, dockEmpty: () => true, addDockModule: vi.fn(() => void (collapsed = false)) });
    find(opens, 'core.panel.bottom.toggle').action(ctx);
    expect(opens.addDockModule).toHaveBeenCalledWith('bottom', 'terminal');
    expect(opens.toggleDock).not.toHaveBeenCalled();
    const left = host({ dockCollapsed: () => true, dockEmpty: () => true });
    find(left, 'core.panel.left.toggle').action(ctx);
    expect(left.addDockModule).not.toHaveBeenCalled();
  });

  it('zooms by steps of 1.1 within the clamp', () => {
    const h = host();
    for (let i = 0; i < 3; i++) find(h, 'core.window.zoom-in').action(ctx);
    expect(h.zoom()).toBeCloseTo(1.331, 10);
    find(h, 'core.window.zoom-reset').action(ctx);
    for (let i = 0; i < 20; i++) find(h, 'core.window.zoom-out').action(ctx);
    expect(h.zoom()).toBe(0.5);
  });

  it('inverts the hidden-files and parent-folder preferences', () => {
    const h = host();
    find(h, 'core.settings.toggleHiddenFiles').action(ctx);
    find(h, 'core.settings.toggleParentDirectory').action(ctx);
    expect(h.setShowHiddenFiles).toHaveBeenCalledWith(true);
    expect(h.setShowParentDirectory).toHaveBeenCalledWith(false);
  });

  it('debug file needs exactly one selected entry that is not the parent entry', () => {
    const when = find(host(), 'korvel.debug.file').when!;
    const sel = (files: Array<{ name: string; isDir?: boolean }>) =>
      ({ selectedFiles: files.map((f) => ({ path: `/${f.name}`, ...f })) }) as unknown as CommandContext;
    expect(when(sel([{ name: 'a' }]))).toBe(true);
    expect(when(sel([{ name: '..', isDir: true }]))).toBe(false);
    expect(when(sel([{ name: 'a' }, { name: 'b' }]))).toBe(false);
  });
});

describe('icons', () => {
  it('name glyphs of the kit registry', async () => {
    const { SystemIcons, fileIcon } = await import('ostrelan-ui/icons');
    const h = host();
    expect(find(h, 'core.panel.left.toggle').icon).toBe(SystemIcons.panelLeft);
    expect(find(h, 'core.tab.move-to-new-group.left').icon).toBe(SystemIcons.splitVertical);
    expect(find(h, 'korvel.debug.file').icon).toBe(SystemIcons.fileCog);
    expect(find(h, 'core.help.open').icon).toBe(SystemIcons.help);
    expect(find(h, 'core.commandBar.open').icon).toBe(fileIcon('script.sh'));
  });
});

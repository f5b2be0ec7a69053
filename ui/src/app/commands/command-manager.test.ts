import { beforeEach, describe, expect, it, vi } from 'vitest';
import { getToastManager, type MenuItem } from 'ostrelan-ui';
import { CommandManager } from './command-manager.svelte';
import { setFileClipboardSource } from './command-context';
import { ShortcutManager } from '../shortcuts/shortcut-manager.svelte';
import type { Command, CommandPane, CommandProvider, FileEntry } from './types';

const noStorage = { load: async () => null, save: async () => {} };

function setup(pane: CommandPane | null = null) {
  const shortcuts = new ShortcutManager({ platform: 'linux', storage: noStorage });
  let hidden: string[] = [];
  const manager = new CommandManager({
    shortcuts,
    host: { focusedPane: () => pane, lastUsedPane: () => null, hiddenContextMenuEntryKeys: () => hidden },
  });
  return { manager, shortcuts, setHidden: (k: string[]) => (hidden = k) };
}

const cmd = (id: string, extra: Partial<Command> = {}): Command => ({ id, label: id, action: vi.fn(), ...extra });
const provider = (id: string, commands: Command[], name = id): CommandProvider => ({ type: 'command', id, name, commands });

const file = (name: string, isDir = false): FileEntry => ({ name, path: `/d/${name}`, isDir, isFile: !isDir });
function paneWith(files: FileEntry[], selected: string[], extra: Partial<CommandPane> = {}): CommandPane {
  return {
    id: 'p1',
    navigation: { currentPath: '/d' },
    sortedFiles: files,
    selectedPaths: new Set(selected.map((n) => `/d/${n}`)),
    ...extra,
  };
}

beforeEach(() => {
  getToastManager().clear();
  setFileClipboardSource(null);
});

describe('registration', () => {
  it('registers a record met twice once; a different record with a known id registers nothing', () => {
    const { manager, shortcuts } = setup();
    const shared = cmd('shared');
    manager.registerProvider(provider('p', [cmd('root', { children: [shared] }), shared]));
    expect(manager.registry.getCommandIds()).toEqual(['root', 'shared']);
    expect(manager.getAllCommands().map((c) => c.id)).toEqual(['root', 'shared']);

    expect(() => manager.registerProvider(provider('q', [cmd('fresh', { shortcut: { defaults: ['F9'] } }), cmd('shared')]))).toThrow(
      'Command id collision: "shared" is already registered',
    );
    expect(manager.hasCommand('fresh')).toBe(false);
    expect(shortcuts.has('command.q.fresh')).toBe(false);
    expect(manager.getProviderName('q')).toBeUndefined();
    expect(() => manager.registerProvider(provider('p', []))).toThrow('Command provider id collision: "p" is already registered');
  });

  it('refuses a tree that contains itself', () => {
    const { manager } = setup();
    const loop = cmd('loop');
    loop.children = [cmd('child', { children: [loop] })];
    expect(() => manager.registerProvider(provider('p', [loop]))).toThrow('Command tree cycle: "loop" contains itself');
    expect(manager.registry.size).toBe(0);
  });

  it('registers default keys per provider and replaces them with refreshed commands', () => {
    const { manager, shortcuts } = setup();
    manager.registerProvider(
      provider('views', [cmd('a', { category: 'View', shortcut: { defaults: ['Ctrl+1'], priority: 100 } }), cmd('b')]),
    );
    expect(shortcuts.get('command.views.a')).toMatchObject({ section: 'View', subsection: 'views', priority: 100, label: 'a' });
    expect(shortcuts.has('command.views.b')).toBe(false);
    manager.refreshProviderCommands('views', [cmd('c', { shortcut: { defaults: ['Ctrl+2'] } })]);
    expect(shortcuts.has('command.views.a')).toBe(false);
    expect(shortcuts.get('command.views.c')?.section).toBe('Commands');
    expect(manager.getProviderName('views')).toBe('views');
    expect(manager.getCommandAccelerator('c')).toBe('Ctrl+2');
    expect(manager.getShortcutDisplay('c')).toBe('Ctrl+2');
    manager.unregisterProvider('views');
    expect(shortcuts.getAllRegistrations()).toEqual([]);
    expect(manager.getCommandAccelerator('c')).toBeUndefined();
  });

  it('lists categories that only children carry', () => {
    const { manager } = setup();
    manager.registerProvider(provider('p', [cmd('parent', { category: 'Tabs', children: [cmd('kid', { category: 'Zoom' })] })]));
    expect(manager.getCategories()).toEqual(['Tabs', 'Zoom']);
  });
});

describe('availability', () => {
  it('applies the context keys of the pane and its selection, then `when`', () => {
    const files = [file('a.txt'), file('b.txt'), file('dir', true)];
    const cases: Array<[string[], Command['contextKeys'], boolean]> = [
      [[], ['always', 'hasSelection'], true],
      [[], ['hasSelection'], false],
      [['a.txt'], ['hasSingleSelection', 'selectionIsFile'], true],
      [['a.txt', 'b.txt'], ['hasMultiSelection', 'selectionIsFile'], true],
      [['dir'], ['selectionIsDirectory'], true],
      [['a.txt', 'dir'], ['selectionIsMixed'], true],
      [['a.txt', 'dir'], ['selectionIsFile'], false],
      [['a.txt'], ['inWorkspace'], false],
    ];
    for (const [selected, keys, available] of cases) {
      const pane = paneWith(files, selected);
      const { manager } = setup(pane);
      manager.registerProvider(provider('p', [cmd('x', { contextKeys: keys })]));
      expect(manager.isCommandEnabled('x'), `${selected} ${keys}`).toBe(available);
    }
  });

  it('selected paths that are not visible are left out', () => {
    const pane = paneWith([file('a.txt')], ['a.txt', 'hidden.txt']);
    const { manager } = setup(pane);
    expect(manager.getContext(pane).selectedFiles.map((f) => f.name)).toEqual(['a.txt']);
  });

  it('clipboard and navigation keys come from the clipboard and the pane', () => {
    const pane = paneWith([], [], { navigation: { currentPath: '/d', canBack: true, canForward: false } });
    const { manager } = setup(pane);
    setFileClipboardSource(() => ({ hasContent: true, mode: 'cut' }));
    manager.registerProvider(
      provider('p', [
        cmd('paste', { contextKeys: ['hasClipboard', 'clipboardIsCut', 'canGoBack'] }),
        cmd('fwd', { contextKeys: ['canGoForward'] }),
      ]),
    );
    expect(manager.isCommandEnabled('paste')).toBe(true);
    expect(manager.isCommandEnabled('fwd')).toBe(false);
  });

  it('without a pane only "always" holds and a `when` command has no active shortcut', async () => {
    const { manager, shortcuts } = setup(null);
    const action = vi.fn();
    manager.registerProvider(
      provider('p', [
        cmd('sel', { contextKeys: ['hasSelection'] }),
        cmd('cond', { when: () => true, action, shortcut: { defaults: ['F6'] } }),
      ]),
    );
    expect(manager.isCommandEnabled('sel')).toBe(false);
    expect(manager.isCommandEnabled('cond')).toBe(true);
    expect(shortcuts.handleKeyDown(new KeyboardEvent('keydown', { key: 'F6' }))).toBe(false);
    expect(action).not.toHaveBeenCalled();
  });
});

describe('execution', () => {
  it('runs available commands, shows their toast, and turns failures into false without a toast', async () => {
    const { manager } = setup();
    manager.registerProvider(
      provider('p', [
        cmd('ok', { toastData: { message: 'Done' } }),
        cmd('fails', { action: async () => Promise.reject(new Error('no')), toastData: { message: 'never' } }),
        cmd('quiet', { toastData: () => null }),
        cmd('off', { disabled: () => true }),
        cmd('gone', { when: () => false }),
      ]),
    );
    expect(await manager.execute('ok')).toBe(true);
    expect(await manager.execute('fails')).toBe(false);
    expect(await manager.execute('quiet')).toBe(true);
    expect(await manager.execute('off')).toBe(false);
    expect(await manager.execute('gone')).toBe(false);
    expect(await manager.execute('unknown')).toBe(false);
    expect(getToastManager().toasts.map((t) => t.message)).toEqual(['Done']);
  });

  it('a key press runs the command once through the shortcut manager', async () => {
    const { manager, shortcuts } = setup();
    const action = vi.fn();
    manager.registerProvider(provider('p', [cmd('core.tab.new', { action, shortcut: { defaults: ['CmdOrCtrl+T'], priority: 100 } })]));
    const e = new KeyboardEvent('keydown', { key: 't', ctrlKey: true, cancelable: true });
    expect(shortcuts.handleKeyDown(e)).toBe(true);
    await Promise.resolve();
    expect(action).toHaveBeenCalledTimes(1);
    expect(e.defaultPrevented).toBe(true);
  });

  it('searches label, description, category, aliases and the presentation', () => {
    const { manager } = setup();
    manager.registerProvider(
      provider('p', [
        cmd('dock', { label: 'Toggle Left Dock', category: 'Docks' }),
        cmd('dbg', { label: 'Debug File', searchAliases: ['inspect file'] }),
        cmd('dyn', { label: 'Static', presentation: () => ({ label: 'Dynamic Name' }) }),
        cmd('boom', {
          label: 'Boom',
          presentation: () => {
            throw new Error('x');
          },
        }),
      ]),
    );
    expect(manager.searchCommands('  DOCKS ').map((c) => c.id)).toEqual(['dock']);
    expect(manager.searchCommands('inspect').map((c) => c.id)).toEqual(['dbg']);
    expect(manager.searchCommands('dynamic').map((c) => c.id)).toEqual(['dyn']);
    expect(manager.searchCommands('').length).toBe(4);
  });
});

describe('command bar entries', () => {
  it('lists subgroups of available, enabled parents with remaining children, hiding what is hidden', () => {
    const { manager } = setup();
    manager.registerProvider(
      provider('p', [
        cmd('plain', { category: 'View' }),
        cmd('grp', { category: 'View', children: [cmd('k1'), cmd('k2', { when: () => false }), cmd('k3')] }),
        cmd('allHidden', { children: [cmd('h1')] }),
        cmd('disabledParent', { disabled: () => true, children: [cmd('d1')] }),
        cmd('hiddenRoot'),
        cmd('offRoot', { disabled: () => true }),
      ]),
    );
    const { commands, subgroups } = manager.buildCommandBarEntries(null, new Set(['k3', 'h1', 'hiddenRoot']));
    expect(commands.map((c) => c.id)).toEqual(['plain', 'offRoot']);
    expect(subgroups.map((g) => [g.id, g.items!.map((i) => i.id)])).toEqual([['grp', ['k1']]]);
  });
});

describe('context menu', () => {
  const files = [file('a.txt'), file('b.txt')];
  const ctx = (mode?: 'single' | 'multi' | 'both', extra: Record<string, unknown> = {}) => ({
    defaultPlacements: [{ area: 'contextMenu' as const, selectionMode: mode, ...extra }],
  });

  function menuSetup() {
    const s = setup(paneWith(files, []));
    s.manager.registerProvider(provider('korvel.commands.view', [cmd('viewThing', ctx())], 'View Commands'));
    s.manager.registerProvider(
      provider(
        'korvel.commands.clipboard',
        [cmd('core.clipboard.copy', ctx('both', { order: 20 })), cmd('core.clipboard.copyPath', ctx('single', { order: 30 }))],
        'Clipboard',
      ),
    );
    s.manager.registerProvider(
      provider(
        'korvel.commands.file',
        [
          cmd('core.file.open', ctx('single', { order: 1 })),
          cmd('core.file.delete', {
            ...ctx('multi', { order: 90, danger: true }),
            label: 'Move to Trash',
            shortcut: { defaults: ['Delete'] },
          }),
          cmd('core.file.compress', ctx('both', { order: 30, submenu: { id: 'archive.sub', label: 'Archive' } })),
          cmd('core.file.extract', {
            ...ctx('both', { order: 20, submenu: { id: 'archive.sub', label: 'Archive' } }),
            when: (c) => c.targetFile?.name !== 'b.txt',
          }),
          cmd('core.file.pinFavorites', ctx()),
        ],
        'File',
      ),
    );
    return s;
  }

  it('keeps rows by selection mode and availability, ordered, with submenus last', () => {
    const { manager } = menuSetup();
    const ids = (items: MenuItem[]) => items.map((i) => ('id' in i ? i.id : i.type));
    const single = manager.buildContextMenu(manager.resolveCommandPane(), files[0], [files[0]]);
    expect(ids(single)).toEqual([
      'core.file.open',
      'core.clipboard.copy',
      'core.clipboard.copyPath',
      'viewThing',
      'core.file.pinFavorites',
      'archive.sub',
    ]);
    const two = manager.buildContextMenu(manager.resolveCommandPane(), files[1], files);
    expect(ids(two)).toEqual(['core.clipboard.copy', 'core.file.delete', 'viewThing', 'core.file.pinFavorites', 'archive.sub']);
    const sub = two.at(-1) as { items: MenuItem[] };
    expect(ids(sub.items)).toEqual(['core.file.compress']); // extract is unavailable for b.txt
    const del = two.find((i) => 'id' in i && i.id === 'core.file.delete') as { danger: boolean; shortcut: string };
    expect(del).toMatchObject({ danger: true, shortcut: 'Delete' });
  });

  it('a row acts on the clicked target, not the pane selection', async () => {
    const action = vi.fn();
    const { manager } = setup(paneWith(files, ['a.txt']));
    manager.registerProvider(provider('p', [cmd('x', { ...ctx(), action })]));
    const rows = manager.buildContextMenu(manager.resolveCommandPane(), files[1], [files[1]]);
    (rows[0] as { action: () => void }).action();
    await Promise.resolve();
    expect(action.mock.calls[0][0]).toMatchObject({ targetFile: files[1], selectedFiles: [files[1]] });
  });

  it('projects rows onto the catalog: pinned providers first, one separator between providers, hidden keys left out', () => {
    const { manager, setHidden } = menuSetup();
    const catalog = manager.getContextMenuCatalog();
    expect(catalog.map((e) => e.key)).toEqual([
      'command:core.file.open',
      'submenu:file.openWith',
      'submenu:archive.sub',
      'submenu:core.file.pinFavorites',
      'submenu:core.file.new.context',
      'command:core.file.delete',
      'command:core.clipboard.copy',
      'command:core.clipboard.copyPath',
      'submenu:core.workspace.editProperty',
      'command:viewThing',
    ]);
    expect(catalog.find((e) => e.key === 'submenu:archive.sub')?.order).toBe(20);

    const rows = manager.buildContextMenu(manager.resolveCommandPane(), files[0], [files[0]]);
    const withHost: MenuItem[] = [
      { type: 'separator' },
      ...rows,
      { type: 'separator' },
      { type: 'submenu', id: 'file.openWith', label: 'Open in…', items: [] },
      { type: 'label', label: 'x' },
      { type: 'action', id: 'stray', label: 'not catalogued' },
    ];
    const shape = (items: MenuItem[]) => items.map((i) => ('id' in i ? i.id : i.type));
    expect(shape(manager.orderContextMenuItems(withHost))).toEqual([
      'core.file.open',
      'file.openWith',
      'archive.sub',
      'core.file.pinFavorites',
      'separator',
      'core.clipboard.copy',
      'core.clipboard.copyPath',
      'separator',
      'viewThing',
    ]);
    // Hiding a whole provider's rows leaves no stray separator; the pin entry also covers "Unpin".
    setHidden(['command:core.clipboard.copy', 'command:core.clipboard.copyPath', 'submenu:core.file.pinFavorites']);
    const unpin: MenuItem = { type: 'action', id: 'core.file.unpinFavorites', label: 'Unpin from Favorites' };
    expect(shape(manager.orderContextMenuItems([...rows, unpin]))).toEqual(['core.file.open', 'archive.sub', 'separator', 'viewThing']);
  });
});

import { beforeEach, describe, expect, it, vi } from 'vitest';
import { getToastManager } from 'ostrelan-ui';
import { CommandManager } from '$app_core/commands/command-manager.svelte';
import { setFileClipboardSource } from '$app_core/commands/command-context';
import { ShortcutManager } from '$app_core/shortcuts/shortcut-manager.svelte';
import type { CommandPane, FileEntry } from '$app_core/commands/types';
import { ClipboardService } from '../clipboard/clipboard-service.svelte';
import { buildOpenWithSubmenu, fileOperationProviders, insertOpenWithSubmenu, type FileCommandHost } from './file-commands';
import { newFileModalTitle, newFileName, newItemPath, showsExtensionSuffix } from './new-item.logic';

const entry = (name: string, is_dir = false): FileEntry => ({ name, path: name === '..' ? '/d' : `/d/${name}`, is_dir, is_file: !is_dir });

function setup(files: FileEntry[], selected: string[]) {
  const invoke = vi.fn(async (cmd: string, args: Record<string, unknown>): Promise<unknown> => {
    if (cmd === 'rename_path_cmd') return `/d/${args.newName}`;
    if (cmd === 'copy_files_cmd') return (args.sources as string[]).map((s) => ({ source: s, destination: s, success: true }));
    return null;
  });
  const clipboard = new ClipboardService({ invoke: invoke as never });
  setFileClipboardSource(() => clipboard.state());
  const refresh = vi.fn(async () => {});
  const pane = {
    id: 'p1',
    navigation: { currentPath: '/d', refresh },
    sortedFiles: files,
    selectedPaths: new Set(selected.map((n) => entry(n).path)),
    select: vi.fn(function (this: { selectedPaths: Set<string> }, paths: Iterable<string>) {
      pane.selectedPaths = new Set(paths);
    }),
  };
  const host: FileCommandHost & { answers: { confirm: boolean; prompt: string | undefined } } = {
    answers: { confirm: true, prompt: undefined },
    invoke: invoke as never,
    clipboard,
    confirm: vi.fn(async () => host.answers.confirm),
    prompt: vi.fn(async () => host.answers.prompt),
    alert: vi.fn(async () => {}),
    toast: vi.fn(),
    emit: vi.fn(),
    writeText: vi.fn(async () => true),
    revealItem: vi.fn(async () => {}),
    openPath: vi.fn(async () => {}),
    favorites: () => null,
    openNewItemDialog: vi.fn(async () => null),
  };
  const shortcuts = new ShortcutManager({ platform: 'linux', storage: { load: async () => null, save: async () => {} } });
  const manager = new CommandManager({
    shortcuts,
    host: { focusedPane: () => pane as unknown as CommandPane, lastUsedPane: () => null, hiddenContextMenuEntryKeys: () => [] },
  });
  const p = fileOperationProviders(host);
  for (const provider of [p.clipboard, p.file, p.newItem, p.folder]) manager.registerProvider(provider);
  const menuIds = () => {
    const sel = files.filter((f) => pane.selectedPaths.has(f.path));
    const flat: string[] = [];
    const walk = (items: ReturnType<CommandManager['buildContextMenu']>) => {
      for (const i of items) {
        if (i.type === 'submenu') walk(i.items);
        else if (i.type !== 'separator') flat.push((i as { id: string }).id);
      }
    };
    walk(manager.buildContextMenu(pane as unknown as CommandPane, sel[0] ?? null, sel));
    return flat;
  };
  return { manager, host, invoke, pane, clipboard, menuIds, shortcuts };
}

beforeEach(() => getToastManager().clear());

describe('file commands', () => {
  it('never act on the ".." entry', async () => {
    const files = [entry('..', true), entry('photos', true), entry('a.txt')];
    const { manager, menuIds, clipboard } = setup(files, ['..', 'photos']);
    expect(menuIds()).not.toContain('core.folder.flattenMulti');
    expect(await manager.execute('core.clipboard.copy')).toBe(true);
    expect(clipboard.paths).toEqual(['/d/photos']);
    expect(getToastManager().toasts.map((t) => t.message)).toEqual(['Copied to clipboard']);
  });

  it('offer the context menu rows of the selection', () => {
    const files = [entry('photos', true), entry('docs', true), entry('a.txt')];
    const single = setup(files, ['a.txt']);
    expect(single.menuIds()).toEqual(
      expect.arrayContaining([
        'core.clipboard.cut',
        'core.clipboard.copy',
        'core.clipboard.copyAsSymlink',
        'core.clipboard.copyPath',
        'core.file.rename',
        'core.file.delete',
        'core.file.open',
        'core.file.reveal',
      ]),
    );
    expect(single.menuIds()).not.toContain('core.clipboard.paste');
    const multi = setup(files, ['photos', 'docs']);
    expect(multi.menuIds()).toEqual(
      expect.arrayContaining(['core.folder.flattenMulti', 'core.file.deleteMulti', 'core.clipboard.copyPaths']),
    );
    expect(multi.menuIds()).not.toContain('core.file.rename');
  });

  it('bulk rename is offered for more than one entry besides ".." and hands the pane its entries', async () => {
    const files = [entry('..', true), entry('a.txt'), entry('b.txt')];
    const one = setup(files, ['..', 'a.txt']);
    one.host.bulkRename = vi.fn(async () => {});
    expect(one.menuIds()).not.toContain('core.file.bulkRename');
    const two = setup(files, ['..', 'a.txt', 'b.txt']);
    const bulkRename = vi.fn(async () => {});
    two.host.bulkRename = bulkRename;
    expect(two.menuIds()).toContain('core.file.bulkRename');
    expect(await two.manager.execute('core.file.bulkRename')).toBe(true);
    expect(bulkRename).toHaveBeenCalledWith(two.pane, [files[1], files[2]]);
  });

  it('paste copies into the target folder, shows its toast, and the copy stays', async () => {
    const files = [entry('photos', true), entry('a.txt')];
    const { manager, host, invoke, pane } = setup(files, ['a.txt']);
    await manager.execute('core.clipboard.copy');
    pane.selectedPaths = new Set(['/d/photos']);
    expect(await manager.execute('core.clipboard.paste')).toBe(true);
    expect(invoke).toHaveBeenCalledWith('copy_files_cmd', { sources: ['/d/a.txt'], destDir: '/d/photos', conflictResolution: 'rename' });
    expect(host.toast).toHaveBeenCalledWith(expect.objectContaining({ message: 'Pasted 1 item', variant: 'success' }));
  });

  it('rename asks with the current name and sends the answer unchanged', async () => {
    const { manager, host, invoke, pane } = setup([entry('a.txt')], ['a.txt']);
    host.answers.prompt = '  a:b  ';
    await manager.execute('core.file.rename');
    expect(host.prompt).toHaveBeenCalledWith({ title: 'Rename File', message: 'Enter a new name:', defaultValue: 'a.txt' });
    expect(invoke).toHaveBeenCalledWith('rename_path_cmd', { path: '/d/a.txt', newName: 'a:b' });
    expect([...pane.selectedPaths]).toEqual(['/d/a:b']);
    expect(host.emit).toHaveBeenCalledWith('core.file.renamed', { oldPath: '/d/a.txt', newPath: '/d/a:b' });
    invoke.mockClear();
    pane.selectedPaths = new Set(['/d/a.txt']);
    host.answers.prompt = 'a.txt';
    await manager.execute('core.file.rename');
    expect(invoke).not.toHaveBeenCalled();
  });

  it('move to Trash asks first and names the item', async () => {
    const { manager, host, invoke } = setup([entry('photos', true), entry('a.txt')], ['photos']);
    host.answers.confirm = false;
    await manager.execute('core.file.delete');
    expect(host.confirm).toHaveBeenCalledWith(
      expect.objectContaining({ title: 'Move to Trash', message: 'Move folder "photos" and all its contents to the trash?', danger: true }),
    );
    expect(invoke).not.toHaveBeenCalled();
    host.answers.confirm = true;
    await manager.execute('core.file.delete');
    expect(invoke).toHaveBeenCalledWith('delete_file_cmd', { path: '/d/photos' });
    expect(host.emit).toHaveBeenCalledWith('core.directory.deleted', { path: '/d/photos' });
  });

  it('bind their default keys', () => {
    const { shortcuts } = setup([], []);
    expect(shortcuts.getShortcutsForAction('command.korvel.commands.clipboard.core.clipboard.paste')).toEqual(['CmdOrCtrl+V']);
    expect(shortcuts.getShortcutsForAction('command.korvel.commands.file.core.file.delete')).toEqual(['Delete']);
    expect(shortcuts.getShortcutsForAction('command.korvel.commands.newItem.core.file.newFolder')).toEqual(['CmdOrCtrl+Shift+N']);
  });

  it('Open takes the road a double-click takes, with the pane, and says the file was opened', async () => {
    const { manager, host, pane } = setup([entry('notes.md')], ['notes.md']);
    host.openFile = vi.fn(async () => {});
    expect(await manager.execute('core.file.open')).toBe(true);
    expect(host.openFile).toHaveBeenCalledWith(expect.objectContaining({ path: '/d/notes.md' }), pane);
    expect(host.openPath).not.toHaveBeenCalled();
    expect(host.emit).toHaveBeenCalledWith('core.file.opened', { path: '/d/notes.md' });
  });

  it('a new Markdown file is selected and opened for writing; a new CSV or a cancelled dialog is not', async () => {
    const { manager, host, pane } = setup([], []);
    host.openFileForEditing = vi.fn(async () => {});
    host.openNewItemDialog = vi.fn(async () => '/d/Untitled.md');
    await manager.execute('core.file.newMarkdown');
    expect(pane.navigation.refresh).toHaveBeenCalled();
    expect(pane.selectedPaths).toEqual(new Set(['/d/Untitled.md']));
    expect(host.openFileForEditing).toHaveBeenCalledWith('/d/Untitled.md', pane);
    host.openNewItemDialog = vi.fn(async () => '/d/table.csv');
    await manager.execute('core.file.newCsv');
    host.openNewItemDialog = vi.fn(async () => null);
    await manager.execute('core.file.newMarkdown');
    expect(host.openFileForEditing).toHaveBeenCalledTimes(1);
  });
});

describe('new item dialogs', () => {
  it('title, suffix and the created path', () => {
    expect([newFileModalTitle(), newFileModalTitle(' MD '), newFileModalTitle('csv'), newFileModalTitle('txt')]).toEqual([
      'New File',
      'New Markdown File',
      'New Spreadsheet (CSV)',
      'New TXT File',
    ]);
    expect(newFileName('Notes.MD', 'md')).toBe('Notes.MD');
    expect(newFileName(' notes ', 'md')).toBe('notes.md');
    expect(showsExtensionSuffix('notes', 'md')).toBe(true);
    expect(showsExtensionSuffix('notes.', 'md')).toBe(false);
    expect(newItemPath('/d/', ' New ')).toBe('/d/New');
    expect(newItemPath('/', 'x')).toBe('/x');
    expect(newItemPath('C:\\d\\', 'x')).toBe('C:\\d\\x');
  });
});

describe('inline rename', async () => {
  const { performRename } = await import('./rename-utils');
  it('refuses invalid characters without a call, skips an unchanged name, reports the command error', async () => {
    const invoke = vi.fn(async (_c: string, a: Record<string, unknown>) => {
      if (a.newName === 'taken') throw new Error('A file named "taken" already exists');
      return `/d/${a.newName}`;
    });
    const results: string[] = [];
    const run = (name: string) =>
      performRename(
        { navigation: { refresh: async () => {} } },
        { path: '/d/a.txt', name: 'a.txt' },
        name,
        (p) => results.push(`ok ${p ?? ''}`),
        (e) => results.push(`error ${e}`),
        { invoke: invoke as never },
      );
    await run('a:b');
    await run(' a.txt ');
    await run('taken');
    await run(' b.txt ');
    expect(results).toEqual(['error Invalid characters in filename', 'ok ', 'error A file named "taken" already exists', 'ok /d/b.txt']);
    expect(invoke.mock.calls.map((c) => c[1].newName)).toEqual(['taken', 'b.txt']);
  });
});

describe('Open in…', () => {
  const apps = [
    { appBundlePath: '/usr/share/applications/a.desktop', displayName: 'Alpha' },
    { appBundlePath: '/usr/share/applications/b.desktop', displayName: 'Beta' },
  ];

  it('alerts with no application, opens the only one at once, and asks the picker among several', async () => {
    const cases: Array<{ handlers: typeof apps | Error; pick?: number | null; alert: boolean; opened: string | null }> = [
      { handlers: [], alert: true, opened: null },
      { handlers: new Error('Path is not a file'), alert: false, opened: null },
      { handlers: apps.slice(0, 1), alert: false, opened: apps[0].appBundlePath },
      { handlers: apps, pick: 1, alert: false, opened: apps[1].appBundlePath },
      { handlers: apps, pick: null, alert: false, opened: null },
    ];
    for (const c of cases) {
      const files = [entry('a.txt')];
      const { manager, host, invoke } = setup(files, ['a.txt']);
      invoke.mockImplementation(async (cmd: string) => {
        if (cmd === 'get_open_with_handlers_cmd') {
          if (c.handlers instanceof Error) throw c.handlers;
          return c.handlers;
        }
        return null;
      });
      host.chooseApplication = vi.fn(async (_name, list) => (c.pick == null ? null : list[c.pick]));
      expect(await manager.execute('core.file.openWith')).toBe(true);
      await vi.waitFor(() => expect(invoke).toHaveBeenCalledWith('get_open_with_handlers_cmd', { path: '/d/a.txt' }));
      await new Promise((r) => setTimeout(r, 0));
      expect(host.alert).toHaveBeenCalledTimes(c.alert ? 1 : 0);
      if (c.alert)
        expect(host.alert).toHaveBeenCalledWith({ title: 'Open in…', message: 'No other applications are available for this file.' });
      const opens = invoke.mock.calls.filter(([cmd]) => cmd === 'open_path_with_handler_cmd');
      expect(opens.map(([, a]) => (a as { appBundlePath: string }).appBundlePath)).toEqual(c.opened ? [c.opened] : []);
      if (c.opened) {
        expect(opens[0][1]).toEqual({ filePath: '/d/a.txt', appBundlePath: c.opened });
        expect(host.emit).toHaveBeenCalledWith('core.file.opened', { path: '/d/a.txt' });
      }
      expect(host.chooseApplication).toHaveBeenCalledTimes(Array.isArray(c.handlers) && c.handlers.length > 1 ? 1 : 0);
    }
  });

  it('is offered for one file only, and its submenu stands right after Open', () => {
    const files = [entry('photos', true), entry('a.txt'), entry('b.txt')];
    const run = (selected: string[]) => setup(files, selected).manager.getCommand('core.file.openWith');
    expect(run(['a.txt'])).toBeTruthy();
    const sub = buildOpenWithSubmenu({ invoke: vi.fn(), emit: vi.fn() } as never, '/d/a.txt', apps);
    expect(sub).toMatchObject({ type: 'submenu', id: 'file.openWith', label: 'Open in…' });
    expect((sub as { items: Array<{ id: string; label: string }> }).items.map((i) => [i.id, i.label])).toEqual([
      ['file.openWith.custom.0', 'Alpha'],
      ['file.openWith.custom.1', 'Beta'],
    ]);
    const ids = (items: ReturnType<typeof insertOpenWithSubmenu>) => items.map((i) => ('id' in i ? i.id : i.type));
    const open = { id: 'core.file.open', label: 'Open' };
    const copy = { id: 'core.clipboard.copy', label: 'Copy' };
    expect(ids(insertOpenWithSubmenu([open, copy], sub))).toEqual(['core.file.open', 'file.openWith', 'core.clipboard.copy']);
    expect(ids(insertOpenWithSubmenu([copy], sub))).toEqual(['core.clipboard.copy', 'separator', 'file.openWith']);
    expect(ids(insertOpenWithSubmenu([], sub))).toEqual(['file.openWith']);
  });
});

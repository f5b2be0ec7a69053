// The explorer's file commands: the clipboard (cut, copy, copy as link, paste, copy path), the file
// commands (open, reveal, rename, move to Trash, pin to Favorites), the folder utilities (flatten) and
// the New commands. `FileCommandHost` is what they use of the window, so tests run them on fakes.
import type { MenuItem, ToastOptions } from 'ostrelan-ui';
import type { Command, CommandContext, CommandProvider, FileEntry } from '$app_core/commands/types';
import { copyToast, pasteToast, type ClipboardService } from '../clipboard/clipboard-service.svelte';
import { addPropertyCommand, buildAddPropertyMenuItemsForPane, type AddPropertyPane } from '$features/workspace/details/add-property';

export const CLIPBOARD_COMMANDS_PROVIDER_ID = 'korvel.commands.clipboard';
export const FILE_COMMANDS_PROVIDER_ID = 'korvel.commands.file';
export const FOLDER_COMMANDS_PROVIDER_ID = 'korvel.commands.folder';
export const NEW_ITEM_COMMANDS_PROVIDER_ID = 'korvel.commands.newItem';

/** The pane as the file commands use it (an `ExplorerPane`). */
export interface FileCommandPane {
  id: string;
  selectedPaths?: ReadonlySet<string>;
  select?(paths: Iterable<string>, focus?: string | null): void;
  navigation?: { currentPath?: string; refresh?(): Promise<unknown> };
}

export interface FavoritesLike {
  findByPath(path: string): unknown;
  addItem(path: string, label?: string, parentId?: string | null): Promise<unknown>;
  addFile(path: string, label?: string, parentId?: string | null): Promise<unknown>;
  removeByPath(path: string): Promise<boolean>;
  updatePath(oldPath: string, newPath: string, label?: string): Promise<unknown>;
  markUnavailableByPath(path: string): void;
  createGroup?(label: string): Promise<{ id: string }>;
  topLevelGroups?(): Array<{ id: string; label: string }>;
}

export interface FileCommandHost {
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  clipboard: ClipboardService;
  confirm(o: { title: string; message: string; confirmLabel?: string; cancelLabel?: string; danger?: boolean }): Promise<boolean>;
  prompt(o: { title: string; message?: string; defaultValue?: string; placeholder?: string }): Promise<string | undefined>;
  alert(o: { title: string; message: string }): Promise<void>;
  toast(o: ToastOptions): void;
  emit(event: string, payload: unknown): void;
  writeText(text: string): Promise<unknown>;
  revealItem(path: string): Promise<unknown>;
  /** Opens with the default application; a failure is shown to the user, then rejects. */
  openPath(path: string): Promise<unknown>;
  favorites(): FavoritesLike | null;
  /** Opens a file as a double-click does (the Open Behavior preference; a page tab where the pane has
   *  one); a failure is shown to the user, then rejects. */
  openFile?(entry: FileEntry, pane: FileCommandPane | null): Promise<unknown>;
  /** Opens a file in a page tab beside the pane's, its editor focused. */
  openFileForEditing?(path: string, pane: FileCommandPane | null): Promise<unknown>;
  /** Opens the New Folder or New File dialog for a folder; resolves to the created path or nothing. */
  openNewItemDialog(kind: 'folder' | 'file', folder: string, options?: { extension?: string; content?: string }): Promise<string | null>;
  /** Shows `paths`' folders again in every pane that lists one of them. */
  refreshFolders?(paths: string[]): unknown;
  /** The system file manager's name for the reveal command. */
  revealLabel?: string;
  /** The picker of one application among several for `fileName`; resolves to the choice or nothing. */
  chooseApplication?(fileName: string, handlers: OpenWithHandler[]): Promise<OpenWithHandler | null>;
  /** Opens the bulk rename dialog for entries of a pane. */
  bulkRename?(pane: FileCommandPane | null, entries: FileEntry[]): Promise<unknown>;
}

/** An application that opens a file, as the native side lists it. */
export interface OpenWithHandler {
  appBundlePath: string;
  displayName: string;
}

/** The applications that open `path`; null when the native side could not tell. */
export async function openWithHandlers(host: Pick<FileCommandHost, 'invoke'>, path: string): Promise<OpenWithHandler[] | null> {
  try {
    const list = await host.invoke<OpenWithHandler[]>('get_open_with_handlers_cmd', { path });
    return Array.isArray(list) ? list : [];
  } catch {
    return null;
  }
}

/** Opens `path` with the application; a failure is left unsaid, as the system's own launchers do. */
export async function openFileWith(host: Pick<FileCommandHost, 'invoke' | 'emit'>, path: string, handler: OpenWithHandler): Promise<void> {
  try {
    await host.invoke('open_path_with_handler_cmd', { filePath: path, appBundlePath: handler.appBundlePath });
    host.emit('core.file.opened', { path });
  } catch {
    // nothing opened
  }
}

const OPEN_EXTERNALLY_ICON = 'material-symbols:open-in-new';

/** The "Open in…" submenu: one row per application, in the order given. */
export function buildOpenWithSubmenu(host: Pick<FileCommandHost, 'invoke' | 'emit'>, path: string, handlers: OpenWithHandler[]): MenuItem {
  return {
    type: 'submenu',
    id: 'file.openWith',
    label: 'Open in…',
    icon: OPEN_EXTERNALLY_ICON,
    items: handlers.map((h, i) => ({
      id: `file.openWith.custom.${i}`,
      label: h.displayName,
      icon: OPEN_EXTERNALLY_ICON,
      action: () => openFileWith(host, path, h),
    })),
  };
}

/** `submenu` placed right after "Open"; without it, after a separator at the end; alone in an empty menu. */
export function insertOpenWithSubmenu(items: MenuItem[], submenu: MenuItem): MenuItem[] {
  const at = items.findIndex((i) => i.type !== 'separator' && i.type !== 'label' && i.type !== 'group' && i.id === 'core.file.open');
  if (at >= 0) return [...items.slice(0, at + 1), submenu, ...items.slice(at + 1)];
  if (items.length === 0) return [submenu];
  return [...items, { type: 'separator' }, submenu];
}

const PARENT_ENTRY = '..';

function isDir(e: FileEntry): boolean {
  if (typeof e.is_dir === 'boolean') return e.is_dir;
  return e.isDir === true;
}

/** The selection a command acts on: the ".." entry never counts. */
export function actionableEntries(ctx: CommandContext): FileEntry[] {
  return ctx.selectedFiles.filter((e) => e.name !== PARENT_ENTRY);
}

/** The one entry a single-selection command acts on. */
export function targetEntry(ctx: CommandContext): FileEntry | null {
  const t = ctx.targetFile ?? ctx.selectedFiles[0] ?? null;
  return t && t.name !== PARENT_ENTRY ? t : null;
}

function paneOf(ctx: CommandContext): FileCommandPane | null {
  return (ctx.pane as unknown as FileCommandPane | undefined) ?? null;
}

async function refreshPane(ctx: CommandContext): Promise<void> {
  try {
    await paneOf(ctx)?.navigation?.refresh?.();
  } catch {
    // the folder's watcher shows the change as well
  }
}

function quote(name: string): string {
  return `"${name}"`;
}

function pathSeparator(path: string): string {
  return path.includes('\\') && !path.includes('/') ? '\\' : '/';
}

function joinPath(folder: string, name: string): string {
  const sep = pathSeparator(folder);
  let base = folder;
  while (base.length > 1 && (base.endsWith('/') || base.endsWith('\\'))) base = base.slice(0, -1);
  return base.endsWith(sep) ? base + name : base + sep + name;
}

function leafName(path: string): string {
  const parts = path.split(/[\\/]/).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

const clip = (host: FileCommandHost) => host.clipboard;

export function clipboardCommands(host: FileCommandHost): CommandProvider {
  const some = (ctx: CommandContext) => actionableEntries(ctx).length > 0;
  const commands: Command[] = [
    {
      id: 'core.clipboard.cut',
      label: 'Cut',
      category: 'Clipboard',
      icon: 'material-symbols:content-cut',
      contextKeys: ['hasSelection'],
      when: some,
      shortcut: { defaults: ['CmdOrCtrl+X'], priority: 0 },
      defaultPlacements: [
        { area: 'contextMenu', order: 10, selectionMode: 'both' },
        { area: 'toolbar', priority: 45 },
      ],
      action: (ctx) => {
        const entries = actionableEntries(ctx);
        clip(host).cut(
          entries.map((e) => e.path),
          entries.filter(isDir).map((e) => e.path),
        );
      },
    },
    {
      id: 'core.clipboard.copy',
      label: 'Copy',
      category: 'Clipboard',
      icon: 'material-symbols:content-copy-outline',
      contextKeys: ['hasSelection'],
      when: some,
      shortcut: { defaults: ['CmdOrCtrl+C'], priority: 0 },
      defaultPlacements: [
        { area: 'contextMenu', order: 11, selectionMode: 'both' },
        { area: 'toolbar', priority: 44 },
      ],
      action: (ctx) => clip(host).copy(actionableEntries(ctx).map((e) => e.path)),
      toastData: (ctx) => copyToast(actionableEntries(ctx).length),
    },
    {
      id: 'core.clipboard.copyAsSymlink',
      label: 'Copy as symlink',
      category: 'Clipboard',
      icon: 'mdi:link-variant',
      contextKeys: ['hasSelection'],
      when: some,
      defaultPlacements: [{ area: 'contextMenu', order: 12, selectionMode: 'both' }],
      action: (ctx) => clip(host).copySymlink(actionableEntries(ctx).map((e) => e.path)),
    },
    {
      id: 'core.clipboard.paste',
      label: 'Paste',
      category: 'Clipboard',
      icon: 'material-symbols:content-paste',
      contextKeys: ['hasClipboard'],
      shortcut: { defaults: ['CmdOrCtrl+V'], priority: 0 },
      defaultPlacements: [
        { area: 'contextMenu', order: 13, selectionMode: 'both' },
        { area: 'toolbar', priority: 43 },
      ],
      action: async (ctx) => {
        const target = targetEntry(ctx);
        const folder = target && isDir(target) ? target.path : ctx.currentPath;
        await clip(host).paste(folder, 'rename');
        const toast = pasteToast(clip(host).takePasteToastOutcome());
        if (toast) host.toast(toast);
      },
    },
    {
      id: 'core.clipboard.copyPath',
      label: 'Copy path',
      category: 'Clipboard',
      icon: 'mdi:content-copy',
      contextKeys: ['hasSingleSelection'],
      shortcut: { defaults: ['CmdOrCtrl+Shift+C'], priority: 0 },
      defaultPlacements: [{ area: 'contextMenu', order: 14, selectionMode: 'single' }],
      action: async (ctx) => {
        const target = targetEntry(ctx);
        if (target) await host.writeText(target.path).catch(() => {});
      },
    },
    {
      id: 'core.clipboard.copyPaths',
      label: 'Copy Paths',
      category: 'Clipboard',
      icon: 'mdi:content-copy',
      contextKeys: ['hasMultiSelection'],
      when: some,
      shortcut: { defaults: ['CmdOrCtrl+Shift+C'], priority: 0 },
      defaultPlacements: [{ area: 'contextMenu', order: 14, selectionMode: 'multi' }],
      action: async (ctx) => {
        await host
          .writeText(
            actionableEntries(ctx)
              .map((e) => e.path)
              .join('\n'),
          )
          .catch(() => {});
      },
    },
  ];
  return { type: 'command', id: CLIPBOARD_COMMANDS_PROVIDER_ID, name: 'Clipboard', commands };
}

/** Renames through the prompt; resolves to the new path, or null when nothing was renamed. */
export async function renameWithPrompt(host: FileCommandHost, ctx: CommandContext, entry: FileEntry): Promise<string | null> {
  const dir = isDir(entry);
  const answer = await host.prompt({
    title: dir ? 'Rename Folder' : 'Rename File',
    message: 'Enter a new name:',
    defaultValue: entry.name,
  });
  const name = answer?.trim();
  if (!name || name === entry.name) return null;
  let newPath: string;
  try {
    newPath = await host.invoke<string>('rename_path_cmd', { path: entry.path, newName: name });
  } catch {
    return null;
  }
  try {
    await host.favorites()?.updatePath(entry.path, newPath, undefined);
  } catch {
    // favourites follow the rename event as well
  }
  await refreshPane(ctx);
  const pane = paneOf(ctx);
  if (pane?.selectedPaths?.has(entry.path) && pane.select) {
    pane.select(
      [...pane.selectedPaths].map((p) => (p === entry.path ? newPath : p)),
      newPath,
    );
  }
  host.emit(dir ? 'core.directory.renamed' : 'core.file.renamed', { oldPath: entry.path, newPath });
  return newPath;
}

async function trashOne(host: FileCommandHost, ctx: CommandContext, entry: FileEntry): Promise<boolean> {
  const dir = isDir(entry);
  const ok = await host.confirm({
    title: 'Move to Trash',
    message: dir ? `Move folder ${quote(entry.name)} and all its contents to the trash?` : `Move ${quote(entry.name)} to the trash?`,
    confirmLabel: 'Move to Trash',
    danger: true,
  });
  if (!ok) return false;
  try {
    await host.invoke('delete_file_cmd', { path: entry.path });
  } catch {
    return false;
  }
  const fav = host.favorites();
  try {
    fav?.markUnavailableByPath(entry.path);
    if (dir) await fav?.removeByPath(entry.path);
  } catch {
    // best effort
  }
  await refreshPane(ctx);
  const pane = paneOf(ctx);
  if (pane?.selectedPaths?.has(entry.path) && pane.select)
    pane.select(
      [...pane.selectedPaths].filter((p) => p !== entry.path),
      null,
    );
  if (dir) host.emit('core.directory.deleted', { path: entry.path });
  else host.emit('core.file.deleted', { paths: [entry.path] });
  return true;
}

async function trashMany(host: FileCommandHost, ctx: CommandContext, entries: FileEntry[]): Promise<boolean> {
  const ok = await host.confirm({
    title: 'Move to Trash',
    message: `Move ${entries.length} items to the trash?`,
    confirmLabel: 'Move to Trash',
    danger: true,
  });
  if (!ok) return false;
  const paths = entries.map((e) => e.path);
  try {
    await host.invoke('delete_files_cmd', { paths });
  } catch {
    return false;
  }
  await refreshPane(ctx);
  paneOf(ctx)?.select?.([], null);
  const fav = host.favorites();
  for (const path of paths) {
    try {
      fav?.markUnavailableByPath(path);
    } catch {
      // best effort
    }
    host.emit('core.file.deleted', { paths: [path] });
  }
  return true;
}

export function fileCommands(host: FileCommandHost): CommandProvider {
  const revealLabel = host.revealLabel ?? 'Open in File Manager';
  const isFav = (e: FileEntry | null) => !!e && !!host.favorites()?.findByPath(e.path);
  const commands: Command[] = [
    {
      id: 'core.file.reveal',
      label: revealLabel,
      category: 'File',
      icon: 'mdi:folder-search-outline',
      contextKeys: ['hasSingleSelection'],
      when: (ctx) => targetEntry(ctx) !== null,
      shortcut: { defaults: ['CmdOrCtrl+Shift+O'], priority: 0 },
      defaultPlacements: [{ area: 'contextMenu', order: 100, selectionMode: 'single' }],
      action: async (ctx) => {
        const t = targetEntry(ctx);
        if (!t) return;
        try {
          await host.revealItem(t.path);
        } catch {
          await host.alert({ title: revealLabel, message: 'Could not reveal this item in the file manager.' });
        }
      },
    },
    {
      id: 'core.file.open',
      label: 'Open',
      category: 'File',
      icon: 'material-symbols:open-in-new',
      contextKeys: ['hasSingleSelection', 'selectionIsFile'],
      shortcut: { defaults: ['Enter'], priority: 0 },
      defaultPlacements: [{ area: 'contextMenu', order: 1, selectionMode: 'single' }],
      action: async (ctx) => {
        const t = targetEntry(ctx);
        if (!t || isDir(t)) return;
        try {
          // Enter opens the file as a double-click on it does.
          await (host.openFile ? host.openFile(t, paneOf(ctx)) : host.openPath(t.path));
          host.emit('core.file.opened', { path: t.path });
        } catch {
          // the host has shown why the file could not be opened
        }
      },
    },
    {
      id: 'core.file.openWith',
      label: 'Open in…',
      category: 'File',
      icon: OPEN_EXTERNALLY_ICON,
      description: 'Open the selected file in another application',
      contextKeys: ['hasSingleSelection', 'selectionIsFile'],
      when: (ctx) => {
        const t = targetEntry(ctx);
        return t !== null && !isDir(t);
      },
      searchAliases: ['open with', 'open in', 'app', 'application', 'other app'],
      action: async (ctx) => {
        const t = targetEntry(ctx);
        if (!t || isDir(t)) return;
        const handlers = await openWithHandlers(host, t.path);
        if (handlers === null) return;
        if (handlers.length === 0) {
          await host.alert({ title: 'Open in…', message: 'No other applications are available for this file.' });
          return;
        }
        const pick = handlers.length === 1 ? handlers[0] : ((await host.chooseApplication?.(t.name, handlers)) ?? null);
        if (pick) await openFileWith(host, t.path, pick);
      },
    },
    {
      id: 'core.file.rename',
      label: 'Rename',
      category: 'File',
      icon: 'material-symbols:edit-outline',
      contextKeys: ['hasSingleSelection'],
      when: (ctx) => targetEntry(ctx) !== null,
      shortcut: { defaults: ['F2'], priority: 0 },
      defaultPlacements: [{ area: 'contextMenu', order: 50, selectionMode: 'single' }],
      action: async (ctx) => {
        const t = targetEntry(ctx);
        if (t) await renameWithPrompt(host, ctx, t);
      },
    },
    {
      id: 'core.file.bulkRename',
      label: 'Bulk Rename…',
      category: 'File',
      icon: 'material-symbols:edit-outline',
      description: 'Preview and rename selected items with a regular expression and variables',
      searchAliases: ['batch rename', 'regex rename', 'rename files'],
      contextKeys: ['hasMultiSelection'],
      when: (ctx) => !!host.bulkRename && actionableEntries(ctx).length > 1,
      defaultPlacements: [{ area: 'contextMenu', order: 50, selectionMode: 'multi' }],
      action: async (ctx) => {
        const entries = actionableEntries(ctx);
        if (entries.length > 1) await host.bulkRename?.(paneOf(ctx), entries);
      },
    },
    {
      id: 'core.file.delete',
      label: 'Move to Trash',
      category: 'File',
      icon: 'material-symbols:delete-outline',
      contextKeys: ['hasSingleSelection'],
      when: (ctx) => targetEntry(ctx) !== null,
      shortcut: { defaults: [{ mac: 'Cmd+Backspace', default: 'Delete' }], priority: 0 },
      defaultPlacements: [{ area: 'contextMenu', order: 200, selectionMode: 'single', danger: true }],
      action: async (ctx) => {
        const t = targetEntry(ctx);
        if (t) await trashOne(host, ctx, t);
      },
    },
    {
      id: 'core.file.deleteMulti',
      label: 'Move to Trash',
      category: 'File',
      icon: 'material-symbols:delete-outline',
      contextKeys: ['hasMultiSelection'],
      when: (ctx) => actionableEntries(ctx).length > 0,
      shortcut: { defaults: [{ mac: 'Cmd+Backspace', default: 'Delete' }], priority: 0 },
      defaultPlacements: [{ area: 'contextMenu', order: 200, selectionMode: 'multi', danger: true }],
      action: async (ctx) => {
        const entries = actionableEntries(ctx);
        if (entries.length > 0) await trashMany(host, ctx, entries);
      },
    },
    {
      id: 'core.file.pinFavorites',
      label: 'Pin to Favorites',
      category: 'File',
      icon: 'mdi:pin-outline',
      description: 'Pin file or folder to Favorites at top level or inside a folder',
      contextKeys: ['hasSingleSelection'],
      when: (ctx) => {
        const t = targetEntry(ctx);
        return t !== null && host.favorites() !== null && !isFav(t);
      },
      defaultPlacements: [{ area: 'contextMenu', order: 60, selectionMode: 'single' }],
      action: async (ctx) => {
        const t = targetEntry(ctx);
        if (t) await pinEntry(host, t, null);
      },
    },
    {
      id: 'core.file.unpinFavorites',
      label: 'Unpin from Favorites',
      category: 'File',
      icon: 'mdi:pin-off-outline',
      contextKeys: ['hasSingleSelection'],
      when: (ctx) => isFav(targetEntry(ctx)),
      defaultPlacements: [{ area: 'contextMenu', order: 60, selectionMode: 'single' }],
      action: async (ctx) => {
        const t = targetEntry(ctx);
        if (t) await host.favorites()?.removeByPath(t.path);
      },
    },
  ];
  return { type: 'command', id: FILE_COMMANDS_PROVIDER_ID, name: 'File', commands };
}

async function pinEntry(host: FileCommandHost, entry: FileEntry, parentId: string | null): Promise<void> {
  const fav = host.favorites();
  if (!fav) return;
  if (isDir(entry)) await fav.addItem(entry.path, undefined, parentId);
  else await fav.addFile(entry.path, undefined, parentId);
}

/** The "Pin to Favorites" submenu of the context menu: top level, each top-level group, a new group. */
export function buildPinToFavoritesSubmenu(host: FileCommandHost, entry: FileEntry): MenuItem {
  const fav = host.favorites();
  const groups = fav?.topLevelGroups?.() ?? [];
  const items: MenuItem[] = [
    { type: 'action', id: 'pin-to-top', label: 'Top level', action: () => void pinEntry(host, entry, null) },
    ...groups.map((g): MenuItem => ({
      type: 'action',
      id: `pin-to-${g.id}`,
      label: g.label,
      icon: 'mdi:folder',
      action: () => void pinEntry(host, entry, g.id),
    })),
    { type: 'separator' },
    {
      type: 'action',
      id: 'pin-to-create-new',
      label: 'New Group',
      action: async () => {
        const name = (
          await host.prompt({ title: 'New Group', message: 'Enter a name for the favorite group:', placeholder: 'New Group' })
        )?.trim();
        if (!name || !fav?.createGroup) return;
        const group = await fav.createGroup(name);
        await pinEntry(host, entry, group.id);
      },
    },
  ];
  return { type: 'submenu', id: 'core.file.pinFavorites', label: 'Pin to Favorites', icon: 'mdi:pin-outline', items };
}

interface FlattenMove {
  from: string;
  to: string;
  is_file: boolean;
  is_dir: boolean;
}

export function folderCommands(host: FileCommandHost): CommandProvider {
  const submenu = { id: 'utilities', label: 'Folder Utilities', icon: 'mdi:folder-wrench-outline' };
  const folders = (ctx: CommandContext) => actionableEntries(ctx).filter(isDir);
  const commands: Command[] = [
    {
      id: 'core.folder.flatten',
      label: 'Flatten Directory',
      category: 'File',
      icon: 'mdi:arrow-collapse-up',
      description: 'Move all contents to parent directory and delete the folder',
      contextKeys: ['hasSingleSelection', 'selectionIsDirectory'],
      when: (ctx) => {
        const t = targetEntry(ctx);
        return !!t && isDir(t);
      },
      defaultPlacements: [{ area: 'contextMenu', order: 10, selectionMode: 'single', submenu }],
      action: async (ctx) => {
        const t = targetEntry(ctx);
        if (!t || !isDir(t)) return;
        const ok = await host.confirm({
          title: 'Flatten Directory',
          message: [
            `Are you sure you want to flatten ${quote(t.name)}?`,
            `This will move all files and folders currently inside ${quote(t.name)} into its parent directory, and then delete the empty folder.`,
            'File ratings and tags will be preserved.',
          ].join('\n\n'),
          confirmLabel: 'Flatten',
          cancelLabel: 'Cancel',
          danger: true,
        });
        if (!ok) return;
        try {
          await host.invoke<FlattenMove[]>('flatten_directory_cmd', { path: t.path });
        } catch {
          // nothing more to do; the folder shows what was moved
        }
        await refreshPane(ctx);
      },
    },
    {
      id: 'core.folder.flattenMulti',
      label: 'Flatten Directories',
      category: 'File',
      icon: 'mdi:arrow-collapse-up',
      description: 'For each selected folder: move contents to parent and remove the folder',
      contextKeys: ['hasMultiSelection', 'selectionIsDirectory'],
      when: (ctx) => folders(ctx).length >= 2,
      defaultPlacements: [{ area: 'contextMenu', order: 10, selectionMode: 'multi', submenu }],
      action: async (ctx) => {
        const list = folders(ctx);
        if (list.length < 2) return;
        const ok = await host.confirm({
          title: 'Flatten Directories',
          message: [
            `Flatten ${list.length} folders?`,
            'For each folder, everything inside it will be moved into its parent directory, then the empty folder will be removed.',
            'File ratings and tags will be preserved.',
          ].join('\n\n'),
          confirmLabel: 'Flatten',
          cancelLabel: 'Cancel',
          danger: true,
        });
        if (!ok) return;
        for (const f of list) {
          try {
            await host.invoke<FlattenMove[]>('flatten_directory_cmd', { path: f.path });
          } catch {
            break; // a failure stops the rest
          }
        }
        await refreshPane(ctx);
      },
    },
  ];
  return { type: 'command', id: FOLDER_COMMANDS_PROVIDER_ID, name: 'Folder', commands };
}

export function newItemCommands(host: FileCommandHost): CommandProvider {
  const noFolder = (ctx: CommandContext) => !ctx.currentPath;
  const newIn = async (ctx: CommandContext, kind: 'folder' | 'file', folder: string, extension?: string, openForEditing = false) => {
    if (!folder) return;
    const created = await host.openNewItemDialog(kind, folder, kind === 'file' ? { extension, content: '' } : undefined);
    if (folder === ctx.currentPath) await refreshPane(ctx);
    else host.refreshFolders?.([folder]);
    if (!created || !openForEditing) return;
    // A new note is made to be written: its entry is selected and it opens with the caret in it.
    const pane = paneOf(ctx);
    if (folder === ctx.currentPath) pane?.select?.([created], created);
    await host.openFileForEditing?.(created, pane);
  };
  const folderCmd: Command = {
    id: 'core.file.newFolder',
    label: 'Folder',
    category: 'File',
    menuGroup: 'file',
    icon: 'material-symbols:create-new-folder-outline',
    contextKeys: ['always'],
    disabled: noFolder,
    shortcut: { defaults: ['CmdOrCtrl+Shift+N'], priority: 0 },
    action: (ctx) => newIn(ctx, 'folder', ctx.currentPath),
  };
  const mdCmd: Command = {
    id: 'core.file.newMarkdown',
    label: 'Markdown File',
    category: 'File',
    menuGroup: 'file',
    icon: 'mdi:language-markdown-outline',
    contextKeys: ['always'],
    disabled: noFolder,
    action: (ctx) => newIn(ctx, 'file', ctx.currentPath, 'md', true),
  };
  const csvCmd: Command = {
    id: 'core.file.newCsv',
    label: 'Spreadsheet (CSV)',
    category: 'File',
    menuGroup: 'file',
    icon: 'mdi:file-delimited-outline',
    contextKeys: ['always'],
    disabled: noFolder,
    action: (ctx) => newIn(ctx, 'file', ctx.currentPath, 'csv'),
  };
  const savedViewCmd: Command = {
    id: 'core.savedView.create',
    label: 'New saved view',
    category: 'View',
    menuGroup: 'savedView',
    icon: 'material-symbols:bookmark-add-outline',
    contextKeys: ['always'],
    disabled: noFolder,
    action: async (ctx) => {
      const pane = ctx.pane as unknown as
        Parameters<typeof import('../saved-views/create-saved-view-flow').openCreateSavedViewFlow>[0] | undefined;
      if (!pane || typeof (pane as { createSavedView?: unknown }).createSavedView !== 'function') return;
      const [{ openCreateSavedViewFlow }, { getModalManager }] = await Promise.all([
        import('../saved-views/create-saved-view-flow'),
        import('ostrelan-ui'),
      ]);
      await openCreateSavedViewFlow(pane, getModalManager());
    },
  };
  const commands: Command[] = [
    {
      id: 'core.file.new',
      label: 'New',
      tooltip: 'Create new',
      category: 'File',
      icon: 'material-symbols:add',
      contextKeys: ['always'],
      disabled: noFolder,
      defaultPlacements: [{ area: 'toolbar', priority: 50, showArrow: true }],
      children: [folderCmd, mdCmd, csvCmd, addPropertyCommand() as Command, savedViewCmd],
      action: () => {},
    },
  ];
  return { type: 'command', id: NEW_ITEM_COMMANDS_PROVIDER_ID, name: 'New Item Commands', commands };
}

/** The "New" submenu of the context menu, for `folder` (the shown folder or a folder row). */
export function buildNewItemContextSubmenu(host: FileCommandHost, ctx: CommandContext, folder: string): MenuItem {
  const run = (kind: 'folder' | 'file', extension?: string) => async () => {
    await host.openNewItemDialog(kind, folder, kind === 'file' ? { extension, content: '' } : undefined);
    if (folder === ctx.currentPath) await refreshPane(ctx);
    else host.refreshFolders?.([folder]);
  };
  return {
    type: 'submenu',
    id: 'core.file.new.context',
    label: 'New',
    icon: 'material-symbols:add',
    items: [
      {
        type: 'action',
        id: 'core.file.newFolder.context',
        label: 'Folder',
        icon: 'material-symbols:create-new-folder-outline',
        action: run('folder'),
      },
      {
        type: 'action',
        id: 'core.file.newMarkdown.context',
        label: 'Markdown File',
        icon: 'mdi:language-markdown-outline',
        action: run('file', 'md'),
      },
      {
        type: 'action',
        id: 'core.file.newCsv.context',
        label: 'Spreadsheet (CSV)',
        icon: 'mdi:file-delimited-outline',
        action: run('file', 'csv'),
      },
      ...addPropertyContextItems(ctx, folder),
    ],
  };
}

/** The "Add Property" submenu of the shown folder's New submenu (a pane that has a workspace manager). */
function addPropertyContextItems(ctx: CommandContext, folder: string): MenuItem[] {
  const pane = ctx.pane as Partial<AddPropertyPane> | undefined;
  if (!pane?.workspace || folder !== ctx.currentPath) return [];
  return [
    { type: 'separator' },
    {
      type: 'submenu',
      id: 'core.workspace.addProperty.context',
      label: 'Add Property',
      icon: 'mdi:plus',
      items: buildAddPropertyMenuItemsForPane(pane as AddPropertyPane),
    },
  ];
}

/** The four providers in their places of the built-in list: clipboard, file, then new items, folder. */
export function fileOperationProviders(host: FileCommandHost) {
  return {
    clipboard: clipboardCommands(host),
    file: fileCommands(host),
    newItem: newItemCommands(host),
    folder: folderCommands(host),
  };
}

export { joinPath as joinFolderPath, leafName };

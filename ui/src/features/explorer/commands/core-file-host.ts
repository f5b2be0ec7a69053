// The file commands' host bound to this window's Core: the modal and toast managers, the favourites,
// the event bus, the system opener and the panes' directory host.
import { getModalManager, getToastManager } from 'ostrelan-ui';
import { invoke, opener } from '$framework';
import { core } from '$app_core/core/core.svelte';
import { openWithSystem } from '$app_core/platform/open-with-system';
import { directoryRuntimeHost } from '$app_core/directory-runtime/directory-runtime-host';
import { copyToClipboard } from '$shared/utils/clipboard';
import { clipboardService } from '../clipboard/clipboard-service.svelte';
import { setFileClipboardSource } from '$app_core/commands/command-context';
import type { CommandContext, CommandPane, FileEntry } from '$app_core/commands/types';
import { openFileByPreference } from './open-file';
import type { MenuItem } from 'ostrelan-ui';
import { setContextMenuAsyncRows, setContextMenuHostRows } from '../browser/file-browser-context-menu';
import {
  buildNewItemContextSubmenu,
  buildOpenWithSubmenu,
  buildPinToFavoritesSubmenu,
  insertOpenWithSubmenu,
  openWithHandlers,
  type FavoritesLike,
  type FileCommandHost,
  type OpenWithHandler,
} from './file-commands';
import NewItemModal from './NewItemModal.svelte';
import OpenWithApplicationModal from './OpenWithApplicationModal.svelte';
import { openWindowBulkRename } from '../bulk-rename/core-bulk-rename';
import { buildEditPropertySubmenu, type EditPropertySubmenuPane } from '$features/workspace/ui/edit-property/edit-property-submenu';
import { windowCalendarTransferStep } from '$features/workspace/calendar/calendar-transfer';

/** Reloads every shown folder among `paths` (duplicates and unknown folders ignored). */
export function refreshShownFolders(paths: readonly string[]): void {
  const seen = new Set<string>();
  for (const p of paths) {
    if (!p) continue;
    const key = directoryRuntimeHost.keyOf(p);
    if (seen.has(key)) continue;
    seen.add(key);
    void directoryRuntimeHost.reloadPath(p, { listingOnly: true }).catch(() => {});
  }
}

async function createItem(kind: 'folder' | 'file', path: string, content: string): Promise<void> {
  if (kind === 'folder') {
    await invoke('create_directory_cmd', { path });
    core.events.emit('core.directory.created', { path });
    return;
  }
  // The write replaces what is there: refuse a name that is taken instead.
  const taken = await invoke('get_path_entry_cmd', { path }).then(
    () => true,
    () => false,
  );
  if (taken) throw new Error(`"${path.split(/[\\/]/).pop()}" already exists in this folder`);
  await invoke('write_text_file_cmd', { path, content });
  core.events.emit('core.file.created', { path });
}

function favoritesOf(): FavoritesLike | null {
  const fav = core.favorites as unknown as (FavoritesLike & { topLevelItems?: Array<{ id: string; label: string; kind?: string }> }) | null;
  if (!fav || typeof fav.findByPath !== 'function') return null;
  return {
    findByPath: (p) => fav.findByPath(p),
    addItem: (p, l, parent) => fav.addItem(p, l, parent),
    addFile: (p, l, parent) => fav.addFile(p, l, parent),
    removeByPath: (p) => fav.removeByPath(p),
    updatePath: (a, b, l) => fav.updatePath(a, b, l),
    markUnavailableByPath: (p) => fav.markUnavailableByPath(p),
    createGroup: (label) => fav.createGroup!(label),
    topLevelGroups: () => (fav.topLevelItems ?? []).filter((i) => i.kind === 'group').map((i) => ({ id: i.id, label: i.label })),
  };
}

let windowHost: FileCommandHost | null = null;

/** The window's one host (made on first use; it also wires the clipboard and the context menu rows). */
export function coreFileCommandHost(): FileCommandHost {
  if (windowHost) return windowHost;
  windowHost = makeHost();
  const host = windowHost;
  setFileClipboardSource(() => clipboardService.state());
  setContextMenuHostRows((items, pane, entry, targets, at) => {
    const ctx = core.commands.getContextForTarget(pane as unknown as CommandPane, entry as never, targets as never) as CommandContext;
    const out: MenuItem[] = items.map((item) =>
      item.type !== 'submenu' && item.type !== 'separator' && (item as { id?: string }).id === 'core.file.pinFavorites'
        ? buildPinToFavoritesSubmenu(host, entry as never)
        : item,
    );
    // "New" in the shown folder, or in the folder row that was clicked.
    const single = targets.length <= 1;
    const folder = single && entry.is_dir ? entry.path : '';
    if (folder) out.push(buildNewItemContextSubmenu(host, ctx, folder));
    // "Edit Property" on the selected items of a Workspace Folder, when the menu opened at a point.
    if (at) {
      const edit = buildEditPropertySubmenu(pane as unknown as EditPropertySubmenuPane, targets, at);
      if (edit) out.push(edit);
    }
    return out;
  });
  // "Open in…" on one file: the applications are asked for each time the menu opens.
  setContextMenuAsyncRows(async (items, _pane, entry, targets) => {
    if (targets.length !== 1 || entry.is_dir || entry.name === '..') return items;
    const handlers = await openWithHandlers(host, entry.path);
    return handlers && handlers.length > 0 ? insertOpenWithSubmenu(items, buildOpenWithSubmenu(host, entry.path, handlers)) : items;
  });
  return host;
}

function makeHost(): FileCommandHost {
  clipboardService.host = {
    invoke: (cmd, args) => invoke(cmd, args),
    updateMovedPaths: (moves) => (core.favorites as unknown as { updateMovedPaths(m: typeof moves): unknown }).updateMovedPaths(moves),
    relocateHeaderPreferences: (from, to) => core.directoryHeaderPreferences.relocate(from, to),
    refresh: (paths) => refreshShownFolders(paths),
    beforeTransfer: (sources, destDir, operation) =>
      windowCalendarTransferStep(sources, destDir, operation, getModalManager(), (message) => void getToastManager().error(message)),
  };
  return {
    invoke: (cmd, args) => invoke(cmd, args),
    clipboard: clipboardService,
    confirm: (o) => getModalManager().confirm(o),
    prompt: (o) => getModalManager().prompt(o),
    alert: (o) => getModalManager().alert(o),
    toast: (o) => void getToastManager().add(o),
    emit: (event, payload) => core.events.emit(event as never, payload as never),
    writeText: (text) => copyToClipboard(text),
    revealItem: (path) => opener.revealItemInDir(path),
    openPath: (path) => openWithSystem(path),
    openFile: (entry, pane) => {
      const view = (pane as { view?: { openFullscreen?(file: FileEntry): Promise<boolean> } } | null)?.view;
      return openFileByPreference(entry as never, view?.openFullscreen ? (f) => view.openFullscreen!(f as FileEntry) : undefined);
    },
    openFileForEditing: (path, pane) =>
      core.openPageTab({
        subjectPath: path,
        contentMode: 'file',
        focusEditor: true,
        skipReplacement: true,
        ...(pane ? { originatingPaneId: pane.id } : {}),
      }),
    favorites: favoritesOf,
    openNewItemDialog: async (kind, folder, options) => {
      const result = await getModalManager().open<string>(
        NewItemModal,
        { kind, folder, extension: options?.extension, create: (path: string) => createItem(kind, path, options?.content ?? '') },
        { closeOnBackdrop: false },
      );
      return typeof result === 'string' ? result : null;
    },
    refreshFolders: (paths) => refreshShownFolders(paths),
    revealLabel: 'Open in File Manager',
    chooseApplication: async (fileName, handlers) => {
      const picked = await getModalManager().open<OpenWithHandler>(
        OpenWithApplicationModal,
        { fileName, handlers },
        { closeOnBackdrop: true, closeOnEscape: true },
      );
      return picked ?? null;
    },
    bulkRename: (pane, entries) => openWindowBulkRename(pane, entries as never),
  };
}

// What a click, double click, right click and rename do on the tiles of Grid and Masonry: the shared
// item gestures over the pane's view manager, the file context menu, opening, and renaming in place.
import { invoke } from '$framework';
import { openFileByPreference } from '$features/explorer/commands/open-file';
import { core } from '$app_core/core/core.svelte';
import type { FileEntry } from '$app_core/directory-runtime/types';
import { abortThumbnailGenerationForDirectory } from '$features/preview/services/thumbnail-service';
import { buildFileContextMenu, contextMenuTargets } from '../../browser/file-browser-context-menu';
import type { ExplorerPane } from '../../panes/explorer-pane.svelte';
import { performRename } from '../details/rename-utils';
import { ItemGestures } from '../selection';

interface MenuApi {
  open(items: never[], x: number, y: number, options?: Record<string, unknown>): void;
}

export class CardActions {
  readonly #paneOf: () => ExplorerPane;
  readonly #menu: MenuApi;
  readonly #files: () => readonly FileEntry[];
  readonly gestures: ItemGestures;
  #renaming = false;
  renameError: string | null = null;
  onRenameError: (message: string | null) => void = () => {};

  /** `pane` is read on every use: the view's pane property may be replaced. */
  constructor(pane: () => ExplorerPane, menu: MenuApi, files: () => readonly FileEntry[]) {
    this.#paneOf = pane;
    this.#menu = menu;
    this.#files = files;
    this.gestures = new ItemGestures({
      get selection() {
        return pane().view;
      },
      startRename: (file, element) => pane().view.startEdit(file.path, 'name', element),
      isRenaming: (path) => pane().view.isEditing(path, 'name'),
    });
  }

  /** A tile's click, double click, right click and rename props, bound to these actions. */
  readonly tileHandlers = {
    onclick: (event: MouseEvent, entry: FileEntry, element: HTMLElement) => this.click(event, entry, element),
    ondblclick: (event: MouseEvent, entry: FileEntry) => this.doubleClick(event, entry),
    oncontextmenu: (event: MouseEvent, entry: FileEntry) => this.contextMenu(event, entry),
    onRenameCommit: (entry: FileEntry, value: string) => void this.commitRename(entry, value),
    onRenameCancel: () => this.cancelRename(),
  };

  get #pane(): ExplorerPane {
    return this.#paneOf();
  }

  isEditing(path: string): boolean {
    return this.#pane.view.isEditing(path, 'name');
  }

  click(event: MouseEvent, entry: FileEntry, element: HTMLElement): void {
    event.stopPropagation();
    if (this.isEditing(entry.path)) return;
    const edited = this.#pane.view.editingCell;
    if (edited) this.#pane.view.endEdit();
    this.gestures.click(this.#files(), entry, 'tile', event, element);
  }

  doubleClick(event: MouseEvent, entry: FileEntry): void {
    event.stopPropagation();
    this.gestures.doubleClick(entry);
    if (this.isEditing(entry.path)) return;
    if (entry.is_dir) void this.#pane.openEntry(entry);
    else void openFileByPreference(entry).catch((error: unknown) => console.error(`${entry.name} could not be opened`, error));
  }

  contextMenu(event: MouseEvent, entry: FileEntry): void {
    event.preventDefault();
    event.stopPropagation();
    this.gestures.contextMenu(entry);
    const items = buildFileContextMenu(core.commands, this.#pane, entry, contextMenuTargets(this.#pane, entry), {
      x: event.clientX,
      y: event.clientY,
    });
    if (items.length > 0) this.#menu.open(items as never[], event.clientX, event.clientY, { ariaLabel: entry.name });
  }

  /** A click on the view that hit no tile clears the selection. */
  emptyClick(event: MouseEvent): void {
    const target = event.target as Element | null;
    if (target?.closest('[data-testid="file-tile"], [data-testid="group-header"]')) return;
    if (this.#pane.view.editingCell) this.#pane.view.endEdit();
    this.gestures.emptyClick();
  }

  /** Commits the edited entry's new name (the entry the edit began on). */
  async commitRename(entry: FileEntry, value: string): Promise<void> {
    if (this.#renaming || !this.isEditing(entry.path)) return;
    this.#renaming = true;
    try {
      const outcome = await performRename(
        {
          invoke,
          refresh: () => this.#pane.navigation.refresh(),
          renamed: (e, oldPath, newPath) => {
            this.#pane.view.replaceSelectedPath(oldPath, newPath);
            core.events.emit(e.is_dir ? 'core.directory.renamed' : 'core.file.renamed', { oldPath, newPath });
          },
        },
        entry,
        value,
      );
      this.onRenameError(outcome.ok ? null : outcome.error);
      if (!outcome.ok) console.error(`${entry.name} could not be renamed: ${outcome.error}`);
    } finally {
      this.#renaming = false;
      this.#pane.view.endEdit();
    }
  }

  cancelRename(): void {
    this.#pane.view.endEdit();
  }

  /** F2 renames the focused entry (not ".."); true when it started. */
  renameFocused(): boolean {
    const path = this.#pane.view.selectedFile?.path;
    const entry = path ? this.#files().find((f) => f.path === path) : undefined;
    if (!entry || entry.name === '..') return false;
    this.#pane.view.startEdit(entry.path, 'name', null);
    return true;
  }
}

/** True when a key event comes from a text field (its keys are not the listing's). */
export function isEditableTarget(target: EventTarget | null): boolean {
  if (!(target instanceof HTMLElement)) return false;
  return target.isContentEditable || ['INPUT', 'TEXTAREA', 'SELECT'].includes(target.tagName);
}

/** Leaving a folder drops its queued thumbnail work. */
export function abortFolderThumbnails(path: string): void {
  if (path) abortThumbnailGenerationForDirectory(path);
}

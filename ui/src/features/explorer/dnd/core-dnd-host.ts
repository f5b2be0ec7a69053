// The drag-and-drop service bound to this window: its commands, tabs, favourites, dialogs and the
// framework's drag-out of files. Installed once by the main page.
import { getModalManager, getToastManager, getTooltipManager } from 'ostrelan-ui';
import { invoke, listen, startDrag } from '$framework';
import { core } from '$app_core/core/core.svelte';
import { isImageFile } from '$shared/file-types/mime';
import { confirmProtectedFolderMove } from '$shared/ui/korvel-warning';
import { refreshShownFolders } from '../commands/core-file-host';
import { windowCalendarTransferStep } from '$features/workspace/calendar/calendar-transfer';
import ConflictModal from './ConflictModal.svelte';
import { dragDropService, type ConflictChoice, type DragDropHost } from './drag-drop-service.svelte';

export const DRAG_RESULT_EVENT = 'korvel://drag-result';

function coreDragDropHost(): DragDropHost {
  return {
    invoke: (cmd, args) => invoke(cmd, args),
    tabFolder: (tabId) => core.tabs.get(tabId)?.pane?.navigation?.currentPath || null,
    switchToTab: (tabId) => core.switchToTab(tabId),
    // Workspace Folders with portable storage are not shown in tabs yet.
    portableRoots: () => [],
    protectedFolderWarning: () => confirmProtectedFolderMove(),
    openConflictDialog: async (names, operation) => {
      const r = await getModalManager().open<ConflictChoice>(
        ConflictModal,
        { conflicts: names, operation },
        { closeOnBackdrop: false, closeOnEscape: true },
      );
      return r === 'replace' || r === 'skip' || r === 'rename' ? r : null;
    },
    updateMovedPaths: (moves) => (core.favorites as unknown as { updateMovedPaths(m: typeof moves): unknown }).updateMovedPaths(moves),
    relocateHeaderPreferences: (from, to) => core.directoryHeaderPreferences.relocate(from, to),
    refreshFolders: (paths) => refreshShownFolders(paths),
    startOsDrag: (paths, image) => startDrag(paths, image || undefined),
    dragIconPath: () => invoke<string>('get_drag_icon_path_cmd'),
    isImageFile,
    hideTooltips: () => {
      try {
        getTooltipManager().hideImmediately();
      } catch {
        // no tooltip layer in this window
      }
    },
    isMac: typeof navigator !== 'undefined' && /Mac/.test(navigator.platform),
    beforeTransfer: (sources, destDir, operation) =>
      windowCalendarTransferStep(sources, destDir, operation, getModalManager(), (message) => void getToastManager().error(message)),
  };
}

/** Binds the service to the window; resolves to the function that unbinds it. */
export async function installDragDrop(): Promise<() => void> {
  dragDropService.host = coreDragDropHost();
  const un = await listen<{ result?: string }>(DRAG_RESULT_EVENT, (e) => dragDropService.osDragEnded(e.payload?.result ?? ''));
  return () => {
    un();
    dragDropService.cancelDrag();
  };
}

// The network flows bound to this window: the native commands, the bookmark list, the drive list of
// the Navigator, the explorer's opener, the toasts and the dialogs; and the "Connect to Server" command.
import { errorText } from '$framework/errors';
import { getModalManager, getToastManager, type MenuItem } from 'ostrelan-ui';
import { invoke } from '$framework';
import { core } from '$app_core/core/core.svelte';
import type { CommandProvider } from '$app_core/commands/types';
import type { KorvelPlugin, PluginProvider } from '$plugins/host/types';
import { getLocationsStore } from '$features/navigator/locations.svelte';
import { getNetworkBookmarks, type NetworkBookmark } from './network-bookmarks.svelte';
import ConnectToServerModal from './ConnectToServerModal.svelte';
import {
  CONNECT_ICON,
  buildNetworkBookmarkContextMenu,
  connectNetworkShare,
  disconnectNetworkBookmark,
  reconnectNetworkBookmark,
  type NetworkHost,
} from './connect';

export function coreNetworkHost(): NetworkHost {
  return {
    invoke: (cmd, args) => invoke(cmd, args),
    bookmarks: getNetworkBookmarks(),
    refreshDrives: () => getLocationsStore().reload(),
    openLocation: (path) => core.openExternalLocation(path),
    errorToast: (title, message, details) => {
      const action = details
        ? { label: 'Show details', onclick: () => void getModalManager().alert({ title: 'Connect to Server', message: details }) }
        : undefined;
      getToastManager().add({ message: title, description: message || undefined, duration: 8000, variant: 'error', action });
    },
  };
}

export async function openConnectToServerModal(prefill?: { server?: string; username?: string }): Promise<boolean> {
  try {
    const host = coreNetworkHost();
    const result = await getModalManager().open<boolean>(
      ConnectToServerModal,
      { prefill: prefill ?? {}, connect: (input: Parameters<typeof connectNetworkShare>[1]) => connectNetworkShare(host, input) },
      { closeOnBackdrop: false, closeOnEscape: true },
    );
    return result === true;
  } catch {
    return false;
  }
}

export function networkCommands(): CommandProvider {
  return {
    type: 'command',
    id: 'korvel.commands.network',
    name: 'Network Commands',
    commands: [
      {
        id: 'core.network.connectToServer',
        label: 'Connect to Server',
        description: 'Mount an SMB network share',
        category: 'File',
        icon: CONNECT_ICON,
        contextKeys: ['always'],
        action: () => openConnectToServerModal(),
      },
    ],
  };
}

/** The context menu of a bookmark row, with its rename and delete dialogs. */
export function bookmarkMenu(bookmark: NetworkBookmark, mountPath: string | undefined, open: (path: string) => void): MenuItem[] {
  const host = coreNetworkHost();
  const modals = getModalManager();
  const bookmarks = getNetworkBookmarks();
  return buildNetworkBookmarkContextMenu(bookmark, {
    connected: mountPath !== undefined,
    mountPath,
    open: () => mountPath && open(mountPath),
    connect: () => void reconnectNetworkBookmark(host, bookmark),
    disconnect: () => mountPath && void disconnectNetworkBookmark(host, mountPath),
    rename: async () => {
      const answer = await modals.prompt({
        title: 'Rename Network Location',
        message: 'Enter a display name:',
        defaultValue: bookmark.label,
      });
      const label = answer?.trim();
      if (!label || label === bookmark.label) return;
      try {
        await bookmarks.rename(bookmark.id, label);
      } catch (e) {
        await modals.alert({ title: 'Rename Failed', message: errorText(e) });
      }
    },
    remove: async () => {
      const ok = await modals.confirm({
        title: 'Delete Network Location',
        message: `Delete \u201c${bookmark.label}\u201d?\n\nThis removes the saved bookmark only; it does not delete files on the server.`,
        confirmLabel: 'Delete',
        danger: true,
      });
      if (!ok) return;
      try {
        await bookmarks.delete(bookmark.id);
      } catch (e) {
        await modals.alert({ title: 'Delete Failed', message: errorText(e) });
      }
    },
  });
}

export function networkCommandsPlugin(): KorvelPlugin {
  return { id: 'korvel.network', name: 'Network Shares', version: '1.0.0', providers: [networkCommands()] as unknown as PluginProvider[] };
}

// The known-workspace actions of a Workspace Folder's menu (Navigator rows, Workspaces panel groups):
// open, the identity editor, storage conversion and removal of its Korvel data.
import type { MenuItem } from 'ostrelan-ui';
import { normalizeForCompare } from '$shared/utils/path';
import type { KnownWorkspaceEntry } from '$app_core/state/session-record';
import { buildWorkspaceFolderIdentityMenuItem } from '$features/workspace/identity/workspace-identity-menu';
import type { WorkspaceIdentityEditorHost } from '$features/workspace/identity/workspace-identity-editor.svelte';

export interface WorkspaceMenuActions {
  open(path: string): void;
  convertStorage(entry: KnownWorkspaceEntry): void;
  removeWorkspace(entry: KnownWorkspaceEntry): void;
  /** The identity editor's window; without it the menu has no identity row. */
  identity?: (path: string) => WorkspaceIdentityEditorHost;
}

/** The known entry whose path is `path` (compared normalised). */
export function knownWorkspaceAtPath<T extends { path: string }>(list: readonly T[] | null | undefined, path: string): T | undefined {
  if (!list || !path) return undefined;
  const key = normalizeForCompare(path);
  return list.find((k) => normalizeForCompare(k.path) === key);
}

export function buildWorkspaceContextMenu(known: KnownWorkspaceEntry, actions: WorkspaceMenuActions): MenuItem[] {
  const items: MenuItem[] = [{ id: 'open', label: 'Open', icon: 'mdi:folder-open-outline', action: () => actions.open(known.path) }];
  if (actions.identity) items.push(buildWorkspaceFolderIdentityMenuItem(known.path, actions.identity(known.path)));
  const manageable = !!known.workspaceId && !!known.storageMode;
  if (manageable) {
    items.push({ type: 'separator' } as MenuItem);
    items.push({
      id: 'convert-storage',
      label: known.storageMode === 'portable' ? 'Store in Korvel Home' : 'Make portable',
      icon: known.storageMode === 'portable' ? 'mdi:home-import-outline' : 'mdi:briefcase-upload-outline',
      action: () => actions.convertStorage(known),
    });
    items.push({
      id: 'remove',
      label: 'Remove Korvel data\u2026',
      icon: 'mdi:delete-outline',
      danger: true,
      action: () => actions.removeWorkspace(known),
    });
  }
  return items;
}

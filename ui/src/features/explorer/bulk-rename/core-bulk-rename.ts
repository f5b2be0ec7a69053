// The bulk rename command bound to this window: the modal and toast managers, the metadata
// registry, the favourites, the event bus and the platform.
import { getModalManager, getToastManager } from 'ostrelan-ui';
import { invoke } from '$framework';
import { core } from '$app_core/core/core.svelte';
import { getAppPlatform } from '$app_core/platform/platform';
import { getMetadataRegistry } from '$plugins/host/metadata-registry';
import type { BulkRenameItem } from './bulk-rename.logic';
import type { BulkRenameDeps, BulkRenamePath } from './bulk-rename-state.svelte';
import { openBulkRename, type BulkRenameCommandHost, type BulkRenamePane } from './bulk-rename-command';

function windowHost(): BulkRenameCommandHost {
  const registry = getMetadataRegistry();
  const favorites = core.favorites as unknown as { updatePath?(a: string, b: string, label: string): Promise<unknown> } | null;
  return {
    invoke: (cmd, args) => invoke(cmd, args),
    openDialog: async (items: BulkRenameItem[]) => {
      // The dialog, its template logic and the matcher load with the first opening.
      const [platform, { default: BulkRenameModal }, { WorkerMatcher }] = await Promise.all([
        getAppPlatform(),
        import('./BulkRenameModal.svelte'),
        import('./bulk-rename-matcher'),
      ]);
      const deps: BulkRenameDeps = {
        invoke: (cmd, args) => invoke(cmd, args),
        metadata: {
          getProvider: (id) => registry.getProvider(id),
          extractMetadata: (item) => registry.extractMetadata(item as never),
        },
        matcher: new WorkerMatcher(),
      };
      return getModalManager().open<{ renamed: BulkRenamePath[] }>(
        BulkRenameModal,
        { items, platform, deps, providers: registry.getAllProviders() },
        { closeOnBackdrop: false, closeOnEscape: false },
      );
    },
    toast: (o) => void getToastManager().add(o),
    alert: (o) => getModalManager().alert(o),
    emit: (event, payload) => core.events.emit(event as never, payload as never),
    updateFavoritePath: (a, b, label) => favorites?.updatePath?.(a, b, label) ?? Promise.resolve(),
    invalidateMetadata: (path) => registry.invalidateForPath(path),
  };
}

/** `core.file.bulkRename`: the dialog for these entries of the pane. */
export function openWindowBulkRename(pane: unknown, entries: BulkRenameItem[]): Promise<void> {
  return openBulkRename(windowHost(), (pane ?? {}) as BulkRenamePane, entries);
}

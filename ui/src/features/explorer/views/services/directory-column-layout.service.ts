// The interface's client of the two column-layout commands: the details-view columns of an ordinary
// folder, stored in the profile store by path. No cache and no timer; panes decide when to call.

import { invoke } from '$framework';
import type { CoreModule } from '$app_core/core/types';
import {
  parseDirectoryColumnLayoutJson,
  serializeDirectoryColumnLayoutBundle,
  shouldSyncColumnLayoutToPane,
  type ColumnLayoutChangedPayload,
  type DirectoryColumnLayoutBundle,
} from './column-layout-bundle.logic';

/** What live synchronisation reads of a pane (the explorer pane fills it). */
export interface ColumnSyncTarget {
  id: string;
  navigation?: { currentPath?: string };
  activeSavedViewId?: string | null;
  isBroadSearchOverlayActive?: boolean;
  columns?: {
    isBroadSearchOverlayActive?: boolean;
    restoreLayoutBundle?: (bundle: DirectoryColumnLayoutBundle, options: { silent: boolean }) => void;
  };
}

export type { DirectoryColumnLayoutBundle };

export class DirectoryColumnLayoutService implements CoreModule {
  init(): void {}

  destroy(): void {}

  /** Every other pane showing the announced folder (and saved view) takes the columns silently. */
  applyLiveSync(change: ColumnLayoutChangedPayload, panes: readonly unknown[]): void {
    for (const candidate of panes) {
      const pane = candidate as ColumnSyncTarget;
      if (!pane || typeof pane.id !== 'string') continue;
      const target = {
        id: pane.id,
        currentPath: pane.navigation?.currentPath ?? '',
        activeSavedViewId: pane.activeSavedViewId ?? null,
        isBroadSearchOverlayActive: pane.isBroadSearchOverlayActive === true || pane.columns?.isBroadSearchOverlayActive === true,
      };
      if (!shouldSyncColumnLayoutToPane(target, change)) continue;
      pane.columns?.restoreLayoutBundle?.(
        { columns: change.columnConfig, calculationRowVisible: change.calculationRowVisible },
        { silent: true },
      );
    }
  }

  async get(directoryPath: string): Promise<DirectoryColumnLayoutBundle | null> {
    if (!directoryPath) return null;
    const text = await invoke<string | null>('get_directory_column_layout_cmd', { directoryPath });
    if (text === null || text === undefined || text === '') return null;
    return parseDirectoryColumnLayoutJson(text);
  }

  async set(directoryPath: string, bundle: DirectoryColumnLayoutBundle): Promise<void> {
    if (!directoryPath) return;
    await invoke('set_directory_column_layout_cmd', {
      directoryPath,
      columnConfigJson: serializeDirectoryColumnLayoutBundle(bundle),
    });
  }
}

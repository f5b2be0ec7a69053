// The interface's client of the two column-layout commands: the details-view columns of an ordinary
// folder, stored in the profile store by path. No cache and no timer; panes decide when to call.

import { invoke } from '$framework';
import type { CoreModule } from '$app_core/core/types';
import {
  parseDirectoryColumnLayoutJson,
  serializeDirectoryColumnLayoutBundle,
  type DirectoryColumnLayoutBundle,
} from './column-layout-bundle.logic';

export type { DirectoryColumnLayoutBundle };

export class DirectoryColumnLayoutService implements CoreModule {
  init(): void {}

  destroy(): void {}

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

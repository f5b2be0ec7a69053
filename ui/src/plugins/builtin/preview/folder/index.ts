// Folders: the folder's thumbnail, name and tree statistics, with the last statistics of every
// folder kept in the plugin's own table so a folder seen before paints at once.
import type { KorvelPlugin } from '$plugins/host/types';
import FolderPreview from './FolderPreview.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

export const folderPreviewPlugin: KorvelPlugin = {
  id: 'korvel.folder',
  name: 'Folders',
  version: '1.0.0',
  database: {
    version: 1,
    tables: [
      {
        name: 'folder_cache',
        columns: [
          { name: 'path', type: 'TEXT', primaryKey: true, notNull: true },
          { name: 'counts_json', type: 'TEXT' },
          { name: 'stats_json', type: 'TEXT' },
          { name: 'updated_at', type: 'INTEGER', notNull: true },
        ],
        indexes: [{ name: 'updated_at', columns: ['updated_at'] }],
      },
    ],
  },
  providers: [
    {
      type: 'preview',
      id: 'korvel.folder.preview',
      name: 'Folder Preview',
      priority: 95,
      extensions: [],
      categories: ['folder'],
      canHandle: (file) => file.is_dir === true,
      thumbnail: lazyComponent(() => import('./FolderThumbnail.svelte')),
      surface: FolderPreview,
    },
  ],
};

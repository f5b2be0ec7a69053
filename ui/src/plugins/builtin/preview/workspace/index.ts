// Workspace Folders in the preview panel: identity, property and saved-view counts, and the folder's
// statistics; placed above the Git repository preview.
import type { KorvelPlugin } from '$plugins/host/types';
import WorkspaceFolderPreview from './WorkspaceFolderPreview.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

export const workspaceFolderPreviewPlugin: KorvelPlugin = {
  id: 'korvel.workspace-folder',
  name: 'Workspace Folder',
  version: '1.0.0',
  providers: [
    {
      type: 'preview',
      id: 'korvel.workspace-folder.preview',
      name: 'Workspace Folder Preview',
      priority: 126,
      extensions: [],
      categories: ['folder'],
      canHandle: (file) => file.is_dir === true && file.is_workspace === true,
      thumbnail: lazyComponent(() => import('../folder/FolderThumbnail.svelte')),
      surface: WorkspaceFolderPreview,
    },
  ],
};

// Git repositories: a folder with a .git entry shows its branch, remote, working-tree counts, package
// summary and languages; any other folder keeps the ordinary folder preview.
import type { KorvelPlugin } from '$plugins/host/types';
import GitFolderPreview from './GitFolderPreview.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

export const gitFolderPlugin: KorvelPlugin = {
  id: 'korvel.git-folder',
  name: 'Git Repository',
  version: '1.0.0',
  providers: [
    {
      type: 'preview',
      id: 'korvel.git-folder.preview',
      name: 'Git Repository Preview',
      priority: 120,
      extensions: [],
      categories: ['folder'],
      canHandle: (file) => file.is_dir === true,
      thumbnail: lazyComponent(() => import('../folder/FolderThumbnail.svelte')),
      surface: GitFolderPreview,
    },
  ],
};

// Archives the native half can read: ZIP, 7z, gzip tar and plain tar, summarised with their first entries.
import { SystemIcons } from 'ostrelan-ui/icons';
import type { KorvelPlugin, PreviewProvider } from '$plugins/host/types';
import { isBackendExtractableArchive } from './archive-format';
import { lazyComponent } from '$shared/ui/lazy-component';

export const archivePreviewProvider: PreviewProvider = {
  type: 'preview',
  id: 'korvel.archive.preview',
  name: 'Archive Preview',
  priority: 98,
  extensions: ['zip', '7z', 'tar', 'tgz'],
  mimeTypes: [
    'application/zip',
    'application/x-zip-compressed',
    'application/x-7z-compressed',
    'application/gzip',
    'application/x-tar',
    'application/x-tar+gzip',
  ],
  categories: ['archive'],
  thumbnail: lazyComponent(() => import('../default/DefaultThumbnail.svelte')),
  surface: lazyComponent(() => import('./ArchivePreview.svelte')),
  canHandle: (file) => isBackendExtractableArchive(file),
};

export const archivePlugin: KorvelPlugin = {
  id: 'korvel.archive',
  name: 'Archive',
  version: '1.0.0',
  icons: [
    SystemIcons.archive,
    SystemIcons.close,
    SystemIcons.helpCircle,
    SystemIcons.lock,
    SystemIcons.lockOpen,
    SystemIcons.expand,
    SystemIcons.archiveExpand,
    SystemIcons.visible,
    SystemIcons.hidden,
    SystemIcons.compress,
    SystemIcons.loading,
  ],
  providers: [archivePreviewProvider],
};

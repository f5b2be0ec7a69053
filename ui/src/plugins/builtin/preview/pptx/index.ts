// PowerPoint presentations: the read-only slide viewer, the grid thumbnail (embedded picture or
// first slide) and the presentation's metadata.
import type { KorvelPlugin, MetadataProvider, PluginFileEntry, PreviewProvider } from '$plugins/host/types';
import { readBinaryFile } from '$shared/utils/binary-ipc';
import { officeMetadata } from '../office/office-package';
import { PptxPreviewSession } from './pptx-session.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

export const PPTX_EXTENSIONS = ['pptx'];
export const PPTX_MIME_TYPES = ['application/vnd.openxmlformats-officedocument.presentationml.presentation'];

const preview: PreviewProvider = {
  type: 'preview',
  id: 'korvel.pptx.preview',
  name: 'PPTX Preview',
  priority: 100,
  extensions: PPTX_EXTENSIONS,
  mimeTypes: PPTX_MIME_TYPES,
  surface: lazyComponent(() => import('./PptxPreview.svelte')),
  destinations: { pageTab: true, embed: true },
  createSession: () => new PptxPreviewSession(),
  toolbar: lazyComponent(() => import('./PptxToolbar.svelte')),
  thumbnail: lazyComponent(() => import('./PptxThumbnail.svelte')),
  overridesDoubleClick: true,
};

export const pptxMetadataProvider: MetadataProvider = {
  type: 'metadata',
  id: 'korvel.pptx.metadata',
  name: 'PPTX Metadata',
  priority: 50,
  extensions: PPTX_EXTENSIONS,
  mimeTypes: PPTX_MIME_TYPES,
  columnPolicy: { autoVisible: 'when-dominant', defaultVisibleFields: ['slideCount', 'title', 'author'] },
  schema: {
    fields: [
      { key: 'slideCount', label: 'Slides', type: 'number', icon: 'carbon:presentation-file' },
      { key: 'title', label: 'Title', type: 'string', icon: 'carbon:text-font' },
      { key: 'author', label: 'Author', type: 'string', icon: 'carbon:user' },
    ],
  },
  async extract(file: PluginFileEntry) {
    try {
      return await officeMetadata('pptx', await readBinaryFile(file.path));
    } catch {
      return {};
    }
  },
};

export const pptxPlugin: KorvelPlugin = {
  id: 'korvel.pptx',
  name: 'PPTX',
  version: '1.0.0',
  icons: ['carbon:presentation-file', 'carbon:text-font', 'carbon:user', 'carbon:chevron-left', 'carbon:chevron-right'],
  providers: [preview, pptxMetadataProvider],
};

// Word documents: the read-only paged viewer, the embedded-picture grid thumbnail and the document's metadata.
import type { KorvelPlugin, MetadataProvider, PluginFileEntry, PreviewProvider } from '$plugins/host/types';
import { readBinaryFile } from '$shared/utils/binary-ipc';
import { officeMetadata } from '../office/office-package';
import { DocxPreviewSession } from './docx-session.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

export const DOCX_EXTENSIONS = ['docx'];
export const DOCX_MIME_TYPES = ['application/vnd.openxmlformats-officedocument.wordprocessingml.document'];

const preview: PreviewProvider = {
  type: 'preview',
  id: 'korvel.docx.preview',
  name: 'DOCX Preview',
  priority: 100,
  extensions: DOCX_EXTENSIONS,
  mimeTypes: DOCX_MIME_TYPES,
  surface: lazyComponent(() => import('./DocxPreview.svelte')),
  destinations: { pageTab: true, embed: true },
  createSession: () => new DocxPreviewSession(),
  toolbar: lazyComponent(() => import('./DocxToolbar.svelte')),
  thumbnail: lazyComponent(() => import('./DocxThumbnail.svelte')),
  overridesDoubleClick: true,
};

export const docxMetadataProvider: MetadataProvider = {
  type: 'metadata',
  id: 'korvel.docx.metadata',
  name: 'DOCX Metadata',
  priority: 50,
  extensions: DOCX_EXTENSIONS,
  mimeTypes: DOCX_MIME_TYPES,
  columnPolicy: { autoVisible: 'when-dominant', defaultVisibleFields: ['pageCount', 'wordCount', 'title', 'author'] },
  schema: {
    fields: [
      { key: 'pageCount', label: 'Pages', type: 'number', icon: 'carbon:document' },
      { key: 'wordCount', label: 'Words', type: 'number', icon: 'carbon:text-font' },
      { key: 'title', label: 'Title', type: 'string', icon: 'carbon:text-font' },
      { key: 'author', label: 'Author', type: 'string', icon: 'carbon:user' },
    ],
  },
  async extract(file: PluginFileEntry) {
    try {
      return await officeMetadata('docx', await readBinaryFile(file.path));
    } catch {
      return {};
    }
  },
};

export const docxPlugin: KorvelPlugin = {
  id: 'korvel.docx',
  name: 'DOCX',
  version: '1.0.0',
  icons: ['carbon:document', 'carbon:text-font', 'carbon:user', 'carbon:chevron-left', 'carbon:chevron-right'],
  providers: [preview, docxMetadataProvider],
};

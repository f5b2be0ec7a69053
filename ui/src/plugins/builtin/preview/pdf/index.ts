// PDF files: the read-only viewer (pdf.js in its worker, pages drawn near the visible area), the
// page-1 grid thumbnail kept by the native cache, and the document's metadata.
import type { KorvelPlugin, MetadataProvider, PluginAPI, PluginFileEntry, PreviewProvider } from '$plugins/host/types';
import { peekCore } from '$app_core/core/core.svelte';
import PdfThumbnail from './PdfThumbnail.svelte';
import { PdfPreviewSession } from './pdf-session.svelte';
import { cancelPdfLibraryPreload, preloadPdfLibraryWhenIdle } from './pdf-library';
import { lazyComponent } from '$plugins/host/lazy-component';

export const PDF_EXTENSIONS = ['pdf'];
export const PDF_MIME_TYPES = ['application/pdf'];
export const PDF_PLUGIN_ID = 'korvel.pdf';
export const PDF_PREVIEW_PROVIDER_ID = 'korvel.pdf.preview';
export const PDF_METADATA_PROVIDER_ID = 'korvel.pdf.metadata';
export const PDF_PRELOAD_DELAY_MS = 1500;

const preview: PreviewProvider = {
  type: 'preview',
  id: PDF_PREVIEW_PROVIDER_ID,
  name: 'PDF Preview',
  priority: 100,
  extensions: PDF_EXTENSIONS,
  mimeTypes: PDF_MIME_TYPES,
  surface: lazyComponent(() => import('./PdfPreview.svelte')),
  destinations: { pageTab: true, embed: true },
  createSession: () => new PdfPreviewSession(),
  toolbar: lazyComponent(() => import('./PdfToolbar.svelte')),
  thumbnail: PdfThumbnail,
  overridesDoubleClick: true,
};

export const pdfMetadataProvider: MetadataProvider = {
  type: 'metadata',
  id: PDF_METADATA_PROVIDER_ID,
  name: 'PDF Metadata',
  priority: 50,
  extensions: PDF_EXTENSIONS,
  mimeTypes: PDF_MIME_TYPES,
  columnPolicy: { autoVisible: 'when-dominant', defaultVisibleFields: ['pageCount', 'title', 'author'] },
  schema: {
    fields: [
      { key: 'pageCount', label: 'Pages', type: 'number', icon: 'carbon:document' },
      { key: 'title', label: 'Title', type: 'string', icon: 'carbon:text-font' },
      { key: 'author', label: 'Author', type: 'string', icon: 'carbon:user' },
      { key: 'pdfVersion', label: 'PDF Version', type: 'string', icon: 'carbon:information' },
      { key: 'pdfCreationDate', label: 'Document Created', type: 'string', icon: 'carbon:calendar' },
    ],
  },
  async extract(file: PluginFileEntry) {
    const { acquirePdfDocument } = await import('./pdf-document');
    const lease = await acquirePdfDocument(file);
    if (!lease.ok) return {};
    try {
      const { pageCount, title, author, pdfVersion, pdfCreationDate } = lease.info;
      return { pageCount, ...(title ? { title } : {}), ...(author ? { author } : {}), ...(pdfVersion ? { pdfVersion } : {}), ...(pdfCreationDate ? { pdfCreationDate } : {}) };
    } finally {
      lease.release();
    }
  },
};

/** Whether the pane's folder holds PDF files (its listing's metadata profile counted some). */
function paneShowsPdf(paneId: string): boolean {
  const pane = peekCore()?.findExplorerPaneById(paneId) as { columns?: { metadataProfile?: { providers?: readonly { providerId: string; matchedFiles: number }[] } } } | null;
  return !!pane?.columns?.metadataProfile?.providers?.some((p) => p.providerId === PDF_METADATA_PROVIDER_ID && p.matchedFiles > 0);
}

export const pdfPlugin: KorvelPlugin = {
  id: PDF_PLUGIN_ID,
  name: 'PDF',
  version: '1.0.0',
  // The library and its workers (each worker a script engine of its own, some 20 MiB together) load
  // once a shown folder holds PDF files, when the page is idle, so that a PDF opened from there does
  // not wait for them; a PDF opened before that loads them itself.
  onActivate(api: PluginAPI) {
    const on = (api.events as { on(id: string, handler: (p: unknown) => void): unknown }).on;
    on('core.navigation.changed', (p) => {
      const paneId = (p as { paneId?: unknown } | null)?.paneId;
      if (typeof paneId === 'string' && paneShowsPdf(paneId))
        preloadPdfLibraryWhenIdle(PDF_PRELOAD_DELAY_MS, () => {
          // The viewer's code too, so that a PDF opened from here does not wait for it.
          void import('./PdfPreview.svelte').catch(() => {});
          void import('./PdfViewer.svelte').catch(() => {});
          void import('./pdf-thumbnail-drawer').then((m) => m.warmPdfThumbnails());
        });
    });
  },
  onDeactivate() {
    cancelPdfLibraryPreload();
  },
  icons: ['carbon:document', 'carbon:text-font', 'carbon:user', 'carbon:information', 'carbon:calendar', 'carbon:arrow-up-right', 'carbon:chevron-left', 'carbon:chevron-right'],
  providers: [preview, pdfMetadataProvider],
};

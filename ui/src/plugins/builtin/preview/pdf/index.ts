// PDF files: the read-only viewer (pdf.js in its worker, pages drawn near the visible area), the
// page-1 grid thumbnail kept by the native cache, and the document's metadata.
import type { KorvelPlugin, MetadataProvider, PluginAPI, PluginFileEntry, PreviewProvider } from '$plugins/host/types';
import { peekCore } from '$app_core/core/core.svelte';
import PdfThumbnail from './PdfThumbnail.svelte';
import { PdfPreviewSession } from './pdf-session.svelte';
import { cancelPdfLibraryPreload, preloadPdfLibraryWhenIdle } from './pdf-library';
import { lazyComponent } from '$shared/ui/lazy-component';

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
  // A document the viewer holds open gives its facts at once; the others are read in the grid
  // pictures' workers, after the pictures on screen (a parser worker per file, as the viewer's
  // documents have, started twenty at once for a folder's visible rows and held the CPU from the
  // tiles); where those workers cannot run, the document is opened in the page.
  async extract(file: PluginFileEntry) {
    const [{ pdfDocuments }, { readPdfFileFacts }] = await Promise.all([import('./pdf-document'), import('./pdf-thumbnail-drawer')]);
    let info = pdfDocuments().peekInfo(file) ?? (await readPdfFileFacts(file));
    if (info === undefined) {
      const lease = await pdfDocuments().acquire(file);
      if (!lease.ok) return {};
      info = lease.info;
      lease.release();
    }
    if (!info) return {};
    const { pageCount, title, author, pdfVersion, pdfCreationDate } = info;
    return {
      pageCount,
      ...(title ? { title } : {}),
      ...(author ? { author } : {}),
      ...(pdfVersion ? { pdfVersion } : {}),
      ...(pdfCreationDate ? { pdfCreationDate } : {}),
    };
  },
};

/** Whether the pane's folder holds PDF files (its listing's metadata profile counted some). */
function paneShowsPdf(paneId: string): boolean {
  const pane = peekCore()?.findExplorerPaneById(paneId) as {
    columns?: { metadataProfile?: { providers?: readonly { providerId: string; matchedFiles: number }[] } };
  } | null;
  return !!pane?.columns?.metadataProfile?.providers?.some((p) => p.providerId === PDF_METADATA_PROVIDER_ID && p.matchedFiles > 0);
}

/** How long after a folder with PDF files is shown its grid pictures' workers start at the latest. */
export const PDF_WORKERS_WARM_WAIT_MS = 300;
let warming: ReturnType<typeof setTimeout> | null = null;
function warmPdfThumbnailsSoon(): void {
  if (warming !== null) return;
  warming = setTimeout(() => {
    warming = null;
    void import('./pdf-thumbnail-drawer').then((m) => m.warmPdfThumbnails()).catch(() => {});
  }, PDF_WORKERS_WARM_WAIT_MS);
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
      if (typeof paneId !== 'string' || !paneShowsPdf(paneId)) return;
      // The grid pictures' workers first (the columns' facts and the tiles need them), then the
      // viewer's library and code, so that a PDF opened from here does not wait for them.
      warmPdfThumbnailsSoon();
      preloadPdfLibraryWhenIdle(PDF_PRELOAD_DELAY_MS, () => {
        void import('./PdfPreview.svelte').catch(() => {});
        void import('./PdfViewer.svelte').catch(() => {});
      });
    });
  },
  onDeactivate() {
    cancelPdfLibraryPreload();
    if (warming !== null) clearTimeout(warming);
    warming = null;
  },
  icons: [
    'carbon:document',
    'carbon:text-font',
    'carbon:user',
    'carbon:information',
    'carbon:calendar',
    'carbon:arrow-up-right',
    'carbon:chevron-left',
    'carbon:chevron-right',
  ],
  providers: [preview, pdfMetadataProvider],
};

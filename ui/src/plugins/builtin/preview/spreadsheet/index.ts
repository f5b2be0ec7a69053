// Spreadsheets (CSV, TSV, XLSX, XLS, ODS): the editable grid with its revision-checked save, and the
// drawn grid thumbnail.
import type { KorvelPlugin, PluginFileEntry, PreviewProvider } from '$plugins/host/types';
import { isSpreadsheetPath, SPREADSHEET_EXTENSIONS } from './spreadsheet-format';
import { spreadsheetRegistry } from './spreadsheet-store.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

const preview: PreviewProvider = {
  type: 'preview',
  id: 'korvel.spreadsheet.preview',
  name: 'Spreadsheet Preview',
  priority: 100,
  extensions: SPREADSHEET_EXTENSIONS,
  mimeTypes: [
    'text/csv',
    'text/tab-separated-values',
    'application/vnd.openxmlformats-officedocument.spreadsheetml.sheet',
    'application/vnd.ms-excel',
    'application/vnd.oasis.opendocument.spreadsheet',
  ],
  canHandle: (file: PluginFileEntry) => isSpreadsheetPath(file.path || file.name || ''),
  surface: lazyComponent(() => import('./CsvPreview.svelte')),
  destinations: { pageTab: true, embed: true },
  createSession: ({ file }) => spreadsheetRegistry.getStore(file),
  thumbnail: lazyComponent(() => import('./CsvThumbnail.svelte')),
  overridesDoubleClick: true,
  isEditable: () => true,
};

export const spreadsheetPlugin: KorvelPlugin = {
  id: 'korvel.spreadsheet',
  name: 'Spreadsheet',
  version: '1.0.0',
  providers: [preview],
};

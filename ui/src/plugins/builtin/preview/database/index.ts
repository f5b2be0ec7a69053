// SQLite database files: a read-only table browser, page by page.
import { SystemIcons } from 'ostrelan-ui/icons';
import type { KorvelPlugin, PreviewProvider } from '$plugins/host/types';
import { DATABASE_EXTENSIONS, isDatabaseFileName } from './database-format';
import { databaseStoreRegistry } from './database-store.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

export { DATABASE_EXTENSIONS };

export const databasePreviewProvider: PreviewProvider = {
  type: 'preview',
  id: 'korvel.database.preview',
  name: 'Database Preview',
  priority: 100,
  extensions: DATABASE_EXTENSIONS,
  mimeTypes: ['application/x-sqlite3', 'application/vnd.sqlite3'],
  categories: ['database'],
  surface: lazyComponent(() => import('./DatabasePreview.svelte')),
  toolbar: lazyComponent(() => import('./DatabaseToolbar.svelte')),
  createSession: ({ file }) => databaseStoreRegistry.getStore(file),
  destinations: { pageTab: true, embed: true },
  overridesDoubleClick: true,
  canHandle: (file) => isDatabaseFileName(file.name),
};

export const databasePlugin: KorvelPlugin = {
  id: 'korvel.database',
  name: 'Database',
  version: '1.0.0',
  icons: [SystemIcons.database, SystemIcons.refresh, SystemIcons.warning, SystemIcons.chevronLeft, SystemIcons.chevronRight],
  providers: [databasePreviewProvider],
};

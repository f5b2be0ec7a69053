// HTML files: rendered in a sandboxed frame or edited as source, saved on request.
import type { KorvelPlugin, PluginFileEntry } from '$plugins/host/types';
import { MAX_EDITABLE_SIZE } from '../document-io';
import { htmlDocumentRegistry } from './html-document.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

export const MAX_EDITABLE_HTML_SIZE = MAX_EDITABLE_SIZE;

export const htmlPreviewPlugin: KorvelPlugin = {
  id: 'korvel.html',
  name: 'HTML',
  version: '1.0.0',
  providers: [
    {
      type: 'preview',
      id: 'korvel.html.preview',
      name: 'HTML Preview',
      priority: 76,
      extensions: ['html', 'htm'],
      mimeTypes: ['text/html'],
      destinations: { pageTab: true, embed: true },
      overridesDoubleClick: true,
      surface: lazyComponent(() => import('./HtmlPreview.svelte')),
      toolbar: lazyComponent(() => import('./HtmlToolbar.svelte')),
      createSession: ({ file }: { file: PluginFileEntry }) => htmlDocumentRegistry.get(file),
      isEditable: (file: PluginFileEntry) => typeof file.size !== 'number' || file.size <= MAX_EDITABLE_HTML_SIZE,
    },
  ],
};

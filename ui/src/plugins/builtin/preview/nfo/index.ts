// NFO files: UTF-8 ones edited in place, code page 437 ones shown read-only.
import type { KorvelPlugin, PluginFileEntry } from '$plugins/host/types';
import { MAX_EDITABLE_SIZE } from '../document-io';
import { NfoDocumentController } from './nfo-document.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

export const MAX_EDITABLE_NFO_SIZE = MAX_EDITABLE_SIZE;

export const nfoPreviewPlugin: KorvelPlugin = {
  id: 'korvel.nfo',
  name: 'NFO',
  version: '1.0.0',
  providers: [
    {
      type: 'preview',
      id: 'korvel.nfo.preview',
      name: 'NFO Preview',
      priority: 74,
      extensions: ['nfo'],
      mimeTypes: ['text/x-nfo'],
      destinations: { pageTab: true, embed: true },
      overridesDoubleClick: true,
      surface: lazyComponent(() => import('./NfoPreview.svelte')),
      thumbnail: lazyComponent(() => import('./NfoThumbnail.svelte')),
      createSession: ({ file }: { file: PluginFileEntry }) => new NfoDocumentController(file),
      isEditable: (file: PluginFileEntry) => typeof file.size !== 'number' || file.size <= MAX_EDITABLE_NFO_SIZE,
    },
  ],
};

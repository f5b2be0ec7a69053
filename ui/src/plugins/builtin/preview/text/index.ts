// Plain text: code, data, configuration and markup files and anything of MIME type text/*.
import type { KorvelPlugin } from '$plugins/host/types';
import TextPreview from './TextPreview.svelte';

export const TEXT_EXTENSIONS = ['txt', 'text', 'log', 'csv', 'tsv'];

export const textPreviewPlugin: KorvelPlugin = {
  id: 'korvel.text',
  name: 'Text Preview',
  version: '1.0.0',
  providers: [
    {
      type: 'preview',
      id: 'korvel.text.preview',
      name: 'Text Preview',
      priority: 50,
      extensions: TEXT_EXTENSIONS,
      mimeTypes: ['text/plain'],
      categories: ['code', 'code - data', 'code - config', 'code - markup'],
      destinations: { pageTab: true, embed: true },
      surface: TextPreview,
    },
  ],
};

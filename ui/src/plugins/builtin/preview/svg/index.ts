// SVG files: shown as an image or edited as XML source, saved on request.
import type { KorvelPlugin, PluginFileEntry } from '$plugins/host/types';
import { MAX_EDITABLE_SIZE } from '../document-io';
import { SvgDocumentController } from './svg-document.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

export const MAX_EDITABLE_SVG_SIZE = MAX_EDITABLE_SIZE;

export const svgPreviewPlugin: KorvelPlugin = {
  id: 'korvel.svg',
  name: 'SVG',
  version: '1.0.0',
  providers: [
    {
      type: 'preview',
      id: 'korvel.svg.preview',
      name: 'SVG Preview',
      priority: 102,
      extensions: ['svg'],
      mimeTypes: ['image/svg+xml'],
      destinations: { pageTab: true, embed: true },
      overridesDoubleClick: true,
      surface: lazyComponent(() => import('./SvgPreview.svelte')),
      thumbnail: lazyComponent(() => import('./SvgThumbnail.svelte')),
      toolbar: lazyComponent(() => import('./SvgToolbar.svelte')),
      createSession: ({ file }: { file: PluginFileEntry }) => new SvgDocumentController(file),
    },
  ],
};

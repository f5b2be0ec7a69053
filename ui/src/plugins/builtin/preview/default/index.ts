// The fallback preview: the file's icon and a note, for every file no other preview takes.
import type { KorvelPlugin } from '$plugins/host/types';
import DefaultPreview from './DefaultPreview.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

export const defaultPreviewPlugin: KorvelPlugin = {
  id: 'korvel.default',
  name: 'Default Preview',
  version: '1.0.0',
  providers: [
    {
      type: 'preview',
      id: 'korvel.default.preview',
      name: 'Default Preview',
      priority: -100,
      extensions: [],
      categories: ['unknown', 'archive', 'document'],
      destinations: { pageTab: true, embed: false },
      surface: DefaultPreview,
      thumbnail: lazyComponent(() => import('./DefaultThumbnail.svelte')),
    },
  ],
};

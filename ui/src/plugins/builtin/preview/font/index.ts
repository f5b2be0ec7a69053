// Font files: a type specimen in the file's own face, and an "Aa" grid tile.
import type { KorvelPlugin, PreviewProvider } from '$plugins/host/types';
import { FONT_EXTENSIONS, isFontFileName } from './font-face';
import { lazyComponent } from '$shared/ui/lazy-component';

const preview: PreviewProvider = {
  type: 'preview',
  id: 'korvel.font.preview',
  name: 'Font Preview',
  priority: 80,
  extensions: FONT_EXTENSIONS,
  categories: ['font'],
  canHandle: (file) => isFontFileName(file.name),
  surface: lazyComponent(() => import('./FontPreview.svelte')),
  thumbnail: lazyComponent(() => import('./FontThumbnail.svelte')),
  destinations: { embed: true },
};

export const fontPlugin: KorvelPlugin = { id: 'korvel.font', name: 'Fonts', version: '1.0.0', providers: [preview] };

// Audio files: the tag editor as their preview surface, with the grid thumbnail from their cover.
import type { KorvelPlugin, PluginFileEntry } from '$plugins/host/types';
import { AudioTagDocumentController } from './audio-tag-document.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

export const AUDIO_EXTENSIONS = [
  'mp3',
  'wav',
  'flac',
  'aac',
  'm4a',
  'ogg',
  'oga',
  'opus',
  'aiff',
  'aif',
  'wma',
  'webm',
  'wv',
  'mpc',
  'ape',
];
export const AUDIO_MIME_TYPES = [
  'audio/mpeg',
  'audio/wav',
  'audio/wave',
  'audio/x-wav',
  'audio/flac',
  'audio/aac',
  'audio/mp4',
  'audio/ogg',
  'audio/opus',
  'audio/aiff',
  'audio/x-aiff',
  'audio/x-ms-wma',
  'audio/webm',
];

export const audioPlugin: KorvelPlugin = {
  id: 'korvel.audio',
  name: 'Audio',
  version: '1.0.0',
  providers: [
    {
      type: 'preview',
      id: 'korvel.audio.preview',
      name: 'Audio Preview',
      priority: 100,
      extensions: AUDIO_EXTENSIONS,
      mimeTypes: AUDIO_MIME_TYPES,
      categories: ['audio - lossless', 'audio - lossy', 'audio - midi'],
      surface: lazyComponent(() => import('./AudioTagEditor.svelte')),
      createSession: ({ file }: { file: PluginFileEntry }) => new AudioTagDocumentController(file),
      toolbar: lazyComponent(() => import('./AudioToolbar.svelte')),
      thumbnail: lazyComponent(() => import('./AudioThumbnail.svelte')),
      destinations: { pageTab: false, embed: true },
      overridesDoubleClick: true,
      isEditable: () => true,
    },
  ],
};

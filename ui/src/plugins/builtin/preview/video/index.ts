// Videos: the player (the web view's video element over the file's local-file URL) in the File panel,
// File mode and embeds, the grid thumbnail from the native frame grabber, and the video metadata fields.
import type { KorvelPlugin, MetadataProvider, PreviewProvider } from '$plugins/host/types';
import { VIDEO_EXTENSIONS, VIDEO_MIME_TYPES, extractVideoMetadata } from './video-player.logic';
import { VIDEO_PLUGIN_ID } from './video-preferences';
import { lazyComponent } from '$shared/ui/lazy-component';

export { VIDEO_EXTENSIONS, VIDEO_MIME_TYPES, VIDEO_PLUGIN_ID };

const preview: PreviewProvider = {
  type: 'preview',
  id: 'korvel.video.preview',
  name: 'Video Preview',
  priority: 100,
  extensions: VIDEO_EXTENSIONS,
  mimeTypes: VIDEO_MIME_TYPES,
  categories: ['video'],
  surface: lazyComponent(() => import('./VideoPreview.svelte')),
  destinations: { pageTab: true, embed: true },
  thumbnail: lazyComponent(() => import('./VideoThumbnail.svelte')),
  overridesDoubleClick: true,
};

export const videoMetadataProvider: MetadataProvider = {
  type: 'metadata',
  id: 'korvel.video.metadata',
  name: 'Video Metadata',
  priority: 50,
  extensions: VIDEO_EXTENSIONS,
  mimeTypes: VIDEO_MIME_TYPES,
  categories: ['video'],
  columnPolicy: {
    autoVisible: 'when-dominant',
    defaultVisibleFields: ['dimensions', 'durationFormatted', 'frameRateFormatted', 'videoCodec'],
  },
  schema: {
    fields: [
      { key: 'dimensions', label: 'Dimensions', type: 'string', icon: 'carbon:fit-to-screen' },
      { key: 'durationFormatted', label: 'Duration', type: 'string', icon: 'carbon:time' },
      { key: 'frameRateFormatted', label: 'Frame Rate', type: 'string', icon: 'carbon:video' },
      { key: 'videoCodec', label: 'Video Codec', type: 'string', icon: 'carbon:video-player' },
      { key: 'audioCodec', label: 'Audio Codec', type: 'string', icon: 'carbon:volume-up' },
      { key: 'title', label: 'Title', type: 'string', icon: 'carbon:text-annotation-toggle' },
      { key: 'description', label: 'Description', type: 'string', icon: 'carbon:document' },
      { key: 'creationTime', label: 'Media Created', type: 'string', icon: 'carbon:calendar' },
      { key: 'encoder', label: 'Encoder', type: 'string', icon: 'carbon:chip' },
    ],
  },
  extract: (_file, raw) => extractVideoMetadata(raw ?? {}),
};

export const videoPlugin: KorvelPlugin = {
  id: VIDEO_PLUGIN_ID,
  name: 'Videos',
  version: '1.0.0',
  icons: [
    'carbon:fit-to-screen',
    'carbon:time',
    'carbon:video',
    'carbon:video-player',
    'carbon:volume-up',
    'carbon:text-annotation-toggle',
    'carbon:document',
    'carbon:calendar',
    'carbon:chip',
    'carbon:rewind-10',
    'carbon:forward-10',
    'carbon:play-filled-alt',
    'carbon:pause-filled',
    'carbon:volume-mute',
    'carbon:repeat',
    'carbon:maximize',
    'carbon:minimize',
  ],
  settings: {
    title: 'Video playback',
    fields: [
      {
        key: 'autoplayPreview',
        type: 'boolean',
        label: 'Autoplay (File panel)',
        description: 'Start playback when a video is selected in the File panel or Gallery stage.',
        default: true,
      },
      {
        key: 'startMutedPreview',
        type: 'boolean',
        label: 'Start muted (File panel)',
        description: 'When autoplay runs in the File panel, begin with audio muted.',
        default: true,
      },
      {
        key: 'autoplayFullscreen',
        type: 'boolean',
        label: 'Autoplay (File mode)',
        description: 'Start playback when a video opens in File mode.',
        default: true,
      },
      {
        key: 'startMutedFullscreen',
        type: 'boolean',
        label: 'Start muted (File mode)',
        description: 'When autoplay runs in File mode, begin with audio muted.',
        default: false,
      },
    ],
  },
  providers: [preview, videoMetadataProvider],
};

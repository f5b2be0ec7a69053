// Raster images: the preview with fit, zoom and pan, the grid thumbnail and, in File mode, the editor.
import type { KorvelPlugin, PluginFileEntry } from '$plugins/host/types';
import { ImagePreviewSession } from './image-session.svelte';
import { lazyComponent } from '$shared/ui/lazy-component';

// DDS textures are shown through the PNG that `decode_dds_cmd` makes of them.
export const IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'gif', 'webp', 'bmp', 'tiff', 'tif', 'ico', 'heic', 'heif', 'avif', 'dds'];
export const IMAGE_MIME_TYPES = [
  'image/png',
  'image/jpeg',
  'image/gif',
  'image/webp',
  'image/bmp',
  'image/tiff',
  'image/x-icon',
  'image/heic',
  'image/heif',
  'image/avif',
  'image/vnd.ms-dds',
];
export const EDITABLE_IMAGE_EXTENSIONS = ['png', 'jpg', 'jpeg', 'webp', 'bmp', 'tiff', 'tif', 'gif'];
export const MAX_EDIT_DIMENSION = 6000;
export const OVERLAY_SUPERSAMPLE = 2;

export function lowerExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

/** The editability test: an editable extension and, when the metadata knows the size, both sides ≤ 6000. */
export function isEditableImage(file: PluginFileEntry, metadata?: unknown): boolean {
  if (!EDITABLE_IMAGE_EXTENSIONS.includes(lowerExtension(file.name))) return false;
  const raw = (metadata as { raw?: Record<string, unknown> } | undefined)?.raw;
  const w = Number(raw?.Width);
  const h = Number(raw?.Height);
  if (w > 0 && h > 0) return w <= MAX_EDIT_DIMENSION && h <= MAX_EDIT_DIMENSION;
  return true;
}

export const imagePlugin: KorvelPlugin = {
  id: 'korvel.image',
  name: 'Images',
  version: '1.0.0',
  providers: [
    {
      type: 'preview',
      id: 'korvel.image.preview',
      name: 'Image Preview',
      priority: 100,
      extensions: IMAGE_EXTENSIONS,
      mimeTypes: IMAGE_MIME_TYPES,
      categories: ['image'],
      surface: lazyComponent(() => import('./ImagePreview.svelte')),
      destinations: { pageTab: true, embed: true },
      createSession: () => new ImagePreviewSession(),
      toolbar: lazyComponent(() => import('./ImageToolbar.svelte')),
      thumbnail: lazyComponent(() => import('./ImageThumbnail.svelte')),
      overridesDoubleClick: true,
      isEditable: isEditableImage,
    },
  ],
};

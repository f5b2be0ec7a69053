// The icon of a file as previews show it, by category.
import { fileFacts } from '$plugins/host/file-types';
import type { PluginFileEntry } from '$plugins/host/types';

const BY_CATEGORY: Record<string, string> = {
  folder: 'mdi:folder',
  image: 'mdi:file-image-outline',
  'image - vector': 'mdi:file-image-outline',
  'image - raw': 'mdi:file-image-outline',
  video: 'mdi:file-video-outline',
  'audio - lossless': 'mdi:file-music-outline',
  'audio - lossy': 'mdi:file-music-outline',
  'audio - midi': 'mdi:file-music-outline',
  document: 'mdi:file-document-outline',
  ebook: 'mdi:book-open-page-variant-outline',
  spreadsheet: 'mdi:file-table-outline',
  presentation: 'mdi:file-presentation-box',
  code: 'mdi:file-code-outline',
  'code - data': 'mdi:code-json',
  'code - config': 'mdi:file-cog-outline',
  'code - markup': 'mdi:language-markdown-outline',
  archive: 'mdi:folder-zip-outline',
  font: 'mdi:format-font',
  database: 'mdi:database-outline',
};

export function fileIconFor(file: PluginFileEntry): string {
  return BY_CATEGORY[fileFacts(file).category] ?? 'mdi:file-outline';
}

// File facts used for matching providers: the extension, MIME type and category of an entry. The
// entry's own MIME type and category win; otherwise the table below, keyed by lower-cased extension.
import type { FileMatchAPI, PluginFileEntry } from './types';

type Kind = [mime: string, category: string];

const TABLE: Record<string, Kind> = {};
function add(category: string, mimeOf: (ext: string) => string, exts: string): void {
  for (const ext of exts.split(' ')) TABLE[ext] = [mimeOf(ext), category];
}
add(
  'image',
  (e) => (e === 'jpg' ? 'image/jpeg' : e === 'tif' ? 'image/tiff' : `image/${e}`),
  'png jpg jpeg gif webp bmp tiff tif heic heif avif ico',
);
add('image - vector', () => 'image/svg+xml', 'svg');
add('image - raw', (e) => `image/x-${e}`, 'cr2 cr3 nef arw dng raf orf rw2');
add('video', (e) => (e === 'mov' ? 'video/quicktime' : e === 'mkv' ? 'video/x-matroska' : `video/${e}`), 'mp4 mov mkv webm avi m4v');
add('audio - lossless', (e) => `audio/${e}`, 'flac wav aiff alac');
add('audio - lossy', (e) => (e === 'mp3' ? 'audio/mpeg' : `audio/${e}`), 'mp3 aac ogg opus m4a');
add('audio - midi', () => 'audio/midi', 'mid midi');
add(
  'document',
  (e) => (e === 'pdf' ? 'application/pdf' : e === 'txt' || e === 'log' ? 'text/plain' : `application/${e}`),
  'pdf txt log rtf doc docx odt',
);
add('ebook', (e) => `application/${e}+zip`, 'epub mobi');
add('spreadsheet', (e) => (e === 'csv' ? 'text/csv' : `application/${e}`), 'csv tsv xls xlsx ods');
add('presentation', (e) => `application/${e}`, 'ppt pptx odp key');
add(
  'code',
  (e) => `text/x-${e}`,
  'js ts jsx tsx mjs cjs c h cpp hpp cc py rb rs go java kt swift sh bash zsh php lua sql svelte vue css scss',
);
add('code - data', (e) => (e === 'json' ? 'application/json' : `text/${e}`), 'json jsonl ndjson xml');
add('code - config', (e) => `text/x-${e}`, 'yaml yml toml ini conf cfg env editorconfig gitignore bashrc zshrc');
add(
  'code - markup',
  (e) => (e === 'md' || e === 'markdown' ? 'text/markdown' : e === 'html' || e === 'htm' ? 'text/html' : `text/x-${e}`),
  'md markdown html htm tex rst nfo',
);
add('model', (e) => `model/${e}`, 'obj stl gltf glb fbx ply dae 3ds blend');
add('archive', (e) => `application/${e}`, 'zip 7z rar tar gz tgz bz2 xz zst');
add('archive - disk', (e) => `application/x-${e}`, 'dmg iso img');
add('archive - package', (e) => `application/x-${e}`, 'deb rpm pkg apk');
add('executable', (e) => `application/x-${e}`, 'exe msi app appimage');
add('database', (e) => `application/x-${e}`, 'db sqlite sqlite3');
add('font', (e) => `font/${e}`, 'ttf otf woff woff2');

/** The text after the last dot of the name, lower-cased; "" without a dot (".bashrc" gives "bashrc"). */
export function extensionOf(name: string): string {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
}

export function fileFacts(file: PluginFileEntry): { extension: string; mime: string; category: string } {
  const extension = file.is_dir ? '' : extensionOf(file.name);
  const known = TABLE[extension];
  const mime = (file.mime_type || known?.[0] || '').toLowerCase();
  const category = file.is_dir ? 'folder' : file.category || known?.[1] || 'unknown';
  return { extension, mime, category };
}

/** The matching object given to `canHandle`: only the entry's own facts, never the table. */
export const fileMatch: FileMatchAPI = Object.freeze({
  matchesExtension(file: PluginFileEntry, extensions: readonly string[]): boolean {
    if (!file.name.includes('.')) return false;
    const ext = extensionOf(file.name);
    return extensions.some((e) => e.replace(/^\./, '').toLowerCase() === ext);
  },
  matchesMime(file: PluginFileEntry, mimeTypes: readonly string[]): boolean {
    const own = file.mime_type?.toLowerCase();
    return !!own && mimeTypes.some((m) => m.toLowerCase() === own);
  },
  matchesCategory(file: PluginFileEntry, categories: readonly string[]): boolean {
    return !!file.category && categories.includes(file.category);
  },
});

/** An entry for a path alone (a name and no listing facts). */
export function entryForPath(path: string, isDir = false): PluginFileEntry {
  const trimmed = path.length > 1 ? path.replace(/\/+$/, '') : path;
  const name = trimmed.slice(trimmed.lastIndexOf('/') + 1) || trimmed;
  return { name, path, is_dir: isDir };
}

// Images dropped onto the window from a web page or another program: image files arrive as bytes,
// images on a page as their address. Both are saved into the folder of the active explorer pane.
import { isImageFile } from '$shared/file-types/mime';
import { BINARY_IPC_PATH_HEADER, encodeBinaryIpcPath } from '$shared/utils/binary-ipc';

/** Headers of `save_external_image_bytes_cmd` beside X-Korvel-Path (the folder), percent-encoded alike. */
export const EXTERNAL_IMAGE_SUGGESTED_FILENAME_HEADER = 'X-Korvel-Suggested-Filename';
export const EXTERNAL_IMAGE_SOURCE_HEADER = 'X-Korvel-Source';

export const IMAGE_URL_EXTENSIONS: readonly string[] = [
  'apng',
  'avif',
  'bmp',
  'cur',
  'dds',
  'gif',
  'heic',
  'heif',
  'ico',
  'jfif',
  'jpe',
  'jpeg',
  'jpg',
  'jxl',
  'png',
  'svg',
  'svgz',
  'tif',
  'tiff',
  'webp',
];

export type ExternalImageDropItem =
  { kind: 'file'; file: File; suggestedFilename: string } | { kind: 'url'; url: string; suggestedFilename?: string };

/** The part of a drag's data this module reads (DataTransfer in the page). */
export interface DropData {
  readonly types: readonly string[];
  readonly files?: ArrayLike<File> | null;
  getData(type: string): string;
}

function read(data: DropData, type: string): string {
  if (!data.types.includes(type)) return '';
  try {
    return data.getData(type) ?? '';
  } catch {
    return '';
  }
}

function imageFiles(data: DropData): File[] {
  const files = data.files ? Array.from(data.files) : [];
  return files.filter((f) => (f.type ?? '').toLowerCase().startsWith('image/') || isImageFile(f.name ?? ''));
}

export function hasExternalImageDrop(data: DropData | null | undefined): boolean {
  if (!data) return false;
  if (imageFiles(data).length > 0) return true;
  return ['text/html', 'text/uri-list', 'text/plain'].some((t) => data.types.includes(t));
}

/** The percent-decoded last non-empty segment of the address's path, or nothing. */
export function suggestedFilenameFromUrl(address: string): string | undefined {
  let url: URL;
  try {
    url = new URL(address);
  } catch {
    return undefined;
  }
  const segments = url.pathname.split('/').filter((s) => s.length > 0);
  const last = segments[segments.length - 1];
  if (!last) return undefined;
  try {
    return decodeURIComponent(last);
  } catch {
    return undefined;
  }
}

function isHttpAddress(text: string): boolean {
  try {
    const { protocol } = new URL(text);
    return protocol === 'http:' || protocol === 'https:';
  } catch {
    return false;
  }
}

function looksLikeImageAddress(text: string): boolean {
  if (!isHttpAddress(text)) return false;
  const name = suggestedFilenameFromUrl(text);
  if (!name) return false;
  const parts = name.split('.');
  return IMAGE_URL_EXTENSIONS.includes(parts[parts.length - 1].toLowerCase());
}

function decodeEntities(s: string): string {
  return s.replace(
    /&amp;|&quot;|&#39;|&lt;|&gt;/g,
    (e) => ({ '&amp;': '&', '&quot;': '"', '&#39;': "'", '&lt;': '<', '&gt;': '>' })[e] ?? e,
  );
}

function imageSourceOf(html: string): string | null {
  const m = /<img\b[^>]*?\bsrc\s*=\s*(?:"([^"]*)"|'([^']*)')/i.exec(html);
  if (!m) return null;
  return decodeEntities((m[1] ?? m[2] ?? '').trim());
}

export function extractExternalImageDrop(data: DropData | null | undefined): ExternalImageDropItem[] {
  if (!data) return [];
  const files = imageFiles(data);
  if (files.length > 0) return files.map((file) => ({ kind: 'file', file, suggestedFilename: file.name || 'dropped-image' }));
  let found: string | null = null;
  const uriList = read(data, 'text/uri-list');
  const first = uriList
    .split(/\r?\n/)
    .map((l) => l.trim())
    .find((l) => l.length > 0 && !l.startsWith('#'));
  if (first && looksLikeImageAddress(first)) found = first;
  if (!found) {
    const src = imageSourceOf(read(data, 'text/html'));
    if (src && isHttpAddress(src)) found = src;
  }
  if (!found) {
    const text = read(data, 'text/plain').trim();
    if (text && looksLikeImageAddress(text)) found = text;
  }
  if (!found) return [];
  const suggestedFilename = suggestedFilenameFromUrl(found);
  return [{ kind: 'url', url: found, ...(suggestedFilename !== undefined ? { suggestedFilename } : {}) }];
}

export interface ImageImportHost {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  /** A command whose body is raw bytes, its other arguments in X-Korvel-* headers. */
  invokeRaw(cmd: string, body: Uint8Array, headers: Record<string, string>): Promise<unknown>;
  /** The active pane's folder and its reload, or null with no active pane or folder. */
  target(): { destDir: string; reload(): unknown } | null;
}

/** Imports the items one after another; the first failure stops the rest and skips the reload. */
export async function importExternalImages(items: readonly ExternalImageDropItem[], host: ImageImportHost): Promise<boolean> {
  const target = host.target();
  if (!target || items.length === 0) return false;
  try {
    for (const item of items) {
      if (item.kind === 'file') {
        // The bytes go as they are (a list of numbers in JSON would be several times their size).
        const bytes = new Uint8Array(await item.file.arrayBuffer());
        await host.invokeRaw('save_external_image_bytes_cmd', bytes, {
          [BINARY_IPC_PATH_HEADER]: encodeBinaryIpcPath(target.destDir),
          [EXTERNAL_IMAGE_SUGGESTED_FILENAME_HEADER]: encodeBinaryIpcPath(item.suggestedFilename),
          [EXTERNAL_IMAGE_SOURCE_HEADER]: encodeBinaryIpcPath(item.file.name),
        });
      } else {
        await host.invoke('download_external_image_cmd', {
          destDir: target.destDir,
          url: item.url,
          ...(item.suggestedFilename !== undefined ? { suggestedFilename: item.suggestedFilename } : {}),
        });
      }
    }
  } catch (err) {
    console.warn('Dropped image was not imported', err);
    return false;
  }
  await target.reload();
  return true;
}

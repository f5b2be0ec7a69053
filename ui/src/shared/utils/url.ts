// Local-file URLs for assets shown inside the page (images next to a Markdown file, and the like).
import { parentDir } from './path';

const LOCAL_FILE_ORIGIN = 'korvel-file://localhost';

/**
 * The address under which the web view reads a local file: the native local-file scheme with the
 * absolute path, each segment percent-encoded.
 */
export function localFileUrl(path: string): string {
  const posix = path.replace(/\\/g, '/');
  const absolute = posix.startsWith('/') ? posix : `/${posix}`;
  return LOCAL_FILE_ORIGIN + absolute.split('/').map(encodeURIComponent).join('/');
}

/** The URL of a directory, ending in "/" so that a relative file name can be appended to it. */
export function toAssetDirUrl(dirPath: string): string {
  if (!dirPath) return '';
  const url = localFileUrl(dirPath);
  return url.endsWith('/') ? url : `${url}/`;
}

/**
 * The folder against which relative references of a Markdown text resolve. A file note passes the path
 * of the file it belongs to, never the path of its stored note file.
 */
export function markdownBaseDir(markdownFilePath: string): string {
  if (!markdownFilePath) return '';
  return parentDir(markdownFilePath);
}

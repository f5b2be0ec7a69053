// Local-file URLs for assets shown inside the page (images next to a Markdown file, and the like).
// Every local-file URL of the interface is built by the framework's `localFileUrl`.
import { localFileUrl } from '$framework';
import { parentDir } from './path';

export { localFileUrl };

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

// Grid thumbnails of Word and PowerPoint files: the package's embedded picture, or for a presentation
// without one its first slide drawn at 640 px width; "none" (cached per path and modification time)
// when there is nothing to show, so the file is not read again.
import type { PluginFileEntry } from '$plugins/host/types';
import { findEmbeddedThumbnail, openPackage } from './office-package';

export const NO_THUMBNAIL = 'none';
const cache = new Map<string, string>();
const pending = new Map<string, Promise<string>>();

export const officeThumbnailKey = (file: Pick<PluginFileEntry, 'path' | 'modified'>) => `${file.path}:${file.modified ?? 0}`;
export const cachedOfficeThumbnail = (key: string) => cache.get(key);

export interface OfficeThumbnailDeps {
  read(path: string): Promise<Uint8Array>;
  /** Draws the first slide when the package has no picture of its own (presentations only). */
  renderFirstSlide?(bytes: Uint8Array): Promise<string | null>;
}

export function loadOfficeThumbnail(file: PluginFileEntry, deps: OfficeThumbnailDeps): Promise<string> {
  const key = officeThumbnailKey(file);
  const known = cache.get(key);
  if (known !== undefined) return Promise.resolve(known);
  const running = pending.get(key);
  if (running) return running;
  const job = (async () => {
    try {
      const bytes = await deps.read(file.path);
      const zip = await openPackage(bytes);
      const pic = findEmbeddedThumbnail(Object.keys(zip.files));
      if (pic) {
        const data = await zip.file(pic.name)!.async('uint8array');
        return URL.createObjectURL(new Blob([data as BlobPart], { type: pic.type }));
      }
      return (await deps.renderFirstSlide?.(bytes)) ?? NO_THUMBNAIL;
    } catch {
      return NO_THUMBNAIL;
    }
  })().then((src) => {
    cache.set(key, src);
    pending.delete(key);
    return src;
  });
  pending.set(key, job);
  return job;
}

export function clearOfficeThumbnailCacheForTests(): void {
  cache.clear();
  pending.clear();
}

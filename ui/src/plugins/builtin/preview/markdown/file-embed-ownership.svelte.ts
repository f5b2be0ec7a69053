// Which live embed shows a file's preview: the first embed to claim a path keeps it until it lets go.
import { SvelteMap } from 'svelte/reactivity';

export const markdownFileEmbedOwnership = new SvelteMap<string, string>();

/** Claims `path` for `id`; true when `id` owns it now. */
export function claimFileEmbed(path: string, id: string): boolean {
  const owner = markdownFileEmbedOwnership.get(path);
  if (owner === undefined) {
    markdownFileEmbedOwnership.set(path, id);
    return true;
  }
  return owner === id;
}

export function releaseFileEmbed(path: string, id: string): void {
  if (markdownFileEmbedOwnership.get(path) === id) markdownFileEmbedOwnership.delete(path);
}

/** The embed's element id, for "Focus file". */
export const fileEmbedElementId = (id: string) => `kor-file-embed-${id}`;

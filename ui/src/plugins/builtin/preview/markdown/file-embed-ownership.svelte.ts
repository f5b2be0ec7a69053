// Which live embed shows a file's preview: of the embeds that show one file, the first on the page
// (in document order, whichever resolved its target first) holds the live preview; when it lets go,
// the next one takes it.
import { SvelteMap } from 'svelte/reactivity';

export const markdownFileEmbedOwnership = new SvelteMap<string, string>();

interface Claim {
  id: string;
  element: () => Element | null | undefined;
}
const claims = new Map<string, Claim[]>();

/** The claims in page order: those on the page by their place in it, then the others as they came. */
function ordered(list: readonly Claim[]): Claim[] {
  const placed = list.filter((c) => c.element()?.isConnected);
  placed.sort((a, b) => (a.element()!.compareDocumentPosition(b.element()!) & Node.DOCUMENT_POSITION_FOLLOWING ? -1 : 1));
  return [...placed, ...list.filter((c) => !placed.includes(c))];
}

function settle(path: string): void {
  const first = ordered(claims.get(path) ?? [])[0];
  if (!first) markdownFileEmbedOwnership.delete(path);
  else if (markdownFileEmbedOwnership.get(path) !== first.id) markdownFileEmbedOwnership.set(path, first.id);
}

/** Claims `path` for embed `id` (drawn in `element`); true when `id` owns it now. */
export function claimFileEmbed(path: string, id: string, element: () => Element | null | undefined = () => null): boolean {
  const list = claims.get(path) ?? [];
  if (!list.some((c) => c.id === id)) list.push({ id, element });
  claims.set(path, list);
  settle(path);
  return markdownFileEmbedOwnership.get(path) === id;
}

export function releaseFileEmbed(path: string, id: string): void {
  const list = (claims.get(path) ?? []).filter((c) => c.id !== id);
  if (list.length) claims.set(path, list);
  else claims.delete(path);
  settle(path);
}

/** Forgets every claim (tests). */
export function clearFileEmbedClaims(): void {
  claims.clear();
  markdownFileEmbedOwnership.clear();
}

/** The embed's element id, for "Focus file". */
export const fileEmbedElementId = (id: string) => `kor-file-embed-${id}`;

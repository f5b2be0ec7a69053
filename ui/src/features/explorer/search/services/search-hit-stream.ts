// The hits a native search run streams to this window while it walks: "search-hits" events carrying
// {generation, hits}. One listener for the whole page routes each batch to the run that waits for its
// generation; batches of a generation nobody waits for (finished, cancelled, another window's) are
// dropped.
import { listen } from '$framework';
import type { SearchHit } from './search-query';

export const SEARCH_HITS_EVENT = 'search-hits';

export interface SearchHitsPayload {
  generation: number;
  hits: SearchHit[];
}

export type SearchHitsHandler = (hits: SearchHit[]) => void;

/**
 * Starts routing the batches of one generation to `handler` at once (the route and the page's listener
 * are in place before the first await); the promised function stops it.
 */
export type SubscribeSearchHits = (generation: number, handler: SearchHitsHandler) => Promise<() => void>;

const routes = new Map<number, SearchHitsHandler>();
let listening: Promise<unknown> | null = null;

function route(payload: unknown): void {
  const p = payload as Partial<SearchHitsPayload> | null;
  if (!p || typeof p.generation !== 'number' || !Array.isArray(p.hits)) return;
  routes.get(p.generation)?.(p.hits);
}

export const subscribeSearchHits: SubscribeSearchHits = async (generation, handler) => {
  routes.set(generation, handler);
  listening ??= listen(SEARCH_HITS_EVENT, (e) => route(e.payload)).catch((error) => {
    listening = null;
    console.error('Search results cannot stream', error);
  });
  await listening;
  return () => {
    if (routes.get(generation) === handler) routes.delete(generation);
  };
};

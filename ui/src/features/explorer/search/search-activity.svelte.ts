// The query of the search panel last changed, which the Navigator compares with the saved searches.
import type { SearchQuery } from './services/search-query';

let active = $state.raw<{ owner: string; query: SearchQuery } | null>(null);

export function setActiveSearchQuery(owner: string, query: SearchQuery): void {
  active = { owner, query };
}

export function clearActiveSearchQuery(owner: string): void {
  if (active?.owner === owner) active = null;
}

export function activeSearchQuery(): SearchQuery | null {
  return active?.query ?? null;
}

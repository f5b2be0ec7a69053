import { FORMULA_CATALOG, type FormulaCatalogEntry } from './formula-catalog.data';

// One lower-case text per entry: its name, description, syntax and examples, then a function's
// category, aliases and keywords, or an operator's category and symbols.
function searchText(entry: FormulaCatalogEntry): string {
  const parts = [entry.name, entry.description, entry.syntax, ...entry.examples, entry.category];
  if (entry.kind === 'function') parts.push(...(entry.aliases ?? []), ...(entry.keywords ?? []));
  else parts.push(...entry.symbols);
  return parts.join(' ').toLowerCase();
}

const INDEX: ReadonlyArray<{ entry: FormulaCatalogEntry; name: string; text: string }> = FORMULA_CATALOG.map((entry) => ({
  entry,
  name: entry.name.toLowerCase(),
  text: searchText(entry),
}));
const TEXT_OF = new Map(INDEX.map((i) => [i.entry, i]));

function queryTerms(query: string): string[] {
  return query
    .trim()
    .toLowerCase()
    .split(/\s+/)
    .filter((t) => t.length > 0);
}

// 0 when a term is missing; else per term 100 for the exact name, 50 for a name prefix, 20 for a
// name substring and 5 for a match elsewhere in the entry's texts.
function score(name: string, text: string, terms: readonly string[]): number {
  let total = 0;
  for (const term of terms) {
    if (!text.includes(term)) return 0;
    total += name === term ? 100 : name.startsWith(term) ? 50 : name.includes(term) ? 20 : 5;
  }
  return total;
}

/**
 * Catalog entries that contain every whitespace-separated term of the query, best first, ties in
 * catalog order; a blank query gives the catalog's first entries. At most `limit` entries (none
 * for a negative limit).
 */
export function searchFormulaCatalog(query: string, limit = 50): FormulaCatalogEntry[] {
  if (limit < 0) return [];
  const terms = queryTerms(query);
  if (terms.length === 0) return FORMULA_CATALOG.slice(0, limit);
  const scored: Array<{ entry: FormulaCatalogEntry; score: number; position: number }> = [];
  INDEX.forEach(({ entry, name, text }, position) => {
    const s = score(name, text, terms);
    if (s > 0) scored.push({ entry, score: s, position });
  });
  scored.sort((a, b) => b.score - a.score || a.position - b.position);
  return scored.slice(0, limit).map((s) => s.entry);
}

/** The score `searchFormulaCatalog` ranks a catalog entry by for a query (0: no match). */
export function formulaCatalogSearchScore(entry: FormulaCatalogEntry, query: string): number {
  const indexed = TEXT_OF.get(entry) ?? { name: entry.name.toLowerCase(), text: searchText(entry) };
  return score(indexed.name, indexed.text, queryTerms(query));
}

import { FORMULA_CATALOG, type FormulaCatalogEntry } from './formula-catalog.data';

function searchText(entry: FormulaCatalogEntry): string {
  const parts = [entry.name, entry.description, entry.syntax, ...entry.examples, entry.category];
  if (entry.kind === 'function') parts.push(...(entry.aliases ?? []), ...(entry.keywords ?? []));
  else parts.push(...entry.symbols);
  return parts.join(' ').toLowerCase();
}

const INDEX: ReadonlyArray<{ entry: FormulaCatalogEntry; name: string; text: string }> = FORMULA_CATALOG.map(
  (entry) => ({ entry, name: entry.name.toLowerCase(), text: searchText(entry) }),
);

/**
 * Catalog entries matching every whitespace-separated term of the query, best first: per term 100 for
 * the exact name, 50 for a name prefix, 20 for a name substring, else 5 (a match elsewhere in the
 * entry's texts); ties keep catalog order. A blank query gives the catalog's first entries.
 */
export function searchFormulaCatalog(query: string, limit = 50): FormulaCatalogEntry[] {
  if (limit < 0) return [];
  const terms = query.trim().toLowerCase().split(/\s+/).filter((t) => t.length > 0);
  if (terms.length === 0) return FORMULA_CATALOG.slice(0, limit);
  const scored: Array<{ entry: FormulaCatalogEntry; score: number; position: number }> = [];
  INDEX.forEach(({ entry, name, text }, position) => {
    let score = 0;
    for (const term of terms) {
      if (!text.includes(term)) return;
      score += name === term ? 100 : name.startsWith(term) ? 50 : name.includes(term) ? 20 : 5;
    }
    scored.push({ entry, score, position });
  });
  scored.sort((a, b) => b.score - a.score || a.position - b.position);
  return scored.slice(0, limit).map((s) => s.entry);
}

/** The score `searchFormulaCatalog` gives an entry for a query (0: no match); for display and tests. */
export function formulaCatalogSearchScore(entry: FormulaCatalogEntry, query: string): number {
  const terms = query.trim().toLowerCase().split(/\s+/).filter((t) => t.length > 0);
  const name = entry.name.toLowerCase();
  const text = searchText(entry);
  let score = 0;
  for (const term of terms) {
    if (!text.includes(term)) return 0;
    score += name === term ? 100 : name.startsWith(term) ? 50 : name.includes(term) ? 20 : 5;
  }
  return score;
}

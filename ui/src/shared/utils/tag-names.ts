// Tag names as they are written: what a list of names a user or a plugin gives becomes.
/** Trimmed, non-empty names, each once ignoring letter case; the first spelling and the order kept. */
export function normalizeTagNames(names: readonly unknown[] | null | undefined): string[] {
  const seen = new Set<string>();
  const out: string[] = [];
  for (const raw of names ?? []) {
    const name = (raw === null || raw === undefined ? '' : String(raw)).trim();
    if (name === '') continue;
    const key = name.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(name);
  }
  return out;
}

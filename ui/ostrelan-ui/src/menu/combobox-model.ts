import type { ComboboxOption } from './combobox.svelte';

export type ComboboxRow =
  | { kind: 'heading'; label: string }
  | { kind: 'option'; option: ComboboxOption; index: number }
  | { kind: 'create'; label: string; index: number };

/** The options a panel shows for a query (when the caller does not search or filter itself). */
export function filterOptions(options: readonly ComboboxOption[], query: string): ComboboxOption[] {
  const q = query.trim().toLowerCase();
  if (!q) return [...options];
  return options.filter((o) => o.label.toLowerCase().includes(q) || (o.description ?? '').toLowerCase().includes(q));
}

/**
 * Display rows: grouped options under their headings (groups in order of first appearance), then the
 * options without a group, then the create row. `index` numbers the selectable rows in that order.
 */
export function comboboxRows(shown: readonly ComboboxOption[], query: string, creatable: boolean): { rows: ComboboxRow[]; count: number } {
  const groups = new Map<string, ComboboxOption[]>();
  const loose: ComboboxOption[] = [];
  for (const o of shown) {
    if (o.group) {
      if (!groups.has(o.group)) groups.set(o.group, []);
      groups.get(o.group)!.push(o);
    } else loose.push(o);
  }
  const rows: ComboboxRow[] = [];
  let index = 0;
  for (const [label, options] of groups) {
    rows.push({ kind: 'heading', label });
    for (const option of options) rows.push({ kind: 'option', option, index: index++ });
  }
  for (const option of loose) rows.push({ kind: 'option', option, index: index++ });
  const trimmed = query.trim();
  if (creatable && trimmed && !shown.some((o) => o.label.toLowerCase() === trimmed.toLowerCase())) {
    rows.push({ kind: 'create', label: trimmed, index: index++ });
  }
  return { rows, count: index };
}

/** A label cut into plain and matching parts (case-insensitive), for highlighting as text. */
export function highlightParts(label: string, query: string): { text: string; match: boolean }[] {
  const q = query.trim().toLowerCase();
  if (!q) return [{ text: label, match: false }];
  const parts: { text: string; match: boolean }[] = [];
  const lower = label.toLowerCase();
  let at = 0;
  for (;;) {
    const found = lower.indexOf(q, at);
    if (found < 0) break;
    if (found > at) parts.push({ text: label.slice(at, found), match: false });
    parts.push({ text: label.slice(found, found + q.length), match: true });
    at = found + q.length;
  }
  if (at < label.length) parts.push({ text: label.slice(at), match: false });
  return parts;
}

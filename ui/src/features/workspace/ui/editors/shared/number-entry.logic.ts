// Number entry of the cell editors: the field holds the magnitude only and the sign is a separate flag
// ("-" never types, it toggles the flag; a pasted "-12" sets it). The field keeps its last valid text
// when an edit would make anything but digits with at most one decimal point.

export interface NumberEntry {
  negative: boolean;
  text: string;
}

const MAGNITUDE = /^\d*\.?\d*$/;

/** The editing copy of a stored number: the sign as the flag, the absolute value as the text. */
export function seedNumberEntry(value: number | null | undefined): NumberEntry {
  if (typeof value !== 'number' || !Number.isFinite(value)) return { negative: false, text: '' };
  return { negative: value < 0, text: String(Math.abs(value)) };
}

/**
 * The entry after the field's text became `input`: a leading "-" sets the negative flag and the rest
 * must be a magnitude (empty allowed); anything else is refused and the previous entry stays.
 */
export function applyNumberInput(previous: NumberEntry, input: string): NumberEntry {
  let rest = input;
  let negative = previous.negative;
  if (rest.startsWith('-')) {
    negative = true;
    rest = rest.slice(1);
  }
  if (!MAGNITUDE.test(rest)) return previous;
  return { negative, text: rest };
}

/** The "-" key: the flag flips, the text stays. */
export function toggleNumberSign(entry: NumberEntry): NumberEntry {
  return { ...entry, negative: !entry.negative };
}

/** The number an entry stands for: sign + magnitude, or null when empty or not a number (a lone "."). */
export function numberFromEntry(entry: NumberEntry): number | null {
  if (entry.text === '') return null;
  const n = Number.parseFloat(entry.text);
  if (!Number.isFinite(n)) return null;
  return entry.negative ? -n : n;
}

/**
 * What a commit reports: `undefined` when the number equals the current value (nothing to write),
 * else `{ value }` with null meaning absent.
 */
export function commitNumberEntry(entry: NumberEntry, current: number | null | undefined): { value: number | null } | undefined {
  const next = numberFromEntry(entry);
  const before = typeof current === 'number' && Number.isFinite(current) ? current : null;
  if (next === before) return undefined;
  return { value: next };
}

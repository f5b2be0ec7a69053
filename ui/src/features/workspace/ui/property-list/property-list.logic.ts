// Pure rules of the property list: what a value editor's change writes for each property type, the
// order after a drag, and the key of the list's presentation demand.
import type { PropertyValue } from '$features/workspace/model/workspace-repository';

export type PropertyListWrite =
  { kind: 'value'; value: PropertyValue } | { kind: 'relations'; targets: readonly unknown[] } | { kind: 'none' };

const finite = (n: unknown): n is number => typeof n === 'number' && Number.isFinite(n);

/** A text or URL change: the text, or no text at all when it is empty. */
export function textValue(text: string | null | undefined): PropertyValue {
  return typeof text === 'string' && text !== '' ? { valueText: text } : {};
}

/** A Select or Status change: the option id, or none. */
export function optionValue(optionId: string | null | undefined): PropertyValue {
  return typeof optionId === 'string' && optionId !== '' ? { valueText: optionId } : {};
}

/** A Multi-select or Tags change: the chosen option ids. */
export function optionsValue(ids: readonly string[]): PropertyValue {
  return { selectedOptions: [...ids] };
}

/** A Number or Time change: the number, or none. */
export function numberValue(n: number | null | undefined): PropertyValue {
  return finite(n) ? { valueNumber: n } : {};
}

/** A Rating change: the star count as reported; 0 (the current count clicked again) is stored as 0. */
export function ratingValue(stars: number): PropertyValue {
  return { valueNumber: finite(stars) ? stars : 0 };
}

export function booleanValue(checked: boolean): PropertyValue {
  return { valueBoolean: checked === true };
}

/** A Date or Calendar change (already in stored form): start, end and the include-time flag when set. */
export function dateValue(start: number | null | undefined, end: number | null | undefined, includeTime: boolean): PropertyValue {
  const value: PropertyValue = {};
  if (finite(start)) value.valueDate = start;
  if (finite(end)) value.valueDateEnd = end;
  if (includeTime) value.valueDateIncludeTime = true;
  return value;
}

/**
 * The full property order after moving `movedId` to `toIndex` of the shown list (`shownIds`, a
 * subset of `allIds` in the same relative order). Properties that are not shown keep their places
 * relative to their neighbours; null when nothing moves.
 */
export function reorderedPropertyIds(
  allIds: readonly string[],
  shownIds: readonly string[],
  movedId: string,
  toIndex: number,
): string[] | null {
  const from = shownIds.indexOf(movedId);
  if (from < 0 || !allIds.includes(movedId)) return null;
  const shown = shownIds.filter((id) => id !== movedId);
  const to = Math.max(0, Math.min(toIndex, shown.length));
  if (to === from) return null;
  const rest = allIds.filter((id) => id !== movedId);
  // Insert before the shown property now at `to`, or after the last shown one.
  const before = shown[to];
  const at = before !== undefined ? rest.indexOf(before) : rest.indexOf(shown[shown.length - 1]) + 1;
  rest.splice(at < 0 ? rest.length : at, 0, movedId);
  return rest;
}

/** The demand key of one list: workspace id, file path and the property ids, NUL-separated. */
export function propertyListDemandKey(workspaceId: string | null | undefined, filePath: string, propertyIds: readonly string[]): string {
  return [workspaceId ?? '', filePath, ...propertyIds].join('\0');
}

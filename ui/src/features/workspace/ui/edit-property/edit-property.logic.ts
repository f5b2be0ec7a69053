// Pure pieces of the Edit Property flow: which selected entries can take a value, whether two values
// of a type are the same, and the value a popover for several items opens with.
import type { PropertyValue } from '$features/workspace/model/workspace-repository';
import { defaultPropertyNames } from '$features/workspace/formatting/property-names';

export interface EditPropertyEntry {
  path?: string | null;
  name?: string | null;
  is_dir?: boolean;
  is_file?: boolean;
}

/** What the eligibility checks and the seed read of a workspace manager. */
export interface EditPropertyValueReader {
  fileIdForPath(filePath: string): string | undefined;
  getPropertyValueByFileId(fileId: string, propertyId: string): PropertyValue | undefined;
}

export interface EditPropertyDisplayable {
  type: string;
  name?: string;
  displayName?: string;
}

/** The name a property is shown with. */
export function propertyLabel(property: EditPropertyDisplayable): string {
  return property.displayName || property.name || defaultPropertyNames[property.type] || 'Property';
}

/**
 * An entry takes a value when it has a path, is not the parent row (".."), is a file or a folder, and
 * the manager knows its member id. Rows not yet in the member catalog and the synthetic entry of a
 * menu on empty space fall out here.
 */
export function isEligibleEditPropertyTarget(
  entry: EditPropertyEntry | null | undefined,
  manager: Pick<EditPropertyValueReader, 'fileIdForPath'>,
): boolean {
  if (!entry || typeof entry.path !== 'string' || entry.path === '') return false;
  if (entry.is_dir && entry.name === '..') return false;
  if (!entry.is_file && !entry.is_dir) return false;
  return !!manager.fileIdForPath(entry.path);
}

export function eligibleEditPropertyTargets<T extends EditPropertyEntry>(
  entries: readonly T[],
  manager: Pick<EditPropertyValueReader, 'fileIdForPath'>,
): T[] {
  return entries.filter((e) => isEligibleEditPropertyTarget(e, manager));
}

const text = (v: PropertyValue | null | undefined): string => {
  const t = v?.valueText;
  return typeof t === 'string' ? t : t === null || t === undefined ? '' : String(t);
};
const num = (v: PropertyValue | null | undefined): number | undefined => {
  const n = v?.valueNumber;
  return typeof n === 'number' ? n : undefined;
};
const sortedList = (v: PropertyValue | null | undefined): string[] => {
  const list = v?.selectedOptions;
  return Array.isArray(list) ? list.map((x) => String(x)).sort() : [];
};

interface RelationIdentityLike {
  targetWorkspaceId?: unknown;
  workspacePath?: unknown;
  fileId?: unknown;
}

/** A relation target's identity: its workspace id, else its workspace path, then NUL and the file id. */
export function relationTargetKey(t: RelationIdentityLike): string {
  const ws =
    (typeof t.targetWorkspaceId === 'string' && t.targetWorkspaceId) || (typeof t.workspacePath === 'string' ? t.workspacePath : '');
  return `${ws}\0${typeof t.fileId === 'string' ? t.fileId : ''}`;
}

const relationKeys = (v: PropertyValue | null | undefined): string[] => {
  const list = v?.relations;
  return Array.isArray(list) ? list.map((t) => relationTargetKey((t ?? {}) as RelationIdentityLike)).sort() : [];
};

const sameList = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((x, i) => x === b[i]);

/** Whether two cell values of a property type count as the same value. */
export function propertyValuesEqual(type: string, a: PropertyValue | null | undefined, b: PropertyValue | null | undefined): boolean {
  switch (type) {
    case 'text':
    case 'select':
    case 'status':
    case 'url':
      return text(a) === text(b);
    case 'number':
    case 'time':
    case 'rating':
      return num(a) === num(b);
    case 'boolean':
      return !!a?.valueBoolean === !!b?.valueBoolean;
    case 'date':
    case 'calendar':
      return (
        (a?.valueDate ?? null) === (b?.valueDate ?? null) &&
        (a?.valueDateEnd ?? null) === (b?.valueDateEnd ?? null) &&
        !!a?.valueDateIncludeTime === !!b?.valueDateIncludeTime
      );
    case 'multi-select':
    case 'tags':
      return sameList(sortedList(a), sortedList(b));
    case 'relation':
      return sameList(relationKeys(a), relationKeys(b));
    default:
      // Rollups, Formulas and unknown types are read-only here and never seeded.
      return true;
  }
}

/**
 * The value the popover opens with: the first target's, unless another target's value differs from
 * it, in which case the popover opens empty (undefined).
 */
export function seedPropertyValue(
  manager: EditPropertyValueReader,
  targets: readonly EditPropertyEntry[],
  propertyId: string,
  type: string,
): PropertyValue | undefined {
  const values = targets.map((t) => {
    const id = t.path ? manager.fileIdForPath(t.path) : undefined;
    return id ? manager.getPropertyValueByFileId(id, propertyId) : undefined;
  });
  if (values.length === 0) return undefined;
  const first = values[0];
  for (let i = 1; i < values.length; i++) if (!propertyValuesEqual(type, first, values[i])) return undefined;
  return first;
}

/** "Could not update {name} on {n} item(s) (e.g. {path})." */
export function bulkReplaceFailureMessage(name: string, failures: number, firstFailedPath: string | null): string {
  const sample = firstFailedPath ? ` (e.g. ${firstFailedPath})` : '';
  return `Could not update ${name} on ${failures} ${failures === 1 ? 'item' : 'items'}${sample}.`;
}

/** The multi-select and tags list with one option toggled. */
export function toggleOption(list: readonly string[] | null | undefined, optionId: string): string[] {
  const current = Array.isArray(list) ? [...list] : [];
  return current.includes(optionId) ? current.filter((x) => x !== optionId) : [...current, optionId];
}

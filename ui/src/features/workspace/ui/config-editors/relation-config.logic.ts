// The relation editors' texts and choices: folder names for a Relation's target, the direction, the
// default property names of a new Relation and the creation record the creation modal answers.
import { getLeafName } from '$shared/utils/path';
import { normalizeWorkspacePath } from '../../model/workspace-repository';

export type RelationDirection = 'one-way' | 'two-way';

/** One choice of the creation modal's target select (the property list builds them). */
export interface RelationTargetOption {
  path: string;
  name: string;
  workspaceId?: string | null;
}

/** The creation modal's answer; `targetWorkspaceId` is left out when unknown. */
export interface RelationPropertyCreation {
  displayName: string;
  targetWorkspacePath: string;
  targetWorkspaceId?: string;
  direction: RelationDirection;
  counterpartDisplayName?: string;
}

export interface KnownFolderLike {
  path?: string | null;
  name?: string | null;
  workspaceId?: string | null;
}

export interface RelationConfigLike {
  targetCollection?: string | null;
  targetWorkspaceId?: string | null;
  relationDirection?: string | null;
  relationCounterpartPropertyId?: string | null;
}

export const TARGET_FOLDER_PLACEHOLDER = 'Target Workspace Folder';
export const PAIRED_PROPERTY_PLACEHOLDER = 'Paired Property';
export const PAIRED_PROPERTY_UNAVAILABLE = 'Unavailable paired Property';

export function lastPathSegment(path: string | null | undefined): string {
  if (!path) return '';
  return getLeafName(path.replace(/[\\/]+$/, '')) || path;
}

const samePath = (a: string | null | undefined, b: string | null | undefined) =>
  !!a && !!b && normalizeWorkspacePath(a) === normalizeWorkspacePath(b);

export function relationDirectionOf(config: RelationConfigLike | null | undefined): RelationDirection {
  return config?.relationDirection === 'two-way' ? 'two-way' : 'one-way';
}

/** The known folder with the config's target workspace id (when it names one), else with its path; else the path's last segment. */
export function relationTargetFolderName(config: RelationConfigLike | null | undefined, known: readonly KnownFolderLike[]): string {
  const id = config?.targetWorkspaceId;
  const target = config?.targetCollection ?? '';
  const entry = id ? known.find((k) => k.workspaceId === id) : known.find((k) => samePath(k.path, target));
  const name = entry?.name?.trim();
  return name || lastPathSegment(target);
}

/** A folder's own name: its schema's name trimmed, else the last segment of its path. */
export function folderDisplayName(schemaName: string | null | undefined, path: string | null | undefined): string {
  return schemaName?.trim() || lastPathSegment(path);
}

/** The paired property's display name from a schema answer's properties, or the unavailable text. */
export function pairedPropertyName(
  properties: ReadonlyArray<{ id: string; displayName?: string | null; name?: string | null }> | null | undefined,
  id: string | null | undefined,
): string {
  if (!id || !properties) return PAIRED_PROPERTY_UNAVAILABLE;
  const p = properties.find((x) => x.id === id);
  const name = p?.displayName?.trim() || p?.name?.trim();
  return name || PAIRED_PROPERTY_UNAVAILABLE;
}

/** The default names of a new Relation: here and on the paired side. */
export function defaultRelationNames(
  target: RelationTargetOption | undefined,
  current: { path: string | null | undefined; name: string },
): { here: string; paired: string } {
  if (!target) return { here: '', paired: current.name };
  if (samePath(target.path, current.path)) return { here: 'Related to', paired: 'Related from' };
  return { here: target.name?.trim() || lastPathSegment(target.path), paired: current.name };
}

export interface RelationCreationDraft {
  targetPath: string | null;
  direction: RelationDirection;
  name: string;
  pairedName: string;
}

export function relationCreationDisabled(draft: RelationCreationDraft): boolean {
  if (!draft.targetPath) return true;
  if (draft.name.trim() === '') return true;
  return draft.direction === 'two-way' && draft.pairedName.trim() === '';
}

export function relationCreationResult(
  draft: RelationCreationDraft,
  targets: readonly RelationTargetOption[],
  current: { path: string | null | undefined; workspaceId?: string | null },
): RelationPropertyCreation | null {
  if (relationCreationDisabled(draft) || !draft.targetPath) return null;
  const target = targets.find((t) => t.path === draft.targetPath);
  const workspaceId = target?.workspaceId || (samePath(draft.targetPath, current.path) ? current.workspaceId : null) || undefined;
  return {
    displayName: draft.name.trim(),
    targetWorkspacePath: draft.targetPath,
    ...(workspaceId ? { targetWorkspaceId: workspaceId } : {}),
    direction: draft.direction,
    ...(draft.direction === 'two-way' ? { counterpartDisplayName: draft.pairedName.trim() } : {}),
  };
}

// Relation targets as shown: display names, icons, availability against the known workspaces, the
// joined name lists of relation and rollup cells, and the identity that de-duplicates targets.
import { displayName } from '$features/explorer/views/details/details-format';
import { fileIconFor } from '$features/explorer/views/details/file-icon';

export interface RelationTarget {
  workspacePath: string;
  targetWorkspaceId?: string;
  fileId: string;
  filePath: string;
  filename: string;
  isDir?: boolean;
}

export type RelationTargetAvailability = 'available' | 'unavailable' | 'notFound';

export function relationTargetDisplayName(filename: string, showFileExtensions: boolean, isDir = false): string {
  return displayName({ name: filename, is_dir: isDir }, showFileExtensions);
}

export function relationTargetIcon(target: Pick<RelationTarget, 'filename' | 'isDir'>): string {
  return fileIconFor({ name: target.filename, is_dir: target.isDir === true });
}

/** Known workspaces by id, as the session lists them (an entry without a path is known but not reachable). */
export type KnownWorkspaces =
  ReadonlyArray<{ workspaceId?: string | null; id?: string | null; path?: string | null }> | ReadonlyMap<string, { path?: string | null }>;

function knownEntry(known: KnownWorkspaces, id: string): { path?: string | null } | undefined {
  if (known instanceof Map) return known.get(id);
  return (known as ReadonlyArray<{ workspaceId?: string | null; id?: string | null; path?: string | null }>).find(
    (w) => (w.workspaceId ?? w.id) === id,
  );
}

export function relationTargetAvailability(
  target: Pick<RelationTarget, 'targetWorkspaceId'>,
  knownWorkspaces: KnownWorkspaces,
): RelationTargetAvailability {
  const id = target.targetWorkspaceId;
  if (!id) return 'available';
  const entry = knownEntry(knownWorkspaces, id);
  if (!entry) return 'notFound';
  if (!entry.path) return 'unavailable';
  return 'available';
}

export function relationTargetUnavailableLabel(availability: RelationTargetAvailability): string | undefined {
  if (availability === 'unavailable') return 'Unavailable';
  if (availability === 'notFound') return 'Not found';
  return undefined;
}

export function formatRelationTargetNames(filenames: readonly string[], showFileExtensions: boolean): string {
  return filenames
    .map((name) => relationTargetDisplayName(name, showFileExtensions))
    .filter((name) => name !== '')
    .join(', ');
}

/** Rollup values joined for display: file names by the name rule when the source is the name, else as they are. */
export function formatRollupListDisplay(
  values: readonly unknown[] | null | undefined,
  rollupSourcePropertyId: string | null | undefined,
  showFileExtensions: boolean,
): string {
  if (!values || values.length === 0) return '';
  const texts = values.map((v) => (v === null || v === undefined ? '' : String(v)));
  if (!rollupSourcePropertyId || rollupSourcePropertyId === 'name') return formatRelationTargetNames(texts, showFileExtensions);
  return texts.join(', ');
}

export function relationTargetIdentity(target: Pick<RelationTarget, 'targetWorkspaceId' | 'workspacePath' | 'fileId'>): string {
  return `${target.targetWorkspaceId || target.workspacePath}\0${target.fileId}`;
}

export function dedupeRelationTargets<T extends Pick<RelationTarget, 'targetWorkspaceId' | 'workspacePath' | 'fileId'>>(
  targets: readonly T[],
): T[] {
  const seen = new Set<string>();
  const out: T[] = [];
  for (const t of targets) {
    const id = relationTargetIdentity(t);
    if (seen.has(id)) continue;
    seen.add(id);
    out.push(t);
  }
  return out;
}

export function appendUniqueRelationTarget<T extends Pick<RelationTarget, 'targetWorkspaceId' | 'workspacePath' | 'fileId'>>(
  targets: readonly T[],
  target: T,
): T[] {
  return dedupeRelationTargets([...targets, target]);
}

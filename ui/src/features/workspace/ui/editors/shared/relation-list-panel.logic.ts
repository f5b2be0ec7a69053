// The relation list panel's rules, without the DOM: where the target folder is, which candidates are
// offered (the reply minus the current targets and those chosen here and not yet reflected), what a
// chosen candidate becomes, which path a selected target opens, and the search generations that drop
// replies arriving out of order.
import { getLeafName, isAbsolutePath, isWithinRoot, normalizeForCompare, resolveRelativePath } from '$shared/utils/path';
import {
  relationTargetAvailability,
  relationTargetDisplayName,
  relationTargetIdentity,
  relationTargetUnavailableLabel,
  type RelationTarget,
} from '../../../formatting/relation-targets';

export type { RelationTarget } from '../../../formatting/relation-targets';

/** An entry of the known workspace folders (the session's `knownCollections`). */
export interface KnownFolder {
  workspaceId?: string | null;
  path?: string | null;
  name?: string | null;
  icon?: string | null;
  iconColor?: unknown;
  status?: string | null;
}

/** A member as the relation-target search answers it. */
export interface FileBrief {
  id: string;
  path: string;
  filename: string;
  isDir?: boolean;
}

export type RelationSearchState = 'ready' | 'unavailable' | 'notFound';

export interface RelationSearchReply {
  state: RelationSearchState;
  files: FileBrief[];
}

export interface ResolvedTargetFolder {
  /** The folder's path (empty when unknown). */
  path: string;
  /** The folder's workspace id (empty when unknown). */
  workspaceId: string;
}

export const RELATION_SEARCH_LIMIT = 100;
export const RELATION_PICKER_WIDTH_PX = 384;

const same = (a: string | null | undefined, b: string | null | undefined) =>
  !!a && !!b && normalizeForCompare(a) === normalizeForCompare(b);

function knownById(known: readonly KnownFolder[], id: string | null | undefined): KnownFolder | undefined {
  return id ? known.find((k) => k.workspaceId === id) : undefined;
}

function knownByPath(known: readonly KnownFolder[], path: string | null | undefined): KnownFolder | undefined {
  return path ? known.find((k) => same(k.path, path)) : undefined;
}

const isMissing = (k: KnownFolder | undefined) => k?.status === 'missing';

/**
 * The target folder of a Relation property: the known folder with its workspace id when that has a
 * path, else the configured collection path; the id as configured, else that of the known folder at
 * the path.
 */
export function resolveRelationTargetFolder(
  known: readonly KnownFolder[],
  targetWorkspaceId: string | null | undefined,
  targetCollection: string | null | undefined,
): ResolvedTargetFolder {
  const byId = knownById(known, targetWorkspaceId);
  const path = (byId?.path ? byId.path : targetCollection) || '';
  const workspaceId = targetWorkspaceId || knownByPath(known, path)?.workspaceId || '';
  return { path, workspaceId };
}

/** A candidate's identity as a target of the resolved folder. */
export function candidateIdentity(file: FileBrief, folder: ResolvedTargetFolder): string {
  return relationTargetIdentity({ targetWorkspaceId: folder.workspaceId || undefined, workspacePath: folder.path, fileId: file.id });
}

/** The target a chosen candidate becomes. */
export function candidateTarget(file: FileBrief, folder: ResolvedTargetFolder): RelationTarget {
  const target: RelationTarget = {
    workspacePath: folder.path,
    fileId: file.id,
    filePath: file.path,
    filename: file.filename,
    isDir: file.isDir === true,
  };
  if (folder.workspaceId) target.targetWorkspaceId = folder.workspaceId;
  return target;
}

/**
 * The folder shown beside candidates that share a file name (several "contact.txt"): the parent folder
 * relative to the target folder's root ("/" for the root itself); nothing for a name that is unique.
 */
export function candidateFolderHints(files: readonly Pick<FileBrief, 'id' | 'path' | 'filename'>[], rootPath: string): Map<string, string> {
  const counts = new Map<string, number>();
  for (const f of files) counts.set(f.filename, (counts.get(f.filename) ?? 0) + 1);
  const root = rootPath.replace(/\/+$/, '');
  const out = new Map<string, string>();
  for (const f of files) {
    if ((counts.get(f.filename) ?? 0) < 2) continue;
    const parent = f.path.slice(0, Math.max(0, f.path.length - f.filename.length)).replace(/\/+$/, '');
    const relative = root && (parent === root || parent.startsWith(`${root}/`)) ? parent.slice(root.length) : parent;
    out.set(f.id, relative.replace(/^\/+/, '') || '/');
  }
  return out;
}

/** The reply's files minus those already targeted or chosen here (optimistic hide). */
export function visibleCandidates(
  files: readonly FileBrief[],
  targets: readonly Pick<RelationTarget, 'targetWorkspaceId' | 'workspacePath' | 'fileId'>[],
  chosen: ReadonlySet<string>,
  folder: ResolvedTargetFolder,
): FileBrief[] {
  const taken = new Set(targets.map((t) => relationTargetIdentity(t)));
  return files.filter((f) => {
    const id = candidateIdentity(f, folder);
    return !taken.has(id) && !chosen.has(id);
  });
}

/**
 * The panel's local choices: a candidate chosen once is remembered until its target is removed, so
 * choosing it again (a quick double click) reports nothing.
 */
export class RelationChoices {
  #chosen = new Set<string>();

  get chosen(): ReadonlySet<string> {
    return this.#chosen;
  }

  /** The target to report, or null when this identity was chosen here already. */
  choose(file: FileBrief, folder: ResolvedTargetFolder): RelationTarget | null {
    const id = candidateIdentity(file, folder);
    if (this.#chosen.has(id)) return null;
    this.#chosen.add(id);
    return candidateTarget(file, folder);
  }

  /** Forgets every chosen identity of that file id. */
  forget(fileId: string): void {
    const tail = `\0${fileId}`;
    for (const id of [...this.#chosen]) if (id.endsWith(tail)) this.#chosen.delete(id);
  }
}

/** Search generations: each request takes the next number; only the latest one's reply applies. */
export class RelationSearchGenerations {
  #latest = 0;
  next(): number {
    return ++this.#latest;
  }
  isLatest(generation: number): boolean {
    return generation === this.#latest;
  }
}

/** The search request, or null when the target workspace is unknown (nothing is sent then). */
export function relationSearchRequest(
  targetWorkspaceId: string,
  query: string,
): { request: { targetWorkspaceId: string; query: string; limit: number } } | null {
  if (!targetWorkspaceId) return null;
  return { request: { targetWorkspaceId, query, limit: RELATION_SEARCH_LIMIT } };
}

/** A reply read defensively: an unknown state counts as not found, malformed files are left out. */
export function normalizeRelationSearchReply(reply: unknown): RelationSearchReply {
  const r = (reply ?? {}) as { state?: unknown; files?: unknown };
  const state: RelationSearchState = r.state === 'ready' || r.state === 'unavailable' ? r.state : 'notFound';
  const files = Array.isArray(r.files)
    ? (r.files as Record<string, unknown>[])
        .filter((f) => f && typeof f.id === 'string' && typeof f.path === 'string' && typeof f.filename === 'string')
        .map((f) => ({
          id: f.id as string,
          path: f.path as string,
          filename: f.filename as string,
          isDir: f.isDir === true,
        }))
    : [];
  return { state, files };
}

/** The text shown when no candidate remains. */
export function emptyCandidatesText(state: RelationSearchState, query: string): string {
  if (state === 'unavailable') return 'Target workspace is unavailable';
  if (state === 'notFound') return 'Target workspace was not found';
  return query.trim() !== '' ? 'No matching items' : 'No items available';
}

/** True when two target lists hold the same identities in the same order. */
export function sameTargetOrder(
  a: readonly Pick<RelationTarget, 'targetWorkspaceId' | 'workspacePath' | 'fileId'>[],
  b: readonly Pick<RelationTarget, 'targetWorkspaceId' | 'workspacePath' | 'fileId'>[],
): boolean {
  return a.length === b.length && a.every((t, i) => relationTargetIdentity(t) === relationTargetIdentity(b[i]));
}

/** The list with the item at `from` moved to `to`. */
export function moveItem<T>(list: readonly T[], from: number, to: number): T[] {
  const out = [...list];
  if (from < 0 || from >= out.length) return out;
  const [item] = out.splice(from, 1);
  out.splice(Math.max(0, Math.min(out.length, to)), 0, item);
  return out;
}

/**
 * The absolute path a selected target opens, or null: none when its workspace id names no known
 * folder or one without a path, when its known folder is missing, or when its file path is empty. A
 * relative path is resolved inside the target's root and refused when it would leave it.
 */
export function relationTargetOpenPath(target: RelationTarget, known: readonly KnownFolder[]): string | null {
  let folder: KnownFolder | undefined;
  if (target.targetWorkspaceId) {
    folder = knownById(known, target.targetWorkspaceId);
    if (!folder || !folder.path) return null;
  } else {
    folder = knownByPath(known, target.workspacePath);
  }
  if (isMissing(folder)) return null;
  const file = (target.filePath ?? '').trim();
  if (file === '') return null;
  if (isAbsolutePath(file)) return file;
  const root = (folder?.path || target.workspacePath || '').trim();
  if (root === '') return null;
  const joined = resolveRelativePath(root, file);
  return isWithinRoot(root, joined) ? joined : null;
}

/** The folder a click on the "In" chip opens, or null. */
export function targetFolderOpenPath(folder: ResolvedTargetFolder, known: readonly KnownFolder[]): string | null {
  if (folder.workspaceId) {
    const k = knownById(known, folder.workspaceId);
    if (k) return k.path && !isMissing(k) ? k.path : null;
  }
  if (!folder.path) return null;
  return isMissing(knownByPath(known, folder.path)) ? null : folder.path;
}

/** The target folder's name for the "In" chip: the known folder's name, else the path's last segment. */
export function targetFolderName(folder: ResolvedTargetFolder, known: readonly KnownFolder[]): string {
  const k = knownById(known, folder.workspaceId) ?? knownByPath(known, folder.path);
  return (k?.name && k.name.trim()) || (folder.path ? getLeafName(folder.path) : '');
}

/** The known folder entry of the resolved folder (for its icon and colour). */
export function targetFolderEntry(folder: ResolvedTargetFolder, known: readonly KnownFolder[]): KnownFolder | undefined {
  return knownById(known, folder.workspaceId) ?? knownByPath(known, folder.path);
}

/** True when the target folder is another folder than the current workspace. */
export function targetFolderDiffers(folder: ResolvedTargetFolder, currentWorkspacePath: string | null | undefined): boolean {
  if (!folder.path) return !!folder.workspaceId;
  return !same(folder.path, currentWorkspacePath);
}

/** A target's label in a cell: its display name, with "(Not found)" or "(Unavailable)" when its folder cannot be reached. */
export function relationTargetLabel(target: RelationTarget, known: readonly KnownFolder[], showFileExtensions: boolean): string {
  const name = relationTargetDisplayName(target.filename ?? '', showFileExtensions, target.isDir === true);
  const suffix = relationTargetUnavailableLabel(
    relationTargetAvailability(
      target,
      known.map((k) => ({ workspaceId: k.workspaceId, path: k.path })),
    ),
  );
  return suffix ? `${name} (${suffix})` : name;
}

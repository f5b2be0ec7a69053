// The pure rules of the Workspaces side panel: which known workspaces are top-level rows, how a folder's
// listing becomes rows, node ids, the active row and the expanded ids that survive a reload.
import type { CustomColor } from '$shared/color/custom-color';
import { DEFAULT_WORKSPACE_FOLDER_ICON } from '$features/workspace/identity/workspace-identity';

export type WorkspaceTreeKind = 'workspaceRoot' | 'childWorkspace' | 'folder' | 'file' | 'stub';

export interface WorkspaceLinkChrome {
  is_symlink: boolean;
  symlink_target: string | null;
  symlink_broken: boolean;
}

export interface WorkspaceTreeData {
  kind: WorkspaceTreeKind;
  workspaceRootPath: string;
  dirPath?: string;
  childWorkspaceRootPath?: string;
  filePath?: string;
  fileId?: string;
  iconColor?: CustomColor | null;
  linkChrome?: WorkspaceLinkChrome;
}

export interface WorkspaceTreeNode {
  id: string;
  label: string;
  icon: string;
  children?: WorkspaceTreeNode[];
  data: WorkspaceTreeData;
}

/** The fields of a known workspace entry the panel reads. */
export interface KnownWorkspaceLike {
  path: string;
  name: string;
  icon?: string | null;
  iconColor?: unknown;
}

/** The fields of a listing entry the panel reads (as `read_directory` answers them). */
export interface ListEntryLike {
  name: string;
  path: string;
  is_dir: boolean;
  is_file: boolean;
  is_workspace?: boolean;
  is_symlink?: boolean;
  symlink_target?: string | null;
  symlink_broken?: boolean;
}

/** The schema fields of a Workspace Folder the panel reads. */
export interface WorkspaceSchemaLike {
  name?: string | null;
  icon?: string | null;
  iconColor?: CustomColor | null;
}

export const FOLDER_ICON = 'mdi:folder-outline';
export const FILE_ICON = 'mdi:file-outline';
export const PLACEHOLDER_LABEL = '\u2026';

// ---- paths ---------------------------------------------------------------------------------------

/** Equal, or below `ancestor` after its separator ("\\" when the ancestor holds one, else "/"). */
export function isPathInside(current: string, ancestor: string): boolean {
  if (!current || !ancestor) return false;
  if (current === ancestor) return true;
  const sep = ancestor.includes('\\') ? '\\' : '/';
  return current.startsWith(ancestor.endsWith(sep) ? ancestor : ancestor + sep);
}

/** The known workspaces that no other known workspace holds (the same path counts as holding). */
export function filterTopLevelKnownWorkspaces<T extends KnownWorkspaceLike>(known: readonly T[]): T[] {
  const out: T[] = [];
  known.forEach((entry, i) => {
    const inner = known.some((other, j) => {
      if (j === i) return false;
      if (other.path === entry.path) return j < i; // a repeated path: its first entry stays
      return isPathInside(entry.path, other.path);
    });
    if (!inner) out.push(entry);
  });
  return out;
}

/** Path, name, icon and tint of every known workspace, in order: a change of it reloads the panel. */
export function knownWorkspacePresentationKey(known: readonly KnownWorkspaceLike[]): string {
  return JSON.stringify(known.map((k) => [k.path, k.name, k.icon ?? null, k.iconColor ?? null]));
}

// ---- node ids ------------------------------------------------------------------------------------

export const topLevelNodeId = (path: string) => `v:${path}`;
export const childNodeId = (parentId: string, path: string) => `n:${parentId}::${path}`;
export const placeholderNodeId = (nodeId: string, path: string) => `pend:${nodeId}::${encodeURIComponent(path)}`;

export function isPlaceholder(node: WorkspaceTreeNode): boolean {
  return node.data.kind === 'stub';
}

/** True while a group holds only its placeholder (its contents were never listed). */
export function hasOnlyPlaceholder(node: WorkspaceTreeNode): boolean {
  return node.children?.length === 1 && isPlaceholder(node.children[0]);
}

// ---- rows ----------------------------------------------------------------------------------------

/** Label, icon and tint of a top-level row: the schema wins where it says something. */
export function topLevelPresentation(
  known: KnownWorkspaceLike,
  schema: WorkspaceSchemaLike | null,
): { label: string; icon: string; iconColor: CustomColor | null } {
  const schemaName = typeof schema?.name === 'string' ? schema.name.trim() : '';
  const label = schemaName || known.name;
  const rawIcon = schema && 'icon' in schema && schema.icon !== undefined && schema.icon !== null ? schema.icon : known.icon;
  const icon = (typeof rawIcon === 'string' ? rawIcon.trim() : '') || DEFAULT_WORKSPACE_FOLDER_ICON;
  const tint = schema?.iconColor ?? (known.iconColor as CustomColor | null | undefined) ?? null;
  return { label, icon, iconColor: tint };
}

const nameCollator = new Intl.Collator(undefined, { sensitivity: 'base', numeric: false });
const COMBINING_MARKS = /\p{M}/gu;

/** Names compared without regard to case or accents, whatever the locale's own collation does with them. */
function compareNames(a: string, b: string): number {
  const fa = a.normalize('NFD').replace(COMBINING_MARKS, '').toLowerCase();
  const fb = b.normalize('NFD').replace(COMBINING_MARKS, '').toLowerCase();
  return nameCollator.compare(fa, fb) || (fa < fb ? -1 : fa > fb ? 1 : 0) || nameCollator.compare(a, b) || (a < b ? -1 : a > b ? 1 : 0);
}

function entryRank(e: ListEntryLike): number {
  if (e.is_dir && e.is_workspace) return 0;
  if (e.is_dir) return 1;
  return 2;
}

/**
 * The entries a folder's row lists: those the always-hide globs let through, folders other than ".."
 * and files (anything else is left out); child Workspace Folders first, then folders, then files, each
 * by name without regard to case or accents.
 */
export function buildWorkspaceListChildren<E extends ListEntryLike>(entries: readonly E[], isVisible: (entry: E) => boolean): E[] {
  const kept = entries.filter((e) => {
    if (!isVisible(e)) return false;
    if (e.is_dir) return e.name !== '..';
    return e.is_file;
  });
  return kept.sort((a, b) => entryRank(a) - entryRank(b) || compareNames(a.name, b.name));
}

function linkChrome(e: ListEntryLike): WorkspaceLinkChrome | undefined {
  if (!e.is_symlink) return undefined;
  return { is_symlink: true, symlink_target: e.symlink_target ?? null, symlink_broken: e.symlink_broken === true };
}

/**
 * Rows of a folder's sorted entries under the node `parentId` of the workspace `workspaceRootPath`:
 * a child workspace gets one placeholder child; `fileId` comes from the member map.
 */
export function entriesToTreeNodes(
  parentId: string,
  workspaceRootPath: string,
  entries: readonly ListEntryLike[],
  members: ReadonlyMap<string, string>,
  childIcons: ReadonlyMap<string, string> = new Map(),
): WorkspaceTreeNode[] {
  return entries.map((e) => {
    const id = childNodeId(parentId, e.path);
    const fileId = members.get(e.path);
    const chrome = linkChrome(e);
    if (e.is_dir && e.is_workspace) {
      const data: WorkspaceTreeData = {
        kind: 'childWorkspace',
        workspaceRootPath,
        dirPath: e.path,
        childWorkspaceRootPath: e.path,
        filePath: e.path,
      };
      if (fileId) data.fileId = fileId;
      if (chrome) data.linkChrome = chrome;
      return {
        id,
        label: e.name,
        icon: childIcons.get(e.path) || DEFAULT_WORKSPACE_FOLDER_ICON,
        children: [
          {
            id: placeholderNodeId(id, e.path),
            label: PLACEHOLDER_LABEL,
            icon: '',
            data: { kind: 'stub', workspaceRootPath: e.path, dirPath: e.path },
          },
        ],
        data,
      };
    }
    const data: WorkspaceTreeData = { kind: e.is_dir ? 'folder' : 'file', workspaceRootPath, filePath: e.path };
    if (e.is_dir) data.dirPath = e.path;
    if (fileId) data.fileId = fileId;
    if (chrome) data.linkChrome = chrome;
    return { id, label: e.name, icon: e.is_dir ? FOLDER_ICON : FILE_ICON, data };
  });
}

/** The forest with the children of node `id` replaced (the node itself is kept as it is). */
export function replaceDirChildren(forest: readonly WorkspaceTreeNode[], id: string, children: WorkspaceTreeNode[]): WorkspaceTreeNode[] {
  let changed = false;
  const walk = (nodes: readonly WorkspaceTreeNode[]): WorkspaceTreeNode[] =>
    nodes.map((n) => {
      if (n.id === id) {
        changed = true;
        return { ...n, children };
      }
      if (!n.children?.length) return n;
      const next = walk(n.children);
      return next.some((c, i) => c !== n.children![i]) ? { ...n, children: next } : n;
    });
  const out = walk(forest);
  return changed ? out : [...forest];
}

/** Every group (workspace root or child workspace) of the forest, in tree order. */
export function collectExpandableNodeIds(forest: readonly WorkspaceTreeNode[]): string[] {
  const out: string[] = [];
  const walk = (nodes: readonly WorkspaceTreeNode[]) => {
    for (const n of nodes) {
      if (n.data.kind === 'workspaceRoot' || n.data.kind === 'childWorkspace') out.push(n.id);
      if (n.children) walk(n.children);
    }
  };
  walk(forest);
  return out;
}

export function findNode(forest: readonly WorkspaceTreeNode[], id: string): WorkspaceTreeNode | null {
  for (const n of forest) {
    if (n.id === id) return n;
    if (n.children) {
      const hit = findNode(n.children, id);
      if (hit) return hit;
    }
  }
  return null;
}

/** The expanded ids that still name a group of the forest, in their order, each once. */
export function pruneExpandedIds(expanded: readonly string[], forest: readonly WorkspaceTreeNode[]): string[] {
  const groups = new Set(collectExpandableNodeIds(forest));
  return [...new Set(expanded)].filter((id) => groups.has(id));
}

/** Member ids set on the rows of `workspaceRootPath` from a fresh member map. */
export function patchForestFileIds(
  forest: readonly WorkspaceTreeNode[],
  workspaceRootPath: string,
  members: ReadonlyMap<string, string>,
): WorkspaceTreeNode[] {
  const walk = (nodes: readonly WorkspaceTreeNode[]): WorkspaceTreeNode[] =>
    nodes.map((n) => {
      let next = n;
      if (n.data.workspaceRootPath === workspaceRootPath && n.data.kind !== 'stub' && n.data.kind !== 'workspaceRoot' && n.data.filePath) {
        const fileId = members.get(n.data.filePath);
        if (fileId !== n.data.fileId) {
          const data = { ...n.data };
          if (fileId) data.fileId = fileId;
          else delete data.fileId;
          next = { ...n, data };
        }
      }
      if (next.children?.length) {
        const kids = walk(next.children);
        if (kids.some((c, i) => c !== next.children![i])) next = { ...next, children: kids };
      }
      return next;
    });
  return walk(forest);
}

export interface ActiveRowState {
  /** The subject of the active Page tab, else the pane's selected file, else its first selected path. */
  activeFilePath: string | null;
  /** The pane's current folder. */
  currentPath: string | null;
}

/**
 * The one active row: a file, folder or child-workspace row whose path is the active file path; else
 * the row with the longest path that matches the current path (workspace roots and files only when
 * equal, child workspaces and folders also when the current path lies inside them).
 */
export function activeNodeIdsForState(forest: readonly WorkspaceTreeNode[], state: ActiveRowState): Set<string> {
  const rows: WorkspaceTreeNode[] = [];
  const walk = (nodes: readonly WorkspaceTreeNode[]) => {
    for (const n of nodes) {
      if (n.data.kind !== 'stub') rows.push(n);
      if (n.children) walk(n.children);
    }
  };
  walk(forest);
  const active = state.activeFilePath;
  if (active) {
    const hit = rows.find((n) => n.data.kind !== 'workspaceRoot' && n.data.filePath === active);
    if (hit) return new Set([hit.id]);
  }
  const current = state.currentPath;
  if (!current) return new Set();
  let best: WorkspaceTreeNode | null = null;
  let bestLength = -1;
  for (const n of rows) {
    const path = n.data.kind === 'workspaceRoot' ? n.data.dirPath : n.data.filePath;
    if (!path) continue;
    const inside = n.data.kind === 'childWorkspace' || n.data.kind === 'folder';
    const matches = path === current || (inside && isPathInside(current, path));
    if (matches && path.length > bestLength) {
      best = n;
      bestLength = path.length;
    }
  }
  return best ? new Set([best.id]) : new Set();
}

/** The expanded ids as stored: a list of texts, anything else read as none. */
export function readExpandedIds(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  return [...new Set(value.filter((v): v is string => typeof v === 'string' && v.length > 0))];
}

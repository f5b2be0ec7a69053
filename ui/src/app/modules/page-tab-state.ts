// The page tab's state as the layout stores it, and the pure rules around it: validity, the stable
// identity of a Workspace Folder member (workspace id + member id, so a tab survives renames and
// moves), the path identity of everything else and the clean-up of keys older builds stored. No
// imports of the window: the layout code, the explorer's tabs and the core use these too (the file
// entries a tab shows before anything is loaded are the module's own, in its page-tab-files).
import { filenameForDisplay, getLeafName, isWithinRoot, normalizeForCompare, stripTrailingSeparator } from '$shared/utils/path';

export const PAGE_TAB_ID = 'korvel.module.page-tab';

export type PageTabContentMode = 'file' | 'page';
export type PageTabBodyMode = 'editor' | 'raw';

export interface PageTabState {
  subjectPath: string;
  subjectIsDir?: boolean;
  contentMode?: PageTabContentMode;
  workspaceId?: string;
  workspaceRootPath?: string;
  fileId?: string;
  previewProviderId?: string;
  originatingPaneId?: string;
  focusEditor?: boolean;
  bodyMode?: PageTabBodyMode;
  scrollTop?: number;
  metadataCompactProperties?: boolean;
}

/** Keys older builds stored with a page tab; they mean nothing now. */
export const LEGACY_PAGE_TAB_HEADER_KEYS = ['metadataSectionCollapsed', 'pagePropertiesCollapsed'] as const;

function isRecord(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

const text = (value: unknown): string | undefined => (typeof value === 'string' && value !== '' ? value : undefined);

export function defaultPageTabState(): PageTabState {
  return { subjectPath: '', contentMode: 'file' };
}

/** A state is valid only with a non-empty subject path. */
export function isPageTabState(state: unknown): state is PageTabState {
  return isRecord(state) && typeof state.subjectPath === 'string' && state.subjectPath !== '';
}

/** Valid, and names its Workspace Folder and member: workspace id, root path and member id. */
export function isStablePageTabState(
  state: unknown,
): state is PageTabState & { workspaceId: string; workspaceRootPath: string; fileId: string } {
  return isPageTabState(state) && !!text(state.workspaceId) && !!text(state.workspaceRootPath) && !!text(state.fileId);
}

/** The centre's identity of a tab: the member for a stable state, else the normalised path; null when invalid. */
export function pageTabStateKey(state: unknown): string | null {
  if (isStablePageTabState(state)) return `workspace:${state.workspaceId}\u0000${state.fileId}`;
  if (isPageTabState(state)) return `path:${normalizeForCompare(state.subjectPath)}`;
  return null;
}

/** The stored state without the obsolete header keys (the same object when it has none). */
export function withoutLegacyPageTabHeaderState<T>(state: T): T {
  if (!isRecord(state)) return state;
  if (!LEGACY_PAGE_TAB_HEADER_KEYS.some((k) => k in state)) return state;
  const copy: Record<string, unknown> = { ...state };
  for (const key of LEGACY_PAGE_TAB_HEADER_KEYS) delete copy[key];
  return copy as T;
}

/**
 * A state read from anywhere (a stored layout, a caller of an older shape) in today's fields: the
 * folder flag once stored as `isDirectory` and the source pane as `sourcePaneId` are carried over,
 * fields of the wrong type are dropped, and `contentMode` is "file" unless it says "page".
 */
export function normalizePageTabState(state: unknown): PageTabState {
  const s = isRecord(withoutLegacyPageTabHeaderState(state)) ? (withoutLegacyPageTabHeaderState(state) as Record<string, unknown>) : {};
  const out: PageTabState = {
    subjectPath: typeof s.subjectPath === 'string' ? s.subjectPath : '',
    contentMode: s.contentMode === 'page' ? 'page' : 'file',
  };
  const isDir = typeof s.subjectIsDir === 'boolean' ? s.subjectIsDir : typeof s.isDirectory === 'boolean' ? s.isDirectory : undefined;
  if (isDir !== undefined) out.subjectIsDir = isDir;
  for (const key of ['workspaceId', 'workspaceRootPath', 'fileId', 'previewProviderId'] as const) {
    const v = text(s[key]);
    if (v !== undefined) out[key] = v;
  }
  const pane = text(s.originatingPaneId) ?? text(s.sourcePaneId);
  if (pane !== undefined) out.originatingPaneId = pane;
  if (s.focusEditor === true) out.focusEditor = true;
  if (s.bodyMode === 'editor' || s.bodyMode === 'raw') out.bodyMode = s.bodyMode;
  if (typeof s.scrollTop === 'number' && Number.isFinite(s.scrollTop) && s.scrollTop >= 0) out.scrollTop = s.scrollTop;
  if (typeof s.metadataCompactProperties === 'boolean') out.metadataCompactProperties = s.metadataCompactProperties;
  return out;
}

/** The File mode metadata panel is compact unless the tab says otherwise. */
export function resolveMetadataCompactProperties(state: unknown): boolean {
  return isRecord(state) && typeof state.metadataCompactProperties === 'boolean' ? state.metadataCompactProperties : true;
}

/** The tab's title: its subject's last component without the extension when extensions are hidden. */
export function pageTabTitle(state: unknown, showExtensions: boolean): string {
  if (!isPageTabState(state)) return 'Page';
  const name = getLeafName(state.subjectPath);
  if (!name) return 'Page';
  return filenameForDisplay(name, showExtensions, state.subjectIsDir === true);
}

/** Where a stable tab binds: the known workspace of its id (the folder may have moved), else the stored root. */
export function resolvePageTabWorkspaceRoot(state: PageTabState, known: readonly { path: string; workspaceId?: string }[]): string {
  const entry = state.workspaceId ? known.find((k) => k.workspaceId === state.workspaceId && !!k.path) : undefined;
  return entry?.path ?? state.workspaceRootPath ?? '';
}

/** The innermost of the given Workspace Folder roots that holds `path`, or null. */
export function innermostWorkspaceRoot(path: string, roots: readonly string[]): string | null {
  let best: string | null = null;
  for (const root of roots) {
    if (!root || !isWithinRoot(root, path)) continue;
    if (best === null || normalizeForCompare(root).length > normalizeForCompare(best).length) best = root;
  }
  return best;
}

// ---- what the core does with page tab states --------------------------------------------------

/** Options of opening a page tab (the core's `openPageTab`). */
export interface PageTabOpenOptions {
  subjectPath: string;
  subjectIsDir?: boolean;
  contentMode?: PageTabContentMode;
  workspaceId?: string;
  workspaceRootPath?: string;
  fileId?: string;
  previewProviderId?: string;
  originatingPaneId?: string;
  focusEditor?: boolean;
  /** Open beside the active tab, never in its place. */
  skipReplacement?: boolean;
}

/** The state a page tab opens with: the options' fields, Page mode unless asked for otherwise. */
export function stateForOpen(options: PageTabOpenOptions): PageTabState {
  return normalizePageTabState({ ...options, contentMode: options.contentMode ?? 'page' });
}

/** An open tab's state with the given options merged in (fields the options leave out stay). */
export function mergeOpenIntoState(current: unknown, options: PageTabOpenOptions): PageTabState {
  const base = normalizePageTabState(current);
  const incoming = stateForOpen(options);
  const merged: PageTabState = { ...base };
  for (const [key, value] of Object.entries(incoming) as [keyof PageTabState, unknown][]) {
    if (value !== undefined) (merged as unknown as Record<string, unknown>)[key] = value;
  }
  return merged;
}

/** Whether an open tab's state shows the same subject as the options (path, or the same member). */
export function pageTabMatchesOpen(state: unknown, options: PageTabOpenOptions): boolean {
  if (!isPageTabState(state) || !options.subjectPath) return false;
  if (normalizeForCompare(state.subjectPath) === normalizeForCompare(options.subjectPath)) return true;
  const wanted = pageTabStateKey(stateForOpen(options));
  return wanted !== null && wanted.startsWith('workspace:') && pageTabStateKey(state) === wanted;
}

function relocated(path: string | undefined, oldPath: string, newPath: string): string | undefined {
  if (!path || !isWithinRoot(oldPath, path)) return undefined;
  const from = stripTrailingSeparator(oldPath);
  const own = stripTrailingSeparator(path);
  if (normalizeForCompare(own) === normalizeForCompare(from)) return newPath;
  return stripTrailingSeparator(newPath) + own.slice(from.length);
}

/** The state after `oldPath` moved to `newPath` (subject and workspace root equal to or under it); null when untouched. */
export function relocatePageTabState(state: unknown, oldPath: string, newPath: string): PageTabState | null {
  if (!isPageTabState(state) || !oldPath || !newPath) return null;
  const subject = relocated(state.subjectPath, oldPath, newPath);
  const root = relocated(state.workspaceRootPath, oldPath, newPath);
  if (subject === undefined && root === undefined) return null;
  const next: PageTabState = { ...state };
  if (subject !== undefined) next.subjectPath = subject;
  if (root !== undefined) next.workspaceRootPath = root;
  return next;
}

export interface PromotionWorkspace {
  workspaceId: string | null;
  workspacePath: string | null;
  files: readonly { id: string; path: string; isDir: boolean }[];
}

/** The state made stable when its subject is an indexed member of the workspace; null when not. */
export function promotePageTabState(state: unknown, workspace: PromotionWorkspace): PageTabState | null {
  if (!isPageTabState(state) || !workspace.workspaceId || !workspace.workspacePath) return null;
  const wanted = normalizeForCompare(state.subjectPath);
  const member = workspace.files.find((f) => normalizeForCompare(f.path) === wanted);
  if (!member) return null;
  if (state.workspaceId === workspace.workspaceId && state.fileId === member.id && state.workspaceRootPath === workspace.workspacePath)
    return null;
  return {
    ...state,
    workspaceId: workspace.workspaceId,
    workspaceRootPath: workspace.workspacePath,
    fileId: member.id,
    subjectIsDir: member.isDir,
  };
}

// The Page's actions: which entries have a Page, "Open Page" (index the member, then open its page
// tab), whether a presented page tab already shows a path's Page, and the "Page options" and subject
// menus shared with the page tab.
import type { MenuItem } from 'ostrelan-ui';
import { peekCore } from '$app_core/core/core.svelte';
import {
  buildDirectoryHeaderMenuItem,
  directoryPresentationScope,
  type DirectoryHeaderPreferences,
} from '$app_core/folder-store/directory-header-preferences.svelte';
import { normalizeForCompare } from '$shared/utils/path';
import { coreFileCommandHost } from '$features/explorer/commands/core-file-host';
import { buildPinToFavoritesSubmenu } from '$features/explorer/commands/file-commands';
import type { WorkspacePageConfig } from '$features/workspace/manager/manager-helpers';

export const PAGE_MODULE_ID = 'korvel.module.page';
export const PAGE_TAB_MODULE_ID = 'korvel.module.page-tab';

export interface PageSubjectFile {
  path: string;
  name: string;
  is_file?: boolean;
  is_dir?: boolean;
}

/** A file or a folder with a path, never the ".." entry. */
export function isPageActionTarget(file: Partial<PageSubjectFile> | null | undefined): file is PageSubjectFile {
  if (!file || typeof file.path !== 'string' || file.path === '') return false;
  if (file.name === '..') return false;
  return file.is_file === true || file.is_dir === true;
}

export interface PageEmptyState {
  title: string;
  description: string;
}

/** Why the panel shows no Page, in this order: open in a tab, no target, not in a workspace, not a member. */
export function pageEmptyState(o: { inTab: boolean; target: boolean; inWorkspace: boolean }): PageEmptyState {
  if (o.inTab) return { title: 'Page open in tab', description: 'This Page is shown in the active center tab' };
  if (!o.target)
    return { title: 'Select an item', description: 'Select an indexed file or folder inside a workspace folder to view its Page.' };
  if (!o.inWorkspace)
    return { title: 'Not in a workspace folder', description: 'Pages are available for items inside a workspace folder.' };
  return { title: 'Item not indexed', description: 'Index this item to use its Page.' };
}

/** What the Page uses of a pane's workspace manager. */
export interface PageMenuWorkspace {
  readonly isInWorkspace: boolean;
  readonly workspacePath: string | null;
  readonly pageConfig: WorkspacePageConfig;
  setPageCompactProperties(compact: boolean): Promise<boolean>;
  setPageFullWidth(fullWidth: boolean): Promise<boolean>;
}

interface OpenPageManager {
  readonly workspacePath: string | null;
  readonly workspaceId: string | null;
  readonly schema?: { workspaceId?: unknown } | null;
  resolveFileId(filePath: string): Promise<string | null>;
  ensureWorkspaceForAction<T>(
    pane: never,
    target: { type: 'file' | 'directory'; path: string },
    actionLabel: string,
    continuation: () => T | Promise<T>,
  ): Promise<T>;
}

export interface OpenPagePane {
  readonly id: string;
  readonly workspace?: OpenPageManager | null;
  readonly isDocumentFlow?: boolean;
}

export interface OpenPageTabOptions {
  workspaceId: string;
  workspaceRootPath: string;
  fileId: string;
  subjectPath: string;
  subjectIsDir: boolean;
  originatingPaneId: string;
  contentMode: 'page';
  skipReplacement?: boolean;
}

interface PageTabOpener {
  openPageTab?(options: OpenPageTabOptions): unknown;
  center?: { controller?: { openModule(type: string, state: unknown, options?: { skipReplacement?: boolean }): unknown } };
}

/** Opens the page tab through the core's page tab operation (else the centre area's module opener). */
async function openPageTab(options: OpenPageTabOptions): Promise<void> {
  const core = peekCore() as unknown as PageTabOpener | null;
  if (!core) throw new Error('The window is not ready');
  if (typeof core.openPageTab === 'function') {
    await core.openPageTab(options);
    return;
  }
  const { skipReplacement, ...state } = options;
  await core.center?.controller?.openModule('page-tab', state, skipReplacement ? { skipReplacement: true } : undefined);
}

/**
 * "Open Page": makes sure the file's folder is a Workspace Folder and the file a member (indexing it
 * when needed), then opens its page tab in Page mode. False for a non-target or when the workspace or
 * member cannot be resolved; a failure to prepare the folder rejects.
 */
export async function openPageForFile(
  pane: OpenPagePane | null | undefined,
  file: Partial<PageSubjectFile> | null | undefined,
): Promise<boolean> {
  if (!isPageActionTarget(file)) return false;
  const manager = pane?.workspace;
  if (!pane || !manager) return false;
  return manager.ensureWorkspaceForAction(pane as never, { type: 'file', path: file.path }, 'Open Page', async () => {
    const root = manager.workspacePath;
    const schemaId = manager.schema?.workspaceId;
    const workspaceId = (typeof schemaId === 'string' && schemaId) || manager.workspaceId;
    if (!root || !workspaceId) return false;
    const fileId = await manager.resolveFileId(file.path);
    if (!fileId) return false;
    await openPageTab({
      workspaceId,
      workspaceRootPath: root,
      fileId,
      subjectPath: file.path,
      subjectIsDir: file.is_dir === true,
      originatingPaneId: pane.id,
      contentMode: 'page',
      ...(pane.isDocumentFlow ? { skipReplacement: true } : {}),
    });
    return true;
  });
}

interface PresentedTab {
  moduleInstance?: { type: string; state?: unknown } | null;
}

/** Whether a presented page tab shows this path in Page mode (the panel then stands aside). */
export function presentedPageTabShowsPage(presented: readonly PresentedTab[], path: string | null | undefined): boolean {
  if (!path) return false;
  const wanted = normalizeForCompare(path);
  return presented.some((tab) => {
    const m = tab.moduleInstance;
    if (!m || (m.type !== PAGE_TAB_MODULE_ID && m.type !== 'page-tab')) return false;
    const state = (m.state ?? {}) as { subjectPath?: unknown; contentMode?: unknown };
    return (
      state.contentMode === 'page' &&
      typeof state.subjectPath === 'string' &&
      state.subjectPath !== '' &&
      normalizeForCompare(state.subjectPath) === wanted
    );
  });
}

/** The manager whose page configuration a menu reads and writes: the given one inside a workspace, else the inspected pane's, else none. */
export function resolvePageMenuWorkspace(workspace: PageMenuWorkspace | null | undefined): PageMenuWorkspace | null {
  if (workspace?.isInWorkspace) return workspace;
  const inspected = (peekCore()?.inspectorExplorerPane as { workspace?: PageMenuWorkspace } | null | undefined)?.workspace;
  return inspected?.isInWorkspace ? inspected : null;
}

const parentOf = (path: string): string => {
  const trimmed = path.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  if (cut < 0) return '';
  if (cut === 0) return trimmed[0];
  return trimmed.slice(0, cut);
};

interface SubjectCore {
  favorites?: { hasPath?(path: string): boolean; removeByPath?(path: string): Promise<unknown> | unknown } | null;
  openFolderTab?(path: string): unknown;
}

/** The favourites item and "Open parent folder" for a Page's subject; empty for anything but a file or folder with a path. */
export function buildPageTabSubjectMenuItems(file: Partial<PageSubjectFile> | null | undefined): MenuItem[] {
  if (!file || typeof file.path !== 'string' || file.path === '' || !(file.is_file || file.is_dir)) return [];
  const entry = file as PageSubjectFile;
  const core = peekCore() as unknown as SubjectCore | null;
  const items: MenuItem[] = [];
  const pinned = core?.favorites?.hasPath?.(entry.path) === true;
  if (pinned) {
    items.push({
      type: 'action',
      id: 'core.file.unpinFavorites',
      label: 'Unpin from Favorites',
      icon: 'mdi:pin-off-outline',
      action: async () => {
        await core?.favorites?.removeByPath?.(entry.path);
      },
    });
  } else if (core?.favorites) {
    items.push(
      buildPinToFavoritesSubmenu(coreFileCommandHost(), {
        ...entry,
        is_file: entry.is_file === true,
        is_dir: entry.is_dir === true,
      } as never),
    );
  }
  const parent = parentOf(entry.path);
  items.push({
    type: 'action',
    id: 'page-tab-open-parent-folder',
    label: 'Open parent folder',
    icon: 'mdi:folder-open-outline',
    disabled: !parent,
    action: async () => {
      if (parent) await core?.openFolderTab?.(parent);
    },
  });
  return items;
}

/**
 * The "Page options" menu: the subject items, "Hide header" for the scope (the page tab's subject's
 * folder, else the given scope), and the page configuration's "Compact properties" and "Full width".
 */
export function buildPageTabBarMenuItems(
  workspace: PageMenuWorkspace | null | undefined,
  file: Partial<PageSubjectFile> | null | undefined,
  pageTab: { subjectPath?: unknown } | null | undefined,
  directoryScope: string | null | undefined,
): MenuItem[] {
  const ws = resolvePageMenuWorkspace(workspace);
  const items: MenuItem[] = [];
  const subject = buildPageTabSubjectMenuItems(file);
  if (subject.length > 0) items.push(...subject, { type: 'separator' });
  const core = peekCore() as unknown as { directoryHeaderPreferences?: DirectoryHeaderPreferences } | null;
  const tabSubject = typeof pageTab?.subjectPath === 'string' && pageTab.subjectPath ? pageTab.subjectPath : null;
  const scope = pageTab ? directoryPresentationScope(tabSubject ?? file?.path ?? null) : (directoryScope ?? '');
  if (core?.directoryHeaderPreferences) items.push(buildDirectoryHeaderMenuItem(core.directoryHeaderPreferences, 'page', scope));
  const config = ws?.pageConfig;
  items.push(
    {
      type: 'boolean',
      id: 'page-compact-properties',
      label: 'Compact properties',
      icon: 'mdi:view-compact-outline',
      value: config?.compactProperties === true,
      disabled: !ws,
      preventClose: true,
      onchange: async (next) => {
        await ws?.setPageCompactProperties(next);
      },
    },
    {
      type: 'boolean',
      id: 'page-full-width',
      label: 'Full width',
      icon: 'mdi:arrow-expand-horizontal',
      value: config?.fullWidth === true,
      disabled: !ws,
      preventClose: true,
      onchange: async (next) => {
        await ws?.setPageFullWidth(next);
      },
    },
  );
  return items;
}

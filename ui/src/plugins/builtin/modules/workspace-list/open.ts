// What a click on a Workspaces row does: folders open as an explorer location; a file opens in a file tab
// when a preview offers one, else its folder opens with the file selected. The "Page" button opens the
// member's Page where the window offers Page tabs.
import { parentDir } from '$shared/utils/path';
import { workspaceClient } from '$features/workspace/model/workspace-client';
import type { WorkspaceTreeNode } from './workspace-list.logic';

export interface OpenPaneLike {
  navigation?: { currentPath?: string; navigateTo?(path: string): Promise<unknown> | unknown };
  view?: { sortedFiles?: readonly { path: string }[]; selectSingle?(entry: unknown): void };
}

export interface PageTabOptions {
  workspaceId: string;
  subjectPath: string;
  workspaceRootPath: string;
  fileId: string;
  subjectIsDir: boolean;
}

export interface WorkspaceListOpenHost {
  openExternalLocation(path: string, options?: { disposition?: string }): Promise<{ pane?: unknown } | null | undefined>;
  /** The id of a preview provider that shows the file in a file tab, if any. */
  pageTabProviderFor(path: string): string | null;
  openFileTab(path: string, previewProviderId: string): Promise<unknown>;
  invoke<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  /** Absent where the window has no Page tabs. */
  openPageTab?: (options: PageTabOptions) => Promise<unknown>;
}

/** The minimal listing entry of a path, for selecting a file the pane's listing does not hold yet. */
export function syntheticPathFileEntry(path: string, kind: 'file' | 'dir', options: { name?: string; isWorkspace?: boolean } = {}) {
  const leaf = path.split(/[\\/]/).filter(Boolean).pop();
  const entry: Record<string, unknown> = {
    name: options.name || leaf || path,
    path,
    is_file: kind === 'file',
    is_dir: kind === 'dir',
    is_workspace: options.isWorkspace ?? false,
    size: 0,
    exif_data: null,
  };
  if (kind === 'dir') entry.category = 'folder';
  return entry;
}

export async function openWorkspaceListNode(
  host: WorkspaceListOpenHost,
  node: WorkspaceTreeNode,
  disposition: 'current' | 'new-tab' = 'current',
): Promise<void> {
  const d = node.data;
  if (d.kind === 'stub') return;
  if (d.kind !== 'file') {
    const folder = d.dirPath ?? d.filePath;
    if (folder) await host.openExternalLocation(folder, { disposition });
    return;
  }
  const path = d.filePath;
  if (!path) return;
  const provider = host.pageTabProviderFor(path);
  if (provider) {
    await host.openFileTab(path, provider);
    return;
  }
  const folder = parentDir(path) || d.workspaceRootPath;
  const tab = await host.openExternalLocation(folder);
  const pane = tab?.pane as OpenPaneLike | undefined;
  if (!pane) return;
  if (pane.navigation?.currentPath !== folder) await pane.navigation?.navigateTo?.(folder);
  const entry = pane.view?.sortedFiles?.find((f) => f.path === path) ?? syntheticPathFileEntry(path, 'file');
  pane.view?.selectSingle?.(entry);
}

/** True when the row has a Page to open here. */
export function hasPageButton(host: Pick<WorkspaceListOpenHost, 'openPageTab'>, node: WorkspaceTreeNode): boolean {
  return typeof host.openPageTab === 'function' && !!node.data.fileId && node.data.kind !== 'stub' && node.data.kind !== 'workspaceRoot';
}

export async function openWorkspaceListPage(host: WorkspaceListOpenHost, node: WorkspaceTreeNode): Promise<void> {
  const d = node.data;
  if (!host.openPageTab || !d.fileId || !d.filePath) return;
  const workspaceId = await workspaceClient(host).workspaceId(d.workspaceRootPath);
  await host.openPageTab({
    workspaceId,
    subjectPath: d.filePath,
    workspaceRootPath: d.workspaceRootPath,
    fileId: d.fileId,
    subjectIsDir: d.kind !== 'file',
  });
}

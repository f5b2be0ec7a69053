// The typed client of the folder commands: one method per command, each passing its error on.
import { invoke } from '$framework';
import { workspaceReads } from './workspace-reads';

export type HeaderMode = 'file' | 'page';

/** What the interface reads of a folder's presentation snapshot. */
export interface FolderSnapshot {
  folderId: string | null;
  fileHeaderHidden: boolean;
  pageHeaderHidden: boolean;
  presentationRevision: number;
  [key: string]: unknown;
}

export interface FolderCommit {
  folder?: FolderSnapshot | null;
  [key: string]: unknown;
}

export class FolderStoreClient {
  inspect(path: string): Promise<FolderSnapshot> {
    return invoke<FolderSnapshot>('inspect_folder_presentation_cmd', { path });
  }
  setHeaderHidden(args: { path: string; expectedRevision: number; mode: HeaderMode; hidden: boolean }): Promise<FolderCommit | null> {
    return invoke<FolderCommit | null>('set_folder_header_hidden_cmd', args);
  }
  async relocate(oldPath: string, newPath: string): Promise<void> {
    await invoke('relocate_folder_path_cmd', { oldPath, newPath });
  }
  observe(folderId: string): Promise<unknown> {
    return invoke('observe_folder_cmd', { folderId });
  }
  async releaseObserve(folderId: string): Promise<void> {
    await invoke('release_folder_observe_cmd', { folderId });
  }
  /** The global tags, ratings and calendar values of every registered workspace, in one snapshot. */
  propertyBrowserSnapshot<T = unknown>(): Promise<T> {
    return workspaceReads().propertyBrowserProjection<T>();
  }
}

export const folderStoreClient = new FolderStoreClient();

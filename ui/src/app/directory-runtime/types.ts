// The records of the native directory runtime as the interface receives them.

/** One listed file-system node (snake_case keys, as the native half sends it). */
export interface FileEntry {
  name: string;
  path: string;
  is_dir: boolean;
  is_file: boolean;
  is_workspace?: boolean;
  size: number;
  created?: number | null;
  modified?: number | null;
  is_symlink?: boolean;
  symlink_target?: string | null;
  symlink_broken?: boolean;
  online_only?: boolean;
  exif_data?: unknown;
  // Set by the interface, never by the native half.
  icon?: string;
  mimeType?: string;
  category?: string;
  [key: string]: unknown;
}

export interface DirectoryListingRevision {
  filesystemGeneration: number;
}

/** The answer of `open_directory_cmd`: `path` is the session key (the folder's canonical path). */
export interface DirectoryOpenResult {
  path: string;
  entries: FileEntry[];
  revision: DirectoryListingRevision | null;
  folderUnavailable: boolean;
}

export interface DirectoryChangePayload {
  path: string;
  revision: DirectoryListingRevision | null;
  entries: FileEntry[];
  folderUnavailable: boolean;
  evidence?: unknown[];
}

export const UNAVAILABLE_FOLDER_MESSAGE = 'This folder is currently unavailable';

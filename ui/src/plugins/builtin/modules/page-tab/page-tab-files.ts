// The file entries a page tab shows before anything is read from disk: the entry its state stands for,
// and the entry of an indexed member of a Workspace Folder.
import type { PluginFileEntry } from '$plugins/host/types';
import { getLeafName } from '$shared/utils/path';
import { isPageTabState } from '$app_core/modules/page-tab-state';

/** The entry a valid state stands for before anything is read from disk. */
export function pageTabShellFile(state: unknown): PluginFileEntry | null {
  if (!isPageTabState(state)) return null;
  const isDir = state.subjectIsDir === true;
  return {
    name: getLeafName(state.subjectPath),
    path: state.subjectPath,
    is_file: !isDir,
    is_dir: isDir,
    is_workspace: false,
    size: 0,
    exif: null,
  };
}

export interface IndexedWorkspaceMember {
  path: string;
  filename: string;
  isDir: boolean;
  isChildWorkspace?: boolean;
}

/** The entry of an indexed member of a Workspace Folder. */
export function fileEntryFromIndexedWorkspaceFile(member: IndexedWorkspaceMember): PluginFileEntry {
  return {
    name: member.filename,
    path: member.path,
    is_file: !member.isDir,
    is_dir: member.isDir,
    is_workspace: member.isChildWorkspace === true,
    size: 0,
  };
}

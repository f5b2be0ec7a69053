// The explorer state that commands are checked against: the context keys of a pane and its selection,
// and the context record built for every availability check and run.
import type { CommandContext, CommandContextKey, CommandPane, FileEntry } from './types';

export interface FileClipboardState {
  hasContent: boolean;
  mode?: 'cut' | 'copy' | 'copySymlink';
}

let clipboardSource: () => FileClipboardState = () => ({ hasContent: false });

/** The file clipboard tells the commands what it holds (set once by the file operations). */
export function setFileClipboardSource(source: (() => FileClipboardState) | null): void {
  clipboardSource = source ?? (() => ({ hasContent: false }));
}

function isFile(e: FileEntry): boolean {
  if (typeof e.isFile === 'boolean') return e.isFile;
  if (typeof e.is_file === 'boolean') return e.is_file;
  return !isDir(e);
}
function isDir(e: FileEntry): boolean {
  if (typeof e.isDir === 'boolean') return e.isDir;
  if (typeof e.is_dir === 'boolean') return e.is_dir;
  return false;
}

/** The pane's visible listing filtered to its selected paths, in listing order. */
export function paneSelectedFiles(pane: CommandPane | undefined | null): FileEntry[] {
  if (!pane) return [];
  const selected = pane.selectedPaths;
  const files = pane.sortedFiles;
  if (!selected || !files) return [];
  const set = selected instanceof Set ? selected : new Set(selected as readonly string[]);
  if (set.size === 0) return [];
  return files.filter((f) => set.has(f.path));
}

export function computeContextKeys(pane: CommandPane | undefined | null, selection: readonly FileEntry[]): Set<CommandContextKey> {
  const keys = new Set<CommandContextKey>(['always']);
  if (!pane) return keys;
  const n = selection.length;
  if (n > 0) keys.add('hasSelection');
  if (n === 1) keys.add('hasSingleSelection');
  if (n > 1) keys.add('hasMultiSelection');
  if (n > 0) {
    const allFiles = selection.every(isFile);
    const allDirs = !allFiles && selection.every(isDir);
    if (allFiles) keys.add('selectionIsFile');
    else if (allDirs) keys.add('selectionIsDirectory');
    else keys.add('selectionIsMixed');
  }
  if (pane.isWorkspace) {
    keys.add('inWorkspace');
    if (n > 0) keys.add('hasWorkspaceSelection');
  }
  let clip: FileClipboardState = { hasContent: false };
  try {
    clip = clipboardSource();
  } catch {
    // an unreadable clipboard holds nothing
  }
  if (clip.hasContent) {
    keys.add('hasClipboard');
    if (clip.mode === 'cut') keys.add('clipboardIsCut');
    else if (clip.mode === 'copy') keys.add('clipboardIsCopy');
    else if (clip.mode === 'copySymlink') keys.add('clipboardIsCopySymlink');
  }
  if (pane.navigation?.canBack) keys.add('canGoBack');
  if (pane.navigation?.canForward) keys.add('canGoForward');
  return keys;
}

export function buildCommandContext(
  pane: CommandPane | undefined | null,
  selectedFiles: FileEntry[],
  targetFile: FileEntry | null,
  activeContextKeys: ReadonlySet<CommandContextKey>,
): CommandContext {
  return {
    pane: pane ?? undefined,
    selectedFiles,
    targetFile,
    currentPath: pane?.navigation?.currentPath ?? '',
    isWorkspace: !!pane?.isWorkspace,
    hasPropertySchema: !!pane?.hasPropertySchema,
    activeContextKeys,
  };
}

/** A command's context keys that actually filter (a list naming "always" filters nothing). */
export function filteringKeys(keys: readonly CommandContextKey[] | undefined): CommandContextKey[] | null {
  if (!keys || keys.length === 0 || keys.includes('always')) return null;
  return [...keys];
}

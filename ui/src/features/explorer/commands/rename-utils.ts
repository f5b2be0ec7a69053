// Renaming in place, as the views and the page header do it: the name's selection, the rename itself
// and the keys of the field.
import { errorText } from '$framework/errors';
import { invoke as frameworkInvoke } from '$framework';
import { hasInvalidFilenameCharacters } from './new-item.logic';

export const INVALID_FILENAME_MESSAGE = 'Invalid characters in filename';

/** Focuses the field on the next frame and selects the name without its extension (files only). */
export function selectNameText(input: HTMLInputElement, isFolder: boolean): void {
  requestAnimationFrame(() => {
    input.focus();
    const value = input.value;
    const dot = value.lastIndexOf('.');
    if (!isFolder && dot > 0) input.setSelectionRange(0, dot);
    else input.select();
  });
}

export interface RenamePane {
  navigation?: { refresh?(): Promise<unknown> };
}

export interface RenameDeps {
  invoke?<T>(cmd: string, args: Record<string, unknown>): Promise<T>;
  /** Favourites follow the new path; failures are ignored. */
  updateFavoritePath?(oldPath: string, newPath: string, newName: string): unknown;
}

/** Renames `entry` to `newName` (trimmed); an empty or unchanged name succeeds without a call. */
export async function performRename(
  pane: RenamePane | null | undefined,
  entry: { path: string; name: string },
  newName: string,
  onSuccess: (newPath?: string) => void,
  onError: (message: string) => void,
  deps: RenameDeps = {},
): Promise<void> {
  const name = newName.trim();
  if (!name || name === entry.name) {
    onSuccess();
    return;
  }
  if (hasInvalidFilenameCharacters(name)) {
    onError(INVALID_FILENAME_MESSAGE);
    return;
  }
  const call = deps.invoke ?? ((cmd: string, args: Record<string, unknown>) => frameworkInvoke(cmd, args));
  let newPath: string;
  try {
    newPath = (await call('rename_path_cmd', { path: entry.path, newName: name })) as string;
  } catch (err) {
    onError(errorText(err));
    return;
  }
  try {
    await deps.updateFavoritePath?.(entry.path, newPath, name);
  } catch {
    // the favourites follow the rename event as well
  }
  try {
    await pane?.navigation?.refresh?.();
  } catch {
    // the folder's watcher shows the new name as well
  }
  onSuccess(newPath);
}

/** Enter confirms with the value, Escape cancels; both keys are consumed. */
export function handleRenameKeydown(event: KeyboardEvent, value: string, confirm: (value: string) => void, cancel: () => void): void {
  if (event.key === 'Enter') {
    event.preventDefault();
    event.stopPropagation();
    confirm(value);
  } else if (event.key === 'Escape') {
    event.preventDefault();
    event.stopPropagation();
    cancel();
  }
}

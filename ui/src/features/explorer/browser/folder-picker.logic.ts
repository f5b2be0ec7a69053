// The folder picker's start folder and its answer.

/** The first non-empty of the initial path, the new-tab default folder, the home folder, "/". */
export function resolveFolderPickerStartPath(
  initialPath: string | undefined,
  defaultDirectory: string | undefined,
  home: string | undefined,
): string {
  for (const p of [initialPath, defaultDirectory, home]) if (typeof p === 'string' && p.trim() !== '') return p.trim();
  return '/';
}

/** The selected folder when one is selected, else the folder shown. */
export function resolveFolderPickerPath(selected: readonly { path: string; is_dir: boolean }[], currentPath: string): string {
  return selected.length === 1 && selected[0].is_dir ? selected[0].path : currentPath;
}

/** A start folder that could not be read falls back to home once (when home is known and was not the start). */
export function shouldFallbackFolderPickerToHome(loadError: string | null, home: string | undefined, start: string): boolean {
  return !!loadError && !!home && home !== start;
}

/** The favourites the picker lists at the top: groups and folder locations, never file favourites. */
export function isFolderPickerFavoriteItem(item: { kind: string }): boolean {
  return item.kind === 'group' || item.kind === 'location';
}

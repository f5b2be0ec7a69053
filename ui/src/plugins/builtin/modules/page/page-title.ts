// The Page title: the name it shows (without the extension when extensions are hidden; folders in
// full), the name a committed draft stands for, and the path the file has after a rename.

export interface TitleSubject {
  name: string;
  path: string;
  is_dir?: boolean;
}

/** The extension of a file name ("md" of "notes.md"); empty without one, for ".bashrc" and for "name.". */
export function nameExtension(name: string): string {
  const dot = name.lastIndexOf('.');
  if (dot <= 0 || dot === name.length - 1) return '';
  return name.slice(dot + 1);
}

export function pageTitleText(file: TitleSubject, showExtensions: boolean): string {
  if (showExtensions || file.is_dir) return file.name;
  const ext = nameExtension(file.name);
  return ext ? file.name.slice(0, file.name.length - ext.length - 1) : file.name;
}

/** The new name for a committed draft, or null when there is nothing to rename (empty or unchanged). */
export function pageTitleCommitName(file: TitleSubject, draft: string, showExtensions: boolean): string | null {
  const trimmed = draft.trim();
  if (trimmed === '') return null;
  const ext = !showExtensions && !file.is_dir ? nameExtension(file.name) : '';
  const name = ext ? `${trimmed}.${ext}` : trimmed;
  return name === file.name ? null : name;
}

/** The path beside `oldPath` with `newName`, in the separator `oldPath` uses. */
export function renamedSiblingPath(oldPath: string, newName: string): string {
  const sep = oldPath.includes('\\') && !oldPath.includes('/') ? '\\' : '/';
  const cut = oldPath.lastIndexOf(sep);
  if (cut < 0) return newName;
  return `${oldPath.slice(0, cut)}${sep}${newName}`;
}

// The New Folder and New File dialogs' rules: titles, icons and the path a typed name becomes.

/** The dialog's title for a file extension. */
export function newFileModalTitle(extension?: string | null): string {
  const ext = (extension ?? '').trim().toLowerCase();
  if (!ext) return 'New File';
  if (ext === 'md') return 'New Markdown File';
  if (ext === 'csv') return 'New Spreadsheet (CSV)';
  return `New ${ext.toUpperCase()} File`;
}

/** The dialog's icon: documents without an extension, else the icon of a file "new.{ext}". */
export function newFileModalIcon(extension: string | null | undefined, fileIcon: (name: string) => string): string {
  const ext = (extension ?? '').trim();
  return ext ? fileIcon(`new.${ext}`) : 'ostrelan-mono:file-outline';
}

/** The separator the folder's path uses. */
function separatorOf(folder: string): string {
  return folder.includes('\\') && !folder.includes('/') ? '\\' : '/';
}

/** The path of `name` (trimmed) in `folder` (trailing separators removed). */
export function newItemPath(folder: string, name: string): string {
  const sep = separatorOf(folder);
  let base = folder;
  while (base.length > 1 && (base.endsWith('/') || base.endsWith('\\'))) base = base.slice(0, -1);
  const trimmed = name.trim();
  return base.endsWith(sep) ? base + trimmed : `${base}${sep}${trimmed}`;
}

/** The file name a typed name becomes: ".{ext}" is added unless it already ends so (any case). */
export function newFileName(name: string, extension?: string | null): string {
  const trimmed = name.trim();
  const ext = (extension ?? '').trim();
  if (!ext) return trimmed;
  return trimmed.toLowerCase().endsWith(`.${ext.toLowerCase()}`) ? trimmed : `${trimmed}.${ext}`;
}

/** Whether the suffix ".{ext}" is shown after the field: while the typed name has no ".". */
export function showsExtensionSuffix(name: string, extension?: string | null): boolean {
  return !!(extension ?? '').trim() && !name.includes('.');
}

/** Characters a name typed in place may not hold. */
const INVALID = /[<>:"/\\|?*]/;

export function hasInvalidFilenameCharacters(name: string): boolean {
  return INVALID.test(name);
}

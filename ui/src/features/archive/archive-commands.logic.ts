// The pure rules of the archive commands: which entries are archives, what the compress dialog
// suggests and accepts, and where the archive is written.
import { errorText } from '$framework/errors';
import { parentDir } from '$shared/utils/path';

export const ARCHIVE_EXTENSIONS = ['zip', 'tar', 'gz', 'tgz', '7z'] as const;

export type CompressFormat = 'zip' | 'tar.gz' | '7z';

export const COMPRESS_FORMATS: ReadonlyArray<{ value: CompressFormat; label: string; description: string }> = [
  { value: 'zip', label: 'ZIP', description: 'Most compatible, supports passwords' },
  { value: 'tar.gz', label: 'TAR.GZ', description: 'Unix standard, no password support' },
  { value: '7z', label: '7Z', description: 'Best compression, limited password support' },
];

export interface ArchiveEntryLike {
  name: string;
  path: string;
  is_dir?: boolean;
  isDir?: boolean;
  is_file?: boolean;
  isFile?: boolean;
}

export interface CompressOptions {
  outputName: string;
  format: CompressFormat;
  password: string | null;
}

function isFileEntry(e: ArchiveEntryLike): boolean {
  if (typeof e.is_file === 'boolean') return e.is_file;
  if (typeof e.isFile === 'boolean') return e.isFile;
  return false;
}

function isDirEntry(e: ArchiveEntryLike): boolean {
  if (typeof e.is_dir === 'boolean') return e.is_dir;
  return e.isDir === true;
}

/** A file whose name ends in ".tar.gz" or ".tgz", or whose extension is one of ARCHIVE_EXTENSIONS. */
export function isArchive(e: ArchiveEntryLike): boolean {
  if (!isFileEntry(e)) return false;
  const name = e.name.toLowerCase();
  if (name.endsWith('.tar.gz') || name.endsWith('.tgz')) return true;
  const dot = name.lastIndexOf('.');
  if (dot < 0) return false;
  return (ARCHIVE_EXTENSIONS as readonly string[]).includes(name.slice(dot + 1));
}

export function isParentEntry(e: ArchiveEntryLike): boolean {
  return isDirEntry(e) && e.name === '..';
}

export function filterNonParent<T extends ArchiveEntryLike>(entries: readonly T[]): T[] {
  return entries.filter((e) => !isParentEntry(e));
}

function separatorOf(path: string): string {
  return path.includes('\\') ? '\\' : '/';
}

/** The last non-empty part of a path, or "Archive". */
export function lastName(path: string): string {
  const parts = path.split(separatorOf(path)).filter((p) => p !== '');
  return parts.at(-1) ?? 'Archive';
}

export function suggestedArchiveName(paths: readonly string[]): string {
  if (paths.length === 0) return 'Archive';
  if (paths.length === 1) return lastName(paths[0]);
  const parent = parentDir(paths[0]);
  return parent ? lastName(parent) : 'Archive';
}

export function itemCountLine(paths: readonly string[]): string {
  return `${paths.length === 1 ? '1 item' : `${paths.length} items`} selected`;
}

export function supportsPassword(format: CompressFormat): boolean {
  return format === 'zip' || format === '7z';
}

export function compressValid(s: { name: string; protect: boolean; password: string; confirm: string }): boolean {
  if (!s.name.trim()) return false;
  if (s.protect && (s.password === '' || s.password !== s.confirm)) return false;
  return true;
}

export function passwordsMismatch(s: { password: string; confirm: string }): boolean {
  return s.confirm !== '' && s.confirm !== s.password;
}

/** The first path's parent folder, its separator, the name, "." and the format value. */
export function compressOutputPath(paths: readonly string[], name: string, format: CompressFormat): string {
  const sep = separatorOf(paths[0]);
  const parent = parentDir(paths[0]);
  const head = parent.endsWith(sep) ? parent : parent + sep;
  return `${head}${name}.${format}`;
}

export function extractionMessage(filesExtracted: number, outputDir: string): string {
  return `Extracted ${filesExtracted} files to:\n${outputDir}`;
}

/** Whether a failure after a password was given is taken for a wrong password. */
export function looksLikeWrongPassword(text: string): boolean {
  const t = text.toLowerCase();
  return t.includes('password') || t.includes('invalid');
}

// The archive preview's record and texts: what get_archive_preview_cmd answers, sizes and the
// compression ratio.
import { errorText } from '$framework/errors';
import type { PluginFileEntry } from '$plugins/host/types';

export interface ArchivePreviewEntry {
  path: string;
  isDir: boolean;
  size: number;
}

export interface ArchivePreviewStats {
  format: string;
  archiveSize: number;
  totalUncompressed: number;
  totalCompressed: number | null;
  fileCount: number;
  dirCount: number;
  entryCountTotal: number;
  listTruncated: boolean;
  passwordRequired: boolean;
  entries: ArchivePreviewEntry[];
  loadError: string | null;
}

export const LARGE_PREVIEW_DEFER_BYTES = 500 * 1024 * 1024;
export const PREVIEW_ENTRY_CAP = 500;

const SUFFIXES = ['.tar.gz', '.tgz', '.zip', '.7z', '.tar'];

/** Files the native half can list and extract, by name (a lone ".gz" is not one). */
export function isBackendExtractableArchive(file: PluginFileEntry): boolean {
  if (file.is_dir === true || file.is_file === false) return false;
  const name = file.name.toLowerCase();
  return SUFFIXES.some((s) => name.endsWith(s));
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatFileSize(bytes: number): string {
  if (!bytes) return '0 B';
  const i = Math.min(UNITS.length - 1, Math.floor(Math.log(bytes) / Math.log(1024)));
  const v = Math.round((bytes / 1024 ** i) * 10) / 10;
  return `${String(v)} ${UNITS[i]}`;
}

/** "{pct}% of uncompressed", measured by the compressed total or else the archive's size. */
export function compressionLabel(s: Pick<ArchivePreviewStats, 'totalUncompressed' | 'totalCompressed' | 'archiveSize'>): string {
  if (!s.totalUncompressed) return '-';
  const packed = typeof s.totalCompressed === 'number' && s.totalCompressed > 0 ? s.totalCompressed : s.archiveSize;
  const pct = Math.round((packed / s.totalUncompressed) * 1000) / 10;
  return `${pct}% of uncompressed`;
}

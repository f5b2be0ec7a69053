// The texts of the folder statistics: sizes, counts and dates.
const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

/** 0 → "0 B"; else the unit ⌊log(bytes) / log(1024)⌋ (at most TB), one decimal with ".0" dropped. */
export function formatFolderSize(bytes: number): string {
  if (!Number.isFinite(bytes) || bytes <= 0) return '0 B';
  const unit = Math.min(4, Math.floor(Math.log(bytes) / Math.log(1024)));
  const value = Math.round((bytes / 1024 ** unit) * 10) / 10;
  return `${String(value)} ${UNITS[unit]}`;
}

/** 2,000,000 → "2.0M", 1,500 → "1.5K", 999 → "999". */
export function formatFolderCount(count: number): string {
  if (count >= 1_000_000) return `${(count / 1_000_000).toFixed(1)}M`;
  if (count >= 1_000) return `${(count / 1_000).toFixed(1)}K`;
  return String(Math.trunc(count));
}

const dateFormat = new Intl.DateTimeFormat(undefined, { year: 'numeric', month: 'short', day: 'numeric' });

/** Seconds since the epoch as a local date; "-" when missing or 0. */
export function formatFolderDate(seconds: number | null | undefined): string {
  if (seconds === null || seconds === undefined || !Number.isFinite(seconds) || seconds === 0) return '-';
  return dateFormat.format(new Date(seconds * 1000));
}

/** "12.3%": a percentage with one decimal. */
export const formatPercent = (p: number) => `${(Number.isFinite(p) ? p : 0).toFixed(1)}%`;

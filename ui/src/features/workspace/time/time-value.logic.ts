// Time values: a Time cell's `valueNumber` holds whole, non-negative seconds; 0 is never stored (a
// duration of 0 clears the cell). The text form is HH:MM:SS with the hours not limited to 23.

export interface TimeParts {
  hours: number;
  minutes: number;
  seconds: number;
}

/** Absent or non-finite → 0; otherwise rounded down, at least 0. */
export function normalizeTimeSeconds(value: unknown): number {
  if (typeof value !== 'number' || !Number.isFinite(value)) return 0;
  return Math.max(0, Math.floor(value));
}

export function timePartsFromSeconds(value: unknown): TimeParts {
  const total = normalizeTimeSeconds(value);
  const hours = Math.floor(total / 3600);
  const rest = total - hours * 3600;
  const minutes = Math.floor(rest / 60);
  return { hours, minutes, seconds: rest - minutes * 60 };
}

export function secondsFromTimeParts(hours: unknown, minutes: unknown, seconds: unknown): number {
  return normalizeTimeSeconds(normalizeTimeSeconds(hours) * 3600 + normalizeTimeSeconds(minutes) * 60 + normalizeTimeSeconds(seconds));
}

const two = (n: number) => String(n).padStart(2, '0');

/** 0 → "00:00:00", 3909 → "01:05:09", 360000 → "100:00:00". */
export function formatTimeValue(value: unknown): string {
  const { hours, minutes, seconds } = timePartsFromSeconds(value);
  return `${two(hours)}:${two(minutes)}:${two(seconds)}`;
}

/**
 * What a duration commit reports: nothing (undefined) when the seconds equal the stored value (absent
 * counts as 0), else the seconds, or null (clear the cell) for 0.
 */
export function timeCommitChange(stored: unknown, committed: number): { seconds: number | null } | undefined {
  const next = normalizeTimeSeconds(committed);
  if (next === normalizeTimeSeconds(stored)) return undefined;
  return { seconds: next === 0 ? null : next };
}

/** The cell a stopwatch runs on. */
export interface TimeStopwatchTarget {
  workspaceId: string;
  workspacePath: string;
  filePath: string;
  filename: string;
  propertyId: string;
  propertyName: string;
}

export interface TimeStopwatchEntry extends TimeStopwatchTarget {
  id: string;
  /** Seconds accumulated before the current run. */
  baseSeconds: number;
  /** Epoch milliseconds of the current run's start; null while paused. */
  startedAtMs: number | null;
}

/** Workspace id (or path when the id is empty), NUL, file path, NUL, property id. */
export function timeStopwatchId(target: Pick<TimeStopwatchTarget, 'workspaceId' | 'workspacePath' | 'filePath' | 'propertyId'>): string {
  return `${target.workspaceId || target.workspacePath}\0${target.filePath}\0${target.propertyId}`;
}

// Release notes of a version: the service's answer, and when the main window shows them by itself.
// The release-notes service's base address is a build setting of the native half, which fetches them
// (HTTPS only, size cap, time limit: `fetch_release_notes_cmd`); the page never reaches the network.
import { invoke } from '$framework';

export interface ReleaseNotesPayload {
  version: string;
  release_notes: string;
  release_date: string | null;
}

/** Removes one leading "v", then trims. */
export function normalizeVersion(version: string): string {
  return (version.startsWith('v') ? version.slice(1) : version).trim();
}

/** The service path of a version's notes (the native half puts the build's base address before it). */
export function releaseNotesUrlForVersion(version: string): string {
  const v = normalizeVersion(version);
  // A segment of only dots would be taken as "." or ".." by the server.
  const segment = /^\.+$/.test(v) ? v.replace(/\./g, '%2E') : encodeURIComponent(v);
  return `/api/releases/korvel/${segment}`;
}

export function shouldAutoShowReleaseNotes(current: string, lastDismissed: string | null | undefined): boolean {
  const now = normalizeVersion(current);
  if (!now || lastDismissed === null || lastDismissed === undefined) return false;
  return normalizeVersion(lastDismissed) !== now;
}

/** The date in the user's locale (numeric year, full month, numeric day); null when absent or unparsable. */
export function formatReleaseDate(text: string | null | undefined): string | null {
  if (!text) return null;
  // A plain date ("2026-01-31") is that calendar day, not midnight UTC shifted into the local zone.
  const plain = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text.trim());
  const date = plain ? new Date(Number(plain[1]), Number(plain[2]) - 1, Number(plain[3])) : new Date(text);
  if (Number.isNaN(date.getTime())) return null;
  return date.toLocaleDateString(undefined, { year: 'numeric', month: 'long', day: 'numeric' });
}

/** The notes of `version`, or null for any failure, a non-JSON answer or notes that are blank. */
export async function fetchReleaseNotes(version: string): Promise<ReleaseNotesPayload | null> {
  const requested = normalizeVersion(version);
  if (!requested) return null;
  try {
    const text = await invoke<string>('fetch_release_notes_cmd', { version: requested });
    const body = JSON.parse(text) as Record<string, unknown>;
    if (!body || typeof body !== 'object') return null;
    const notes = typeof body.release_notes === 'string' ? body.release_notes.trim() : '';
    if (!notes) return null;
    const v = typeof body.version === 'string' && body.version.trim() ? body.version : requested;
    return {
      version: normalizeVersion(v),
      release_notes: notes,
      release_date: typeof body.release_date === 'string' ? body.release_date : null,
    };
  } catch {
    return null;
  }
}

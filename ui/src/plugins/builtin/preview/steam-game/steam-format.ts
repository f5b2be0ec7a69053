// The game folder test, play-time, size and time texts, and the platform badges of a Steam game's
// preview.
import { SystemIcons } from 'ostrelan-ui/icons';

export const STEAM_GAME_PLUGIN_ID = 'korvel.steam-game';

/** The record `get_steam_game_preview_cmd` answers: every key present, null when absent. */
export interface SteamGamePreviewDto {
  appId: number | null;
  name: string | null;
  installdir: string | null;
  sizeOnDisk: number | null;
  lastUpdated: number | null;
  buildId: number | null;
  developer: string | null;
  publisher: string | null;
  gameType: string | null;
  oslist: string | null;
  homepage: string | null;
  lastPlayed: number | null;
  playtimeSeconds: number | null;
  librarycacheRoot: string | null;
  coverPath: string | null;
  heroPath: string | null;
  iconPath: string | null;
  errorHint: string | null;
}

export type SteamPlaytimeDisplayMode = 'hoursMinutes' | 'decimalHours' | 'totalMinutes' | 'totalSeconds' | 'compact';

export const PLAYTIME_DISPLAY_SELECT_OPTIONS: ReadonlyArray<{ value: SteamPlaytimeDisplayMode; label: string }> = [
  { value: 'hoursMinutes', label: 'Hours & minutes (e.g. 142h 35m)' },
  { value: 'decimalHours', label: 'Decimal hours (e.g. 142.6 h)' },
  { value: 'totalMinutes', label: 'Total minutes' },
  { value: 'totalSeconds', label: 'Total seconds (e.g. 513,000 sec)' },
  { value: 'compact', label: 'Compact (days for long sessions)' },
];

export const DEFAULT_PLAYTIME_DISPLAY: SteamPlaytimeDisplayMode = 'hoursMinutes';

export function coercePlaytimeDisplayMode(value: unknown): SteamPlaytimeDisplayMode {
  return PLAYTIME_DISPLAY_SELECT_OPTIONS.some((o) => o.value === value) ? (value as SteamPlaytimeDisplayMode) : DEFAULT_PLAYTIME_DISPLAY;
}

/** A folder directly inside a library's "steamapps/common" (any letter case, either slash). */
export function isSteamLibraryCommonGameDir(path: string): boolean {
  const segments = path
    .replaceAll('\\', '/')
    .replace(/\/+$/, '')
    .split('/')
    .filter((s) => s.length > 0);
  if (segments.length < 3) return false;
  return segments[segments.length - 2].toLowerCase() === 'common' && segments[segments.length - 3].toLowerCase() === 'steamapps';
}

const grouped = (n: number) => Math.round(n).toLocaleString();

function hoursMinutes(seconds: number): string {
  const h = Math.floor(seconds / 3600);
  const m = Math.floor((seconds % 3600) / 60);
  if (h > 0 && m > 0) return `${h}h ${m}m`;
  if (h > 0) return `${h}h`;
  return `${m} min`;
}

export function formatSteamPlaytime(seconds: number, mode: SteamPlaytimeDisplayMode): string {
  if (!Number.isFinite(seconds) || seconds <= 0) {
    if (mode === 'decimalHours') return '0 h';
    if (mode === 'totalSeconds') return '0 sec';
    return '0 min';
  }
  switch (mode) {
    case 'decimalHours':
      return `${(seconds / 3600).toFixed(1)} h`;
    case 'totalMinutes':
      return `${grouped(seconds / 60)} min`;
    case 'totalSeconds':
      return `${grouped(seconds)} sec`;
    case 'compact': {
      const hours = Math.floor(seconds / 3600);
      if (hours < 48) return hoursMinutes(seconds);
      const d = Math.floor(hours / 24);
      const rh = hours % 24;
      return rh === 0 ? `${d}d` : `${d}d ${rh}h`;
    }
    default:
      return hoursMinutes(seconds);
  }
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatSteamSize(bytes: number): string {
  if (!bytes) return '0 B';
  const power = Math.min(UNITS.length - 1, Math.max(0, Math.floor(Math.log(bytes) / Math.log(1024))));
  return `${(bytes / 1024 ** power).toFixed(1)} ${UNITS[power]}`;
}

export function formatSteamTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString(undefined, { dateStyle: 'medium', timeStyle: 'short' });
}

export interface SteamOsBadge {
  icon: string;
  title: string;
}

const KNOWN_OS: ReadonlyArray<{ words: string[]; badge: SteamOsBadge }> = [
  { words: ['windows', 'win32', 'win'], badge: { icon: 'mdi:microsoft-windows', title: 'Windows' } },
  { words: ['macos', 'osx', 'mac'], badge: { icon: 'mdi:apple', title: 'macOS' } },
  { words: ['linux'], badge: { icon: 'mdi:linux', title: 'Linux' } },
  { words: ['steamos'], badge: { icon: 'simple-icons:steam', title: 'SteamOS' } },
];

export function parseSteamOsList(list: string | null | undefined): SteamOsBadge[] {
  if (!list || !list.trim()) return [];
  const out: SteamOsBadge[] = [];
  const seen = new Set<string>();
  for (const raw of list.split(/[,/|]+/)) {
    const word = raw.trim();
    if (!word) continue;
    const known = KNOWN_OS.find((k) => k.words.includes(word.toLowerCase()));
    const badge = known ? known.badge : { icon: SystemIcons.help, title: word };
    const key = badge.title.toLowerCase();
    if (seen.has(key)) continue;
    seen.add(key);
    out.push(badge);
  }
  return out;
}

/** The homepage as a link target: web addresses only. */
export function safeHomepage(url: string | null | undefined): string | null {
  if (!url) return null;
  try {
    const u = new URL(url.trim());
    return u.protocol === 'http:' || u.protocol === 'https:' ? u.href : null;
  } catch {
    return null;
  }
}

/** The art a thumbnail or cover shows: the cover, else the hero, else the icon. */
export function steamArtPath(r: SteamGamePreviewDto | null): string | null {
  return r?.coverPath ?? r?.heroPath ?? r?.iconPath ?? null;
}

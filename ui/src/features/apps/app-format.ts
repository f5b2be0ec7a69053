// Records of application bundles and disk images as the native half sends them, and the texts the
// previews show of them.
import { errorText } from '$framework/errors';

export interface AppMetadata {
  version: string | null;
  bundleId: string | null;
  architectures: string[];
  isUniversal: boolean;
  isAppleSiliconNative: boolean;
  build: string | null;
  minMacos: string | null;
  category: string | null;
  copyright: string | null;
  isSigned: boolean;
  isFromAppStore: boolean;
  isSandboxed: boolean;
  signingInfo: string | null;
}

export interface RelatedFile {
  path: string;
  name: string;
  size: number;
  /** Found only through the application's name, not its identifier: not selected at first. */
  nameOnly: boolean;
}

export interface RelatedListing {
  token: string;
  files: RelatedFile[];
}

export interface DmgAppInfo {
  appName: string | null;
  appPath: string | null;
  dmgSize: number;
  appMetadata: AppMetadata | null;
}

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatFileSize(bytes: number): string {
  if (!bytes || bytes <= 0) return '0 B';
  const i = Math.min(Math.floor(Math.log(bytes) / Math.log(1024)), UNITS.length - 1);
  const value = Math.round((bytes / Math.pow(1024, i)) * 10) / 10;
  return `${String(value).replace(/\.0$/, '')} ${UNITS[i]}`;
}

export function architectureLabel(m: Pick<AppMetadata, 'isUniversal' | 'isAppleSiliconNative' | 'architectures'>): string {
  if (m.isUniversal) return 'Universal';
  if (m.isAppleSiliconNative) return 'Apple Silicon';
  if (m.architectures.includes('x86_64')) return 'Intel';
  return m.architectures.length ? m.architectures.join(', ') : 'Unknown';
}

/** The bundle's name without its exact ".app" ending. */
export function appTitle(name: string): string {
  return name.endsWith('.app') ? name.slice(0, -4) : name;
}

/** The application's name, else the file name without its first ".dmg" (exact case). */
export function dmgTitle(info: DmgAppInfo | null, fileName: string): string {
  if (info?.appName) return info.appName;
  return fileName.replace('.dmg', '');
}

export function versionLine(m: Pick<AppMetadata, 'version' | 'build'> | null | undefined): string {
  if (!m) return '';
  const v = m.version ?? '';
  return m.build && m.build !== m.version ? `${v} (${m.build})`.trim() : v;
}

/** The icon of a disk image that carries none of its own. */
export const DMG_GENERIC_ICON = 'carbon:data-volume';

export const isAppBundleName = (name: string) => name.toLowerCase().endsWith('.app');
export const isDmgName = (name: string) => name.toLowerCase().endsWith('.dmg');

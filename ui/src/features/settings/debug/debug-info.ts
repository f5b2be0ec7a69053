// The answer of get_debug_info_cmd as the Debug Info section reads it.
import { invoke } from '$framework';

export interface TableStat {
  name: string;
  rowCount: number | null;
  error: string | null;
}
export interface DbInfo {
  name: string;
  path: string;
  exists: boolean;
  sizeBytes: number | null;
  tables: TableStat[];
  error: string | null;
}
export interface DirStat {
  path: string;
  exists: boolean;
  sizeBytes: number;
  fileCount: number;
  error: string | null;
}
export interface FileInfo {
  path: string;
  exists: boolean;
  sizeBytes: number | null;
}
export interface WorkspaceDebugInfo {
  rootPath: string;
  workspaceId: string;
  storageMode: string;
  storageRoot: string;
  registryStatus: string;
  developerHidden: boolean;
  bundleHealth: string;
  exists: boolean;
  bundleExists: boolean;
  schemaVersion: number | null;
  schemaFile: FileInfo;
  metadataDb: DbInfo;
  error: string | null;
}
export interface RuntimeInfo {
  appVersion: string;
  /** The version of the desktop web-view framework (GTK and WebKitGTK) the build runs on. */
  frameworkVersion: string;
  os: string;
  arch: string;
  family: string;
  korvelHome: string | null;
  configPath: string | null;
  stateDir: string | null;
  dataDir: string | null;
  pluginsDir: string | null;
  appDbPath: string | null;
  themesDir: string | null;
  appCacheDir: string | null;
  legacyAppDataDir: string | null;
}
export interface DebugInfo {
  runtime: RuntimeInfo;
  startup: { state: string };
  migrationDiagnostics: unknown[];
  appDbs: DbInfo[];
  caches: { thumbnailCache: DirStat; appCacheDir: DirStat };
  workspaces: WorkspaceDebugInfo[];
}

export function fetchDebugInfo(): Promise<DebugInfo> {
  return invoke<DebugInfo>('get_debug_info_cmd');
}

/** The runtime rows in the order the command sends them, with their labels. */
export const RUNTIME_ROWS: ReadonlyArray<[keyof RuntimeInfo, string]> = [
  ['appVersion', 'App version'],
  ['frameworkVersion', 'Framework'],
  ['os', 'OS'],
  ['arch', 'Architecture'],
  ['family', 'Family'],
  ['korvelHome', 'Korvel home'],
  ['configPath', 'config.toml'],
  ['stateDir', 'State folder'],
  ['dataDir', 'Data folder'],
  ['pluginsDir', 'Plugins folder'],
  ['appDbPath', 'app.db'],
  ['themesDir', 'Themes folder'],
  ['appCacheDir', 'Cache folder'],
  ['legacyAppDataDir', 'App data folder'],
];

export function formatBytes(n: number | null | undefined): string {
  if (n === null || n === undefined) return '—';
  if (n < 1024) return `${n} B`;
  const units = ['KB', 'MB', 'GB', 'TB'];
  let v = n / 1024;
  let i = 0;
  while (v >= 1024 && i < units.length - 1) {
    v /= 1024;
    i += 1;
  }
  return `${v.toFixed(v < 10 ? 1 : 0)} ${units[i]}`;
}

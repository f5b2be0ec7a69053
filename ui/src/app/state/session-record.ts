// The session record kept under the key "state" of state/session.json: its fields, defaults, and the
// migration of what older versions stored. Pure functions: no I/O.
import type { ColorLibrary } from '$shared/color/color-library';
import { isCustomColor, isRgbColor, normalizeCustomColor, type CustomColor, type RgbColor } from './custom-color';

export const SESSION_VERSION = 5;
export const RECENT_COMMANDS_LIMIT = 20;

export const MALFORMED_CUSTOM_COLOR = 'Session contains a malformed Custom color';
export const MALFORMED_COLOR_LIBRARY = 'Session contains a malformed Color library';

export interface FavoriteItem {
  id: string;
  kind: 'location' | 'file' | 'group';
  label: string;
  path: string | null;
  systemKey?: string;
  icon?: string;
  iconColor?: CustomColor;
  order: number;
  parentId: string | null;
  collapsed?: boolean;
  [key: string]: unknown;
}

export interface KnownWorkspaceEntry {
  workspaceId?: string;
  path: string;
  name: string;
  icon?: string | null;
  iconColor?: CustomColor;
  lastOpened: number;
  storageMode?: string;
  status?: string;
  developerHidden?: boolean;
  [key: string]: unknown;
}

export type { ColorLibrary, ColorPreset } from '$shared/color/color-library';

export interface NavigatorSections {
  favorites: boolean;
  drives: boolean;
  collections: boolean;
  layouts: boolean;
  savedSearches: boolean;
}

export interface SessionRecord {
  sessionVersion: number;
  lastExplorerPath: string;
  lastSelectedPath: string;
  favoritesItems: FavoriteItem[];
  colorLibrary: ColorLibrary;
  knownCollections: KnownWorkspaceEntry[];
  detailsViewColumns: unknown[];
  navigatorCollapsedSections: NavigatorSections;
  navigatorSectionVisibility: NavigatorSections;
  hiddenContextMenuEntryKeys: string[];
  hiddenToolbarCommands: string[];
  toolbarCommandOrder: string[] | null;
  recentCommands: string[];
  hiddenFromCommandBar: string[];
  searchDisplayInExplorer: boolean;
  savedSearches: unknown[];
  savedViewActiveByPaneScope: Record<string, string>;
}

export type SessionField = keyof SessionRecord;

const SYSTEM_FAVORITES: Array<[string, string, string, string]> = [
  ['sys-home', 'Home', 'home', 'ostrelan-mono:home'],
  ['sys-desktop', 'Desktop', 'desktop', 'ostrelan-mono:desktop'],
  ['sys-documents', 'Documents', 'documents', 'ostrelan-mono:file-outline'],
  ['sys-downloads', 'Downloads', 'downloads', 'ostrelan-mono:downloads'],
  ['sys-pictures', 'Pictures', 'pictures', 'ostrelan-mono:image'],
  ['sys-videos', 'Videos', 'videos', 'ostrelan-mono:video'],
];

export function defaultFavorites(): FavoriteItem[] {
  return SYSTEM_FAVORITES.map(([id, label, systemKey, icon], order) => ({
    id,
    kind: 'location',
    label,
    path: null,
    systemKey,
    icon,
    order,
    parentId: null,
  }));
}

export function defaultSessionRecord(): SessionRecord {
  return {
    sessionVersion: SESSION_VERSION,
    lastExplorerPath: '',
    lastSelectedPath: '',
    favoritesItems: defaultFavorites(),
    colorLibrary: { presets: [], recentColors: [] },
    knownCollections: [],
    detailsViewColumns: [],
    navigatorCollapsedSections: { favorites: false, drives: false, collections: false, layouts: false, savedSearches: false },
    navigatorSectionVisibility: { favorites: true, drives: true, collections: false, layouts: true, savedSearches: true },
    hiddenContextMenuEntryKeys: [],
    hiddenToolbarCommands: [],
    toolbarCommandOrder: null,
    recentCommands: [],
    hiddenFromCommandBar: [],
    searchDisplayInExplorer: false,
    savedSearches: [],
    savedViewActiveByPaneScope: {},
  };
}

/** The key of the active saved view of one pane and scope: pane id, NUL, scope path. */
export function savedViewActiveKey(paneId: string, scopePath: string): string {
  return `${paneId}\u0000${scopePath}`;
}

function uniqueTexts(values: unknown[]): string[] {
  const out: string[] = [];
  for (const v of values) if (typeof v === 'string' && !out.includes(v)) out.push(v);
  return out;
}

/** An older hidden context-menu command id as the entry key that hides the same entry now. */
export function contextMenuEntryKeyForCommand(commandId: string): string {
  if (commandId === 'core.file.pinFavorites' || commandId === 'core.file.unpinFavorites') return 'submenu:core.file.pinFavorites';
  if (commandId === 'core.folder.flatten' || commandId === 'core.folder.flattenMulti') return 'submenu:utilities';
  return `command:${commandId}`;
}

function isPlainObject(v: unknown): v is Record<string, unknown> {
  return typeof v === 'object' && v !== null && !Array.isArray(v);
}

/** Migrates the iconColor of each entry; true when one was present but not yet a colour. */
function migrateIconColors(entries: unknown): boolean {
  if (!Array.isArray(entries)) return false;
  let changed = false;
  for (const entry of entries) {
    if (!isPlainObject(entry) || !('iconColor' in entry)) continue;
    const raw = entry.iconColor;
    if (raw === undefined || raw === null) {
      delete entry.iconColor;
      if (raw === null) changed = true;
      continue;
    }
    if (isCustomColor(raw)) continue;
    const color = normalizeCustomColor(raw);
    if (!color) throw new Error(MALFORMED_CUSTOM_COLOR);
    entry.iconColor = color;
    changed = true;
  }
  return changed;
}

function migrateColorLibrary(value: unknown): ColorLibrary {
  if (value === undefined || value === null) return { presets: [], recentColors: [] };
  if (!isPlainObject(value)) throw new Error(MALFORMED_COLOR_LIBRARY);
  const presets = value.presets ?? [];
  const recent = value.recentColors ?? [];
  if (!Array.isArray(presets) || !Array.isArray(recent)) throw new Error(MALFORMED_COLOR_LIBRARY);
  for (const p of presets) {
    if (!isPlainObject(p) || typeof p.id !== 'string' || typeof p.name !== 'string' || !isRgbColor(p.color))
      throw new Error(MALFORMED_COLOR_LIBRARY);
  }
  for (const c of recent) if (!isRgbColor(c)) throw new Error(MALFORMED_COLOR_LIBRARY);
  return { ...value, presets, recentColors: recent } as ColorLibrary;
}

export interface MigratedSession {
  record: SessionRecord;
  /** True when what was stored must be written back in the current form. */
  needsRewrite: boolean;
}

/**
 * What was stored under "state" (absent counts as empty) in the current form, over the defaults.
 * Throws with the malformed-colour messages.
 */
export function migrateSessionRecord(stored: unknown): MigratedSession {
  const src: Record<string, unknown> = isPlainObject(stored) ? structuredClone(stored) : {};
  let needsRewrite = src.sessionVersion !== SESSION_VERSION;

  if (migrateIconColors(src.favoritesItems)) needsRewrite = true;
  if (migrateIconColors(src.knownCollections)) needsRewrite = true;
  src.colorLibrary = migrateColorLibrary(src.colorLibrary);

  const legacyCustomization = src.contextMenuCustomization;
  const legacyCommands = src.hiddenContextMenuCommands;
  if ('contextMenuCustomization' in src || 'hiddenContextMenuCommands' in src) needsRewrite = true;
  if (Array.isArray(src.hiddenContextMenuEntryKeys)) {
    src.hiddenContextMenuEntryKeys = uniqueTexts(src.hiddenContextMenuEntryKeys);
  } else if (isPlainObject(legacyCustomization) && Array.isArray(legacyCustomization.hiddenEntryKeys)) {
    src.hiddenContextMenuEntryKeys = uniqueTexts(legacyCustomization.hiddenEntryKeys);
  } else if (Array.isArray(legacyCommands)) {
    src.hiddenContextMenuEntryKeys = uniqueTexts(
      legacyCommands.filter((c): c is string => typeof c === 'string').map(contextMenuEntryKeyForCommand),
    );
  } else {
    src.hiddenContextMenuEntryKeys = [];
  }
  delete src.hiddenContextMenuCommands;
  delete src.contextMenuCustomization;

  if (!isPlainObject(src.savedViewActiveByPaneScope)) {
    needsRewrite = true;
    src.savedViewActiveByPaneScope = {};
  }
  src.sessionVersion = SESSION_VERSION;

  return { record: overlayDefaults(src), needsRewrite };
}

function sameShape(a: unknown, b: unknown): boolean {
  if (Array.isArray(a) || Array.isArray(b)) return Array.isArray(a) && Array.isArray(b);
  if (a === null || b === null) return a === b;
  return typeof a === typeof b;
}

/**
 * The defaults overlaid with the stored fields, in the record's field order, other members after them.
 * A stored field of the wrong kind (a list where a flag belongs) takes its default, so that no reader
 * meets a value it cannot use.
 */
function overlayDefaults(src: Record<string, unknown>): SessionRecord {
  const out: Record<string, unknown> = defaultSessionRecord() as unknown as Record<string, unknown>;
  for (const [key, value] of Object.entries(src)) {
    if (!(key in out)) {
      out[key] = value;
      continue;
    }
    const def = out[key];
    if (key === 'toolbarCommandOrder') {
      out[key] = value === null || Array.isArray(value) ? value : null;
    } else if (key === 'navigatorCollapsedSections' || key === 'navigatorSectionVisibility') {
      if (isPlainObject(value)) out[key] = { ...(def as object), ...value };
    } else if (sameShape(value, def)) {
      out[key] = value;
    }
  }
  return out as unknown as SessionRecord;
}

// The preferences document as it crosses the command channel (`get_config_cmd`, `set_config_cmd`),
// its defaults, and the merge of a loaded document over them. Pure functions: no I/O.
import { deepCopy, isRecord } from './json-value';
import { normalizeFilterGroup, normalizeMetadataDisplayAs, type FilterGroup } from './readers';

export { deepCopy, isRecord } from './json-value';

export const CURRENT_CONFIG_SCHEMA_VERSION = 4;

export type ColorScheme = 'system' | 'light' | 'dark';
export type SortOrder = 'asc' | 'desc';

export interface SortCriterion {
  property: string;
  order: SortOrder;
}

export interface AppearanceConfigWire {
  color_scheme: ColorScheme;
  light_theme: string;
  dark_theme: string;
  ui_zoom: number;
  window_transparency: boolean;
  [key: string]: unknown;
}

export interface LayoutConfigWire {
  file_list_width: number;
  preview_pane_width: number;
  navigator_collapsed: boolean;
  preview_collapsed: boolean;
  [key: string]: unknown;
}

export interface ExplorerConfigWire {
  view_mode: string;
  sort_mode: string;
  sort_order: SortOrder;
  show_hidden_files: boolean;
  show_parent_dir: boolean;
  show_file_extensions: boolean;
  folders_first: boolean;
  new_tab_behavior: 'default' | 'duplicate';
  default_new_tab_dir: string;
  hidden_file_globs: string[];
  default_view_item_size: number;
  default_sort_criteria: SortCriterion[];
  default_filter_group: FilterGroup;
  default_group_by: string | null;
  default_filter_scope: 'current' | 'flatten';
  default_show_files: boolean;
  [key: string]: unknown;
}

export interface AppConfigWire {
  schema_version: number;
  appearance: AppearanceConfigWire;
  layout: LayoutConfigWire;
  explorer: ExplorerConfigWire;
  thumbnails: { enabled: boolean; size: number; quality: number; [key: string]: unknown };
  media: { video_autoplay: boolean; video_loop: boolean; [key: string]: unknown };
  terminal: { font_family: string; [key: string]: unknown };
  privacy: { show_full_disk_access_reminder: boolean; [key: string]: unknown };
  plugins: { community_plugins_safe_mode: boolean; [key: string]: unknown };
  updates: { last_dismissed_release_notes_version: string | null; [key: string]: unknown };
  editor: { spellcheck: boolean; [key: string]: unknown };
  metadata: { display_as_defaults: Record<string, string>; [key: string]: unknown };
  double_click_overrides: Record<string, string>;
  pathbar?: unknown;
  [key: string]: unknown;
}

export const DEFAULT_HIDDEN_FILE_GLOBS: readonly string[] = ['.DS_Store'];
export const VIEW_ITEM_SIZE_MIN = 64;
export const VIEW_ITEM_SIZE_MAX = 512;

/** The defaults the interface uses for anything the file lacks. */
export function defaultAppConfig(windowTransparencyDefault = true): AppConfigWire {
  return {
    schema_version: CURRENT_CONFIG_SCHEMA_VERSION,
    appearance: {
      color_scheme: 'system',
      light_theme: 'kor.default-light',
      dark_theme: 'kor.default-dark',
      ui_zoom: 1.0,
      window_transparency: windowTransparencyDefault,
    },
    layout: { file_list_width: 360, preview_pane_width: 360, navigator_collapsed: false, preview_collapsed: false },
    explorer: {
      view_mode: 'details',
      sort_mode: 'name',
      sort_order: 'asc',
      show_hidden_files: false,
      show_parent_dir: false,
      show_file_extensions: true,
      folders_first: true,
      new_tab_behavior: 'default',
      default_new_tab_dir: '',
      hidden_file_globs: [...DEFAULT_HIDDEN_FILE_GLOBS],
      default_view_item_size: 256,
      default_sort_criteria: [],
      default_filter_group: { logic: 'and', children: [] },
      default_group_by: null,
      default_filter_scope: 'current',
      default_show_files: true,
    },
    thumbnails: { enabled: true, size: 256, quality: 80 },
    media: { video_autoplay: true, video_loop: true },
    // The native side names this machine's monospace family; without its answer, the generic family.
    terminal: { font_family: 'monospace' },
    privacy: { show_full_disk_access_reminder: true },
    plugins: { community_plugins_safe_mode: true },
    updates: { last_dismissed_release_notes_version: null },
    editor: { spellcheck: false },
    metadata: { display_as_defaults: {} },
    double_click_overrides: {},
  };
}

export function clampRounded(value: unknown, min: number, max: number, fallback: number): number {
  const n = typeof value === 'number' ? value : Number(value);
  if (!Number.isFinite(n)) return fallback;
  return Math.min(max, Math.max(min, Math.round(n)));
}

export function normalizeSortCriteria(value: unknown): SortCriterion[] {
  if (!Array.isArray(value)) return [];
  return value.map((entry) => {
    const e = isRecord(entry) ? entry : {};
    return {
      property: typeof e.property === 'string' ? e.property : 'name',
      order: e.order === 'desc' ? 'desc' : 'asc',
    };
  });
}

const PLAIN_SECTIONS = ['appearance', 'layout', 'thumbnails', 'media', 'terminal', 'privacy', 'plugins', 'updates', 'editor'] as const;

function mergeExplorer(defaults: ExplorerConfigWire, loaded: unknown): ExplorerConfigWire {
  const src = isRecord(loaded) ? deepCopy(loaded) : {};
  const out = { ...defaults, ...src } as ExplorerConfigWire;
  out.hidden_file_globs = Array.isArray(src.hidden_file_globs) ? (src.hidden_file_globs as string[]) : [...defaults.hidden_file_globs];
  out.default_sort_criteria =
    Array.isArray(src.default_sort_criteria) && src.default_sort_criteria.length > 0
      ? normalizeSortCriteria(src.default_sort_criteria)
      : deepCopy(defaults.default_sort_criteria);
  out.default_filter_group = normalizeFilterGroup(src.default_filter_group, defaults.default_filter_group);
  out.default_view_item_size = clampRounded(
    'default_view_item_size' in src ? src.default_view_item_size : defaults.default_view_item_size,
    VIEW_ITEM_SIZE_MIN,
    VIEW_ITEM_SIZE_MAX,
    defaults.default_view_item_size,
  );
  out.default_group_by = 'default_group_by' in src ? (src.default_group_by as string | null) : defaults.default_group_by;
  out.default_filter_scope = src.default_filter_scope === 'flatten' ? 'flatten' : 'current';
  out.default_show_files = 'default_show_files' in src ? (src.default_show_files as boolean) : defaults.default_show_files;
  return out;
}

/** The loaded document over the defaults, section by section. Unknown members are carried along. */
export function mergeAppConfig(defaults: AppConfigWire, loaded: unknown): AppConfigWire {
  const src = isRecord(loaded) ? deepCopy(loaded) : {};
  const base = deepCopy(defaults);
  const out = { ...base, ...src } as AppConfigWire;
  for (const section of PLAIN_SECTIONS) {
    const l = src[section];
    (out as Record<string, unknown>)[section] = { ...base[section], ...(isRecord(l) ? l : {}) };
  }
  out.explorer = mergeExplorer(base.explorer, src.explorer);
  const metadata = isRecord(src.metadata) ? src.metadata : {};
  out.metadata = {
    display_as_defaults: normalizeMetadataDisplayAs(
      'display_as_defaults' in metadata ? metadata.display_as_defaults : base.metadata.display_as_defaults,
    ),
  };
  out.double_click_overrides = {
    ...base.double_click_overrides,
    ...(isRecord(src.double_click_overrides) ? (src.double_click_overrides as Record<string, string>) : {}),
  };
  if (src.pathbar === undefined || src.pathbar === null) delete out.pathbar;
  else out.pathbar = src.pathbar;
  return out;
}

/** Trimmed, without empty patterns and repeats (first occurrence kept). */
export function cleanGlobs(patterns: readonly string[]): string[] {
  const out: string[] = [];
  for (const p of patterns) {
    const t = typeof p === 'string' ? p.trim() : '';
    if (t && !out.includes(t)) out.push(t);
  }
  return out;
}

/** The key under which an Open With choice is stored for an extension: lower case, no leading dot. */
export function openWithKey(extension: string): string {
  return extension.trim().replace(/^\./, '').toLowerCase();
}

// Colour themes shipped by a community plugin ("themes/<folder>/theme.json" + "theme.css" in its
// install folder): validated and registered with the theme manager while the plugin is active.
import { invoke } from '$framework';
import { getThemeManager, REQUIRED_THEME_TOKENS, type ThemeManifest } from 'ostrelan-ui';
import { localFileUrl } from '$shared/utils/url';
import { isPlainObject } from './json-safe';

interface DirEntry {
  name: string;
  path: string;
  is_dir?: boolean;
}

export interface ThemeHostHooks {
  /** The selected light and dark themes, and a way to change one and re-apply the preferences. */
  selected(): { light: string; dark: string };
  setSelected(mode: 'light' | 'dark', id: string): Promise<void>;
  reapply(): void;
}

let hooks: ThemeHostHooks = { selected: () => ({ light: '', dark: '' }), setSelected: async () => {}, reapply: () => {} };
export function setThemeHostHooks(next: ThemeHostHooks): void {
  hooks = next;
}

const registered = new Map<string, string[]>();
const removed = new Map<string, string[]>();

const cssOk = (property: string, value: string) =>
  typeof CSS === 'undefined' || typeof CSS.supports !== 'function' || CSS.supports(property, value);

function validateManifest(raw: unknown, source: string, pluginId: string): ThemeManifest {
  if (!isPlainObject(raw)) throw new Error(`${source} must contain a JSON object`);
  const extra = Object.keys(raw).filter((k) => !['id', 'name', 'mode', 'author', 'preview'].includes(k));
  if (extra.length) throw new Error(`${source} contains unsupported field(s): ${extra.join(', ')}`);
  const { id, name, mode, author, preview } = raw as Record<string, unknown>;
  if (typeof id !== 'string' || id !== id.trim() || !id.startsWith(`${pluginId}.`))
    throw new Error(`${source} id must be a trimmed, plugin-owned id beginning with "${pluginId}."`);
  if (typeof name !== 'string' || !name.trim()) throw new Error(`${source} name must be a non-empty string`);
  if (mode !== 'light' && mode !== 'dark') throw new Error(`${source} mode must be "light" or "dark"`);
  if (author !== undefined && (typeof author !== 'string' || !author.trim()))
    throw new Error(`${source} author must be a non-empty string`);
  let colors: { background: string; foreground: string; accent: string } | undefined;
  if (preview !== undefined) {
    if (!isPlainObject(preview)) throw new Error(`${source} preview must be an object`);
    const keys = Object.keys(preview).sort().join(',');
    if (keys !== 'accent,background,foreground') throw new Error(`${source} preview contains unsupported fields`);
    for (const color of ['background', 'foreground', 'accent']) {
      const v = preview[color];
      if (typeof v !== 'string' || !v.trim()) throw new Error(`Theme preview.${color} must be a non-empty CSS color`);
      if (!cssOk('color', v)) throw new Error(`Theme preview.${color} is not a valid CSS color: "${v}"`);
    }
    colors = preview as typeof colors;
  }
  return { id, name, mode, ...(author !== undefined ? { author } : {}), ...(colors ? { preview: colors } : {}) } as ThemeManifest;
}

function tokensOf(css: string): Map<string, string> {
  const out = new Map<string, string>();
  for (const m of css.matchAll(/(--[a-z0-9-]+)\s*:\s*([^;}]+)\s*;/gi)) out.set(m[1].toLowerCase(), m[2].trim());
  return out;
}

export async function registerPluginThemes(pluginId: string): Promise<void> {
  // Built-in plugins have no install folder.
  if (pluginId.startsWith('korvel.')) return;
  const manager = getThemeManager();
  let entries: DirEntry[];
  try {
    const root = await invoke<string>('get_plugins_dir_cmd');
    const sep = root.includes('\\') ? '\\' : '/';
    entries = await invoke<DirEntry[]>('read_directory', { path: [root, pluginId, 'themes'].join(sep) });
  } catch {
    return;
  }
  const mine: string[] = [];
  try {
    for (const entry of entries) {
      if (!entry.is_dir) continue;
      const files = await invoke<DirEntry[]>('read_directory', { path: entry.path });
      const json = files.find((f) => f.name === 'theme.json');
      const css = files.find((f) => f.name === 'theme.css');
      if (!json && !css) continue;
      if (!json || !css) throw new Error(`Theme "${entry.name}" must contain both theme.json and theme.css`);
      const [jsonText, cssText] = await Promise.all([
        invoke<string>('read_text_file_cmd', { path: json.path }),
        invoke<string>('read_text_file_cmd', { path: css.path }),
      ]);
      let parsed: unknown;
      try {
        parsed = JSON.parse(jsonText);
      } catch {
        parsed = undefined;
      }
      const manifest = validateManifest(parsed, json.path, pluginId);
      const tokens = tokensOf(cssText);
      const missing = REQUIRED_THEME_TOKENS.filter((t) => !tokens.has(t));
      if (missing.length) throw new Error(`${css.path} is missing required theme token(s): ${missing.join(', ')}`);
      for (const t of REQUIRED_THEME_TOKENS) {
        const value = tokens.get(t)!;
        const property = t === '--shadow-panel' ? 'box-shadow' : 'color';
        if (!cssOk(property, value)) throw new Error(`${css.path} has an invalid ${property} value for ${t}: "${value}"`);
      }
      if (mine.includes(manifest.id) || manager.hasTheme(manifest.id))
        throw new Error(`Theme id collision: "${manifest.id}" is already registered`);
      manifest.preview ??= {
        background: tokens.get('--surface-base')!,
        foreground: tokens.get('--text-primary')!,
        accent: tokens.get('--accent-primary')!,
      };
      manager.register({ manifest, cssUrl: localFileUrl(css.path) });
      mine.push(manifest.id);
    }
  } catch (err) {
    for (const id of mine) manager.unregister(id);
    throw err;
  }
  if (mine.length) registered.set(pluginId, mine);
}

export function unregisterPluginThemes(pluginId: string): void {
  const mine = registered.get(pluginId) ?? [];
  registered.delete(pluginId);
  if (!mine.length) return;
  if (!removed.has(pluginId)) removed.set(pluginId, mine);
  const manager = getThemeManager();
  for (const id of mine) manager.unregister(id);
}

async function replaceRemovedSelections(pluginId: string, onlyUnregistered: boolean): Promise<void> {
  const gone = removed.get(pluginId);
  if (!gone) return;
  const manager = getThemeManager();
  const selected = hooks.selected();
  for (const [mode, id, fallback] of [
    ['light', selected.light, 'kor.default-light'],
    ['dark', selected.dark, 'kor.default-dark'],
  ] as const) {
    if (gone.includes(id) && (!onlyUnregistered || !manager.hasTheme(id))) await hooks.setSelected(mode, fallback);
  }
  removed.delete(pluginId);
  hooks.reapply();
}

export function commitPluginThemeRegistration(pluginId: string): Promise<void> {
  return replaceRemovedSelections(pluginId, true);
}

export function commitPluginThemeRemoval(pluginId: string): Promise<void> {
  return replaceRemovedSelections(pluginId, false);
}

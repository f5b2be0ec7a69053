import type { ThemeDirectoryEntry, ThemeManifest } from './types';
import { getThemeManager, type ThemeManager } from './manager.svelte';

export const DEFAULT_DARK_THEME = 'kor.default-dark';
export const DEFAULT_DARKER_THEME = 'kor.default-darker';
export const DEFAULT_LIGHT_THEME = 'kor.default-light';

// Each built-in theme is a directory with theme.json and theme.css; the stylesheets become static
// assets of the interface and only the active one is ever loaded.
const manifests = import.meta.glob<ThemeManifest>('./themes/*/theme.json', { eager: true, import: 'default' });
const stylesheets = import.meta.glob<string>('./themes/*/theme.css', { eager: true, query: '?url', import: 'default' });

function directoryOf(path: string): string {
  return path.split('/').slice(-2, -1)[0];
}

const cssByDirectory = new Map(Object.entries(stylesheets).map(([path, url]) => [directoryOf(path), url]));

/** The 37 built-in themes in registration order (alphabetical by directory name). */
export const builtinThemeEntries: readonly ThemeDirectoryEntry[] = Object.entries(manifests)
  .map(([path, manifest]) => ({ dir: directoryOf(path), manifest }))
  .sort((a, b) => (a.dir < b.dir ? -1 : a.dir > b.dir ? 1 : 0))
  .map(({ dir, manifest }) => Object.freeze({ manifest, cssUrl: cssByDirectory.get(dir) ?? '' }));

export function registerBuiltinThemes(manager: ThemeManager = getThemeManager()): void {
  for (const entry of builtinThemeEntries) {
    if (!manager.hasTheme(entry.manifest.id)) manager.register(entry);
  }
}

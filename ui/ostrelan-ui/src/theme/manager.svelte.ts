import { SvelteMap } from 'svelte/reactivity';
import type { ThemeDefinition, ThemeDirectoryEntry, ThemeInput, ThemeManifest, ThemeMode, ThemePreference, ThemePreview } from './types';

export const ACTIVE_THEME_LINK_ID = 'kor-active-theme';
const DARK_QUERY = '(prefers-color-scheme: dark)';

function isDirectoryEntry(input: ThemeInput): input is ThemeDirectoryEntry {
  return typeof (input as ThemeDirectoryEntry).manifest === 'object' && (input as ThemeDirectoryEntry).manifest !== null;
}

function flatten(input: ThemeInput): ThemeDefinition {
  if (isDirectoryEntry(input)) return { ...input.manifest, cssUrl: input.cssUrl };
  return { ...input };
}

/**
 * The window's theme registry and the one theme stylesheet link. Switching themes only changes the
 * address of that link, so a switch is a single stylesheet swap.
 */
export class ThemeManager {
  readonly #themes = new SvelteMap<string, ThemeDefinition>();
  #activeThemeId = $state<string | null>(null);
  #lastPreference: ThemePreference | null = null;
  #query: MediaQueryList | null = null;
  #onSystemChange = () => {
    const pref = this.#lastPreference;
    if (pref && pref.colorScheme === 'system') this.#applyPreference(pref);
  };

  constructor() {
    if (typeof window !== 'undefined' && typeof window.matchMedia === 'function') {
      try {
        this.#query = window.matchMedia(DARK_QUERY);
        this.#query.addEventListener?.('change', this.#onSystemChange);
      } catch {
        this.#query = null;
      }
    }
  }

  get activeThemeId(): string | null {
    return this.#activeThemeId;
  }

  /** Whether the system asks for dark; true when the query is unavailable. */
  get systemPrefersDark(): boolean {
    return this.#query ? this.#query.matches : true;
  }

  register(input: ThemeInput): void {
    const def = flatten(input);
    if (this.#themes.has(def.id)) {
      console.warn(`[theme] Theme "${def.id}" already registered, replacing…`);
    }
    // A Map keeps the original insertion position when an existing key is set again.
    this.#themes.set(def.id, def);
  }

  unregister(themeId: string): boolean {
    if (!this.#themes.has(themeId)) return false;
    if (this.#activeThemeId === themeId) this.clearTheme();
    this.#themes.delete(themeId);
    return true;
  }

  getTheme(themeId: string): ThemeDefinition | undefined {
    return this.#themes.get(themeId);
  }

  hasTheme(themeId: string): boolean {
    return this.#themes.has(themeId);
  }

  getAllThemes(): ThemeDefinition[] {
    return [...this.#themes.values()];
  }

  getThemesByMode(mode: ThemeMode): ThemeDefinition[] {
    return this.getAllThemes().filter((t) => t.mode === mode);
  }

  apply(themeId: string): void {
    const theme = this.#themes.get(themeId);
    if (!theme) {
      console.warn(`[theme] Theme "${themeId}" not found`);
      return;
    }
    this.#applyTheme(theme);
  }

  applyBasedOnPreference(preference: ThemePreference): void {
    this.#lastPreference = { ...preference };
    this.#applyPreference(this.#lastPreference);
  }

  clearTheme(): void {
    if (typeof document !== 'undefined') {
      document.getElementById(ACTIVE_THEME_LINK_ID)?.remove();
      document.documentElement.removeAttribute('data-theme');
      document.documentElement.style.removeProperty('color-scheme');
    }
    this.#activeThemeId = null;
  }

  clear(): void {
    this.clearTheme();
    this.#themes.clear();
  }

  dispose(): void {
    this.#query?.removeEventListener?.('change', this.#onSystemChange);
    this.#query = null;
  }

  #applyPreference(preference: ThemePreference): void {
    const scheme =
      preference.colorScheme === 'light' || preference.colorScheme === 'dark'
        ? preference.colorScheme
        : this.systemPrefersDark
          ? 'dark'
          : 'light';
    const id = scheme === 'dark' ? preference.darkTheme : preference.lightTheme;
    const theme = this.#themes.get(id);
    if (!theme) {
      console.warn(`[theme] Theme "${id}" not found, skipping apply`);
      return;
    }
    this.#applyTheme(theme);
  }

  #applyTheme(theme: ThemeDefinition): void {
    if (typeof document !== 'undefined') {
      document.documentElement.setAttribute('data-theme', theme.id);
      // Scroll bars and the browser's own parts of controls take the theme's scheme.
      document.documentElement.style.colorScheme = theme.mode === 'light' ? 'light' : 'dark';
      let link = document.getElementById(ACTIVE_THEME_LINK_ID) as HTMLLinkElement | null;
      if (!link) {
        link = document.createElement('link');
        link.id = ACTIVE_THEME_LINK_ID;
        link.rel = 'stylesheet';
        document.head.appendChild(link);
      }
      link.href = theme.cssUrl;
    }
    this.#activeThemeId = theme.id;
  }
}

let instance: ThemeManager | null = null;

/** The one theme manager of this window, created on first use. */
export function getThemeManager(): ThemeManager {
  if (!instance) instance = new ThemeManager();
  return instance;
}

export function themeFromDirectory(manifest: ThemeManifest, cssUrl: string): ThemeDirectoryEntry {
  return { manifest, cssUrl };
}

/** Reads the three preview colours from an element's computed style. */
export function deriveThemePreview(rootElement?: Element | null): ThemePreview | undefined {
  if (!rootElement || typeof getComputedStyle !== 'function') return undefined;
  let style: CSSStyleDeclaration;
  try {
    style = getComputedStyle(rootElement);
  } catch {
    return undefined;
  }
  const background = style.getPropertyValue('--surface-base').trim();
  const foreground = style.getPropertyValue('--text-primary').trim();
  const accent = style.getPropertyValue('--accent-primary').trim();
  if (!background || !foreground || !accent) return undefined;
  return { background, foreground, accent };
}

// The window's theme follows the configured colour scheme and the chosen light and dark themes; the
// native window (its frame, its menu bar, the first paint of the next page and the colour scheme of
// every window) follows the theme the page shows.
import { ACTIVE_THEME_LINK_ID, DEFAULT_DARK_THEME, DEFAULT_LIGHT_THEME, getThemeManager } from 'ostrelan-ui';
import { bridge, getCurrentWindow } from '$framework';
import type { ConfigManager } from '../config/config-manager.svelte';

type Scheme = 'light' | 'dark' | null;

export function applyConfiguredTheme(config: ConfigManager): void {
  getThemeManager().applyBasedOnPreference({
    colorScheme: config.colorScheme,
    lightTheme: config.lightTheme,
    darkTheme: config.darkTheme,
  });
  // "system" leaves the scheme to the desktop, so that the page still hears when the desktop changes.
  const scheme = config.colorScheme;
  followTheme(scheme === 'light' || scheme === 'dark' ? scheme : null);
}

/**
 * Before the preferences are read: the built-in theme of the scheme the window shows (the native side
 * set it from the preferences before the page loaded), so that no screen shows the other scheme.
 */
export function applyFirstTheme(): void {
  const themes = getThemeManager();
  if (themes.activeThemeId) return;
  themes.applyBasedOnPreference({ colorScheme: 'system', lightTheme: DEFAULT_LIGHT_THEME, darkTheme: DEFAULT_DARK_THEME });
}

/** Whether the configured theme of the scheme in use is registered already (a built-in one). */
export function configuredThemeKnown(config: ConfigManager): boolean {
  const themes = getThemeManager();
  const dark = config.colorScheme === 'dark' || (config.colorScheme !== 'light' && themes.systemPrefersDark);
  return themes.hasTheme(dark ? config.darkTheme : config.lightTheme);
}

/** The tokens the native window takes: the colours of the page's top bars. */
export function windowColors(root: Element): { background?: string; foreground?: string } {
  const style = getComputedStyle(root);
  const background = style.getPropertyValue('--surface-sunken').trim() || undefined;
  const foreground = style.getPropertyValue('--text-primary').trim() || undefined;
  return { background, foreground };
}

let scheme: Scheme = null;
let watching = false;

function send(): void {
  const colors = windowColors(document.documentElement);
  void getCurrentWindow()
    .setTheme(scheme, colors)
    .catch(() => {});
}

// Sends now and again once the theme's style sheet has arrived (a theme switch only changes the
// address of the one theme link, whose tokens apply when it has loaded).
function sendWhenLoaded(): void {
  send();
  const link = document.getElementById(ACTIVE_THEME_LINK_ID);
  link?.addEventListener('load', send, { once: true });
}

function followTheme(next: Scheme): void {
  if (typeof document === 'undefined' || !bridge()) return;
  scheme = next;
  sendWhenLoaded();
  if (watching) return;
  watching = true;
  // The theme manager also switches by itself (the desktop's scheme changed while "system" is chosen).
  new MutationObserver(() => sendWhenLoaded()).observe(document.documentElement, { attributes: true, attributeFilter: ['data-theme'] });
}

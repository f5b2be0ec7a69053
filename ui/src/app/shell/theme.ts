// The window's theme follows the configured colour scheme and the chosen light and dark themes.
import { getThemeManager } from 'ostrelan-ui';
import type { ConfigManager } from '../config/config-manager.svelte';

export function applyConfiguredTheme(config: ConfigManager): void {
  getThemeManager().applyBasedOnPreference({
    colorScheme: config.colorScheme,
    lightTheme: config.lightTheme,
    darkTheme: config.darkTheme,
  });
}

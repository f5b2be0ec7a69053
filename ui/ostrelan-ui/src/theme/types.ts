export type ThemeMode = 'light' | 'dark';

export interface ThemePreview {
  background: string;
  foreground: string;
  accent: string;
}

/** What a theme directory's `theme.json` holds. */
export interface ThemeManifest {
  id: string;
  name: string;
  mode: ThemeMode;
  author?: string;
  preview?: ThemePreview;
}

/** A registered theme: its manifest plus the address of its stylesheet. */
export interface ThemeDefinition extends ThemeManifest {
  cssUrl: string;
}

export interface ThemeDirectoryEntry {
  manifest: ThemeManifest;
  cssUrl: string;
}

export type ThemeInput = ThemeDefinition | ThemeDirectoryEntry;

export type ColorSchemePreference = 'system' | 'light' | 'dark';

export interface ThemePreference {
  colorScheme: ColorSchemePreference;
  lightTheme: string;
  darkTheme: string;
}

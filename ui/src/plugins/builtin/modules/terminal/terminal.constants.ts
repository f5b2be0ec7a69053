// The terminal module's fixed values.
export const TERMINAL_MODULE_PLUGIN_ID = 'korvel.module.terminal';
export const TERMINAL_SHORT_TYPE = 'terminal';
export const TERMINAL_ICON = 'ostrelan-mono:terminal';
export const DEFAULT_TERMINAL_FONT_FAMILY = 'Menlo, Monaco, "Courier New", monospace';
export const SCROLLBACK_MAX_BYTES = 256 * 1024;
export const NEW_SESSION_COLS = 80;
export const NEW_SESSION_ROWS = 24;

export const isTerminalModuleType = (type: string | undefined): boolean =>
  type === TERMINAL_SHORT_TYPE || type === TERMINAL_MODULE_PLUGIN_ID;

export const TERMINAL_THEME = {
  background: '#171717',
  foreground: '#f5f5f5',
  cursor: '#f5f5f5',
  cursorAccent: '#171717',
  selectionBackground: '#404040',
  black: '#171717',
  red: '#f87171',
  green: '#4ade80',
  yellow: '#facc15',
  blue: '#60a5fa',
  magenta: '#c084fc',
  cyan: '#22d3ee',
  white: '#f5f5f5',
  brightBlack: '#525252',
  brightRed: '#fca5a5',
  brightGreen: '#86efac',
  brightYellow: '#fde047',
  brightBlue: '#93c5fd',
  brightMagenta: '#d8b4fe',
  brightCyan: '#67e8f9',
  brightWhite: '#fafafa',
} as const;

/** The stored `fontFamily` when it is text (an empty text included), else the default. */
export function resolveTerminalFontFamily(stored: unknown): string {
  return typeof stored === 'string' ? stored : DEFAULT_TERMINAL_FONT_FAMILY;
}

/** The last segment of the folder ("/" for the root), or the folder itself when that is empty. */
export function terminalTabLabel(cwd: string): string {
  if (!cwd) return cwd;
  const parts = cwd.split('/').filter(Boolean);
  return parts.length ? parts[parts.length - 1] : '/';
}

/** Standard Base64 text to bytes. */
export function decodeBase64(text: string): Uint8Array {
  const bin = atob(text);
  const out = new Uint8Array(bin.length);
  for (let i = 0; i < bin.length; i++) out[i] = bin.charCodeAt(i);
  return out;
}

// The shortcut text format: one syntax for factory bindings, user overrides and the window menu's key
// texts ("CmdOrCtrl+Shift+N", "Ctrl+Tab", "F2"), how it is parsed, compared, matched against a key
// press and shown to the user on each platform.

export type ShortcutPlatform = 'mac' | 'windows' | 'linux';

export interface PlatformShortcuts {
  mac?: string;
  windows?: string;
  linux?: string;
  default?: string;
}

export type ShortcutDefinition = string | PlatformShortcuts;

export interface ParsedShortcut {
  key: string;
  ctrl: boolean;
  meta: boolean;
  alt: boolean;
  shift: boolean;
  original: string;
}

/** The shortcut platform of an application platform ("macos" is "mac"). */
export function getPlatform(appPlatform: string): ShortcutPlatform {
  if (appPlatform === 'macos' || appPlatform === 'mac') return 'mac';
  if (appPlatform === 'windows') return 'windows';
  return 'linux';
}

const KEY_ALIASES: Record<string, string> = {
  esc: 'escape',
  del: 'delete',
  ins: 'insert',
  pgup: 'pageup',
  pgdn: 'pagedown',
  pgdown: 'pagedown',
  up: 'arrowup',
  down: 'arrowdown',
  left: 'arrowleft',
  right: 'arrowright',
  return: 'enter',
  space: ' ',
  spacebar: ' ',
  plus: '+',
  minus: '-',
  equals: '=',
  backquote: '`',
  backtick: '`',
  tilde: '`',
};

/** Lower-cased, trimmed and de-aliased key name; a pressed space bar stays the space key. */
export function normalizeKey(key: string): string {
  if (key === ' ') return ' ';
  const k = key.trim().toLowerCase();
  return KEY_ALIASES[k] ?? k;
}

export function parseShortcut(text: string, platform: ShortcutPlatform): ParsedShortcut {
  const parsed: ParsedShortcut = { key: '', ctrl: false, meta: false, alt: false, shift: false, original: text };
  for (const raw of text.split('+')) {
    const part = raw.trim().toLowerCase();
    if (part === '') continue;
    switch (part) {
      case 'cmdorctrl':
      case 'commandorcontrol':
        if (platform === 'mac') parsed.meta = true;
        else parsed.ctrl = true;
        break;
      case 'ctrl':
      case 'control':
        parsed.ctrl = true;
        break;
      case 'cmd':
      case 'command':
      case 'meta':
      case 'super':
      case 'win':
      case 'windows':
        parsed.meta = true;
        break;
      case 'alt':
      case 'option':
      case 'opt':
        parsed.alt = true;
        break;
      case 'shift':
        parsed.shift = true;
        break;
      default:
        parsed.key = normalizeKey(part);
    }
  }
  return parsed;
}

/** A definition's text for the platform: a text as it is, a record's platform entry, else its default. */
export function resolveDefinition(def: ShortcutDefinition, platform: ShortcutPlatform): string | null {
  if (typeof def === 'string') return def;
  if (!def || typeof def !== 'object') return null;
  return def[platform] ?? def.default ?? null;
}

/** The platform-independent form the conflict index compares: "ctrl+meta+alt+shift+key". */
export function canonicalizeShortcut(parsed: ParsedShortcut): string {
  const parts: string[] = [];
  if (parsed.ctrl) parts.push('ctrl');
  if (parsed.meta) parts.push('meta');
  if (parsed.alt) parts.push('alt');
  if (parsed.shift) parts.push('shift');
  parts.push(parsed.key);
  return parts.join('+');
}

export function getCanonicalShortcut(text: string, platform: ShortcutPlatform): string {
  return canonicalizeShortcut(parseShortcut(text, platform));
}

export interface KeyEventLike {
  key: string;
  code?: string;
  ctrlKey: boolean;
  metaKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
}

// Punctuation keys by their physical code, so that a binding such as "Cmd+Shift+." matches although
// Shift makes the key report ">".
const PUNCTUATION_CODES: Record<string, string> = {
  Period: '.',
  Comma: ',',
  Slash: '/',
  Semicolon: ';',
  Quote: "'",
  BracketLeft: '[',
  BracketRight: ']',
  Backslash: '\\',
  Minus: '-',
  Equal: '=',
  Backquote: '`',
};

/** The physical key code as a key name: "KeyA" → "a", "Digit1" → "1", "ArrowUp" → "arrowup". */
function codeAsKey(code: string | undefined): string {
  if (!code) return '';
  if (PUNCTUATION_CODES[code]) return PUNCTUATION_CODES[code];
  return code.toLowerCase().replace('key', '').replace('digit', '');
}

/** A Latin letter, the letters shortcut texts are written with. */
const LATIN_LETTER = /^[a-z]$/;

/**
 * How a key press matches a binding: by the character its key gives ("key"), by its physical key
 * ("code"), or not at all. The physical key counts only when the key gives no Latin letter: a
 * Cyrillic or Greek layout, AZERTY's digit row ("&" on the 1 key), Shift turning "." into ">". A
 * key that gives a letter means that letter, wherever the layout puts it: on AZERTY the key that
 * gives "z" is the physical W key, and it must undo, not close the tab.
 */
export function matchEvent(parsed: ParsedShortcut, event: KeyEventLike): 'key' | 'code' | null {
  if (event.ctrlKey !== parsed.ctrl || event.metaKey !== parsed.meta) return null;
  if (event.altKey !== parsed.alt || event.shiftKey !== parsed.shift) return null;
  if (parsed.key === '') return null;
  const key = normalizeKey(event.key ?? '');
  if (key === parsed.key) return 'key';
  if (LATIN_LETTER.test(key)) return null;
  return codeAsKey(event.code) === parsed.key ? 'code' : null;
}

export function matchesEvent(parsed: ParsedShortcut, event: KeyEventLike): boolean {
  return matchEvent(parsed, event) !== null;
}

const MAC_KEYS: Record<string, string> = {
  escape: '⎋',
  enter: '↩',
  tab: '⇥',
  backspace: '⌫',
  delete: '⌦',
  ' ': '␣',
  pageup: '⇞',
  pagedown: '⇟',
  home: '↖',
  end: '↘',
  capslock: '⇪',
};
const OTHER_KEYS: Record<string, string> = {
  escape: 'Esc',
  enter: 'Enter',
  tab: 'Tab',
  backspace: 'Backspace',
  delete: 'Delete',
  ' ': 'Space',
  pageup: 'Page Up',
  pagedown: 'Page Down',
  home: 'Home',
  end: 'End',
  capslock: 'Caps',
};
const ARROWS: Record<string, string> = { arrowup: '↑', arrowdown: '↓', arrowleft: '←', arrowright: '→' };
const PUNCTUATION = new Set(['`', '-', '=', '[', ']', '\\', ';', "'", ',', '.', '/', '+']);

function displayKey(key: string, platform: ShortcutPlatform): string {
  if (ARROWS[key]) return ARROWS[key];
  const named = (platform === 'mac' ? MAC_KEYS : OTHER_KEYS)[key];
  if (named) return named;
  if (PUNCTUATION.has(key)) return key;
  if (key.length === 1) return key.toUpperCase();
  if (/^f\d+$/.test(key)) return key.toUpperCase();
  return key.charAt(0).toUpperCase() + key.slice(1);
}

export function formatParsedShortcut(parsed: ParsedShortcut, platform: ShortcutPlatform): string {
  const key = displayKey(parsed.key, platform);
  if (platform === 'mac') {
    return `${parsed.ctrl ? '⌃' : ''}${parsed.alt ? '⌥' : ''}${parsed.shift ? '⇧' : ''}${parsed.meta ? '⌘' : ''}${key}`;
  }
  const parts: string[] = [];
  if (parsed.ctrl) parts.push('Ctrl');
  if (parsed.alt) parts.push('Alt');
  if (parsed.shift) parts.push('Shift');
  if (parsed.meta) parts.push(platform === 'windows' ? 'Win' : 'Super');
  parts.push(key);
  return parts.join('+');
}

/** The display form: "⌘," on macOS, "Ctrl+," on Windows and Linux. */
export function formatShortcut(text: string, platform: ShortcutPlatform): string {
  return formatParsedShortcut(parseShortcut(text, platform), platform);
}

/** A text form of a parsed binding ("Ctrl+Meta+Alt+Shift+K"; "Cmd" and "Option" on macOS). */
export function stringifyShortcut(parsed: ParsedShortcut, platform: ShortcutPlatform): string {
  const mac = platform === 'mac';
  const parts: string[] = [];
  if (parsed.ctrl) parts.push('Ctrl');
  if (parsed.meta) parts.push(mac ? 'Cmd' : 'Meta');
  if (parsed.alt) parts.push(mac ? 'Option' : 'Alt');
  if (parsed.shift) parts.push('Shift');
  parts.push(parsed.key.charAt(0).toUpperCase() + parsed.key.slice(1));
  return parts.join('+');
}

export function getRecordingHint(platform: ShortcutPlatform): string {
  return platform === 'mac' ? 'Press a key combination (⌘, ⌥, ⌃, ⇧ + key)' : 'Press a key combination (Ctrl, Alt, Shift + key)';
}

export function formatModifiersOnly(event: KeyEventLike, platform: ShortcutPlatform): string {
  if (platform === 'mac') {
    const s = `${event.ctrlKey ? '⌃' : ''}${event.altKey ? '⌥' : ''}${event.shiftKey ? '⇧' : ''}${event.metaKey ? '⌘' : ''}`;
    return s || 'Press modifiers...';
  }
  const parts: string[] = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (event.metaKey) parts.push(platform === 'windows' ? 'Win' : 'Super');
  return parts.length ? `${parts.join('+')}+...` : 'Press modifiers...';
}

// What the shortcut recorder makes of a key press, which combinations it refuses, and how a binding
// is written on its key badge.
import { canonicalizeShortcut, formatShortcut, parseShortcut, type KeyEventLike, type ShortcutPlatform } from './shortcut-format';

const MODIFIER_KEYS = new Set(['Control', 'Alt', 'Shift', 'Meta', 'CapsLock', 'OS', 'Super', 'Hyper', 'AltGraph']);

export function isModifierOnly(event: KeyEventLike): boolean {
  return MODIFIER_KEYS.has(event.key);
}

/** "Ctrl", "Alt", "Shift", "Cmd" (the Meta key on every platform), then the key. */
export function recordedShortcutText(event: KeyEventLike): string {
  const parts: string[] = [];
  if (event.ctrlKey) parts.push('Ctrl');
  if (event.altKey) parts.push('Alt');
  if (event.shiftKey) parts.push('Shift');
  if (event.metaKey) parts.push('Cmd');
  const key = event.key === ' ' ? 'Space' : event.key === '+' ? 'plus' : event.key;
  parts.push(key.length === 1 ? key.toUpperCase() : key);
  return parts.join('+');
}

const RESERVED: Record<ShortcutPlatform, string[]> = {
  mac: ['Cmd+Q', 'Cmd+Tab', 'Alt+Tab', 'Ctrl+Alt+Delete'],
  windows: ['Alt+Tab', 'Ctrl+Alt+Delete'],
  linux: ['Alt+Tab', 'Ctrl+Alt+Delete'],
};

/** The reserved message for a recorded text, or null. Compared in canonical form. */
export function reservedMessage(text: string, platform: ShortcutPlatform): string | null {
  const canonical = canonicalizeShortcut(parseShortcut(text, platform));
  const hit = RESERVED[platform].some((r) => canonicalizeShortcut(parseShortcut(r, platform)) === canonical);
  return hit ? `${formatShortcut(text, platform)} is reserved` : null;
}

const ARROW_BADGE: Record<string, string> = { arrowup: 'Up', arrowdown: 'Down', arrowleft: 'Left', arrowright: 'Right' };

/**
 * The text given to the key badge: on macOS the Command names become "Mod" (drawn ⌘); elsewhere
 * "CmdOrCtrl" is Control and the Command names are the Super (Win) key, which is what they press here.
 */
export function badgeText(text: string, platform: ShortcutPlatform): string {
  return text
    .split('+')
    .map((raw) => {
      const part = raw.trim();
      const l = part.toLowerCase();
      if (l === 'cmdorctrl' || l === 'commandorcontrol') return platform === 'mac' ? 'Mod' : 'Ctrl';
      if (['cmd', 'command', 'meta', 'super', 'win'].includes(l))
        return platform === 'mac' ? 'Mod' : platform === 'windows' ? 'Win' : 'Super';
      return ARROW_BADGE[l] ?? part;
    })
    .join('+');
}

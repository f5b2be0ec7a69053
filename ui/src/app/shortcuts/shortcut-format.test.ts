import { describe, expect, it } from 'vitest';
import {
  canonicalizeShortcut,
  formatModifiersOnly,
  formatShortcut,
  getCanonicalShortcut,
  getPlatform,
  getRecordingHint,
  matchesEvent,
  normalizeKey,
  parseShortcut,
  resolveDefinition,
  stringifyShortcut,
  type KeyEventLike,
  type ShortcutPlatform,
} from './shortcut-format';

const ev = (key: string, mods: Partial<KeyEventLike> = {}, code?: string): KeyEventLike => ({
  key,
  code,
  ctrlKey: false,
  metaKey: false,
  altKey: false,
  shiftKey: false,
  ...mods,
});

describe('shortcut texts', () => {
  it.each<[string, ShortcutPlatform, string]>([
    ['CmdOrCtrl+Shift+N', 'mac', 'meta+shift+n'],
    ['CmdOrCtrl+Shift+N', 'linux', 'ctrl+shift+n'],
    ['CommandOrControl+B', 'windows', 'ctrl+b'],
    ['Control+Alt+Delete', 'linux', 'ctrl+alt+delete'],
    ['Super+Win+Meta+K', 'linux', 'meta+k'],
    ['Option+Opt+Alt+ArrowUp', 'mac', 'alt+arrowup'],
    [' shift + ctrl + tab ', 'linux', 'ctrl+shift+tab'],
    ['Cmd+[', 'mac', 'meta+['],
    ['Ctrl+plus', 'linux', 'ctrl++'],
    ['Ctrl+Minus', 'linux', 'ctrl+-'],
    ['Alt+Left', 'linux', 'alt+arrowleft'],
    ['Ctrl+Esc', 'linux', 'ctrl+escape'],
    ['Ctrl+A+B', 'linux', 'ctrl+b'],
    ['Ctrl+Shift', 'linux', 'ctrl+shift+'],
    ['F5', 'mac', 'f5'],
  ])('%s on %s is %s', (text, platform, canonical) => {
    expect(getCanonicalShortcut(text, platform)).toBe(canonical);
  });

  it('normalises key names and aliases, keeping a pressed space bar', () => {
    const cases: Array<[string, string]> = [
      ['Esc', 'escape'],
      ['Del', 'delete'],
      ['Ins', 'insert'],
      ['PgUp', 'pageup'],
      ['PgDn', 'pagedown'],
      ['PgDown', 'pagedown'],
      ['Up', 'arrowup'],
      ['down', 'arrowdown'],
      ['Return', 'enter'],
      ['Space', ' '],
      ['Spacebar', ' '],
      [' ', ' '],
      ['plus', '+'],
      ['equals', '='],
      ['Backquote', '`'],
      ['tilde', '`'],
      [' KeyX ', 'keyx'],
    ];
    for (const [input, out] of cases) expect(normalizeKey(input)).toBe(out);
  });

  it('resolves per-platform records: the platform entry, else the default, else nothing', () => {
    const def = { mac: 'Cmd+Shift+.', default: 'Ctrl+H' };
    expect(resolveDefinition(def, 'mac')).toBe('Cmd+Shift+.');
    expect(resolveDefinition(def, 'linux')).toBe('Ctrl+H');
    expect(resolveDefinition({ windows: 'Ctrl+J' }, 'linux')).toBeNull();
    expect(resolveDefinition('F2', 'windows')).toBe('F2');
  });

  it.each<[string, ShortcutPlatform, string]>([
    ['CmdOrCtrl+,', 'mac', '⌘,'],
    ['CmdOrCtrl+,', 'windows', 'Ctrl+,'],
    ['CmdOrCtrl+,', 'linux', 'Ctrl+,'],
    ['Alt+Left', 'linux', 'Alt+←'],
    ['Ctrl+Alt+Shift+Cmd+K', 'mac', '⌃⌥⇧⌘K'],
    ['Ctrl+Alt+Shift+Super+K', 'linux', 'Ctrl+Alt+Shift+Super+K'],
    ['Meta+K', 'windows', 'Win+K'],
    ['Cmd+Backspace', 'mac', '⌘⌫'],
    ['Delete', 'linux', 'Delete'],
    ['Shift+Space', 'linux', 'Shift+Space'],
    ['Ctrl+PageDown', 'linux', 'Ctrl+Page Down'],
    ['Escape', 'mac', '⎋'],
    ['Ctrl+Shift+Tab', 'mac', '⌃⇧⇥'],
    ['F12', 'linux', 'F12'],
    ['Ctrl+=', 'linux', 'Ctrl+='],
    ['Ctrl+plus', 'linux', 'Ctrl++'],
    ['Ctrl+Insert', 'linux', 'Ctrl+Insert'],
  ])('%s shows on %s as %s', (text, platform, shown) => {
    expect(formatShortcut(text, platform)).toBe(shown);
  });

  it('writes a parsed binding back as text', () => {
    expect(stringifyShortcut(parseShortcut('Ctrl+Cmd+Alt+Shift+k', 'mac'), 'mac')).toBe('Ctrl+Cmd+Option+Shift+K');
    expect(stringifyShortcut(parseShortcut('Super+Alt+arrowup', 'linux'), 'linux')).toBe('Meta+Alt+Arrowup');
    expect(canonicalizeShortcut(parseShortcut('shift+meta+alt+ctrl+x', 'linux'))).toBe('ctrl+meta+alt+shift+x');
  });

  it('gives the recording hints and the held-modifier texts', () => {
    expect(getRecordingHint('mac')).toBe('Press a key combination (⌘, ⌥, ⌃, ⇧ + key)');
    expect(getRecordingHint('linux')).toBe('Press a key combination (Ctrl, Alt, Shift + key)');
    expect(formatModifiersOnly(ev('Shift', { shiftKey: true, metaKey: true }), 'mac')).toBe('⇧⌘');
    expect(formatModifiersOnly(ev('Control', { ctrlKey: true, altKey: true }), 'linux')).toBe('Ctrl+Alt+...');
    expect(formatModifiersOnly(ev('CapsLock'), 'windows')).toBe('Press modifiers...');
    expect(getPlatform('macos')).toBe('mac');
    expect(getPlatform('linux')).toBe('linux');
  });
});

describe('matching key presses', () => {
  const p = (text: string, platform: ShortcutPlatform = 'linux') => parseShortcut(text, platform);
  it.each<[string, ShortcutPlatform, KeyEventLike, boolean]>([
    ['CmdOrCtrl+T', 'linux', ev('t', { ctrlKey: true }), true],
    ['CmdOrCtrl+T', 'linux', ev('t', { metaKey: true }), false],
    ['CmdOrCtrl+T', 'mac', ev('t', { metaKey: true }), true],
    ['CmdOrCtrl+T', 'mac', ev('t', { ctrlKey: true }), false],
    // every modifier must be exactly as written
    ['Ctrl+T', 'linux', ev('T', { ctrlKey: true, shiftKey: true }), false],
    ['Ctrl+Shift+T', 'linux', ev('T', { ctrlKey: true, shiftKey: true }), true],
    ['Ctrl+Tab', 'mac', ev('Tab', { ctrlKey: true }), true],
    // Another keyboard layout. A key that gives a Latin letter means that letter wherever it sits:
    // German QWERTZ has "y" on the physical Z key, French AZERTY "z" on W and "q" on A.
    ['Ctrl+Z', 'linux', ev('y', { ctrlKey: true }, 'KeyZ'), false],
    ['Ctrl+Y', 'linux', ev('y', { ctrlKey: true }, 'KeyZ'), true],
    ['CmdOrCtrl+W', 'linux', ev('z', { ctrlKey: true }, 'KeyW'), false],
    ['Ctrl+Z', 'linux', ev('z', { ctrlKey: true }, 'KeyW'), true],
    ['CmdOrCtrl+A', 'linux', ev('q', { ctrlKey: true }, 'KeyA'), false],
    ['Ctrl+Shift+Z', 'linux', ev('Z', { ctrlKey: true, shiftKey: true }, 'KeyW'), true],
    // A key that gives no Latin letter falls back to its physical key: a Cyrillic layout, the
    // symbols and accented letters of AZERTY's digit row.
    ['Ctrl+Z', 'linux', ev('я', { ctrlKey: true }, 'KeyZ'), true],
    ['Ctrl+C', 'linux', ev('с', { ctrlKey: true }, 'KeyC'), true],
    ['Ctrl+1', 'linux', ev('&', { ctrlKey: true }, 'Digit1'), true],
    ['Ctrl+2', 'linux', ev('é', { ctrlKey: true }, 'Digit2'), true],
    ['Alt+Up', 'linux', ev('ArrowUp', { altKey: true }, 'ArrowUp'), true],
    // Shift changes what a punctuation key reports; its physical code still names it
    ['Cmd+Shift+.', 'mac', ev('>', { metaKey: true, shiftKey: true }, 'Period'), true],
    ['Ctrl+Shift+.', 'linux', ev('>', { ctrlKey: true, shiftKey: true }, 'Comma'), false],
    ['Shift+Space', 'linux', ev(' ', { shiftKey: true }, 'Space'), true],
    ['CmdOrCtrl+=', 'linux', ev('=', { ctrlKey: true }, 'Equal'), true],
    ['CmdOrCtrl+-', 'linux', ev('-', { ctrlKey: true }, 'Minus'), true],
    ['F1', 'linux', ev('F1', {}, 'F1'), true],
    ['Ctrl+Shift', 'linux', ev('Shift', { ctrlKey: true, shiftKey: true }, 'ShiftLeft'), false],
  ])('%s (%s) against %o → %s', (text, platform, event, result) => {
    expect(matchesEvent(p(text, platform), event)).toBe(result);
  });
});

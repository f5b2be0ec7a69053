import { describe, expect, it } from 'vitest';
import { badgeText, isModifierOnly, recordedShortcutText, reservedMessage } from './recorder.logic';

const ev = (key: string, m: { ctrlKey?: boolean; altKey?: boolean; shiftKey?: boolean; metaKey?: boolean } = {}) => ({
  key,
  ctrlKey: false,
  altKey: false,
  shiftKey: false,
  metaKey: false,
  ...m,
});

describe('the shortcut recorder', () => {
  it('writes modifiers in a fixed order with Meta as Cmd and the key as pressed', () => {
    expect(recordedShortcutText(ev('k', { metaKey: true, shiftKey: true, ctrlKey: true, altKey: true }))).toBe('Ctrl+Alt+Shift+Cmd+K');
    expect(recordedShortcutText(ev('ArrowUp', { altKey: true }))).toBe('Alt+ArrowUp');
    expect(recordedShortcutText(ev('F5'))).toBe('F5');
    expect(recordedShortcutText(ev(' ', { ctrlKey: true }))).toBe('Ctrl+Space');
    expect(isModifierOnly(ev('Shift', { shiftKey: true }))).toBe(true);
    expect(isModifierOnly(ev('a'))).toBe(false);
  });

  it('refuses reserved combinations whichever way they are written', () => {
    expect(reservedMessage('Cmd+Q', 'mac')).toBe('⌘Q is reserved');
    expect(reservedMessage('Command+q', 'mac')).toBe('⌘Q is reserved');
    expect(reservedMessage('Cmd+Q', 'linux')).toBeNull();
    expect(reservedMessage('Alt+Tab', 'linux')).toBe('Alt+Tab is reserved');
    expect(reservedMessage('Ctrl+Alt+Delete', 'windows')).toBe('Ctrl+Alt+Delete is reserved');
    expect(reservedMessage('Ctrl+Tab', 'linux')).toBeNull();
  });

  it('writes key badges for the platform', () => {
    expect(badgeText('CmdOrCtrl+Shift+ArrowUp', 'mac')).toBe('Mod+Shift+Up');
    expect(badgeText('Cmd+K', 'mac')).toBe('Mod+K');
    expect(badgeText('CmdOrCtrl+Shift+ArrowUp', 'linux')).toBe('Ctrl+Shift+Up');
    expect(badgeText('Super+K', 'linux')).toBe('Super+K');
    expect(badgeText('Meta+K', 'windows')).toBe('Win+K');
  });
});

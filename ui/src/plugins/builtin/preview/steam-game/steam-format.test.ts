import { describe, expect, it } from 'vitest';
import { SystemIcons } from 'ostrelan-ui/icons';
import {
  coercePlaytimeDisplayMode,
  formatSteamPlaytime,
  formatSteamSize,
  isSteamLibraryCommonGameDir,
  parseSteamOsList,
  safeHomepage,
} from './steam-format';

describe('Steam game folder test', () => {
  it.each([
    ['/lib/steamapps/common/Game', true],
    ['/lib/steamapps/common/Game/', true],
    ['C:\\Lib\\SteamApps\\Common\\Game', true],
    ['/lib/steamapps/common', false],
    ['/lib/steamapps/common/Game/Sub', false],
    ['/lib/steamapps/commonx/Game', false],
  ])('%s → %s', (path, want) => expect(isSteamLibraryCommonGameDir(path)).toBe(want));
});

describe('play time, size and platforms', () => {
  it.each([
    [0, 'hoursMinutes', '0 min'],
    [0, 'decimalHours', '0 h'],
    [0, 'totalSeconds', '0 sec'],
    [Number.NaN, 'compact', '0 min'],
    [59, 'hoursMinutes', '0 min'],
    [3600, 'hoursMinutes', '1h'],
    [3660, 'hoursMinutes', '1h 1m'],
    [513000, 'decimalHours', '142.5 h'],
    [200 * 3600, 'compact', '8d 8h'],
    [48 * 3600, 'compact', '2d'],
    [47 * 3600 + 60, 'compact', '47h 1m'],
    [90, 'totalMinutes', `${(2).toLocaleString()} min`],
    [513000, 'totalSeconds', `${(513000).toLocaleString()} sec`],
  ] as const)('%s s as %s → %s', (s, mode, want) => expect(formatSteamPlaytime(s, mode)).toBe(want));

  it('sizes in powers of 1024 and modes coerced', () => {
    expect(formatSteamSize(0)).toBe('0 B');
    expect(formatSteamSize(1536)).toBe('1.5 KB');
    expect(formatSteamSize(3 * 1024 ** 3)).toBe('3.0 GB');
    expect(formatSteamSize(2048 * 1024 ** 4)).toBe('2048.0 TB');
    expect(coercePlaytimeDisplayMode('compact')).toBe('compact');
    expect(coercePlaytimeDisplayMode('weeks')).toBe('hoursMinutes');
  });

  it('badges from the OS list, once each', () => {
    expect(parseSteamOsList('windows,macos,linux').map((b) => b.title)).toEqual(['Windows', 'macOS', 'Linux']);
    expect(parseSteamOsList('Windows, win')).toEqual([{ icon: 'mdi:microsoft-windows', title: 'Windows' }]);
    expect(parseSteamOsList(' BeOS ')).toEqual([{ icon: SystemIcons.help, title: 'BeOS' }]);
    expect(parseSteamOsList('linux|/steamos').map((b) => b.icon)).toEqual(['mdi:linux', 'simple-icons:steam']);
    expect(parseSteamOsList('  ')).toEqual([]);
  });

  it('the website link takes web addresses only', () => {
    expect(safeHomepage('https://example.org/game')).toBe('https://example.org/game');
    expect(safeHomepage('javascript:alert(1)')).toBeNull();
    expect(safeHomepage('file:///etc/passwd')).toBeNull();
    expect(safeHomepage('not a url')).toBeNull();
  });
});

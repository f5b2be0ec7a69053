import { describe, expect, it } from 'vitest';
import {
  chipStyleFromCustomColor,
  customColorCss,
  customColorStyle,
  hexToRgbColor,
  isCustomColor,
  isRgbColor,
  normalizeCustomColor,
  randomThemeColor,
  rgbColorToHex,
  sameCustomColor,
  OPTION_THEME_COLORS,
} from './custom-color';

describe('custom colours', () => {
  it.each([
    ['purple', { kind: 'theme', token: 'purple' }],
    [
      { r: 1, g: 2, b: 3 },
      { kind: 'rgb', r: 1, g: 2, b: 3 },
    ],
    [
      { r: 1, g: 2, b: 3, label: 'x' },
      { kind: 'rgb', r: 1, g: 2, b: 3, label: 'x' },
    ],
    [
      { kind: 'theme', token: 'red' },
      { kind: 'theme', token: 'red' },
    ],
    [42, 'fb'],
    [{ r: 256, g: 0, b: 0 }, 'fb'],
    [{ r: 1.5, g: 0, b: 0 }, 'fb'],
    ['violet', 'fb'],
    [{ kind: 'theme', token: 'violet' }, 'fb'],
    [null, 'fb'],
  ])('normalizeCustomColor(%j)', (input, expected) => {
    expect(normalizeCustomColor(input, 'fb')).toEqual(expected);
  });

  it('recognises values', () => {
    expect(isRgbColor({ r: 0, g: 255, b: 9 })).toBe(true);
    expect(isRgbColor({ r: 0, g: 255 })).toBe(false);
    expect(isCustomColor({ r: 0, g: 0, b: 0 })).toBe(false);
    expect(isCustomColor({ kind: 'rgb', r: 0, g: 0, b: 0 })).toBe(true);
  });

  it.each([
    ['#A1b2C3', { r: 161, g: 178, b: 195 }],
    ['  #A1b2C3  ', { r: 161, g: 178, b: 195 }],
    ['a1b2c3', { r: 161, g: 178, b: 195 }],
    ['#abc', undefined],
    ['#a1b2c3d', undefined],
    ['##a1b2c3', undefined],
    ['', undefined],
  ])('hexToRgbColor(%j)', (text, expected) => {
    expect(hexToRgbColor(text)).toEqual(expected && { kind: 'rgb', ...expected });
  });

  it('formats colours', () => {
    expect(rgbColorToHex({ r: 0, g: 15, b: 255 })).toBe('#000fff');
    expect(customColorCss({ kind: 'theme', token: 'red' })).toBe('var(--option-red)');
    expect(customColorCss({ kind: 'rgb', r: 12, g: 34, b: 56 })).toBe('rgb(12, 34, 56)');
    expect(customColorStyle('color', { kind: 'theme', token: 'blue' })).toBe('color: var(--option-blue);');
    expect(customColorStyle('background-color', null)).toBe('');
    expect(chipStyleFromCustomColor(undefined)).toBe(
      'background-color: color-mix(in srgb, var(--option-gray) 18%, var(--surface-raised)); color: var(--option-gray); box-sizing: border-box;',
    );
  });

  it('compares colours', () => {
    expect(sameCustomColor(null, null)).toBe(true);
    expect(sameCustomColor(null, undefined)).toBe(false);
    expect(sameCustomColor({ kind: 'theme', token: 'red' }, { kind: 'rgb', r: 255, g: 0, b: 0 })).toBe(false);
    expect(sameCustomColor({ kind: 'rgb', r: 1, g: 2, b: 3 }, { kind: 'rgb', r: 1, g: 2, b: 3 })).toBe(true);
    expect(sameCustomColor({ kind: 'theme', token: 'red' }, { kind: 'theme', token: 'red' })).toBe(true);
  });

  it('picks a random theme colour', () => {
    for (let i = 0; i < 20; i++) expect(OPTION_THEME_COLORS).toContain(randomThemeColor().token);
  });
});

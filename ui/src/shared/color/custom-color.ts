// A colour chosen by the user: one of the nine option colours of the active theme, or an exact
// red-green-blue colour. Stored data holds only the tagged form; readers also take two older forms.

export const OPTION_THEME_COLORS = ['red', 'orange', 'yellow', 'green', 'cyan', 'blue', 'purple', 'pink', 'gray'] as const;
export type OptionThemeColor = (typeof OPTION_THEME_COLORS)[number];

export interface RgbColor {
  r: number;
  g: number;
  b: number;
}

export type ThemeCustomColor = { kind: 'theme'; token: OptionThemeColor };
export type RgbCustomColor = { kind: 'rgb'; r: number; g: number; b: number };
export type CustomColor = ThemeCustomColor | RgbCustomColor;

const isChannel = (v: unknown): v is number => typeof v === 'number' && Number.isInteger(v) && v >= 0 && v <= 255;
const isObject = (v: unknown): v is Record<string, unknown> => typeof v === 'object' && v !== null && !Array.isArray(v);

export function isOptionThemeColor(value: unknown): value is OptionThemeColor {
  return typeof value === 'string' && (OPTION_THEME_COLORS as readonly string[]).includes(value);
}

export function isRgbColor(value: unknown): value is RgbColor {
  return isObject(value) && isChannel(value.r) && isChannel(value.g) && isChannel(value.b);
}

export function isCustomColor(value: unknown): value is CustomColor {
  if (!isObject(value)) return false;
  if (value.kind === 'theme') return isOptionThemeColor(value.token);
  return value.kind === 'rgb' && isRgbColor(value);
}

/**
 * A valid colour unchanged; a bare token becomes a theme colour; a bare valid r, g, b triple becomes
 * an rgb colour (its other fields kept); anything else gives the fallback.
 */
export function normalizeCustomColor<F = undefined>(value: unknown, fallback?: F): CustomColor | F {
  if (isCustomColor(value)) return value;
  if (isOptionThemeColor(value)) return { kind: 'theme', token: value };
  if (isObject(value) && !('kind' in value) && isRgbColor(value)) return { ...value, kind: 'rgb' } as RgbCustomColor;
  return fallback as F;
}

export function customColorCss(color: CustomColor): string {
  return color.kind === 'theme' ? `var(--option-${color.token})` : `rgb(${color.r}, ${color.g}, ${color.b})`;
}

export function customColorStyle(property: 'color' | 'background-color', color: CustomColor | null | undefined): string {
  return color ? `${property}: ${customColorCss(color)};` : '';
}

const hex2 = (n: number) => n.toString(16).padStart(2, '0');

export function rgbColorToHex(rgb: RgbColor): string {
  return `#${hex2(rgb.r)}${hex2(rgb.g)}${hex2(rgb.b)}`;
}

/** Exactly six hexadecimal digits, optionally after "#", surrounding blanks ignored; else none. */
export function hexToRgbColor(text: string): RgbCustomColor | undefined {
  const m = /^#?([0-9a-fA-F]{6})$/.exec(text.trim());
  if (!m) return undefined;
  const n = parseInt(m[1], 16);
  return { kind: 'rgb', r: (n >> 16) & 255, g: (n >> 8) & 255, b: n & 255 };
}

export function sameCustomColor(a: CustomColor | null | undefined, b: CustomColor | null | undefined): boolean {
  if (!a || !b) return a === b;
  if (a.kind === 'theme' || b.kind === 'theme') return a.kind === b.kind && (a as ThemeCustomColor).token === (b as ThemeCustomColor).token;
  return a.r === b.r && a.g === b.g && a.b === b.b;
}

/** An 18% tint of the colour over the raised surface, with the text in the colour itself. */
export function chipStyleFromCustomColor(
  color: CustomColor | null | undefined,
  fallback: CustomColor = { kind: 'theme', token: 'gray' },
): string {
  const css = customColorCss(color ?? fallback);
  return `background-color: color-mix(in srgb, ${css} 18%, var(--surface-raised)); color: ${css}; box-sizing: border-box;`;
}

export function randomThemeColor(): ThemeCustomColor {
  return { kind: 'theme', token: OPTION_THEME_COLORS[Math.floor(Math.random() * OPTION_THEME_COLORS.length)] };
}

// Colour parsing and conversion for the colour picker. Channels are 0–255, hue 0–360, saturation,
// value and lightness 0–100; results are rounded to whole numbers.

export interface Rgb {
  r: number;
  g: number;
  b: number;
}
export interface Hsv {
  h: number;
  s: number;
  v: number;
}
export interface Hsl {
  h: number;
  s: number;
  l: number;
}

const clamp = (n: number, lo: number, hi: number) => Math.min(hi, Math.max(lo, n));
const hex2 = (n: number) => clamp(Math.round(n), 0, 255).toString(16).padStart(2, '0');
const modHue = (h: number) => ((h % 360) + 360) % 360;

export function rgbToHex({ r, g, b }: Rgb): string {
  return `#${hex2(r)}${hex2(g)}${hex2(b)}`;
}

/** Three or six hexadecimal digits, "#" optional. */
export function parseHex(text: string): Rgb | undefined {
  const m = /^#?([0-9a-f]{3}|[0-9a-f]{6})$/i.exec(text.trim());
  if (!m) return undefined;
  const d = m[1].length === 3 ? [...m[1]].map((c) => c + c).join('') : m[1];
  const n = parseInt(d, 16);
  return { r: (n >> 16) & 255, g: (n >> 8) & 255, b: n & 255 };
}

const NUM = '(-?\\d+(?:\\.\\d+)?|-?\\.\\d+)';

/**
 * A hex text, rgb(r, g, b) with channels 0–255 (decimals allowed), hsl(h, s%, l%) with hue 0–360,
 * or the space-separated rgb form with an optional alpha after a slash (alpha ignored).
 */
export function parseColorText(text: string): Rgb | undefined {
  const t = text.trim();
  const hex = parseHex(t);
  if (hex) return hex;
  let m = new RegExp(`^rgba?\\(\\s*${NUM}\\s*,\\s*${NUM}\\s*,\\s*${NUM}\\s*(?:,\\s*${NUM}%?\\s*)?\\)$`, 'i').exec(t);
  if (!m) m = new RegExp(`^rgba?\\(\\s*${NUM}\\s+${NUM}\\s+${NUM}\\s*(?:/\\s*${NUM}%?\\s*)?\\)$`, 'i').exec(t);
  if (m) {
    const ch = [m[1], m[2], m[3]].map(Number);
    if (ch.some((c) => c < 0 || c > 255)) return undefined;
    return { r: Math.round(ch[0]), g: Math.round(ch[1]), b: Math.round(ch[2]) };
  }
  m = new RegExp(`^hsla?\\(\\s*${NUM}\\s*,\\s*${NUM}%\\s*,\\s*${NUM}%\\s*\\)$`, 'i').exec(t);
  if (m) {
    const [h, s, l] = [m[1], m[2], m[3]].map(Number);
    if (h < 0 || h > 360 || s < 0 || s > 100 || l < 0 || l > 100) return undefined;
    return hslToRgb({ h, s, l });
  }
  return undefined;
}

export function hsvToRgb({ h, s, v }: Hsv): Rgb {
  const hh = modHue(h) / 60;
  const sv = clamp(s, 0, 100) / 100;
  const vv = clamp(v, 0, 100) / 100;
  const c = vv * sv;
  const x = c * (1 - Math.abs((hh % 2) - 1));
  const m = vv - c;
  const [r, g, b] = hh < 1 ? [c, x, 0] : hh < 2 ? [x, c, 0] : hh < 3 ? [0, c, x] : hh < 4 ? [0, x, c] : hh < 5 ? [x, 0, c] : [c, 0, x];
  return { r: Math.round((r + m) * 255), g: Math.round((g + m) * 255), b: Math.round((b + m) * 255) };
}

function hueOf(r: number, g: number, b: number, max: number, d: number): number {
  if (d === 0) return 0;
  let h = max === r ? ((g - b) / d) % 6 : max === g ? (b - r) / d + 2 : (r - g) / d + 4;
  h *= 60;
  return modHue(Math.round(h));
}

export function rgbToHsv({ r, g, b }: Rgb): Hsv {
  const [rr, gg, bb] = [r / 255, g / 255, b / 255];
  const max = Math.max(rr, gg, bb);
  const min = Math.min(rr, gg, bb);
  const d = max - min;
  return { h: hueOf(rr, gg, bb, max, d), s: max === 0 ? 0 : Math.round((d / max) * 100), v: Math.round(max * 100) };
}

export function hslToRgb({ h, s, l }: Hsl): Rgb {
  const ss = clamp(s, 0, 100) / 100;
  const ll = clamp(l, 0, 100) / 100;
  const c = (1 - Math.abs(2 * ll - 1)) * ss;
  const hh = modHue(h) / 60;
  const x = c * (1 - Math.abs((hh % 2) - 1));
  const m = ll - c / 2;
  const [r, g, b] = hh < 1 ? [c, x, 0] : hh < 2 ? [x, c, 0] : hh < 3 ? [0, c, x] : hh < 4 ? [0, x, c] : hh < 5 ? [x, 0, c] : [c, 0, x];
  return { r: Math.round((r + m) * 255), g: Math.round((g + m) * 255), b: Math.round((b + m) * 255) };
}

export function rgbToHsl({ r, g, b }: Rgb): Hsl {
  const [rr, gg, bb] = [r / 255, g / 255, b / 255];
  const max = Math.max(rr, gg, bb);
  const min = Math.min(rr, gg, bb);
  const d = max - min;
  const l = (max + min) / 2;
  const s = d === 0 ? 0 : d / (1 - Math.abs(2 * l - 1));
  return { h: hueOf(rr, gg, bb, max, d), s: Math.round(s * 100), l: Math.round(l * 100) };
}

export const sameRgb = (a: Rgb | undefined, b: Rgb | undefined) => !!a && !!b && a.r === b.r && a.g === b.g && a.b === b.b;

/** Digits only, within 0 … max; anything else is no value. */
export function parseBoundedInt(text: string, max: number): number | undefined {
  const t = text.trim();
  if (!/^\d+$/.test(t)) return undefined;
  const n = Number(t);
  return n <= max ? n : undefined;
}

/** Saturation and value under a pointer in the square, each clamped to 0 … 100 and rounded. */
export function squarePointToSv(x: number, y: number, width: number, height: number): { s: number; v: number } {
  return {
    s: Math.round(clamp((x / width) * 100, 0, 100)),
    v: Math.round(clamp((1 - y / height) * 100, 0, 100)),
  };
}

export function barPointToHue(x: number, width: number): number {
  return Math.round(clamp((x / width) * 360, 0, 360));
}

/**
 * The HSV a picker shows: its own last triple while the value still equals the hex it produced (so hue
 * and saturation survive at grey or black), otherwise the one computed from the resolved colour.
 */
export function pickerHsv(valueHex: string | undefined, resolved: Rgb, memory: { hex: string; hsv: Hsv } | undefined): Hsv {
  if (memory && valueHex !== undefined && valueHex.toLowerCase() === memory.hex) return memory.hsv;
  return rgbToHsv(resolved);
}

export interface ColorPreset {
  id: string;
  name: string;
  value: string;
}

export const DEFAULT_COLOR_PICKER_PRESETS: readonly ColorPreset[] = Object.freeze([
  { id: 'red', name: 'Red', value: '#ef4444' },
  { id: 'orange', name: 'Orange', value: '#f97316' },
  { id: 'yellow', name: 'Yellow', value: '#eab308' },
  { id: 'green', name: 'Green', value: '#22c55e' },
  { id: 'cyan', name: 'Cyan', value: '#06b6d4' },
  { id: 'blue', name: 'Blue', value: '#3b82f6' },
  { id: 'purple', name: 'Purple', value: '#8b5cf6' },
  { id: 'pink', name: 'Pink', value: '#ec4899' },
  { id: 'gray', name: 'Gray', value: '#737373' },
  { id: 'white', name: 'White', value: '#ffffff' },
]);
